// The permission dialog in a real window: live status rows, request buttons,
// close refreshes, language switch, and opening from the bottom bar.
#include "UiTestSupport.h"

#include "ConnectViewModel.h"
#include "Theme.h"
#include "components/StatusIndicator.h"
#include "permissions/CheckSettingsDialog.h"
#include "permissions/PermissionsController.h"
#include "platform/FakeDesktop.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

// Runs the permission dialog against a fake desktop installed into Platform once for the whole
// run. Each test builds its own controller through controller().
class TestUiPermissions : public QObject {
    Q_OBJECT

    test::IsolatedStore store_;
    // The temporary directory holds the folders the controller checks, and it is removed when the
    // test object is destroyed.
    QTemporaryDir folders_;
    // Not owned. initTestCase() moves the fake into Platform::instance().desktop and keeps this
    // pointer so the tests can set states and read call counts.
    FakeDesktop* desktop_ = nullptr;

    // Points the controller's folder checks at "docs" and "tmp" inside the temporary directory and
    // creates both folders. Each call returns a new controller owned by the caller.
    std::unique_ptr<PermissionsController> controller()
    {
        auto p = std::make_unique<PermissionsController>();
        p->setCheckFolders(folders_.filePath("docs"), folders_.filePath("tmp"));
        QDir().mkpath(folders_.filePath("docs"));
        QDir().mkpath(folders_.filePath("tmp"));
        return p;
    }

private slots:
    // The fake must be installed before any controller or dialog exists. English is set so the
    // rows read "Not Allowed" and "Allowed".
    void initTestCase()
    {
        store_.open();
        auto fake = std::make_unique<FakeDesktop>();
        desktop_ = fake.get();
        Platform::instance().desktop = std::move(fake);
        Language::instance().setLanguage("en");
    }

    void rowsFollowTheStatesWhileOpen()
    {
        auto p = controller();
        QWidget window;
        window.resize(800, 600);
        window.show();
        auto* dialog = CheckSettingsDialog::open(p.get(), &window);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QVERIFY(dialog->width() <= 600 && dialog->height() <= 550);
        // All four rows start as "Not Allowed" with a red dot, since nothing has been granted yet.
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(dialog->statusRow(i)->text(), QStringLiteral("Not Allowed"));
            QCOMPARE(dialog->statusRow(i)->dotColor(), theme::kRed);
        }
        // Only one dialog at a time.
        QCOMPARE(CheckSettingsDialog::open(p.get(), &window), dialog);

        // Rows 0 to 3 follow screen access, trust, files and Finder in that order. With trust off,
        // only row 1 stays "Not Allowed".
        desktop_->screenAccess = true;
        desktop_->trusted = false;
        desktop_->finder = true;
        p->checkTrustedPermissions();
        QTRY_COMPARE(dialog->statusRow(0)->text(), QStringLiteral("Allowed"));
        QCOMPARE(dialog->statusRow(1)->text(), QStringLiteral("Not Allowed"));
        QCOMPARE(dialog->statusRow(2)->text(), QStringLiteral("Allowed"));
        QCOMPARE(dialog->statusRow(3)->text(), QStringLiteral("Allowed"));
        QCOMPARE(dialog->statusRow(3)->dotColor(), theme::kGreen);
        if (const QString shots = qEnvironmentVariable("CORVANE_SCREENSHOT_DIR"); !shots.isEmpty())
            dialog->grab().save(shots + "/permissions-dialog-en.png");

        // Language switch redraws the open dialog.
        Language::instance().setLanguage("it");
        QCOMPARE(dialog->findChild<QPushButton*>("request0")->text(),
                 AppLocalizations::load("it").text("requestaccesslabel"));
        QCOMPARE(dialog->statusRow(1)->text(), AppLocalizations::load("it").text("notallowed"));
        Language::instance().setLanguage("en");

        // Request buttons ask the system for their permission.
        const char* ops[4] = {"setScreenAccess", "setAXIsProcessTrusted", "setFullAccessDisk", "getFinderControl"};
        for (int i = 0; i < 4; ++i) {
            const int before = desktop_->count(ops[i]);
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("request%1").arg(i)), Qt::LeftButton);
            QCOMPARE(desktop_->count(ops[i]), before + 1);
        }

        // Close refreshes the states and closes.
        const int checks = desktop_->count("hasScreenAccess");
        QTest::mouseClick(dialog->findChild<QAbstractButton*>("close"), Qt::LeftButton);
        QCOMPARE(desktop_->count("hasScreenAccess"), checks + 1);
        QPointer<CheckSettingsDialog> closed(dialog);
        QTRY_VERIFY(!closed);
    }

    // The permission dialog is requested only on the first start with missing access, and the
    // "permissionDialog" setting is written as 1 at that point. A second controller that reads the
    // same setting does not ask again, so the count is still 1 after 200 ms.
    void startupOpensTheDialogOnce()
    {
        desktop_->screenAccess = false;
        QVERIFY(!SettingsService::instance().exists("permissionDialog"));
        auto p = controller();
        int requested = 0;
        connect(p.get(), &PermissionsController::permissionDialogRequested, this, [&] { ++requested; });
        p->startPermissionChecks(PermissionsController::settingsServiceAccess(), 20, 60);
        QTRY_COMPARE(requested, 1);
        QCOMPARE(SettingsService::instance().get("permissionDialog").toInt(), 1);

        auto again = controller();
        connect(again.get(), &PermissionsController::permissionDialogRequested, this, [&] { ++requested; });
        again->startPermissionChecks(PermissionsController::settingsServiceAccess(), 20, 60);
        QTest::qWait(200);
        QCOMPARE(requested, 1);
    }
};

QTEST_MAIN(TestUiPermissions)
#include "tst_ui_permissions.moc"

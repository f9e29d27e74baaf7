#include "FakeDesktop.h"

#include "log/Logger.h"
#include "permissions/PermissionsController.h"
#include "platform/CorvaneRemoteDesktopEvents.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace corvane;

namespace {

QStringList g_messages;

void captureMessages(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_messages << text;
}

// In-memory stand-in for the settings store.
struct Store {
    QJsonObject values;
    PermissionsController::SettingsAccess access()
    {
        return {[this](const QString& k) { return values.contains(k); },
                [this](const QString& k, const QJsonValue& v) { values.insert(k, v); }};
    }
};

} // namespace

class TestPermissions : public QObject {
    Q_OBJECT

    FakeDesktop* fake = nullptr;
    QTemporaryDir dir;

private slots:
    void init()
    {
        auto d = std::make_unique<FakeDesktop>();
        fake = d.get();
        Platform::instance().desktop = std::move(d);
        g_messages.clear();
    }
    void cleanup() { Platform::instance().desktop.reset(); }

    // The pointer operations and the requests only print their failure;
    // the others hand it to the caller and print nothing.
    void consoleFailures_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("method");
        QTest::addColumn<std::function<void()>>("call");
        using E = CorvaneRemoteDesktopEvents;
        QTest::newRow("click") << "clickMouse" << "moveMouseAndClick"
                               << std::function<void()>([] { E::clickMouse(1, 2, "Down", "Left"); });
        QTest::newRow("move") << "moveMouse" << "moveMouse" << std::function<void()>([] { E::moveMouse(1, 2); });
        QTest::newRow("drag") << "dragMouse" << "dragMouse" << std::function<void()>([] { E::dragMouse(1, 2); });
        QTest::newRow("wheel") << "wheelMouse" << "wheelMouse" << std::function<void()>([] { E::wheelMouse(1, 2, 3); });
        QTest::newRow("ax") << "setAXIsProcessTrusted" << "setAXIsProcessTrusted"
                            << std::function<void()>([] { E::setAXIsProcessTrusted(); });
        QTest::newRow("screen") << "setScreenAccess" << "setScreenAccess"
                                << std::function<void()>([] { E::setScreenAccess(); });
        QTest::newRow("disk") << "setFullAccessDisk" << "setFullAccessDisk"
                              << std::function<void()>([] { E::setFullAccessDisk(); });
    }
    void consoleFailures()
    {
        QFETCH(QString, op);
        QFETCH(QString, method);
        QFETCH(std::function<void()>, call);
        fake->failures[op] = QStringLiteral("no X server");
        const auto previous = qInstallMessageHandler(captureMessages);
        call();
        qInstallMessageHandler(previous);
        QCOMPARE(g_messages, QStringList{QStringLiteral("Failed to get %1: 'no X server'.").arg(method)});
        QCOMPARE(fake->count(op), 1);
    }

    void callerFailures()
    {
        for (const char* op : {"keyboardClick", "getMouseCoords", "screenList", "screenSize", "hasScreenAccess",
                               "hasAXIsProcessTrusted", "getFinderControl", "setClipboardText"})
            fake->failures[QString::fromLatin1(op)] = QStringLiteral("boom");
        using E = CorvaneRemoteDesktopEvents;
        const auto previous = qInstallMessageHandler(captureMessages);
        const QStringList errors = {E::keyboardClick(0, "Press").error(), E::getMouseCoords().error(),
                                    E::screenList().error(),            E::screenSize().error(),
                                    E::hasScreenAccess().error(),       E::hasAXIsProcessTrusted().error(),
                                    E::getFinderControl().error(),      E::setClipboardText("x").error()};
        qInstallMessageHandler(previous);
        for (const QString& e : errors)
            QCOMPARE(e, QStringLiteral("boom"));
        QVERIFY(g_messages.isEmpty());
    }

    void finderControlAsText()
    {
        QCOMPARE(CorvaneRemoteDesktopEvents::getFinderControl().value(), QStringLiteral("1"));
        fake->finder = false;
        QCOMPARE(CorvaneRemoteDesktopEvents::getFinderControl().value(), QStringLiteral("0"));
    }

    void mousePath()
    {
        fake->mousePath = QStringLiteral("/home/u/Work");
        QCOMPARE(CorvaneRemoteDesktopEvents::getMousePath(), std::optional<QString>(QStringLiteral("/home/u/Work")));
        fake->mousePath = QString();
        QCOMPARE(CorvaneRemoteDesktopEvents::getMousePath(), std::optional<QString>(QString()));
        fake->mousePath = QStringLiteral("APP");
        QCOMPARE(CorvaneRemoteDesktopEvents::getMousePath(), std::nullopt);
        fake->failures[QStringLiteral("getMousePath")] = QStringLiteral("boom");
        QCOMPARE(CorvaneRemoteDesktopEvents::getMousePath(), std::nullopt);
    }

    void withoutBackend()
    {
        Platform::instance().desktop.reset();
        const auto previous = qInstallMessageHandler(captureMessages);
        CorvaneRemoteDesktopEvents::moveMouse(1, 1);
        qInstallMessageHandler(previous);
        QCOMPARE(g_messages.size(), 1);
        QVERIFY(!CorvaneRemoteDesktopEvents::keyboardClick(0, "Press").ok());
        QVERIFY(!CorvaneRemoteDesktopEvents::screenList().ok());
        QVERIFY(!CorvaneRemoteDesktopEvents::getMousePath().has_value());
        QVERIFY(!CorvaneRemoteDesktopEvents::getPlatformThemeAutomatic().has_value());

        PermissionsController c;
        c.setCheckFolders(dir.path(), dir.path());
        c.checkTrustedPermissions();
        QVERIFY(!c.screenRecordingAllowed());
        QVERIFY(!c.accessibilityAllowed());
        QVERIFY(c.filesAndFoldersAllowed());
        QCOMPARE(c.finderControl(), QStringLiteral("0"));
    }

    void refreshAllGranted()
    {
        PermissionsController c;
        c.setCheckFolders(dir.path(), dir.path());
        QVERIFY(!c.screenRecordingAllowed() && !c.accessibilityAllowed() && !c.filesAndFoldersAllowed());
        QCOMPARE(c.finderControl(), QStringLiteral("0"));
        QSignalSpy screen(&c, &PermissionsController::screenRecordingAllowedChanged);
        QSignalSpy ax(&c, &PermissionsController::accessibilityAllowedChanged);
        QSignalSpy files(&c, &PermissionsController::filesAndFoldersAllowedChanged);
        QSignalSpy finder(&c, &PermissionsController::finderControlChanged);
        c.checkTrustedPermissions();
        QVERIFY(c.allGranted());
        QCOMPARE(finder.size(), 1);
        QCOMPARE(finder.at(0).at(0).toString(), QStringLiteral("1"));
        c.onWindowFocus();
        // Unchanged values notify nobody; the Finder is asked only until it said yes.
        QCOMPARE(screen.size() + ax.size() + files.size() + finder.size(), 4);
        QCOMPARE(fake->count("hasScreenAccess"), 2);
        QCOMPARE(fake->count("getFinderControl"), 1);
        QVERIFY(!QFile::exists(QDir(dir.path()).filePath("checkwrite")));
    }

    void failedQueries()
    {
        PermissionsController c;
        c.setCheckFolders(dir.path(), dir.path());
        fake->finder = false;
        c.checkTrustedPermissions();
        QVERIFY(c.screenRecordingAllowed() && c.accessibilityAllowed());
        QCOMPARE(c.finderControl(), QStringLiteral("0"));

        // Failing queries keep the last answer; a failing Finder query is a no.
        fake->screenAccess = false;
        fake->trusted = false;
        fake->finder = true;
        fake->failures = {{"hasScreenAccess", "x"}, {"hasAXIsProcessTrusted", "x"}, {"getFinderControl", "x"}};
        c.checkTrustedPermissions();
        QVERIFY(c.screenRecordingAllowed() && c.accessibilityAllowed());
        QCOMPARE(c.finderControl(), QStringLiteral("0"));

        fake->failures.clear();
        c.checkTrustedPermissions();
        QVERIFY(!c.screenRecordingAllowed() && !c.accessibilityAllowed());
        QCOMPARE(c.finderControl(), QStringLiteral("1"));
    }

    void unwritableFolder()
    {
        QTemporaryDir logs;
        auto provider = std::make_unique<LoggerProvider>();
        QVERIFY(provider->create(logs.path()));
        const QString logFile = provider->logFile();
        setLogger(std::make_unique<Logger>(std::move(provider)));

        // A documents "folder" that is a file cannot hold checkwrite (this
        // holds for root too, unlike a read-only folder).
        const QString notAFolder = QDir(dir.path()).filePath("plain-file");
        QFile f(notAFolder);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QTemporaryDir temp;

        PermissionsController c;
        c.setCheckFolders(dir.path(), dir.path());
        QVERIFY(c.checkDirectoryPermissions());
        QSignalSpy files(&c, &PermissionsController::filesAndFoldersAllowedChanged);
        // The first file is made, the second fails: nothing may stay behind.
        c.setCheckFolders(temp.path(), notAFolder);
        QVERIFY(!c.checkDirectoryPermissions());
        QVERIFY(!c.filesAndFoldersAllowed());
        QCOMPARE(files.size(), 1);
        QVERIFY(!QFile::exists(QDir(temp.path()).filePath("checkwrite")));
        c.setCheckFolders(notAFolder, temp.path());
        QVERIFY(!c.checkDirectoryPermissions());
        QVERIFY(!QFile::exists(QDir(temp.path()).filePath("checkwrite")));
        setLogger(nullptr);

        QFile log(logFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QCOMPARE(text.count(QStringLiteral("INFO non posso accedere al file system")), 2);
    }

    void checkwriteAlreadyThere()
    {
        // A leftover from an interrupted run is reused and removed.
        QFile leftover(QDir(dir.path()).filePath("checkwrite"));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.write("x");
        leftover.close();
        QTemporaryDir temp;
        PermissionsController c;
        c.setCheckFolders(dir.path(), temp.path());
        QVERIFY(c.checkDirectoryPermissions());
        QVERIFY(!leftover.exists());
    }

    void requestsGoToTheBackend()
    {
        PermissionsController c;
        c.requestScreenAccess();
        c.requestAccessibility();
        c.requestFullDiskAccess();
        c.requestFinderControl();
        QCOMPARE(fake->calls, (QStringList{"setScreenAccess", "setAXIsProcessTrusted", "setFullAccessDisk",
                                           "getFinderControl"}));
        // The Finder answer of a request is not stored.
        QCOMPARE(c.finderControl(), QStringLiteral("0"));
    }

    void startupDialog_data()
    {
        QTest::addColumn<bool>("keyStored");
        QTest::addColumn<bool>("screenAccess");
        QTest::addColumn<bool>("finder");
        QTest::addColumn<bool>("opens");
        QTest::newRow("first start, all granted") << false << true << true << false;
        QTest::newRow("first start, screen missing") << false << false << true << true;
        QTest::newRow("first start, finder missing") << false << true << false << true;
        QTest::newRow("opened before, screen missing") << true << false << true << false;
    }
    void startupDialog()
    {
        QFETCH(bool, keyStored);
        QFETCH(bool, screenAccess);
        QFETCH(bool, finder);
        QFETCH(bool, opens);
        fake->screenAccess = screenAccess;
        fake->finder = finder;
        Store store;
        if (keyStored)
            store.values.insert(PermissionsController::kDialogKey, 1);

        PermissionsController c;
        c.setCheckFolders(dir.path(), dir.path());
        QSignalSpy dialog(&c, &PermissionsController::permissionDialogRequested);
        int checksBeforeDialog = -1;
        connect(&c, &PermissionsController::permissionDialogRequested, this,
                [&] { checksBeforeDialog = fake->count("hasScreenAccess"); });
        QElapsedTimer t;
        t.start();
        c.startPermissionChecks(store.access(), 50, 250);
        QTRY_COMPARE(fake->count("hasScreenAccess"), 1);
        if (t.elapsed() < 240)
            QCOMPARE(dialog.size(), 0);
        while (t.elapsed() < 400)
            QTest::qWait(20);
        QCOMPARE(fake->count("hasScreenAccess"), 1);
        QCOMPARE(dialog.size(), opens ? 1 : 0);
        if (opens) {
            QCOMPARE(checksBeforeDialog, 1); // the dialog decides on refreshed states
            QCOMPARE(store.values.value(PermissionsController::kDialogKey), QJsonValue(1));
        } else {
            QCOMPARE(store.values.contains(PermissionsController::kDialogKey), keyStored);
        }
    }

    void startupDelaysDefault()
    {
        PermissionsController c;
        Store store;
        c.setCheckFolders(dir.path(), dir.path());
        fake->screenAccess = false;
        QSignalSpy dialog(&c, &PermissionsController::permissionDialogRequested);
        QElapsedTimer t;
        t.start();
        c.startPermissionChecks(store.access());
        QTRY_COMPARE_WITH_TIMEOUT(fake->count("hasScreenAccess"), 1, 3000);
        QVERIFY2(t.elapsed() >= 1990, qPrintable(QString::number(t.elapsed())));
        QVERIFY(dialog.wait(3000));
        QVERIFY2(t.elapsed() >= 3990, qPrintable(QString::number(t.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestPermissions)
#include "tst_permissions.moc"

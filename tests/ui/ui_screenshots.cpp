// Renders the main screens into PNG files for a visual review:
//   ui_screenshots <output folder>
// Uses a private settings store in a temporary folder.

#include "ConnectViewModel.h"
#include "MainWindow.h"
#include "Router.h"
#include "UiTestSupport.h"
#include "components/FieldStyle.h"
#include "components/MessageBar.h"
#include "components/RoundedInputField.h"
#include "frame/LogoutSheet.h"
#include "screens/connect/ConnectBody.h"
#include "screens/connect/ConnectScreen.h"
#include "screens/splash/PageView.h"
#include "screens/splash/SplashScreen.h"
#include "util/MessageBus.h"

#include <QApplication>
#include <QDir>
#include <QLabel>

#include <cstdio>

using namespace corvane;

namespace {

QString outDir;

void settle(int ms = 1300)
{
    // Waits with the event loop running, so animations, fades and delayed layout finish before the
    // next grab; the 1300 ms default is what the message-bar shot uses.
    QTest::qWait(ms);
}

void save(QWidget* w, const QString& name)
{
    // Writes the window's own rendering to "<outDir>/<name>.png"; a failed write is reported on
    // stderr and the run goes on, and each written path is printed on stdout.
    const QString path = QDir(outDir).filePath(name + QStringLiteral(".png"));
    if (!w->grab().save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

void shoot(const QString& lang)
{
    // The language is set first, then the store is erased, so each language run starts from empty
    // settings rather than from what the previous run left behind.
    Language::instance().setLanguage(lang);
    SettingsService::instance().erase();

    std::unique_ptr<MainWindow> w(MainWindow::create(false));
    w->setPreventClose(false);
    QTest::qWaitForWindowExposed(w.get());
    settle(600);
    save(w.get(), QStringLiteral("splash-%1").arg(lang));
    // The window opens on the splash screen; pages 1 to 3 of its page view are shown next, saved
    // as page2 to page4 because the file number is the index plus one (index 1 gives
    // "splash-page2").
    auto* splash = qobject_cast<SplashScreen*>(w->router()->currentPage());
    for (int page : {1, 2, 3}) {
        splash->pageView()->setCurrentIndex(page);
        settle(900);
        save(w.get(), QStringLiteral("splash-page%1-%2").arg(page + 1).arg(lang));
    }

    w->router()->replace(QStringLiteral("/connect"));
    ConnectViewModel* vm = w->viewModel();
    settle(300);
    save(w.get(), QStringLiteral("connect-starting-%1").arg(lang));
    // A known peer that is not yet connected gives the offline look of the connect page.
    vm->setPeerExists(true);
    settle(200);
    save(w.get(), QStringLiteral("connect-offline-%1").arg(lang));

    // Fills the view model with an online, logged-in state so every part of the connect page shows
    // its filled-in form.
    vm->setIdRemote(QStringLiteral("482193765"));
    vm->setPasswordRemote(QStringLiteral("730941"));
    vm->setConnected(true);
    vm->setScreenRecording(true);
    vm->setAccessibility(true);
    vm->setFilesAndFolders(true);
    vm->setFinderControl(QStringLiteral("1"));
    vm->setAuthenticated(true);
    vm->setFirstName(QStringLiteral("Giulia"));
    vm->setLastName(QStringLiteral("Bianchi"));
    vm->setUsernameLogin(QStringLiteral("gbianchi"));
    vm->setUpdateReady(true);
    settle(200);
    {
        // Puts text and focus in the remote id field and retries until its blinking cursor is
        // drawn, so the caret is part of the picture.
        auto* id = w->connectScreen()->body()->controlForm()->remoteIdField();
        id->setText(QStringLiteral("111 222 333"));
        id->lineEdit()->setFocus();
        auto* field = qobject_cast<FieldLineEdit*>(id->lineEdit());
        QTRY_VERIFY(field->cursorShown());
    }
    save(w.get(), QStringLiteral("connect-online-%1").arg(lang));
    // A larger copy of the same state, then back to 800 by 600 for all later shots.
    w->resize(1280, 800);
    settle(300);
    save(w.get(), QStringLiteral("connect-online-large-%1").arg(lang));
    w->resize(800, 600);
    settle(200);

    showMessage(QStringLiteral("The connection to 123 456 789 was closed"), 1, 5);
    showMessage(QStringLiteral("Credentials are not valid, try again"), 3, 5);
    settle(1300);
    // Both bars are given the full 1300 ms to appear before the grab; each is then dismissed and
    // given 500 ms to leave.
    save(w.get(), QStringLiteral("message-bars-%1").arg(lang));
    for (MessageBar* b : w->messageBars()->bars())
        b->dismiss();
    settle(500);

    vm->setConnecting(true);
    settle(300);
    save(w.get(), QStringLiteral("connect-waiting-%1").arg(lang));
    vm->setConnecting(false);

    // Two bare widgets stand for remote views, one with a computer name and one without; they are
    // deleted once the sessions shot is taken.
    QWidget* a = new QWidget;
    QWidget* b = new QWidget;
    vm->addRemoteView(a, QStringLiteral("111222333"), QStringLiteral("studio-mac (111 222 333 )"));
    vm->addRemoteView(b, QStringLiteral("444555666"), QString());
    settle(400);
    save(w.get(), QStringLiteral("connect-sessions-%1").arg(lang));
    delete a;
    delete b;
    settle(100);

    showBottom(w.get(), vm);
    settle(500);
    save(w.get(), QStringLiteral("logout-sheet-%1").arg(lang));
    // The logout sheet is dismissed only if one was found among the window's children.
    if (auto* sheet = w->findChild<LogoutSheet*>())
        sheet->dismiss();
    settle(400);

    // Signed out and acting as host with a controlling peer gives the "being controlled" state;
    // the host flag is cleared again afterwards.
    vm->setAuthenticated(false);
    vm->setIsHost(true);
    vm->setControlPeerId(QStringLiteral("98765432"));
    vm->setControlComputerName(QStringLiteral("reception-pc"));
    settle(200);
    save(w.get(), QStringLiteral("connect-controlled-%1").arg(lang));
    vm->setIsHost(false);

    w->router()->replace(QStringLiteral("/lastConnections"));
    settle(200);
    save(w.get(), QStringLiteral("placeholder-recent-%1").arg(lang));
}

} // namespace

int main(int argc, char** argv)
{
    // Without an output folder the program prints its usage and exits with 2.
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui_screenshots <output folder>\n");
        return 2;
    }
    test::IsolatedStore store;
    QApplication app(argc, argv);
    outDir = QString::fromLocal8Bit(argv[1]);
    // The folder and any missing parents are created; an existing folder is left as it is.
    QDir().mkpath(outDir);
    store.open();
    // English, then Italian; every file name ends with the language code.
    shoot(QStringLiteral("en"));
    shoot(QStringLiteral("it"));
    return 0;
}

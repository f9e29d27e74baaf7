// Process entry: command line, settings and log, main window.
#include "MainWindow.h"
#include "remote/StartupConnect.h"
#include "PlatformBackend.h"
#include "cli/Cli.h"
#include "connect/ViewerCli.h"
#include "i18n/AppLocalizations.h"
#include "log/Logger.h"
#include "settings/SettingsService.h"
#include "util/Helpers.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include <termios.h>
#include <unistd.h>
#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace {

// The first line of standard input without its line end; not echoed on a terminal.
QString readPasswordLine()
{
    // saved holds the terminal state so echo can be restored. tty is false for a pipe or file, and
    // then there is no prompt and no change.
    termios saved{};
    const bool tty = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        std::fputs("Password: ", stderr);
        termios quiet = saved;
        // Only ECHO is cleared, so line editing stays on and Enter still ends the line. TCSAFLUSH
        // drops input typed before the prompt.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (tty) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // Prints the newline the user's Enter would have echoed.
        std::fputs("\n", stderr);
    }
    // Drops the carriage return of a CRLF line end: "secret\r\n" gives "secret".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

const char kUsage[] =
    "Usage: corvane [hide] [options]\n"
    "Corvane Remote Desktop: reach another computer, or let others reach this one.\n"
    "\n"
    "  hide             start with the window hidden (used when started at login)\n"
    "  --get-id         print this computer's remote ID (logging in first if needed) and exit\n"
    "  --set-password   read a custom access password from standard input, store it and exit\n"
    "  --connect ID --password-stdin --screenshot FILE\n"
    "                   connect to computer ID without a window (password: first line of\n"
    "                   standard input; a second line answers a two-factor code request),\n"
    "                   write its first picture as PNG to FILE, end the session and exit;\n"
    "                   on failure the reason goes to standard error, exit status 1\n"
    "  --attempts N     with --connect: attempts, 5 seconds apart, before giving up (3)\n"
    "  --connect ID [--password-stdin]\n"
    "                   start and connect to computer ID from the window; the password\n"
    "                   dialog asks for the password, or it is the first line of standard input\n"
    "  -h, --help       show this help and exit\n"
    "  -v, --version    show the version and exit\n"
    "\n"
    "Settings: ~/.config/corvane/settings.json; log: ~/.local/share/corvane/logs/latest.log\n";

// Errors escaping an event handler are fatal: print them and end with status 1.
class Application : public QApplication {
public:
    using QApplication::QApplication;
    // Every event passes through here. An exception thrown by a handler ends the process through
    // fatal(), so the final return false is never reached.
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            fatal(typeid(e).name(), e.what());
        } catch (...) {
            fatal("unknown exception", "");
        }
        return false;
    }

    // Reports to stderr and to the log, then calls _Exit, which skips atexit handlers and
    // destructors. Also used by the terminate handler in main.
    [[noreturn]] static void fatal(const char* kind, const char* what)
    {
        std::fprintf(stderr, "corvane: fatal error (%s): %s\n", kind, what);
        std::fflush(stderr);
        corvane::log().error(QStringLiteral("fatal error"), QString::fromUtf8(what));
        std::_Exit(1);
    }
};

// For the start-up benchmark: reports on stdout once the first window frame
// has been painted.
class FirstFrameProbe : public QObject {
public:
    // Reacts to the first Paint of a top-level widget. The print is queued with a zero timer so it
    // runs after that paint is handled. Returning false lets every event through.
    bool eventFilter(QObject* obj, QEvent* event) override
    {
        if (!done_ && event->type() == QEvent::Paint && obj->isWidgetType()
            && static_cast<QWidget*>(obj)->isWindow()) {
            done_ = true;
            QTimer::singleShot(0, this, [] {
                std::printf("first-frame\n");
                std::fflush(stdout);
            });
        }
        return false;
    }

private:
    // Set on the first window paint so "first-frame" is printed once.
    bool done_ = false;
};

// Returns true as soon as QT_QPA_PLATFORM is set; otherwise needs an X11 or Wayland display
// variable.
bool hasDisplay()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true; // the user chose a platform (offscreen, vnc, …)
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The language of the local identity record, English when there is none.
QString initialLanguage(const corvane::SettingsService& settings)
{
    // "me" can be stored as an object or as a string holding JSON text. Text that does not parse
    // gives an empty object, so the code falls back to "ENG".
    QJsonValue me = settings.get(QStringLiteral("me"));
    if (me.isString())
        me = QJsonDocument::fromJson(me.toString().toUtf8()).object();
    const QString code = me.toObject().value(QStringLiteral("language")).toString(QStringLiteral("ENG"));
    // If dBtolang has no result for the stored code, English ("en") is used.
    return corvane::dBtolang(code).value_or(QStringLiteral("en"));
}

} // namespace

// Arguments are parsed before any application object exists, so --help and --version work without
// a display.
int main(int argc, char** argv)
{
    bool hidden = false;
    enum class Command { Window, GetId, SetPassword, Connect } command = Command::Window;
    corvane::ViewerCliOptions viewer;
    bool passwordStdin = false;
    // Unknown words are ignored. A later --get-id, --set-password or --connect overrides an
    // earlier one.
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        // A value-taking option given as the last word fails its first test and reaches the "needs
        // a value" branch: "corvane --connect" exits with 64.
        const bool hasValue = i + 1 < argc;
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "-v" || a == "--version") {
            std::printf("Corvane Remote Desktop %s\n", CORVANE_VERSION);
            return 0;
        }
        if (a == "hide")
            hidden = true;
        else if (a == "--get-id")
            command = Command::GetId;
        else if (a == "--set-password")
            command = Command::SetPassword;
        else if (a == "--connect" && hasValue) {
            command = Command::Connect;
            viewer.idRemote = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--screenshot" && hasValue)
            viewer.screenshotPath = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--attempts" && hasValue)
            viewer.attempts = std::atoi(argv[++i]);
        else if (a == "--password-stdin")
            passwordStdin = true;
        else if (a == "--connect" || a == "--screenshot" || a == "--attempts") {
            std::fprintf(stderr, "corvane: %s needs a value\n", a.constData());
            // 64 is the sysexits usage-error status.
            return 64;
        }
    }
    // Without a screenshot the window connects.
    const bool windowedConnect = command == Command::Connect && viewer.screenshotPath.isEmpty();
    // A connect without --screenshot runs as the window. The ID stays in viewer and is used once
    // the window exists.
    if (windowedConnect)
        command = Command::Window;
    // Only the headless connect gets here, because a windowed connect was turned into
    // Command::Window above and may go without --password-stdin.
    if (command == Command::Connect && !passwordStdin) {
        // A password on the command line would show in the process list.
        std::fputs("corvane: --connect reads the password from standard input: add --password-stdin\n", stderr);
        return 64;
    }

    // These commands need only a QCoreApplication and return before the display check. Console
    // logging goes to stderr so stdout carries only the result.
    if (command != Command::Window) {
        // Unattended deployment: no display needed, results on stdout only.
        corvane::LoggerProvider::setConsoleToStderr(true);
        QCoreApplication::setApplicationName(QStringLiteral("corvane"));
        QCoreApplication core(argc, argv);
        corvane::installPlatform();
        if (command == Command::GetId)
            return corvane::runGetId();
        if (command == Command::Connect)
            return corvane::runConnect(viewer, stdin);
        QTextStream in(stdin);
        return corvane::runSetPassword(in);
    }

    // Checked only for window mode, so the command-line modes run on machines without a display.
    if (!hasDisplay()) {
        std::fprintf(stderr,
                     "corvane: no graphical display (DISPLAY is not set).\n"
                     "Start it from a desktop session, or on a virtual display: xvfb-run -a corvane\n");
        return 2;
    }

    // Covers exceptions that escape outside event delivery, through the same fatal path as
    // Application::notify.
    std::set_terminate([] {
        Application::fatal("terminate", "uncaught exception");
    });

    // Names are set before the Application is constructed, so they are in place when it starts.
    QApplication::setApplicationName(QStringLiteral("corvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Corvane Remote Desktop"));
    QApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("corvane"));
    Application app(argc, argv);

    corvane::installPlatform();
    corvane::SettingsService& settings = corvane::SettingsService::instance();
    QString error;
    // A failed settings init is printed only; the window still starts.
    if (!settings.init(&error)) {
        // Start anyway: the window keeps working without a log or device facts.
        std::fprintf(stderr, "corvane: start-up: %s\n", qPrintable(error));
    }
    // The language is set before the window is built so its texts use it from the start.
    corvane::Language::instance().setLanguage(initialLanguage(settings));

    // The probe lives on main's stack, which outlasts app.exec().
    FirstFrameProbe probe;
    if (!qEnvironmentVariableIsEmpty("CORVANE_REPORT_FIRST_FRAME"))
        app.installEventFilter(&probe);

    corvane::MainWindow* window = corvane::MainWindow::create(hidden);
    if (windowedConnect) {
        std::optional<QString> password;
        // With --password-stdin, std::getline blocks before the event loop starts until a line
        // arrives. Otherwise the optional stays empty and the password dialog asks.
        if (passwordStdin)
            password = readPasswordLine();
        corvane::connectOnStart(window, viewer.idRemote, password);
    }
    return app.exec();
}

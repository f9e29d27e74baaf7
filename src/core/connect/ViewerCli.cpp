/*
 * Runs one headless viewer session from the command line: it checks the options, reads the
 * password from the input stream, opens a separate settings profile, then drives a HeadlessViewer
 * inside a local QEventLoop. The loop ends on the first saved frame, a failure, an overall time
 * limit or a SIGINT/SIGTERM. Every one of these outcomes goes through a single end step, which
 * records the exit status and asks the viewer to finish before the loop quits. Afterwards the
 * Peer's timers and socket are stopped and deferred deletions are flushed, so no session object is
 * left over when the call returns.
 */
#include "connect/ViewerCli.h"

#include "connect/HeadlessViewer.h"
#include "i18n/AppLocalizations.h"
#include "log/Logger.h"
#include "models/Peer.h"
#include "net/SimpleWebSocket.h"
#include "session/VideoReceiver.h"
#include "settings/SecretStore.h"
#include "settings/SettingsService.h"
#include "util/MessageBus.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace corvane {

namespace {

void printErr(const QString& text)
{
    // Each message gets the program prefix and is flushed at once, so it is written out before
    // anything that follows.
    std::fprintf(stderr, "corvane: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// One line of `in` without its line end; nullopt at the end of the input.
std::optional<QString> readLine(FILE* in)
{
    QByteArray line;
    char buffer[512];
    // fgets reads at most 511 bytes per call, so a longer line is assembled from several chunks
    // until one ends with a newline; a last line without a newline is still returned when the
    // input ends.
    while (std::fgets(buffer, sizeof buffer, in)) {
        line += buffer;
        if (line.endsWith('\n'))
            break;
    }
    // Nothing read at all means end of input. An empty line "\n" is not empty here and comes back
    // as an empty string.
    if (line.isEmpty())
        return std::nullopt;
    // Strips both "\r\n" and "\n", so "secret\r\n" gives "secret".
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

bool openViewerProfile()
{
    SettingsService& settings = SettingsService::instance();
    // A profile the process has already opened is reused as it is.
    if (settings.isOpen())
        return true;
    SettingsService::Paths paths = SettingsService::defaultPaths();
    // The store and the data folder go under their own "corvane/viewer" locations instead of the
    // default paths.
    paths.storeFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/corvane/viewer/settings.json");
    paths.appSupportDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/corvane/viewer");
    QString error;
    if (!settings.init(paths, std::make_unique<KeychainSecretStore>(QStringLiteral("Corvane Remote Desktop viewer")),
                       &error)) {
        printErr(QStringLiteral("cannot open the settings store: ") + error);
        // A false result makes runConnect return kViewerNotConnected.
        return false;
    }
    return true;
}

// SIGINT and SIGTERM, turned into a readable descriptor for the event loop.
int gSignalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    // Only write() is called, since this runs inside a signal handler. The byte wakes the notifier
    // on the read end. A failed write is ignored: a full non-blocking pipe already holds a pending
    // wake-up.
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &c, 1);
}

} // namespace

int runConnect(const ViewerCliOptions& options, FILE* in)
{
    QString id = options.idRemote;
    // Every whitespace character is removed, so "123 456 789" becomes "123456789".
    id.remove(QRegularExpression(QStringLiteral("\\s")));
    if (id.isEmpty()) {
        printErr(QStringLiteral("--connect needs the remote ID of the computer"));
        return kViewerUsage;
    }
    if (options.screenshotPath.isEmpty()) {
        printErr(QStringLiteral("--screenshot FILE is required with --connect"));
        return kViewerUsage;
    }
    const std::optional<QString> password = readLine(in);
    // Both end of input and an empty first line count as no password.
    if (!password || password->isEmpty()) {
        printErr(QStringLiteral("no password on standard input (one line expected)"));
        return kViewerUsage;
    }
    if (!openViewerProfile())
        return kViewerNotConnected;
    Language::instance().setLanguage(QStringLiteral("en"));

    // The transient messages the window would show, on standard error.
    QString lastPrinted;
    QObject::connect(&MessageBus::instance(), &MessageBus::message, qApp,
                     [&lastPrinted](const QString& text, int level, int) {
                         // Levels below 2 are not printed. The last printed text is kept so that
                         // the failure handler does not print the same reason a second time.
                         if (level < 2 || text.isEmpty())
                             return;
                         printErr(text);
                         lastPrinted = text;
                     });

    HeadlessViewer::Options o;
    o.idRemote = id;
    o.password = *password;
    o.isHashed = QStringLiteral("0");
    // An attempts value of 0 or below still makes one attempt.
    o.attempts = std::max(1, options.attempts);
    o.twoFactorCode = [in](const QString& title) {
        // The prompt goes to standard error only when the input is a terminal, so piped input gets
        // no prompt text. At end of input the code is an empty string.
        if (::isatty(::fileno(in))) {
            std::fprintf(stderr, "%s: ", title.toLocal8Bit().constData());
            std::fflush(stderr);
        }
        return readLine(in).value_or(QString());
    };
    HeadlessViewer viewer(o);

    int status = -1;
    QEventLoop loop;
    auto end = [&](int code) {
        // status starts at -1, and the first outcome sets it. A later outcome (for example the
        // guard timer firing while the viewer is finishing) returns here, so finish is called only
        // once.
        if (status >= 0)
            return;
        status = code;
        // The loop quits only when the viewer reports that it has finished, so the session is
        // already closed when runConnect continues.
        viewer.finish([&loop] { loop.quit(); });
    };
    QObject::connect(&viewer, &HeadlessViewer::failed, &loop, [&](const QString& reason) {
        if (reason != lastPrinted)
            printErr(reason);
        end(kViewerNotConnected);
    });
    QObject::connect(&viewer, &HeadlessViewer::firstFrame, &loop, [&] {
        // Without a video receiver the picture is empty. That case is reported as "no picture"
        // with kViewerNotWritten.
        const QByteArray png = viewer.video() ? viewer.video()->captureFrame() : QByteArray();
        QSaveFile file(options.screenshotPath);
        // QSaveFile writes to a temporary file and replaces FILE only on commit, so a failed write
        // leaves any existing FILE as it was.
        if (png.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
            printErr(QStringLiteral("the picture could not be written to %1: %2")
                         .arg(options.screenshotPath, png.isEmpty() ? QStringLiteral("no picture") : file.errorString()));
            end(kViewerNotWritten);
            return;
        }
        end(kViewerOk);
    });
    // A last guard in case nothing else ends the run.
    const int limitMs = o.loginTimeoutMs + o.attempts * o.retrySeconds * 1000 + o.firstFrameTimeoutMs + 10000;
    // The limit adds the login timeout, every attempt's retry wait, the first-frame timeout and a
    // 10 s margin. For example, with 3 attempts the retry part is 3 × retrySeconds seconds.
    QTimer::singleShot(limitMs, &loop, [&] {
        printErr(tr_(QStringLiteral("err")) + QStringLiteral(" (no picture within %1 s)").arg(limitMs / 1000));
        end(kViewerNotConnected);
    });
    // Stopped by the script (a time limit, Ctrl+C): the session still ends
    // properly, so that the remote computer does not wait for a viewer gone.
    std::unique_ptr<QSocketNotifier> interrupted;
    // If the pipe cannot be made, no handlers are installed and the signals keep their default
    // effect.
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        interrupted = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(interrupted.get(), &QSocketNotifier::activated, &loop, [&] {
            char c;
            // All pending bytes are drained, so several signals together lead to one end call.
            while (::read(gSignalPipe[0], &c, 1) > 0) {
            }
            printErr(QStringLiteral("interrupted: ending the session"));
            end(kViewerNotConnected);
        });
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
    }
    viewer.start();
    loop.exec();
    if (interrupted) {
        // The default handlers come back before the pipe is closed, so a later signal never writes
        // to a closed descriptor.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        interrupted.reset();
        ::close(gSignalPipe[0]);
        ::close(gSignalPipe[1]);
    }

    // Stopping the Peer's timers and closing its socket keeps it from acting after the session
    // once runConnect has returned.
    if (Peer::exists()) {
        Peer::instance().stopTimers();
        Peer::instance().socket().close();
    }
    // Objects handed to deleteLater during the session are destroyed here, because no event loop
    // runs them after the return.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}

} // namespace corvane

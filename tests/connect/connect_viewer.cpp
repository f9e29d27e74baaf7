// A viewer process for the end-to-end tests: the connect flow of the
// application without a window, driven from standard input.
//
//   connect_viewer ID            first line of standard input: the password;
//                                then commands, one a line:
//     move X Y | down X Y | up X Y   pointer messages
//     key CODE                       key down and up (macOS key code)
//     monitor N                      "0|ChangeActiveMonitor|N|"
//     size                           prints "SIZE fw fh sw sh": current
//                                    picture and remote screen size
//     png FILE                       writes the current picture, "PNG w h"
//     quit                           ends the session as the window does
//   prints "FRAME w h login_ms video_ms frame_ms decoded_ms" at the first
//   picture,
//   "FAILED reason", "CLOSED" (the host ended the session), "BYE".
//
// The settings store is $HOME's, with secrets kept in memory.
#include "PlatformBackend.h"
#include "connect/HeadlessViewer.h"
#include "control/ControlMessage.h"
#include "controllers/ConnectController.h"
#include "log/Logger.h"
#include "models/Peer.h"
#include "net/SimpleWebSocket.h"
#include "session/Host.h"
#include "session/Session.h"
#include "session/VideoReceiver.h"
#include "settings/SecretStore.h"
#include "settings/SettingsService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QFile>
#include <QHash>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace corvane;

namespace {

class MemorySecrets : public SecretStore {
public:
    bool write(const QString& key, const QString& value, QString*) override
    {
        items_.insert(key, value);
        return true;
    }
    std::optional<QString> read(const QString& key, QString*) override
    {
        auto it = items_.find(key);
        return it == items_.end() ? std::nullopt : std::optional<QString>(*it);
    }
    bool remove(const QString& key, QString*) override
    {
        items_.remove(key);
        return true;
    }

private:
    QHash<QString, QString> items_;
};

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: connect_viewer ID < password and commands\n", stderr);
        return 64;
    }
    installPlatform();
    LoggerProvider::setConsoleToStderr(true);
    QString error;
    if (!SettingsService::instance().init(SettingsService::defaultPaths(), std::make_unique<MemorySecrets>(), &error)) {
        std::fprintf(stderr, "settings: %s\n", qPrintable(error));
        return 1;
    }
    // The password: the first line of standard input.
    QByteArray pending;
    while (!pending.contains('\n')) {
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0)
            return 64;
        pending.append(chunk, qsizetype(n));
    }
    const qsizetype eol = pending.indexOf('\n');
    HeadlessViewer::Options options;
    options.idRemote = QString::fromUtf8(argv[1]);
    options.password = QString::fromUtf8(pending.left(eol)).trimmed();
    pending.remove(0, eol + 1);
    HeadlessViewer viewer(options);
    QObject::connect(&viewer, &HeadlessViewer::failed, &app, [](const QString& reason) { say("FAILED " + reason); });
    QObject::connect(&viewer, &HeadlessViewer::closedByHost, &app, [] { say("CLOSED"); });
    QObject::connect(&viewer, &HeadlessViewer::firstFrame, &app, [&viewer] {
        const VideoFrame f = viewer.video()->currentFrame();
        say(QStringLiteral("FRAME %1 %2 %3 %4 %5 %6")
                .arg(f.width())
                .arg(f.height())
                .arg(viewer.loginMs())
                .arg(viewer.videoMs())
                .arg(viewer.firstFrameMs())
                .arg(viewer.decodedMs()));
    });

    auto send = [&viewer](const QString& message) {
        if (Host* h = viewer.host())
            if (Session* s = h->session())
                s->RTCsendMessage(message);
    };
    bool quitting = false;
    auto quit = [&] {
        if (quitting)
            return;
        quitting = true;
        viewer.finish([&app] {
            say("BYE");
            app.quit();
        });
    };
    auto obey = [&](const QByteArray& line) {
        const QStringList w = QString::fromUtf8(line).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString c = w.value(0);
        const int a = w.value(1).toInt();
        const int b = w.value(2).toInt();
        if (c == "move")
            send(control::mouseMove(a, b));
        else if (c == "down")
            send(control::mouseDown(a, b, control::kLeft));
        else if (c == "up")
            send(control::mouseUp(a, b, control::kLeft));
        else if (c == "key") {
            send(control::keyDown(a));
            send(control::keyUp(a));
        } else if (c == "monitor")
            send(control::changeActiveMonitor(a));
        else if (c == "size") {
            VideoReceiver* v = viewer.video();
            const VideoFrame f = v ? v->currentFrame() : VideoFrame();
            Host* h = viewer.host();
            say(QStringLiteral("SIZE %1 %2 %3 %4")
                    .arg(f.width())
                    .arg(f.height())
                    .arg(h ? h->screenWidth() : 0)
                    .arg(h ? h->screenHeight() : 0));
        } else if (c == "png") {
            VideoReceiver* v = viewer.video();
            const VideoFrame f = v ? v->currentFrame() : VideoFrame();
            QFile file(w.value(1));
            const QByteArray png = f.toPng();
            bool written = !png.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(png) == png.size();
            file.close();
            if (written)
                say(QStringLiteral("PNG %1 %2").arg(f.width()).arg(f.height()));
            else
                say("PNG failed");
        } else if (c == "quit")
            quit();
    };
    auto drain = [&] {
        for (qsizetype at = pending.indexOf('\n'); at >= 0; at = pending.indexOf('\n')) {
            const QByteArray line = pending.left(at);
            pending.remove(0, at + 1);
            obey(line);
        }
    };
    // Commands are read straight from the descriptor: several may come in
    // one read.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[1024];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            input.setEnabled(false);
            quit();
            return;
        }
        pending.append(chunk, qsizetype(n));
        drain();
    });
    // Timeline of the negotiation on standard error (figures).
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&viewer.controller(), &ConnectController::attemptStarted, &app, [&clock](const QString&) {
        std::fprintf(stderr, "TRACE %lld attempt\n", clock.elapsed());
    });
    QObject::connect(&Peer::instance(), &Peer::negotiationMessage, &app,
                     [&clock](const QString&, const QJsonObject& m) {
                         std::fprintf(stderr, "TRACE %lld %s\n", clock.elapsed(),
                                      qPrintable(m.value(QStringLiteral("type")).toString()));
                     });
    QObject::connect(&viewer.controller(), &ConnectController::remoteViewReady, &app, [&clock](const QString&) {
        std::fprintf(stderr, "TRACE %lld video\n", clock.elapsed());
    });
    viewer.start();
    QTimer::singleShot(0, &app, drain);
    const int status = app.exec();
    if (Peer::exists()) {
        Peer::instance().stopTimers();
        Peer::instance().socket().close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}

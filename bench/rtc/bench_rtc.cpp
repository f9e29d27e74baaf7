// WebRTC session benchmark at 1920×1080 on the loopback: a host process
// capturing a private X display and a viewer process (this one) connected
// through a local signalling link. Prints glass-to-glass latency (the screen
// changes → the viewer has decoded the change), frame rate, CPU of both
// sides, the viewer's memory, bitrate of a static and a moving screen, and
// the data-channel round trip.
//
//   bench_rtc [--seconds N] [--changes N] [--pings N] [--codec h264|vp8]
// Re-runs itself in a loopback-only network namespace (root).

#include "RtcTestSupport.h"

#include "net/OrderedJson.h"
#include "session/DataChannel.h"
#include "session/Host.h"
#include "session/PeerConnection.h"
#include "session/Session.h"
#include "session/VideoReceiver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace corvane;
using namespace corvane::rtctest;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// t0 in Bench::latency is compared with VideoFrame::decodedAtUs(), so both values must come from
// this clock.
qint64 monotonicUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts); // the clock of g_get_monotonic_time()
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Newline-separated JSON envelopes over one local TCP connection.
class Link : public QObject {
public:
    // Bytes are appended to a buffer, and each complete line up to '\n' is parsed as one JSON
    // object; a partial line waits for the next readyRead. A line that is not valid JSON reaches
    // onMessage as an empty object. When onMessage is unset, lines are consumed and dropped.
    explicit Link(QTcpSocket* socket) : socket_(socket)
    {
        connect(socket_, &QTcpSocket::readyRead, this, [this] {
            buffer_ += socket_->readAll();
            qsizetype nl;
            while ((nl = buffer_.indexOf('\n')) >= 0) {
                const QByteArray line = buffer_.left(nl);
                buffer_.remove(0, nl + 1);
                if (onMessage)
                    onMessage(QJsonDocument::fromJson(line).object());
            }
        });
    }
    // The JSON must sit on one line, because the receiving Link splits on '\n'.
    void send(const QByteArray& json) { socket_->write(json + '\n'); }
    std::function<void(const QJsonObject&)> onMessage;

private:
    QTcpSocket* socket_;
    QByteArray buffer_;
};

// HostServices for both processes. It provides no ICE servers, sends every outgoing envelope over
// the Link, always answers whois with nothing, and lists the single kWidth×kHeight screen.
class LinkServices : public HostServices {
public:
    explicit LinkServices(Link& link) : link_(link) {}
    QStringList screens{QStringLiteral("screen@%1:%2:0:0").arg(kWidth).arg(kHeight)};
    QJsonArray iceServers() const override { return {}; }
    void sendMessage(const OrderedJson& envelope) override { link_.send(envelope.toJson()); }
    void registerHost(Host*) override {}
    void unregisterHost(Host*) override {}
    bool isHost() const override { return false; }
    void whois(const QString&, std::function<void(std::optional<QJsonObject>)> done) override { done(std::nullopt); }
    std::optional<QStringList> screenList() override { return screens; }

private:
    Link& link_;
};

// --- the host process ----------------------------------------------------------

int runHost(quint16 port)
{
    // The child connects back to the viewer's port and waits up to 10 s. It answers "bench-stats"
    // requests itself with the current session's video bitrate and max framerate, or 0 when there
    // is no session or peer connection. Every other message goes to the Host.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return 1;
    Link link(&socket);
    LinkServices services(link);
    Host host(services, QStringLiteral("111"));
    link.onMessage = [&](const QJsonObject& m) {
        if (m.value("msg").toString() == "bench-stats") {
            const PeerConnection* pc = host.currentSession() ? host.currentSession()->peerConnection() : nullptr;
            link.send(OrderedJson{{"msg", "bench-stats"},
                                  {"kbps", pc ? pc->videoBitrate() : 0},
                                  {"fps", pc ? pc->videoMaxFramerate() : 0}}
                          .toJson());
            return;
        }
        host.onMessageFromSocket(m);
    };
    // Pings come back as they are.
    QObject::connect(&host, &Host::messageReceived, &host, [&](const QByteArray& data, bool binary, const QString&) {
        // Only text messages starting with "0|ping|" go back, unchanged, so the viewer can match
        // each reply to its pending ping by exact text.
        if (!binary && data.startsWith("0|ping|") && host.currentSession())
            host.currentSession()->RTCsendMessage(QString::fromUtf8(data));
    });
    // When the viewer drops the socket, the event loop ends, and that is how the child process
    // exits.
    QObject::connect(&socket, &QTcpSocket::disconnected, qApp, &QCoreApplication::quit);
    return qApp->exec();
}

// --- the viewer process --------------------------------------------------------

struct ProcessCpu {
    qint64 pid;
    // utime + stime of a process, in microseconds.
    qint64 cpuUs() const
    {
        // Fields are counted after the last ')', since the command name may hold spaces or
        // parentheses; +2 skips ") ". Index 0 is then the state field, and indices 11 and 12 are
        // utime and stime in clock ticks. For example, 250 ticks at 100 per second gives 2 500 000
        // µs. Returns 0 if the file cannot be opened.
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray s = f.readAll();
        const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
        const long tick = sysconf(_SC_CLK_TCK);
        return (fields.value(11).toLongLong() + fields.value(12).toLongLong()) * 1000000 / tick;
    }
};

double percentile(QList<double> v, double p)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    const double idx = p * (v.size() - 1);
    const int lo = int(idx);
    const int hi = std::min<int>(lo + 1, int(v.size() - 1));
    return v[lo] + (v[hi] - v[lo]) * (idx - lo);
}

struct Phase {
    double seconds = 0;
    double fps = 0;
    double kbps = 0;
    double hostCpu = 0;   // % of one core
    double viewerCpu = 0; // % of one core
};

class Bench {
public:
    Bench(XDisplay& x, ProcessCpu host, VideoReceiver* video) : x_(x), host_(host), video_(video) {}

    // Runs `seconds` with `animate` called every 33 ms; measures the last
    // part after a settling second.
    Phase phase(double seconds, const std::function<void(int)>& animate)
    {
        // When animate is set, the timer runs through both the settling second and the measured
        // span, with step counting up from 1. It stops when phase returns and the timer is
        // destroyed; an empty function leaves the screen still.
        QTimer timer;
        int step = 0;
        if (animate) {
            QObject::connect(&timer, &QTimer::timeout, &timer, [&] { animate(++step); });
            timer.start(33);
        }
        // The first second is not counted, so the counters are read only after the encoder has had
        // time to react to the picture.
        QTest::qWait(1000);
        const quint64 frames0 = video_->framesDecoded(), bytes0 = video_->bytesReceived();
        const qint64 host0 = host_.cpuUs(), viewer0 = cpuTimeUs();
        QElapsedTimer t;
        t.start();
        QTest::qWait(int(seconds * 1000));
        const double s = t.nsecsElapsed() / 1e9;
        Phase p;
        p.seconds = s;
        p.fps = (video_->framesDecoded() - frames0) / s;
        p.kbps = (video_->bytesReceived() - bytes0) * 8.0 / 1000.0 / s;
        // CPU microseconds divided by 1e4 and by the seconds give percent of one core: 500 000 µs
        // over 10 s → 5.0 %.
        p.hostCpu = (host_.cpuUs() - host0) / 1e4 / s;
        p.viewerCpu = (cpuTimeUs() - viewer0) / 1e4 / s;
        return p;
    }

    // Changes a marker on the host's screen and times its arrival.
    QList<double> latency(int changes)
    {
        QList<double> ms;
        // The 200×200 marker at (860, 440) covers the screen centre (960, 540), the pixel that is
        // sampled. The colours cycle through four, so each change differs from the one before.
        const int mx = kWidth / 2 - 100, my = kHeight / 2 - 100;
        const quint32 colours[] = {0xff00ff, 0x00ffff, 0xffff00, 0x000000};
        for (int i = 0; i < changes; ++i) {
            const quint32 colour = colours[i % 4];
            // bounded(150) yields 0–149, so each change follows a pause of 100 to 249 ms.
            QTest::qWait(100 + int(QRandomGenerator::global()->bounded(150)));
            const qint64 t0 = monotonicUs();
            x_.fill(mx, my, 200, 200, colour);
            qint64 arrived = 0;
            waitFor(
                [&] {
                    const VideoFrame f = video_->currentFrame();
                    // A frame counts only if its centre pixel is within tolerance 40 of the new
                    // colour and it was decoded no earlier than t0, which excludes a frame from
                    // before the change. Changes not seen within 2 s are left out, so the printed
                    // count can be below --changes.
                    if (colourNear(f.pixel(kWidth / 2, kHeight / 2), colour, 40) && f.decodedAtUs() >= t0) {
                        arrived = f.decodedAtUs();
                        return true;
                    }
                    return false;
                },
                2000);
            if (arrived)
                ms.append((arrived - t0) / 1000.0);
        }
        return ms;
    }

private:
    XDisplay& x_;
    ProcessCpu host_;
    VideoReceiver* video_;
};

int runViewer(const QCommandLineParser& args)
{
    // Exits with status 2 unless only the loopback interface is present, which main arranges by
    // entering a namespace.
    if (!loopbackOnly()) {
        std::fprintf(stderr, "bench_rtc: needs a network namespace with only the loopback (run as root)\n");
        return 2;
    }
    const double seconds = args.value("seconds").toDouble();
    XDisplay x(kWidth, kHeight);
    if (!x.ok()) {
        std::fprintf(stderr, "bench_rtc: cannot start Xvfb\n");
        return 2;
    }
    // DISPLAY is set before the host child starts, so the child inherits it and captures this
    // Xvfb.
    qputenv("DISPLAY", x.name().toLatin1());
    // A desktop-like picture: coloured areas and some detail.
    x.drawQuadrants(0, 0, kWidth, kHeight);
    for (int i = 0; i < 12; ++i)
        x.noise(100 + i * 140, 80, 120, 24);

    QTcpServer server;
    // Listens on an ephemeral loopback port, passed to the child with --host-child. The child's
    // stderr is forwarded to this process's stderr.
    server.listen(QHostAddress::LocalHost);
    QProcess host;
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(QCoreApplication::applicationFilePath(), {"--host-child", QString::number(server.serverPort())});
    if (!host.waitForStarted(10000) || !server.waitForNewConnection(10000)) {
        std::fprintf(stderr, "bench_rtc: the host process did not start\n");
        return 2;
    }
    QTcpSocket* socket = server.nextPendingConnection();
    Link link(socket);
    LinkServices services(link);
    // This side also runs a Host. Each VideoReceiver it reports is kept, and the first one is the
    // one measured.
    Host viewer(services, QStringLiteral("111"));
    QList<VideoReceiver*> streams;
    viewer.onAddRemoteStream = [&](Session*, VideoReceiver* v) { streams.append(v); };
    QJsonObject hostStats;
    // Replies to bench-stats are kept aside for encoderState; every other envelope goes to the
    // viewer Host.
    link.onMessage = [&](const QJsonObject& m) {
        if (m.value("msg").toString() == "bench-stats")
            hostStats = m;
        else
            viewer.onMessageFromSocket(m);
    };
    // Asks the child for its encoder figures and waits up to 2 s. With no reply, hostStats stays
    // empty and the text reads 0 kbit/s, 0 fps.
    auto encoderState = [&] {
        hostStats = {};
        link.send(R"({"msg":"bench-stats"})");
        waitFor([&] { return !hostStats.isEmpty(); }, 2000);
        return QStringLiteral("%1 kbit/s, %2 fps").arg(hostStats.value("kbps").toInt()).arg(hostStats.value("fps").toInt());
    };
    QHash<QString, qint64> pingSent;
    QList<double> rtt;
    // A message whose text matches a pending ping is removed from pingSent and its round trip
    // stored in ms. The removal is what ends each wait in the ping loop below.
    QObject::connect(&viewer, &Host::messageReceived, &viewer, [&](const QByteArray& data, bool, const QString&) {
        const QString text = QString::fromUtf8(data);
        if (pingSent.contains(text))
            rtt.append((monotonicUs() - pingSent.take(text)) / 1000.0);
    });

    QElapsedTimer connectTime;
    connectTime.start();
    // This init envelope starts the session. Connect time runs from here until a first non-null
    // decoded frame arrives, with a 20 s limit.
    link.send(OrderedJson{{"msg", "message"}, {"to", "111"}, {"from", "222"}, {"type", "init"}, {"payload", ""},
                          {"device", "MAC"}}
                  .toJson());
    if (!waitFor([&] { return !streams.isEmpty() && !streams.first()->currentFrame().isNull(); }, 20000)) {
        std::fprintf(stderr, "bench_rtc: no video\n");
        return 1;
    }
    const double firstFrameMs = connectTime.nsecsElapsed() / 1e6;
    VideoReceiver* video = streams.first();
    Bench bench(x, ProcessCpu{host.processId()}, video);

    // Static screen: what remains after the encoder has refined the picture.
    const Phase still = bench.phase(seconds, {});
    const QString stillEncoder = encoderState();
    // Moving screen: a 640×360 region of fresh detail moving over the
    // desktop, and a strip of bars scrolling (a video playing, a window dragged).
    const Phase moving = bench.phase(seconds, [&](int step) {
        // For example, step = 1 puts noise at (24, 306). x wraps every 1280 px, so the 640-wide
        // block stays on screen, and y stays between 300 and 594. The bottom strip is repainted
        // dark, then the 200-px orange bar is drawn 40 px further along per step.
        x.noise((step * 24) % (kWidth - 640), 300 + (step * 6) % 300, 640, 360);
        x.fill(0, kHeight - 60, kWidth, 60, 0x202020);
        x.fill((step * 40) % kWidth, kHeight - 60, 200, 60, 0xffa000);
    });
    const QString movingEncoder = encoderState();
    // The desktop picture is restored and given 1.5 s to settle before latency is timed.
    x.drawQuadrants(0, 0, kWidth, kHeight);
    QTest::qWait(1500);
    const QList<double> latency = bench.latency(args.value("changes").toInt());

    // Data-channel round trip: text pings echoed by the host, one at a time.
    Session* session = viewer.currentSession();
    // Pings go one at a time: each waits up to 2 s for its echo before the next is sent.
    // Unanswered ones are simply missing from rtt, so its size can be below --pings.
    for (int i = 0; i < args.value("pings").toInt(); ++i) {
        const QString ping = QStringLiteral("0|ping|%1|").arg(i);
        pingSent.insert(ping, monotonicUs());
        session->RTCsendMessage(ping);
        waitFor([&] { return !pingSent.contains(ping); }, 2000);
    }
    const qint64 rssKbNow = rssKb();
    qint64 hwmKb = 0;
    {
        // VmHWM is the peak resident size in kB; the number follows the six-character label.
        QFile f(QStringLiteral("/proc/self/status"));
        f.open(QIODevice::ReadOnly);
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                hwmKb = line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    const QString codec = video->codec();

    std::printf("WebRTC session, %d×%d on the loopback (%s, host and viewer in two processes)\n", kWidth, kHeight,
                qPrintable(codec));
    std::printf("  connect → first picture          %7.0f ms\n", firstFrameMs);
    std::printf("  glass-to-glass latency           median %.1f ms, p95 %.1f ms, max %.1f ms (%lld changes)\n",
                percentile(latency, 0.5), percentile(latency, 0.95), percentile(latency, 1.0),
                qlonglong(latency.size()));
    std::printf("  static screen                    %5.1f fps, %7.1f kbit/s, host CPU %5.1f %%, viewer CPU %5.1f %% (encoder %s)\n",
                still.fps, still.kbps, still.hostCpu, still.viewerCpu, qPrintable(stillEncoder));
    std::printf("  moving screen                    %5.1f fps, %7.1f kbit/s, host CPU %5.1f %%, viewer CPU %5.1f %% (encoder %s)\n",
                moving.fps, moving.kbps, moving.hostCpu, moving.viewerCpu, qPrintable(movingEncoder));
    std::printf("  viewer memory                    RSS %.1f MB, peak %.1f MB\n", rssKbNow / 1024.0, hwmKb / 1024.0);
    std::printf("  data-channel round trip          median %.2f ms, p95 %.2f ms (%lld pings)\n",
                percentile(rtt, 0.5), percentile(rtt, 0.95), qlonglong(rtt.size()));
    std::fflush(stdout);

    // Dropping the socket makes the child's event loop quit; its exit is awaited for up to 5 s.
    viewer.closeHost();
    socket->disconnectFromHost();
    host.waitForFinished(5000);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The role is decided first, so only the parent enters the loopback namespace. The child is
    // spawned from inside it.
    const bool child = argc > 1 && QByteArray(argv[1]) == "--host-child";
    if (!child)
        enterLoopbackNamespace(argc, argv);
    QCoreApplication app(argc, argv);
    Host::setLocalIceAddresses(localIceAddresses());
    // The child returns before the option parser runs, so --host-child never reaches it; argv[2]
    // is the port.
    if (child)
        return runHost(quint16(QByteArray(argv[2]).toUInt()));
    QCommandLineParser args;
    args.addHelpOption();
    args.addOption({"seconds", "Length of the static and the moving phase.", "s", "10"});
    args.addOption({"changes", "Screen changes timed for the latency.", "n", "100"});
    args.addOption({"pings", "Data-channel round trips.", "n", "300"});
    args.addOption({"codec", "The codec the viewer asks for: h264 or vp8.", "codec", "h264"});
    args.process(app);
    // Only vp8 changes the receive codecs. Any other value, including the default h264, leaves
    // them as they are.
    if (args.value("codec").toLower() == "vp8")
        Host::setReceiveCodecs({VideoCodec::VP8});
    return runViewer(args);
}

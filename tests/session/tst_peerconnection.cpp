// Two peer connections of this process on the loopback: negotiation, data
// channels, screen video decoded with the expected picture, codec choice by
// the answer, monitor switch without renegotiation, the sender's rate on a
// slow and on a lossy link.

#include "RtcTestSupport.h"

#include "session/DataChannel.h"
#include "session/PeerConnection.h"
#include "session/ScreenCapture.h"
#include "session/VideoReceiver.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace corvane;
using namespace corvane::rtctest;

namespace {

struct Received {
    QString label;
    QByteArray data;
    bool binary;
};

PeerConnectionConfig config(QList<VideoCodec> receive = {VideoCodec::H264, VideoCodec::VP8})
{
    PeerConnectionConfig c;
    c.localAddresses = localIceAddresses();
    c.latencyMs = 20;
    c.receiveCodecs = receive;
    return c;
}

// Connects two peer connections: a offers (with the video track), b answers.
struct Pair {
    // Only the answerer's receive codecs vary; the offerer always uses the default list. This lets
    // a test show that the answer alone picks the codec the offerer sends.
    explicit Pair(QList<VideoCodec> receive = {VideoCodec::H264, VideoCodec::VP8}) : b(config(receive)) {}
    PeerConnection a{config()};
    PeerConnection b;
    // atA and atB collect what arrives on the channels the remote side announces. ownA and ownB
    // hold the channels each side created itself, and ownA[i] and ownB[i] share a label.
    QList<Received> atA, atB;
    QList<DataChannel*> ownA, ownB;
    // Set only by the last callback of the chain in negotiate, and only when the offerer accepts
    // the answer.
    bool answered = false;

    // The handlers capture `into` by reference, so the list must outlive the connection; both are
    // members of the same Pair. Each received message is stored with its channel's label and its
    // text or binary kind.
    void listen(PeerConnection& pc, QList<Received>& into)
    {
        QObject::connect(&pc, &PeerConnection::dataChannelAnnounced, &pc, [&into](DataChannel* c) {
            QObject::connect(c, &DataChannel::messageReceived, c, [&into, c](const QByteArray& d, bool bin) {
                into.append({c->label(), d, bin});
            });
        });
    }

    // The order matters. Listeners go up before channels are created so no announcement is missed,
    // and the video track is added before the offer so the offer carries it. A failure inside any
    // callback returns silently and leaves answered false, so the wait below fails after 10 s.
    bool negotiate(ScreenCapture* capture)
    {
        if (!a.start() || !b.start())
            return false;
        listen(a, atA);
        listen(b, atB);
        // Candidates are passed straight to the other side by index; the second argument is
        // ignored.
        QObject::connect(&a, &PeerConnection::iceCandidate, &b,
                         [this](int m, const QString&, const QString& c) { b.addIceCandidate(m, c); });
        QObject::connect(&b, &PeerConnection::iceCandidate, &a,
                         [this](int m, const QString&, const QString& c) { a.addIceCandidate(m, c); });
        // The same three labels are used on both sides, which later lets received messages be
        // grouped per channel.
        for (const char* label : {"DataChannel", "DataChannelDE", "DataChannelFT"}) {
            ownA.append(a.createDataChannel(QString::fromLatin1(label)));
            ownB.append(b.createDataChannel(QString::fromLatin1(label)));
        }
        if (capture && !a.addVideoTrack(capture))
            return false;
        a.createOffer([this](bool ok, const QString& offer) {
            if (!ok)
                return;
            a.setLocalDescription(QStringLiteral("offer"), offer);
            b.prepareVideoReceiver(offer);
            b.setRemoteDescription(QStringLiteral("offer"), offer, [this](bool ok, const QString&) {
                if (!ok)
                    return;
                b.createAnswer([this](bool ok, const QString& answer) {
                    if (!ok)
                        return;
                    b.setLocalDescription(QStringLiteral("answer"), answer);
                    if (qEnvironmentVariableIsSet("RTC_DUMP"))
                        qWarning("%s", qPrintable(answer));
                    a.setRemoteDescription(QStringLiteral("answer"), answer,
                                           [this](bool ok, const QString&) { answered = ok; });
                });
            });
        });
        // This only proves that the answer was applied; callers wait separately for open channels
        // and for video.
        return waitFor([this] { return answered; }, 10000);
    }

    // False while any of the six channels is missing, because createDataChannel returned null, or
    // not yet open.
    bool channelsOpen()
    {
        for (auto* c : ownA + ownB)
            if (!c || !c->isOpen())
                return false;
        return true;
    }
};

// Samples the centre of each quadrant. For 640×480 these are (160,120) red, (480,120) green,
// (160,360) blue and (480,360) white. A null frame or one of another size fails at once.
bool showsQuadrants(const VideoFrame& f, int w, int h)
{
    if (f.isNull() || f.width() != w || f.height() != h)
        return false;
    return colourNear(f.pixel(w / 4, h / 4), 0xff0000) && colourNear(f.pixel(3 * w / 4, h / 4), 0x00ff00)
        && colourNear(f.pixel(w / 4, 3 * h / 4), 0x0000ff) && colourNear(f.pixel(3 * w / 4, 3 * h / 4), 0xffffff);
}

// Shapes the loopback of this namespace for the lifetime of the object.
struct ShapedLink {
    // Only a zero exit status of tc sets this, and only then does the destructor remove the root
    // qdisc of lo. If a root qdisc already exists or permission is lacking, the add fails and the
    // caller skips the test.
    bool ok = false;
    explicit ShapedLink(const QStringList& qdisc)
    {
        ok = QProcess::execute("tc", QStringList{"qdisc", "add", "dev", "lo", "root"} + qdisc) == 0;
    }
    ~ShapedLink()
    {
        if (ok)
            QProcess::execute("tc", {"qdisc", "del", "dev", "lo", "root"});
    }
};

// Arrival times of the frames a receiver decodes.
struct FrameClock {
    // Milliseconds since the clock was constructed, appended on every frameChanged signal.
    QList<qint64> arrivals; // ms
    QElapsedTimer t;
    explicit FrameClock(VideoReceiver* v)
    {
        t.start();
        QObject::connect(v, &VideoReceiver::frameChanged, v, [this] { arrivals.append(t.elapsed()); });
    }
    // Longest time without a new frame, and frames per second, since `from`.
    std::pair<qint64, double> since(qint64 from) const
    {
        // Starting `last` at `from` counts the wait before the first frame in the window as a gap.
        qint64 last = from, gap = 0;
        int n = 0;
        for (qint64 a : arrivals) {
            if (a < from)
                continue;
            gap = std::max(gap, a - last);
            last = a;
            ++n;
        }
        // The stretch from the last frame to now also counts, so a freeze at the end is caught.
        gap = std::max(gap, t.elapsed() - last);
        // Frames per second over the window, with the divisor kept at 1 or more. For example, with
        // from = 10000, elapsed = 25000 and 150 frames, this gives 150 × 1000 / 15000 = 10.
        return {gap, n * 1000.0 / std::max<qint64>(1, t.elapsed() - from)};
    }
};

// Repaints a block of noise at a moving place, so that the picture keeps
// needing bits.
struct MovingNoise {
    QTimer timer;
    int step = 0;
    MovingNoise(XDisplay& x, int w, int h)
    {
        QObject::connect(&timer, &QTimer::timeout, &timer, [&x, w, h, this] {
            ++step;
            // The block walks diagonally and wraps. On 960×540 with a 320×180 block, step 50 gives
            // x = 800 mod 640 = 160 and y = 400 mod 360 = 40. The display must be larger than the
            // block in both directions.
            x.noise((step * 16) % (x.width() - w), (step * 8) % (x.height() - h), w, h);
        });
        // Repaints about 30 times a second.
        timer.start(33);
    }
};

} // namespace

class TestPeerConnection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!loopbackOnly())
            QSKIP("needs a network namespace with only the loopback (run as root)");
    }

    // Two rows: the answerer accepts H.264 and VP8, or only VP8.
    void videoAndChannels_data()
    {
        QTest::addColumn<bool>("vp8");
        QTest::newRow("H.264") << false;
        QTest::newRow("VP8") << true;
    }

    void videoAndChannels()
    {
        QFETCH(bool, vp8);
        XDisplay x(640, 480);
        QVERIFY(x.ok());
        x.drawQuadrants(0, 0, 640, 480);
        ScreenCapture capture(ScreenGeometry{QStringLiteral("screen"), 640, 480, 0, 0}, x.name());
        QVERIFY(capture.check());

        // A viewer that takes VP8 only (as browsers without H.264 do).
        Pair p(vp8 ? QList<VideoCodec>{VideoCodec::VP8} : QList<VideoCodec>{VideoCodec::H264, VideoCodec::VP8});
        // The spy is attached before negotiation so that the remoteVideoAdded signal cannot be
        // missed.
        QSignalSpy videos(&p.b, &PeerConnection::remoteVideoAdded);
        QVERIFY(p.negotiate(&capture));
        // The offer lists H.264 first in both rows, so VP8 here can only come from a VP8-only
        // answer.
        QCOMPARE(p.a.sendingCodec(), vp8 ? VideoCodec::VP8 : VideoCodec::H264);
        QVERIFY(waitFor([&] { return p.channelsOpen(); }, 10000));
        QVERIFY(waitFor([&] { return videos.size() == 1; }, 10000));
        VideoReceiver* video = p.b.remoteVideos().value(0);
        QVERIFY(video);
        QCOMPARE(video->codec(), vp8 ? QStringLiteral("VP8") : QStringLiteral("H264"));
        QVERIFY(waitFor([&] { return showsQuadrants(video->currentFrame(), 640, 480); }, 10000));

        // The screen changes: the viewer follows.
        x.fill(0, 0, 320, 240, 0xffff00);
        // The top-left quadrant turns yellow, and (160,120) is its centre.
        QVERIFY(waitFor([&] { return colourNear(video->currentFrame().pixel(160, 120), 0xffff00); }, 5000));

        const QByteArray png = video->captureFrame();
        // The eight-byte PNG file signature.
        QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));

        // Text and binary, in order, both ways, on all three channels.
        for (int i = 0; i < 3; ++i) {
            // The é checks that non-ASCII text survives the UTF-8 round trip.
            QVERIFY(p.ownA[i]->sendText(QStringLiteral("a%1-text-é").arg(i)));
            // The length of 7 keeps the embedded NUL. With the index byte added, each binary
            // message is 8 bytes.
            QVERIFY(p.ownA[i]->sendBinary(QByteArray("a-bin\0x", 7) + char(i)));
            QVERIFY(p.ownB[i]->sendText(QStringLiteral("b%1-text").arg(i)));
            // Binary payloads of 1000, 2000 and 3000 bytes.
            QVERIFY(p.ownB[i]->sendBinary(QByteArray(1000 * (i + 1), char('0' + i))));
        }
        // Three channels times two messages, on each side.
        QVERIFY(waitFor([&] { return p.atA.size() == 6 && p.atB.size() == 6; }, 5000));
        for (int i = 0; i < 3; ++i) {
            // Messages are grouped by label. Index 0 must be the text and index 1 the binary,
            // which checks order within each channel.
            const QString label = p.ownA[i]->label();
            QList<Received> onB, onA;
            for (const auto& r : p.atB)
                if (r.label == label)
                    onB.append(r);
            for (const auto& r : p.atA)
                if (r.label == label)
                    onA.append(r);
            QCOMPARE(onB.size(), 2);
            QCOMPARE(QString::fromUtf8(onB[0].data), QStringLiteral("a%1-text-é").arg(i));
            QVERIFY(!onB[0].binary);
            QCOMPARE(onB[1].data, QByteArray("a-bin\0x", 7) + char(i));
            QVERIFY(onB[1].binary);
            QCOMPARE(onA.size(), 2);
            // The text received at A is only checked for its kind, not its content.
            QVERIFY(!onA[0].binary);
            QCOMPARE(onA[1].data, QByteArray(1000 * (i + 1), char('0' + i)));
        }
    }

    void monitorSwitchKeepsTheStream()
    {
        // Two monitors side by side: 640×480 at the left, 400×300 at the right.
        XDisplay x(1040, 480);
        QVERIFY(x.ok());
        x.drawQuadrants(0, 0, 640, 480);
        // The right monitor is cleared to black, then its 400×300 capture area is painted magenta,
        // with (200,150) at its centre.
        x.fill(640, 0, 400, 480, 0x000000);
        x.fill(640, 0, 400, 300, 0xff00ff);
        ScreenCapture first(ScreenGeometry{QStringLiteral("a"), 640, 480, 0, 0}, x.name());
        ScreenCapture second(ScreenGeometry{QStringLiteral("b"), 400, 300, 640, 0}, x.name());

        Pair p;
        QSignalSpy videos(&p.b, &PeerConnection::remoteVideoAdded);
        // Counts renegotiation requests; the baseline is taken only after the first negotiation
        // has finished.
        QSignalSpy renegotiation(&p.a, &PeerConnection::negotiationNeeded);
        QVERIFY(p.negotiate(&first));
        QVERIFY(waitFor([&] { return videos.size() == 1; }, 10000));
        VideoReceiver* video = p.b.remoteVideos().value(0);
        QVERIFY(video);
        QVERIFY(waitFor([&] { return showsQuadrants(video->currentFrame(), 640, 480); }, 10000));
        const int negotiationsBefore = renegotiation.size();

        // Switching tracks must change the frame size while keeping the single remote video and
        // raising no negotiationNeeded.
        QVERIFY(p.a.replaceVideoTrack(&second));
        QVERIFY(waitFor(
            [&] {
                VideoFrame f = video->currentFrame();
                return f.width() == 400 && f.height() == 300 && colourNear(f.pixel(200, 150), 0xff00ff);
            },
            10000));
        QCOMPARE(videos.size(), 1);
        QCOMPARE(renegotiation.size(), negotiationsBefore);

        // A stopped track sends nothing more; a new capture resumes.
        second.stop();
        // The first wait lets frames already in flight drain. Over the next 500 ms at most one
        // more frame may be decoded.
        QTest::qWait(300);
        const quint64 frames = video->framesDecoded();
        QTest::qWait(500);
        QVERIFY(video->framesDecoded() <= frames + 1);
        // The first capture was never stopped, so swapping it back brings the quadrants back.
        QVERIFY(p.a.replaceVideoTrack(&first));
        QVERIFY(waitFor([&] { return showsQuadrants(video->currentFrame(), 640, 480); }, 10000));
    }

    void slowLinkDegradesSmoothly();
    void lossLowersRateAndFramerate();
};

void TestPeerConnection::slowLinkDegradesSmoothly()
{
    XDisplay x(960, 540);
    QVERIFY(x.ok());
    x.drawQuadrants(0, 0, 960, 540);
    ScreenCapture capture(ScreenGeometry{QStringLiteral("screen"), 960, 540, 0, 0}, x.name());
    Pair p;
    QVERIFY(p.negotiate(&capture));
    QVERIFY(waitFor([&] { return !p.b.remoteVideos().isEmpty(); }, 10000));
    VideoReceiver* video = p.b.remoteVideos().first();
    QVERIFY(waitFor([&] { return showsQuadrants(video->currentFrame(), 960, 540); }, 10000));
    // Taken before shaping and used only in the log line.
    const int startKbps = p.a.videoBitrate();

    // A link of 1 Mbit/s with a 200 ms queue, and a picture that wants more.
    FrameClock clock(video);
    // Clock and noise start before the link is shaped. If tc fails, the skip below comes after all
    // this setup.
    MovingNoise noise(x, 320, 180);
    ShapedLink link({"tbf", "rate", "1mbit", "burst", "32kb", "latency", "200ms"});
    if (!link.ok)
        QSKIP("tc cannot shape the loopback here");
    // 25 s in all. The first 10 s are left for adaptation and since(10000) judges the last 15.
    QTest::qWait(25000);
    const auto [gap, fps] = clock.since(10000);
    qInfo("1 Mbit/s link: encoder %d kbit/s (from %d), %d fps; last 15 s: %.1f frames/s decoded, longest gap %lld ms (%llu decoded)",
          p.a.videoBitrate(), startKbps, p.a.videoMaxFramerate(), fps, gap, video->framesDecoded());
    // Down from 2500 to about the link, oscillating around it.
    QVERIFY2(p.a.videoBitrate() < 1400, "the encoder rate did not come down to the link");
    QVERIFY2(gap < 2000, "the picture froze");
    QVERIFY2(fps >= 5, "too few pictures arrive");
}

void TestPeerConnection::lossLowersRateAndFramerate()
{
    XDisplay x(640, 480);
    QVERIFY(x.ok());
    x.drawQuadrants(0, 0, 640, 480);
    ScreenCapture capture(ScreenGeometry{QStringLiteral("screen"), 640, 480, 0, 0}, x.name());
    Pair p;
    // A quarter of the video packets is lost on the way.
    p.a.setSendFilterForTests("identity drop-probability=0.25");
    QVERIFY(p.negotiate(&capture));
    QVERIFY(waitFor([&] { return !p.b.remoteVideos().isEmpty(); }, 10000));
    MovingNoise noise(x, 200, 150);
    // Passes once the framerate has dropped to ScreenCapture::kMinFramerate and the bitrate is
    // below 1500 kbit/s, within 20 s.
    QVERIFY(waitFor(
        [&] { return p.a.videoMaxFramerate() == ScreenCapture::kMinFramerate && p.a.videoBitrate() < 1500; },
        20000));
    qInfo("25 %% loss: encoder %d kbit/s, %d fps", p.a.videoBitrate(), p.a.videoMaxFramerate());
}

int main(int argc, char** argv)
{
    // Called with the raw arguments before the application object exists. initTestCase still skips
    // unless loopbackOnly() holds.
    enterLoopbackNamespace(argc, argv);
    QCoreApplication app(argc, argv);
    TestPeerConnection test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_peerconnection.moc"

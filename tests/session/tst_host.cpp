// Host and Session: ICE configuration, session clock, candidates, and a host
// and a viewer of this process connected on the loopback (screen video of a
// private X display, control messages on the three channels, monitor switch,
// an Android party, closing, repeated connect and close).

#include "HostFixture.h"
#include "RtcTestSupport.h"

#include "session/DataChannel.h"
#include "session/PeerConnection.h"
#include "session/ScreenCapture.h"
#include "session/Session.h"
#include "session/Turn.h"
#include "session/VideoReceiver.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;
using namespace corvane::rtctest;

namespace {

struct Message {
    QByteArray data;
    bool binary;
    QString channel;
};

// A host (this computer is controlled, ID "111") and a viewer ("222").
struct Call {
    Relay relay;
    FakeServices hostSide{relay, QStringLiteral("111")};
    FakeServices viewerSide{relay, QStringLiteral("222")};
    Host* host = nullptr;
    Host* viewer = nullptr;
    QList<Message> atHost, atViewer;
    QList<VideoReceiver*> streams;

    Call()
    {
        host = new Host(hostSide, QStringLiteral("111"));
        viewer = new Host(viewerSide, QStringLiteral("111"));
        relay.add(QStringLiteral("111"), [this](const QJsonObject& m) {
            if (hostSide.hosts.contains(host))
                host->onMessageFromSocket(m);
        });
        relay.add(QStringLiteral("222"), [this](const QJsonObject& m) {
            if (viewerSide.hosts.contains(viewer))
                viewer->onMessageFromSocket(m);
        });
        QObject::connect(host, &Host::messageReceived, host, [this](const QByteArray& d, bool b, const QString& c) {
            atHost.append({d, b, c});
        });
        QObject::connect(viewer, &Host::messageReceived, viewer,
                         [this](const QByteArray& d, bool b, const QString& c) { atViewer.append({d, b, c}); });
        viewer->onAddRemoteStream = [this](Session*, VideoReceiver* v) { streams.append(v); };
    }

    void start()
    {
        hostSide.hostRole = true;
        relay.route(QStringLiteral("222"), QJsonDocument(initEnvelope(QStringLiteral("111"), QStringLiteral("222")))
                                               .toJson(QJsonDocument::Compact));
    }

    static bool channelsOpen(Host* h)
    {
        Session* s = h->currentSession();
        if (!s || s->channels().size() != 3)
            return false;
        for (DataChannel* c : s->channels())
            if (!c->isOpen())
                return false;
        return true;
    }

    bool connected(int timeoutMs = 15000)
    {
        return waitFor([this] { return channelsOpen(host) && channelsOpen(viewer) && !streams.isEmpty(); },
                       timeoutMs);
    }
};

bool showsQuadrants(const VideoFrame& f, int w, int h)
{
    if (f.isNull() || f.width() != w || f.height() != h)
        return false;
    return colourNear(f.pixel(w / 4, h / 4), 0xff0000) && colourNear(f.pixel(3 * w / 4, h / 4), 0x00ff00)
        && colourNear(f.pixel(w / 4, 3 * h / 4), 0x0000ff) && colourNear(f.pixel(3 * w / 4, 3 * h / 4), 0xffffff);
}

QStringList keys(const QJsonObject& o, const QByteArray& json)
{
    // Members in the order they were written.
    QList<QPair<qsizetype, QString>> at;
    for (const QString& k : o.keys())
        at.append({json.indexOf("\"" + k.toUtf8() + "\":"), k});
    std::sort(at.begin(), at.end());
    QStringList out;
    for (const auto& p : at)
        out.append(p.second);
    return out;
}

} // namespace

class TestHost : public QObject {
    Q_OBJECT
private slots:
    // --- without a network ---------------------------------------------------------

    void iceServers_data()
    {
        QTest::addColumn<QByteArray>("entries");
        QTest::addColumn<QStringList>("stun");
        QTest::addColumn<QStringList>("turn");
        QTest::addColumn<QJsonValue>("username");
        QTest::addColumn<QJsonValue>("credential");
        QTest::newRow("none") << QByteArray("[]") << QStringList() << QStringList() << QJsonValue() << QJsonValue();
        QTest::newRow("stun, port as number or text")
            << QByteArray(R"([{"tipo":"stun","url":"a.example","port":3478},{"tipo":"stun","url":"1.2.3.4","port":"19302"}])")
            << QStringList{"stun:a.example:3478", "stun:1.2.3.4:19302"} << QStringList() << QJsonValue() << QJsonValue();
        QTest::newRow("two turn entries: the second one's credentials")
            << QByteArray(R"([{"tipo":"turn","url":"t1","port":3478,"username":"u1","password":"p1"},
                               {"tipo":"turn","url":"t2","port":"3479","username":"u2","password":"p2"}])")
            << QStringList() << QStringList{"turn:t1:3478", "turn:t2:3479"} << QJsonValue("u2") << QJsonValue("p2");
        QTest::newRow("turns keeps the credentials, other kinds ignored")
            << QByteArray(R"([{"tipo":"turn","url":"t","port":80,"username":"u","password":"p"},
                               {"tipo":"turns","url":"s","port":443},{"tipo":"relay","url":"x","port":1}])")
            << QStringList() << QStringList{"turn:t:80", "turns:s:443"} << QJsonValue("u") << QJsonValue("p");
    }

    void iceServers()
    {
        QFETCH(QByteArray, entries);
        QFETCH(QStringList, stun);
        QFETCH(QStringList, turn);
        QFETCH(QJsonValue, username);
        QFETCH(QJsonValue, credential);
        IceServers ice;
        getTurnCredential(ice, QJsonDocument::fromJson(entries).array());
        QCOMPARE(ice.stunUrls, stun);
        QCOMPARE(ice.turnUrls, turn);
        const QJsonObject config = ice.configuration();
        QCOMPARE(config.value("unified-plan").toString(), QStringLiteral("unified-plan"));
        const QJsonArray servers = config.value("iceServers").toArray();
        QCOMPARE(servers.size(), 2);
        QCOMPARE(servers[0].toObject().value("urls").toArray(), QJsonArray::fromStringList(stun));
        QCOMPARE(servers[1].toObject().value("urls").toArray(), QJsonArray::fromStringList(turn));
        QCOMPARE(servers[1].toObject().value("username"), username);
        QCOMPARE(servers[1].toObject().value("credential"), credential);
    }

    void iceServersForGStreamer()
    {
        IceServers ice;
        ice.stunUrls = {"stun:stun.example:3478", "stun:bad host:1", "stun:h:99999"};
        ice.turnUrls = {"turn:10.0.0.1:3478", "turns:turn.example:443", "turn:x@evil:1"};
        ice.turnUsername = QStringLiteral("1700000000:user");
        ice.turnCredential = QStringLiteral("p@ss/w:rd%2");
        const PeerConnectionConfig c = ice.peerConnectionConfig();
        QCOMPARE(c.stunServers, QStringList{"stun://stun.example:3478"});
        QCOMPARE(c.turnServers, (QStringList{"turn://1700000000%3Auser:p%40ss%2Fw%3Ard%252@10.0.0.1:3478",
                                             "turns://1700000000%3Auser:p%40ss%2Fw%3Ard%252@turn.example:443"}));
        ice.turnUsername.reset();
        QVERIFY(ice.peerConnectionConfig().turnServers.isEmpty());
    }

    void sessionTime_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << qint64(0) << "00:00:00";
        QTest::newRow("3725 s") << qint64(3725) << "01:02:05";
        QTest::newRow("past 99 hours") << qint64(100 * 3600 + 59) << "100:00:59";
    }

    void sessionTime()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(Host::formatSessionTime(seconds), text);
    }

    void sessionClockTicks()
    {
        Relay relay;
        FakeServices services(relay, "1");
        Host* h = new Host(services, "9");
        QCOMPARE(h->sessionTime(), QStringLiteral("00:00:00"));
        QVERIFY(services.hosts.contains(h));
        QTRY_COMPARE_WITH_TIMEOUT(h->sessionTime(), QStringLiteral("00:00:01"), 2500);
        QCOMPARE(h->elapsedSeconds(), qint64(1));
    }

    void messageBytes()
    {
        QCOMPARE(Session::message(QStringLiteral("0|A")), QByteArray("0|A"));
        // Low 8 bits of each UTF-16 code unit: Latin-1 survives, the rest not.
        QCOMPARE(Session::message(QString::fromUtf8("é€")), QByteArray("\xe9\xac", 2));
        QCOMPARE(Session::message(QString()), QByteArray());
    }

    void candidateBeforeSessionIsKept()
    {
        Relay relay;
        FakeServices services(relay, "222");
        Host* h = new Host(services, "111");
        const QJsonObject candidate{{"msg", "message"}, {"from", "111"}, {"type", "candidate"}, {"to", "222"},
                                    {"payload", R"({"label":0,"id":"video0","candidate":"candidate:1 1 UDP 1 127.0.0.1 9 typ host"})"}};
        h->onMessageFromSocket(candidate);
        // Malformed ones are dropped.
        QJsonObject bad = candidate;
        bad["payload"] = "not json";
        h->onMessageFromSocket(bad);
        bad["payload"] = R"({"label":0,"id":"video0"})";
        h->onMessageFromSocket(bad);
        h->onMessageFromSocket(QJsonObject{{"type", "peers"}});
        QCOMPARE(h->remoteCandidates().size(), 1);
        QCOMPARE(h->remoteCandidates()[0].mid, QStringLiteral("video0"));
        QVERIFY(!h->currentSession());
        // A flood is kept only up to a bound.
        for (int i = 0; i < 1000; ++i)
            h->onMessageFromSocket(candidate);
        QCOMPARE(h->remoteCandidates().size(), Host::kMaxKeptCandidates);
    }

    void initWithoutScreensSendsNothing()
    {
        Relay relay;
        FakeServices services(relay, "111");
        services.screensAvailable = false;
        Host* h = new Host(services, "111");
        QSignalSpy observed(h, &Host::observed);
        h->onMessageFromSocket(initEnvelope("111", "222"));
        QTest::qWait(50);
        QCOMPARE(observed.size(), 1);
        QVERIFY(!h->currentSession());
        QVERIFY(relay.sent.isEmpty());

        services.screensAvailable = true;
        services.screens = {"garbage"};
        h->onMessageFromSocket(initEnvelope("111", "222"));
        QTest::qWait(50);
        QVERIFY(relay.sent.isEmpty());
    }

    // --- on the loopback ---------------------------------------------------------------

    void connectedHostAndViewer()
    {
        if (!loopbackOnly())
            QSKIP("needs a network namespace with only the loopback (run as root)");
        // Two monitors side by side.
        XDisplay x(1040, 480);
        QVERIFY(x.ok());
        qputenv("DISPLAY", x.name().toLatin1());
        x.drawQuadrants(0, 0, 640, 480);
        x.fill(640, 0, 400, 480, 0xff00ff);

        Call call;
        call.hostSide.screens = {"left@640:480:0:0", "right@400:480:640:0"};
        call.hostSide.whoisRecord = QJsonObject{{"id_remote", "222"}, {"device", "MAC"}};
        QSignalSpy observed(call.host, &Host::observed);
        QSignalSpy offerSent(call.host, &Host::offerSent);
        // The host's candidates reach the viewer before its offer, and the
        // viewer's never reach the host: the connection can only come up if
        // the viewer applies the candidates it kept.
        QList<QJsonObject> early;
        call.relay.filter = [&](const QJsonObject& m) {
            const QString type = m.value("type").toString();
            if (type == "candidate" && m.value("from").toString() == "222")
                return false;
            if (type == "candidate" && call.relay.ofType("offer").isEmpty()) {
                early.append(m);
                return false;
            }
            if (type == "offer") {
                for (const QJsonObject& c : std::as_const(early))
                    call.viewer->onMessageFromSocket(c);
                QTest::qWait(0);
            }
            return true;
        };
        // Candidates are gathered after the offer is set; hold the offer back
        // until some have been sent.
        call.start();
        QVERIFY(waitFor([&] { return !call.relay.ofType("offer").isEmpty(); }, 10000));
        QVERIFY(call.connected());
        QCOMPARE(observed.size(), 1);
        QCOMPARE(offerSent.size(), 1);
        QVERIFY(call.host->controlled());
        QVERIFY(!call.viewer->controlled());
        QCOMPARE(call.host->screenWidth(), 640);
        QCOMPARE(call.host->screenHeight(), 480);

        // Envelopes: members in their wire order, payloads JSON text.
        for (const Relay::Sent& s : call.relay.sent) {
            const QString type = s.object.value("type").toString();
            const QStringList order = keys(s.object, s.json);
            if (type == "offer" || type == "answer")
                QCOMPARE(order, (QStringList{"to", "msg", "from", "type", "payload"}));
            else if (type == "candidate")
                QCOMPARE(order, (QStringList{"msg", "from", "type", "to", "payload"}));
            if (type == "init")
                continue;
            const QJsonObject payload = QJsonDocument::fromJson(s.object.value("payload").toString().toUtf8()).object();
            if (type == "candidate") {
                QVERIFY(payload.value("label").isDouble());
                QVERIFY(!payload.value("id").toString().isEmpty());
                QVERIFY(payload.value("candidate").toString().startsWith("candidate:"));
            } else {
                QCOMPARE(payload.value("type").toString(), type);
                QVERIFY(payload.value("sdp").toString().startsWith("v=0"));
            }
        }
        const QJsonObject offer = call.relay.ofType("offer").first();
        QCOMPARE(offer.value("from").toString(), QStringLiteral("111"));
        QCOMPARE(offer.value("to").toString(), QStringLiteral("222"));
        const QString offerSdp =
            QJsonDocument::fromJson(offer.value("payload").toString().toUtf8()).object().value("sdp").toString();
        QVERIFY(offerSdp.contains("H264/90000"));
        QVERIFY(offerSdp.contains("profile-level-id=42e01f"));
        QVERIFY(offerSdp.contains("VP8/90000"));
        QVERIFY(offerSdp.contains("a=sendrecv"));
        QCOMPARE(call.relay.ofType("answer").first().value("to").toString(), QStringLiteral("111"));
        // whois filled the viewer's record.
        QTRY_COMPARE(call.host->computerconnected.idRemote, QStringLiteral("222"));

        VideoReceiver* video = call.streams.first();
        QVERIFY(waitFor([&] { return showsQuadrants(video->currentFrame(), 640, 480); }, 10000));
        QVERIFY(video->captureFrame().startsWith("\x89PNG"));

        // Control messages: channel and form by the first character.
        struct Case {
            QString text;
            QString channel;
            bool binary;
        };
        const QList<Case> cases{
            {"0|Req|Screen", "DataChannel", false},
            {"3|Mouse|Move|10|20|", "DataChannelDE", true},
            {QString::fromUtf8("4Grüße, 世界"), "DataChannelDE", true},
            {"1|chunk-as-text|", "DataChannelFT", true},
            {"5chat", "DataChannel", false},
            {"7L|listing", "DataChannel", false},
            {"2L|never sent", "", false},
            {"6CUSTOM never sent", "", false},
            {"", "", false},
        };
        for (const Case& c : cases)
            call.viewer->currentSession()->RTCsendMessage(c.text);
        call.viewer->currentSession()->RTCSendFile(QByteArray("\x00\x01\x02 chunk", 9));
        call.host->currentSession()->RTCsendMessage("0|Info|Screen|640|480|0|0|");
        QVERIFY(waitFor([&] { return call.atHost.size() >= 7 && call.atViewer.size() >= 1; }, 5000));
        QTest::qWait(200);
        QCOMPARE(call.atHost.size(), 7);
        // Each channel delivers in order; the channels are independent.
        QMap<QString, QList<Message>> byChannel;
        for (const Message& m : std::as_const(call.atHost))
            byChannel[m.channel].append(m);
        QMap<QString, int> next;
        for (const Case& c : cases) {
            if (c.channel.isEmpty())
                continue;
            const Message& m = byChannel[c.channel].value(next[c.channel]++);
            QCOMPARE(m.binary, c.binary);
            QCOMPARE(m.data, c.text.toUtf8());
        }
        const Message& chunk = byChannel["DataChannelFT"].value(next["DataChannelFT"]);
        QVERIFY(chunk.binary);
        QCOMPARE(chunk.data, QByteArray("\x00\x01\x02 chunk", 9));
        QCOMPARE(call.atViewer[0].data, QByteArray("0|Info|Screen|640|480|0|0|"));
        QVERIFY(!call.atViewer[0].binary);

        // Monitor switch: geometry of the second screen, same stream.
        bool switched = false;
        call.host->changeScreen(1, [&] { switched = true; });
        QVERIFY(switched);
        QCOMPARE(call.host->screenIndex(), 1);
        QCOMPARE(call.host->screenWidth(), 400);
        QCOMPARE(call.host->screenLeft(), 640);
        QVERIFY(waitFor(
            [&] {
                VideoFrame f = video->currentFrame();
                return f.width() == 400 && f.height() == 480 && colourNear(f.pixel(200, 240), 0xff00ff);
            },
            10000));
        QCOMPARE(call.streams.size(), 1);

        // The viewer closes: nothing is sent any more, the host is released.
        Session* viewerSession = call.viewer->currentSession();
        QSignalSpy closing(call.viewer, &Host::closing);
        call.viewer->closeHost();
        QCOMPARE(closing.size(), 1);
        QCOMPARE(closing.first().first().toBool(), false);
        QVERIFY(!call.viewer->currentSession());
        QVERIFY(call.viewerSide.unregistered.contains(call.viewer));
        viewerSession->RTCsendMessage("0|Exec|CCall|");
        QVERIFY(viewerSession->channels().isEmpty());
        QTest::qWait(200);
        QCOMPARE(call.atHost.size(), 7);

        QSignalSpy hostClosing(call.host, &Host::closing);
        call.host->closeHost();
        QCOMPARE(hostClosing.first().first().toBool(), true);
        QVERIFY(!call.host->localStream());
        const QString before = call.host->sessionTime();
        QTest::qWait(1200);
        QCOMPARE(call.host->sessionTime(), before);
    }

    void androidPartyGetsVp8()
    {
        if (!loopbackOnly())
            QSKIP("needs a network namespace with only the loopback (run as root)");
        XDisplay x(320, 240);
        QVERIFY(x.ok());
        qputenv("DISPLAY", x.name().toLatin1());
        x.drawQuadrants(0, 0, 320, 240);
        Call call;
        call.hostSide.screens = {"s@320:240:0:0"};
        call.hostSide.whoisRecord = QJsonObject{{"id_remote", "222"}, {"device", "ADR"}};
        call.start();
        QVERIFY(waitFor([&] { return call.relay.ofType("offer").size() == 1; }, 10000));
        QTRY_COMPARE(call.host->device(), QStringLiteral("ADR"));
        // The first offer went out before whois: not rewritten.
        auto sdpOf = [](const QJsonObject& m) {
            return QJsonDocument::fromJson(m.value("payload").toString().toUtf8()).object().value("sdp").toString();
        };
        QVERIFY(sdpOf(call.relay.ofType("offer")[0]).contains("H264"));
        // A second "init" reuses the connection and sends a rewritten offer.
        call.host->onMessageFromSocket(initEnvelope("111", "333"));
        QVERIFY(waitFor([&] { return call.relay.ofType("offer").size() == 2; }, 10000));
        const QJsonObject second = call.relay.ofType("offer")[1];
        QCOMPARE(second.value("to").toString(), QStringLiteral("333"));
        QVERIFY(!sdpOf(second).contains("H264"));
        QVERIFY(sdpOf(second).contains("VP8/90000"));
        QCOMPARE(call.host->sessions().size(), 1);
    }

    void iceFailureAsksForReconnect()
    {
        if (!loopbackOnly())
            QSKIP("needs a network namespace with only the loopback (run as root)");
        XDisplay x(320, 240);
        QVERIFY(x.ok());
        qputenv("DISPLAY", x.name().toLatin1());
        Call call;
        call.hostSide.screens = {"s@320:240:0:0"};
        // The connect flow filled the target's ID and password on the viewer.
        call.viewer->computerconnected.idRemote = "111";
        call.viewer->computerconnected.passwordRemote = "secret";
        // Candidates pointing nowhere: the checks fail.
        call.relay.filter = [](const QJsonObject& m) { return m.value("type").toString() != "candidate"; };
        QSignalSpy failed(call.viewer, &Host::iceFailed);
        QSignalSpy hostFailed(call.host, &Host::iceFailed);
        call.start();
        QVERIFY(waitFor([&] { return !call.relay.ofType("answer").isEmpty(); }, 10000));
        call.viewer->onMessageFromSocket(QJsonObject{
            {"msg", "message"}, {"from", "111"}, {"type", "candidate"}, {"to", "222"},
            {"payload", R"({"label":0,"id":"video0","candidate":"candidate:1 1 UDP 2015363327 127.0.0.1 9 typ host"})"}});
        QVERIFY(waitFor([&] { return failed.size() == 1; }, 60000));
        QCOMPARE(failed.first().at(0).toString(), QStringLiteral("111"));
        QCOMPARE(failed.first().at(1).toString(), QStringLiteral("secret"));
        // The host side has no password of its party: no reconnect there.
        QCOMPARE(hostFailed.size(), 0);
    }

    void connectCloseCyclesLeakNothing()
    {
        if (!loopbackOnly())
            QSKIP("needs a network namespace with only the loopback (run as root)");
        XDisplay x(320, 240);
        QVERIFY(x.ok());
        qputenv("DISPLAY", x.name().toLatin1());
        x.drawQuadrants(0, 0, 320, 240);
        const int cycles = qEnvironmentVariableIntValue("CORVANE_RTC_CYCLES") > 0
            ? qEnvironmentVariableIntValue("CORVANE_RTC_CYCLES")
            : 50;
        int threads0 = 0, fds0 = 0;
        for (int i = 0; i < cycles; ++i) {
            {
                Call call;
                call.hostSide.screens = {"s@320:240:0:0"};
                call.start();
                QVERIFY2(call.connected(), qPrintable(QStringLiteral("cycle %1").arg(i)));
                call.viewer->currentSession()->RTCsendMessage("0|Req|Screen");
                QVERIFY(waitFor([&] { return !call.atHost.isEmpty(); }, 5000));
                call.viewer->closeHost();
                call.host->closeHost();
            }
            QTest::qWait(50);
            if (i == 1) {
                // Lazily started process-wide threads exist by now.
                QTest::qWait(500);
                threads0 = threadCount();
                fds0 = openFileCount();
            }
        }
        QTest::qWait(500);
        const int threads = threadCount(), fds = openFileCount();
        qInfo("after %d cycles: threads %d (baseline %d), fds %d (baseline %d)", cycles, threads, threads0, fds,
              fds0);
        QVERIFY2(threads <= threads0 + 2, qPrintable(QStringLiteral("threads %1 > %2").arg(threads).arg(threads0)));
        QVERIFY2(fds <= fds0 + 2, qPrintable(QStringLiteral("fds %1 > %2").arg(fds).arg(fds0)));
    }
};

int main(int argc, char** argv)
{
    enterLoopbackNamespace(argc, argv);
    QCoreApplication app(argc, argv);
    Host::setLocalIceAddresses(localIceAddresses());
    TestHost test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_host.moc"

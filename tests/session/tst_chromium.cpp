// Interoperability with a browser's WebRTC stack (headless Chromium on the
// loopback): Chromium views this host's screen (H.264 and VP8) and exchanges
// control messages; Chromium as the host of a canvas stream that this side's
// viewer decodes.

#include "ChromiumPeer.h"
#include "HostFixture.h"
#include "RtcTestSupport.h"

#include "session/DataChannel.h"
#include "session/Session.h"
#include "session/VideoReceiver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace corvane;
using namespace corvane::rtctest;

namespace {

struct Message {
    QByteArray data;
    bool binary;
    QString channel;
};

bool pixelNear(const QJsonValue& rgb, quint32 expected)
{
    const QJsonArray a = rgb.toArray();
    if (a.size() != 3)
        return false;
    return colourNear((quint32(a[0].toInt()) << 16) | (quint32(a[1].toInt()) << 8) | quint32(a[2].toInt()),
                      expected);
}

bool reportShowsQuadrants(const QJsonObject& r, int w, int h)
{
    const QJsonArray q = r.value("q").toArray();
    return r.value("width").toInt() == w && r.value("height").toInt() == h && pixelNear(q[0], 0xff0000)
        && pixelNear(q[1], 0x00ff00) && pixelNear(q[2], 0x0000ff) && pixelNear(q[3], 0xffffff);
}

bool showsQuadrants(const VideoFrame& f, int w, int h)
{
    if (f.isNull() || f.width() != w || f.height() != h)
        return false;
    return colourNear(f.pixel(w / 4, h / 4), 0xff0000) && colourNear(f.pixel(3 * w / 4, h / 4), 0x00ff00)
        && colourNear(f.pixel(w / 4, 3 * h / 4), 0x0000ff) && colourNear(f.pixel(3 * w / 4, 3 * h / 4), 0xffffff);
}

// What the host or viewer of this side received, by channel.
QList<Message> onChannel(const QList<Message>& all, const QString& channel)
{
    QList<Message> out;
    for (const Message& m : all)
        if (m.channel == channel)
            out.append(m);
    return out;
}

} // namespace

class TestChromium : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!loopbackOnly())
            QSKIP("needs a network namespace with only the loopback (run as root)");
        if (ChromiumPeer::executable().isEmpty())
            QSKIP("chromium is not installed");
    }

    void chromiumViewsThisScreen_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // Full HD is above the level the offer names (42e01f, level 3.1).
        QTest::newRow("H.264, 1920×1080") << "H264" << 1920 << 1080;
        QTest::newRow("VP8, 640×480") << "VP8" << 640 << 480;
    }

    void chromiumViewsThisScreen()
    {
        QFETCH(QString, codec);
        QFETCH(int, width);
        QFETCH(int, height);
        XDisplay x(width, height);
        QVERIFY(x.ok());
        qputenv("DISPLAY", x.name().toLatin1());
        x.drawQuadrants(0, 0, width, height);

        Relay relay;
        FakeServices services(relay, "111");
        services.screens = {QStringLiteral("s@%1:%2:0:0").arg(width).arg(height)};
        services.hostRole = true;
        Host* host = new Host(services, "111");
        QList<Message> received;
        connect(host, &Host::messageReceived, host,
                [&](const QByteArray& d, bool b, const QString& c) { received.append({d, b, c}); });

        ChromiumPeer page;
        relay.add("PAGE", [&](const QJsonObject& m) { page.send(m); });
        page.onEnvelope = [&](const QJsonObject& m) { host->onMessageFromSocket(m); };
        QVERIFY(page.start({{"role", "viewer"}, {"me", "PAGE"}, {"other", "111"}, {"codec", codec}}));
        QVERIFY2(waitFor([&] { return page.connected(); }, 30000), "the page did not connect");
        host->onMessageFromSocket(initEnvelope("111", "PAGE"));

        QVERIFY2(waitFor([&] { return !page.reportsOf("open").isEmpty(); }, 30000), "channels not open");
        QVERIFY2(waitFor([&] { return reportShowsQuadrants(page.lastReport("video"), width, height); }, 30000),
                 qPrintable(QJsonDocument(page.lastReport("video")).toJson(QJsonDocument::Compact)));
        QCOMPARE(page.lastReport("video").value("codec").toString(), "video/" + codec);
        QCOMPARE(host->currentSession()->peerConnection()->sendingCodec(),
                 codec == "H264" ? VideoCodec::H264 : VideoCodec::VP8);

        // The browser's messages reach the interpreter with their channel and form.
        QVERIFY(waitFor([&] { return received.size() >= 3; }, 10000));
        QCOMPARE(onChannel(received, "DataChannel").value(0).data, QByteArray("0|Req|Screen"));
        QVERIFY(!onChannel(received, "DataChannel").value(0).binary);
        QCOMPARE(onChannel(received, "DataChannelDE").value(0).data, QByteArray("3|Mouse|Move|10|20|"));
        QVERIFY(onChannel(received, "DataChannelDE").value(0).binary);
        QCOMPARE(onChannel(received, "DataChannelFT").value(0).data, QByteArray("\x00\x01\x02\xff", 4));

        // And this side's reach the browser.
        host->currentSession()->RTCsendMessage("0|Info|Screen|640|480|0|0|");
        host->currentSession()->RTCsendMessage(QString::fromUtf8("4Grüße"));
        host->currentSession()->RTCSendFile(QByteArray(50000, 'z'));
        QVERIFY(waitFor([&] { return page.reportsOf("message").size() >= 3; }, 10000));
        QMap<QString, QJsonObject> byLabel;
        for (const QJsonObject& m : page.reportsOf("message"))
            byLabel.insert(m.value("label").toString(), m);
        QCOMPARE(byLabel["DataChannel"].value("data").toString(), "0|Info|Screen|640|480|0|0|");
        QCOMPARE(byLabel["DataChannel"].value("binary").toBool(), false);
        QCOMPARE(QByteArray::fromBase64(byLabel["DataChannelDE"].value("data").toString().toLatin1()),
                 QString::fromUtf8("4Grüße").toUtf8());
        QCOMPARE(byLabel["DataChannelDE"].value("binary").toBool(), true);
        QCOMPARE(QByteArray::fromBase64(byLabel["DataChannelFT"].value("data").toString().toLatin1()),
                 QByteArray(50000, 'z'));

        // The screen changes; the browser follows.
        x.fill(0, 0, width / 2, height / 2, 0xffff00);
        QVERIFY(waitFor(
            [&] {
                return pixelNear(page.lastReport("video").value("q").toArray().at(0), 0xffff00);
            },
            10000));
        host->closeHost();
    }

    void chromiumHostsForThisViewer()
    {
        const int w = 1280, h = 720;
        Relay relay;
        FakeServices services(relay, "222");
        Host* viewer = new Host(services, "PAGE");
        QList<Message> received;
        QList<VideoReceiver*> streams;
        connect(viewer, &Host::messageReceived, viewer,
                [&](const QByteArray& d, bool b, const QString& c) { received.append({d, b, c}); });
        viewer->onAddRemoteStream = [&](Session*, VideoReceiver* v) { streams.append(v); };

        ChromiumPeer page;
        relay.add("PAGE", [&](const QJsonObject& m) { page.send(m); });
        page.onEnvelope = [&](const QJsonObject& m) { viewer->onMessageFromSocket(m); };
        QVERIFY(page.start({{"role", "host"}, {"me", "PAGE"}, {"other", "222"}, {"width", QString::number(w)},
                            {"height", QString::number(h)}}));
        QVERIFY2(waitFor([&] { return !streams.isEmpty(); }, 30000), "no video from the browser");
        VideoReceiver* video = streams.first();
        // The browser starts small and grows its picture as the transport-wide
        // feedback of this side tells it the link is good.
        QVERIFY2(waitFor([&] { return showsQuadrants(video->currentFrame(), w, h); }, 30000),
                 qPrintable(QStringLiteral("%1×%2 %3").arg(video->currentFrame().width())
                                .arg(video->currentFrame().height())
                                .arg(QString::fromUtf8(QJsonDocument(page.lastReport("sender")).toJson(QJsonDocument::Compact)))));
        const quint64 frames = video->framesDecoded();
        QTest::qWait(1000);
        QVERIFY2(video->framesDecoded() >= frames + 10, "the browser's video does not flow");
        // The answer gave the browser transport-wide feedback.
        QVERIFY(page.lastReport("sender").value("sdp").toString().contains(
            "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01"));
        const QJsonObject sender = page.lastReport("sender");
        qInfo("browser sends %s %d×%d, estimates %.2f Mb/s available; this side decodes %s",
              qPrintable(sender.value("codec").toString()), sender.value("width").toInt(),
              sender.value("height").toInt(), sender.value("available").toDouble() / 1e6, qPrintable(video->codec()));

        QVERIFY(waitFor([&] { return received.size() >= 3; }, 10000));
        QCOMPARE(onChannel(received, "DataChannel").value(0).data, QByteArray("0|Req|Screen"));
        QCOMPARE(onChannel(received, "DataChannelDE").value(0).data, QByteArray("3|Mouse|Move|10|20|"));
        viewer->currentSession()->RTCsendMessage("3|Mouse|Down|5|6|Left||");
        QVERIFY(waitFor([&] { return !page.reportsOf("message").isEmpty(); }, 10000));
        const QJsonObject m = page.reportsOf("message").first();
        QCOMPARE(m.value("label").toString(), QStringLiteral("DataChannelDE"));
        QCOMPARE(QByteArray::fromBase64(m.value("data").toString().toLatin1()), QByteArray("3|Mouse|Down|5|6|Left||"));
        viewer->closeHost();
    }
};

int main(int argc, char** argv)
{
    enterLoopbackNamespace(argc, argv);
    QCoreApplication app(argc, argv);
    Host::setLocalIceAddresses(localIceAddresses());
    TestChromium test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_chromium.moc"

// The Host in the application's Peer: made by the Peer's factory on "init",
// ICE servers of the login answer, registration, and what closing it resets.

#include "net/NetTestSupport.h"

#include "models/Peer.h"
#include "session/Host.h"
#include "session/PeerHostServices.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;

class TestPeerHostServices : public QObject {
    Q_OBJECT
private slots:
    void hostLivesInThePeer()
    {
        QTemporaryDir dir;
        SettingsService& settings = nettest::openSettings(dir.path());
        Peer peer(settings, QStringLiteral("wss://127.0.0.1:1/socket/websocket"));
        peer.iceservers = QJsonArray{QJsonObject{{"tipo", "stun"}, {"url", "127.0.0.1"}, {"port", 3478}},
                                     QJsonObject{{"tipo", "turn"}, {"url", "t"}, {"port", "3478"},
                                                 {"username", "u"}, {"password", "p"}}};
        PeerHostServices services(peer);
        peer.setHostFactory([&services](Peer&, const QString& id) { return new Host(services, id); });

        const QJsonObject init{{"msg", "message"}, {"to", "111"}, {"from", "222"}, {"type", "init"},
                               {"payload", ""}, {"device", "MAC"}};
        peer.handleMessage(QString::fromUtf8(QJsonDocument(init).toJson(QJsonDocument::Compact)));
        QPointer<Host> host = qobject_cast<Host*>(peer.host("111"));
        QVERIFY(host);
        QCOMPARE(host->parent(), &peer);
        QVERIFY(peer.isHost());
        QCOMPARE(peer.controlConnected(), QStringLiteral("111"));
        QCOMPARE(host->iceServers().stunUrls, QStringList{"stun:127.0.0.1:3478"});
        QCOMPARE(host->iceServers().turnUrls, QStringList{"turn:t:3478"});
        QCOMPARE(host->iceServers().turnUsername, QStringLiteral("u"));
        // Without a desktop backend there is no screen to capture: no session.
        QVERIFY(!host->currentSession());

        QSignalSpy closing(host.data(), &Host::closing);
        host->closeHost();
        QCOMPARE(closing.size(), 1);
        QCOMPARE(closing.first().first().toBool(), true); // it was being controlled
        QVERIFY(!peer.host("111"));
        QVERIFY(!peer.isHost());
        QCOMPARE(peer.controlConnected(), QString());
        QTRY_VERIFY(!host); // released once the event loop runs
    }
};

QTEST_GUILESS_MAIN(TestPeerHostServices)
#include "tst_peerhostservices.moc"

/*
 * Exercises SimpleWebSocket end to end against local TLS servers from NetTestSupport: WsServer for
 * full connections and RawTlsServer for hand-written handshake answers. Each test builds a socket,
 * attaches a Seen to record its callbacks, calls connect() and then waits with QTRY for either an
 * open or a close before it checks anything. The rows cover the certificate pin, the close code
 * each kind of ending yields, message order, the upgrade request and how its answer is checked, an
 * unreachable port, keeping sent texts out of the log file, ping liveness and reconnecting. The
 * pinned certificate and the settings directory are shared by all the tests.
 */
#include "NetTestSupport.h"

#include "net/SimpleWebSocket.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>

using namespace corvane;
using namespace nettest;

namespace {

// What one client saw.
struct Seen {
    // Counts onOpen calls; reconnectReplacesConnection waits for it to reach 2.
    int opens = 0;
    QStringList messages;
    // One (code, reason) pair per onClose; tests check that the size stays at 1 to prove an ending
    // is reported once.
    QList<QPair<int, QString>> closes;

    // The lambdas capture this, so every callback writes into this Seen; assigning them replaces
    // any callbacks set on the socket before.
    void attach(SimpleWebSocket& s)
    {
        s.onOpen = [this] { ++opens; };
        s.onMessage = [this](const QString& m) { messages << m; };
        s.onClose = [this](int code, const QString& reason) { closes.append({code, reason}); };
    }
};

// Computes the accept value from the request's own Sec-WebSocket-Key, so this is the answer a
// conforming server gives and the client's check passes.
QByteArray switchingProtocols(const QByteArray& head)
{
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: "
        + RawTlsServer::acceptKey(RawTlsServer::header(head, "Sec-WebSocket-Key")) + "\r\n\r\n";
}

} // namespace

class TestSimpleWebSocket : public QObject {
    Q_OBJECT

private:
    // Holds the settings opened in initTestCase; logText reads the log file from this same path.
    QTemporaryDir dir_;

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        openSettings(dir_.path());
    }

    // Re-pins "a" before every test so that a certificateRule row pinning another value, or none,
    // does not carry over into later tests.
    void init() { pinCertificate("a"); }

    void certificateRule_data()
    {
        QTest::addColumn<QString>("pinned");
        QTest::addColumn<QString>("served");
        QTest::addColumn<bool>("opens");
        QTest::newRow("pinned certificate served") << "a" << "a" << true;
        QTest::newRow("another certificate served") << "b" << "a" << false;
        // An empty pin must refuse the connection as well; it is not treated as "accept anything".
        QTest::newRow("nothing pinned") << "" << "a" << false;
    }
    void certificateRule()
    {
        QFETCH(QString, pinned);
        QFETCH(QString, served);
        QFETCH(bool, opens);
        pinCertificate(pinned);
        WsServer server(served);
        SimpleWebSocket socket(server.url());
        Seen seen;
        seen.attach(socket);
        socket.connect();
        // Waits for either outcome, so that a wrong outcome fails on the checks below instead of
        // timing out.
        QTRY_VERIFY_WITH_TIMEOUT(seen.opens == 1 || !seen.closes.isEmpty(), 10000);
        if (opens) {
            QCOMPARE(seen.opens, 1);
            QVERIFY(seen.closes.isEmpty());
            const QString line = QStringLiteral("SimpleWebSocket: Allow self-signed certificate => 127.0.0.1:%1. ")
                                     .arg(server.server.serverPort());
            // QTRY because the log line may be written after onOpen has run; the expected line
            // includes the server's port.
            QTRY_VERIFY(logText(dir_.path()).contains(line));
        } else {
            QCOMPARE(seen.opens, 0);
            QCOMPARE(seen.closes.size(), 1);
            QCOMPARE(seen.closes[0].first, 500);
            QVERIFY2(seen.closes[0].second.contains("certificate", Qt::CaseInsensitive), qPrintable(seen.closes[0].second));
            // The server side must also have no open client, so the refusal happens before the
            // handshake completes.
            QCOMPARE(server.openClients(), 0);
        }
    }

    // Every way a connection ends maps to one onClose with the right code.
    void closeCodes_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::newRow("server closes normally") << "close1000" << 1000 << "bye";
        QTest::newRow("server closes with its own code") << "close4001" << 4001 << "";
        // A drop with no close frame is reported as 1001 with an empty reason, not as 500.
        QTest::newRow("connection dropped without close frame") << "abort" << 1001 << "";
    }
    void closeCodes()
    {
        QFETCH(QString, how);
        QFETCH(int, code);
        QFETCH(QString, reason);
        WsServer server;
        SimpleWebSocket socket(server.url());
        Seen seen;
        seen.attach(socket);
        socket.connect();
        QTRY_COMPARE_WITH_TIMEOUT(seen.opens, 1, 10000);
        // The server's side of the connection can show up after the client's onOpen, so wait for
        // it before using last().
        QTRY_VERIFY(server.last());
        if (how == "close1000")
            server.last()->close(QWebSocketProtocol::CloseCodeNormal, "bye");
        else if (how == "close4001")
            server.last()->close(QWebSocketProtocol::CloseCode(4001));
        else
            server.last()->abort();
        QTRY_COMPARE_WITH_TIMEOUT(seen.closes.size(), 1, 10000);
        QCOMPARE(seen.closes[0].first, code);
        QCOMPARE(seen.closes[0].second, reason);
        // Waits a little longer to prove that no second onClose follows the first.
        QTest::qWait(200);
        QCOMPARE(seen.closes.size(), 1);
    }

    void messagesBothWaysInOrder()
    {
        WsServer server;
        SimpleWebSocket socket(server.url());
        Seen seen;
        seen.attach(socket);
        socket.connect();
        QTRY_COMPARE_WITH_TIMEOUT(seen.opens, 1, 10000);
        QTRY_VERIFY(server.last());
        // Interleaves 50 sends each way; the index-by-index checks below prove that each direction
        // keeps its order.
        for (int i = 0; i < 50; ++i) {
            server.last()->sendTextMessage(QString::number(i));
            socket.send(QStringLiteral("c%1").arg(i));
        }
        QTRY_COMPARE(seen.messages.size(), 50);
        QTRY_COMPARE(server.received.size(), 50);
        for (int i = 0; i < 50; ++i) {
            QCOMPARE(seen.messages[i], QString::number(i));
            QCOMPARE(server.received[i], QStringLiteral("c%1").arg(i));
        }
        // A close started by the client reports 1000 through onClose too.
        socket.close();
        QTRY_COMPARE(seen.closes.size(), 1);
        QCOMPARE(seen.closes[0].first, 1000);
    }

    // The handshake is RFC 6455's: a 16-byte key, and an answer that is not a
    // proper 101 with the matching accept value is a failed connect.
    void upgradeChecked_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("404 page") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\nnot found");
        QTest::newRow("proxy page with 200") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nproxy");
        QTest::newRow("101 with a wrong accept value")
            << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n");
        // An empty answer means the server replies with switchingProtocols(head) instead of fixed
        // bytes.
        QTest::newRow("101 accepted") << QByteArray();
    }
    void upgradeChecked()
    {
        QFETCH(QByteArray, answer);
        RawTlsServer server([answer](QSslSocket* s, const QByteArray& head) {
            s->write(answer.isEmpty() ? switchingProtocols(head) : answer);
            s->flush();
        });
        SimpleWebSocket socket(server.wsUrl());
        Seen seen;
        seen.attach(socket);
        socket.connect();
        QTRY_VERIFY_WITH_TIMEOUT(seen.opens == 1 || !seen.closes.isEmpty(), 10000);
        // Exactly one request head arrives, so a failed upgrade is not retried.
        QCOMPARE(server.heads.size(), 1);
        const QByteArray head = server.heads[0];
        QVERIFY(head.startsWith("GET /socket/websocket HTTP/1.1\r\n"));
        // The key must decode to 16 bytes, the version must be 13, and no subprotocol may be
        // requested.
        QCOMPARE(QByteArray::fromBase64(RawTlsServer::header(head, "Sec-WebSocket-Key")).size(), 16);
        QCOMPARE(RawTlsServer::header(head, "Sec-WebSocket-Version"), QByteArray("13"));
        QVERIFY(RawTlsServer::header(head, "Sec-WebSocket-Protocol").isEmpty());
        if (answer.isEmpty()) {
            QCOMPARE(seen.opens, 1);
            QVERIFY(seen.closes.isEmpty());
        } else {
            QCOMPARE(seen.opens, 0);
            QCOMPARE(seen.closes.size(), 1);
            // Each bad answer (an error page, a 200, or a 101 whose accept value does not match)
            // ends as code 500 with a non-empty reason and no open.
            QCOMPARE(seen.closes[0].first, 500);
            QVERIFY(!seen.closes[0].second.isEmpty());
        }
    }

    void unreachableServer()
    {
        // Takes a free port and releases it, so nothing is listening there when the client
        // connects.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        SimpleWebSocket socket(QStringLiteral("https://127.0.0.1:%1/socket/websocket").arg(port));
        Seen seen;
        seen.attach(socket);
        socket.connect(); // returns normally; the failure comes later
        // connect() reports no close synchronously; the failure arrives later through the event
        // loop.
        QVERIFY(seen.closes.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(seen.closes.size(), 1, 10000);
        QCOMPARE(seen.closes[0].first, 500);
        QVERIFY(!seen.closes[0].second.isEmpty());
        QCOMPARE(seen.opens, 0);
    }

    void sendWithoutConnectionDoesNothing()
    {
        SimpleWebSocket socket(QStringLiteral("wss://127.0.0.1:1/socket/websocket"));
        Seen seen;
        seen.attach(socket);
        // Sending and closing on a socket that never connected reports no close, and the text must
        // not reach the log either.
        socket.send(QStringLiteral("{\"password_remote\":\"secret-123\"}"));
        socket.close();
        QTest::qWait(50);
        QVERIFY(seen.closes.isEmpty());
        QVERIFY(!logText(dir_.path()).contains("secret-123"));
    }

    // Sent texts are traced at debug level only: never in the log file.
    void sentTextsStayOutOfTheLog()
    {
        WsServer server;
        SimpleWebSocket socket(server.url());
        Seen seen;
        seen.attach(socket);
        socket.connect();
        QTRY_COMPARE_WITH_TIMEOUT(seen.opens, 1, 10000);
        socket.send(QStringLiteral("{\"password_remote\":\"secret-456\"}"));
        QTRY_COMPARE(server.received.size(), 1);
        QVERIFY(!logText(dir_.path()).contains("secret-456"));
    }

    // A peer that stops answering pings is found dead and reported.
    void silentPeerEndsByPing()
    {
        RawTlsServer server([](QSslSocket* s, const QByteArray& head) {
            s->write(switchingProtocols(head));
            s->flush(); // then never a pong
        });
        SimpleWebSocket socket(server.wsUrl());
        // With a 300 ms interval the dead peer must be reported within 1500 ms of the open, which
        // is five intervals.
        socket.setPingInterval(300);
        Seen seen;
        seen.attach(socket);
        socket.connect();
        QTRY_COMPARE_WITH_TIMEOUT(seen.opens, 1, 10000);
        QElapsedTimer t;
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(seen.closes.size(), 1, 5000);
        QCOMPARE(seen.closes[0].first, 1001);
        QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
        // The pings did go out (opcode 0x9, masked).
        QVERIFY(!server.afterHead.isEmpty());
        // The low nibble of a frame's first byte is its opcode; 0x9 is ping.
        QCOMPARE(quint8(server.afterHead[0]) & 0x0f, 0x9);
    }

    // A live peer answers pings: the connection stays up past many intervals.
    void answeringPeerStaysUp()
    {
        WsServer server;
        SimpleWebSocket socket(server.url());
        // Waiting 1200 ms at a 100 ms interval spans twelve pings that the peer must answer.
        socket.setPingInterval(100);
        Seen seen;
        seen.attach(socket);
        socket.connect();
        QTRY_COMPARE_WITH_TIMEOUT(seen.opens, 1, 10000);
        QTest::qWait(1200);
        QVERIFY(seen.closes.isEmpty());
        QVERIFY(socket.isOpen());
    }

    // A second connect replaces the first connection: the old one is closed
    // and its end is not reported.
    void reconnectReplacesConnection()
    {
        WsServer server;
        SimpleWebSocket socket(server.url());
        Seen seen;
        seen.attach(socket);
        socket.connect();
        QTRY_COMPARE_WITH_TIMEOUT(seen.opens, 1, 10000);
        // Connecting again while already open must produce a second onOpen without an onClose for
        // the first connection.
        socket.connect();
        QTRY_COMPARE_WITH_TIMEOUT(seen.opens, 2, 10000);
        // The server ends up with one client, so the first connection really was closed.
        QTRY_COMPARE(server.openClients(), 1);
        QTest::qWait(200);
        QVERIFY(seen.closes.isEmpty());
        socket.send("after");
        // The send must travel over the new connection only, so the server sees "after" exactly
        // once.
        QTRY_COMPARE(server.received, QStringList{"after"});
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestSimpleWebSocket)
#include "tst_simplewebsocket.moc"

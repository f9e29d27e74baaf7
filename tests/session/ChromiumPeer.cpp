/*
 * Runs headless Chromium as the other side of a session and talks to its page over loopback. A
 * local HTTP server hands out the page, a WebSocket server takes the page's connection, and start
 * launches the browser with a URL naming both ports. Text from the page whose "msg" is "report" is
 * stored in reports; anything else goes to onEnvelope. send writes back over the same socket.
 */
#include "ChromiumPeer.h"

#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QUrlQuery>

namespace corvane::rtctest {

// Tries the two binary names in turn; an empty result means neither is on the PATH.
QString ChromiumPeer::executable()
{
    for (const char* name : {"chromium", "chromium-browser"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

ChromiumPeer::ChromiumPeer()
{
    // An unreadable page leaves page_ empty, and start then fails.
    QFile page(QStringLiteral(CORVANE_RTC_TEST_DIR "/chromium_peer.html"));
    if (page.open(QIODevice::ReadOnly))
        page_ = page.readAll();
    connect(&http_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = http_.nextPendingConnection()) {
            // Each read is answered with a full response, the page for GET /peer.html and 404
            // otherwise. The socket then closes and deletes itself.
            connect(s, &QTcpSocket::readyRead, s, [this, s] {
                const QByteArray request = s->readAll();
                const bool wanted = request.startsWith("GET /peer.html");
                const QByteArray body = wanted ? page_ : QByteArray("not found");
                s->write((wanted ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n")
                         + QByteArray("Content-Type: text/html; charset=utf-8\r\nContent-Length: ")
                         + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                s->disconnectFromHost();
            });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    connect(&ws_, &QWebSocketServer::newConnection, this, [this] {
        QWebSocket* s = ws_.nextPendingConnection();
        // Only the first page connection is kept; later ones are closed at once.
        if (socket_) {
            s->close();
            s->deleteLater();
            return;
        }
        socket_ = s;
        connect(s, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            // Text that is not a JSON object yields an empty object, which has no "msg" and so
            // goes to onEnvelope.
            const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
            if (o.value(QStringLiteral("msg")).toString() == QLatin1String("report")) {
                reports.append(o);
                if (o.value(QStringLiteral("kind")).toString() == QLatin1String("error"))
                    qWarning("page: %s", qPrintable(o.value(QStringLiteral("text")).toString()));
            } else if (onEnvelope) {
                onEnvelope(o);
            }
        });
    });
}

ChromiumPeer::~ChromiumPeer()
{
    // Asks Chromium to end and waits up to 5 s; if it is still running, kills it and waits again.
    if (chromium_.state() != QProcess::NotRunning) {
        chromium_.terminate();
        if (!chromium_.waitForFinished(5000)) {
            chromium_.kill();
            chromium_.waitForFinished(5000);
        }
    }
}

bool ChromiumPeer::start(const QList<QPair<QString, QString>>& query)
{
    // Both servers listen on a port the system picks.
    if (page_.isEmpty() || !http_.listen(QHostAddress::LocalHost) || !ws_.listen(QHostAddress::LocalHost))
        return false;
    QUrlQuery items;
    for (const auto& q : query)
        items.addQueryItem(q.first, q.second);
    // The page reads the WebSocket port from the "ws" item.
    items.addQueryItem(QStringLiteral("ws"), QString::number(ws_.serverPort()));
    const QString url = QStringLiteral("http://127.0.0.1:%1/peer.html?%2").arg(http_.serverPort()).arg(items.toString(QUrl::FullyEncoded));
    chromium_.setProcessChannelMode(QProcess::MergedChannels);
    chromium_.setStandardOutputFile(QProcess::nullDevice());
    // A fresh temporary profile keeps runs apart. The WebRTC flags let peer connections use
    // loopback and real local addresses instead of mDNS names.
    chromium_.start(executable(),
                    {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                     QStringLiteral("--allow-loopback-in-peer-connection"),
                     QStringLiteral("--disable-features=WebRtcHideLocalIpsWithMdns"),
                     QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                     QStringLiteral("--disable-sync"), QStringLiteral("--no-first-run"),
                     QStringLiteral("--autoplay-policy=no-user-gesture-required"),
                     QStringLiteral("--user-data-dir=") + profile_.path(), url});
    // Returns once the process has started, not once the page has connected; connected() reports
    // the latter.
    return chromium_.waitForStarted(10000);
}

void ChromiumPeer::send(const QJsonObject& message)
{
    // The message is dropped while no page is connected.
    if (socket_)
        socket_->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

QList<QJsonObject> ChromiumPeer::reportsOf(const QString& kind) const
{
    QList<QJsonObject> out;
    for (const QJsonObject& r : reports)
        if (r.value(QStringLiteral("kind")).toString() == kind)
            out.append(r);
    return out;
}

QJsonObject ChromiumPeer::lastReport(const QString& kind) const
{
    const QList<QJsonObject> all = reportsOf(kind);
    // An empty object when no report of that kind has arrived.
    return all.isEmpty() ? QJsonObject() : all.last();
}

} // namespace corvane::rtctest

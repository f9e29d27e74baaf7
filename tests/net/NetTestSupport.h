#pragma once

// Loopback TLS servers and a settings fixture for the signalling and
// account-server client tests.

#include "log/Logger.h"
#include "platform/Platform.h"
#include "settings/SecretStore.h"
#include "settings/SettingsService.h"
#include "util/Config.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>
#include <memory>

namespace nettest {

inline QString dataFile(const QString& name)
{
    // NET_TEST_DATA must be a string literal, since it is joined to "/" inside QStringLiteral.
    return QStringLiteral(NET_TEST_DATA "/") + name;
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Server TLS with test certificate "a" or "b" (self-signed, localhost/127.0.0.1).
inline QSslConfiguration serverTls(const QString& which)
{
    // VerifyNone keeps the server from requesting a client certificate. The key is read as RSA in
    // PEM form.
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setLocalCertificate(QSslCertificate(readFile(dataFile("server_" + which + ".crt")), QSsl::Pem));
    c.setPrivateKey(QSslKey(readFile(dataFile("server_" + which + ".key")), QSsl::Rsa, QSsl::Pem));
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    return c;
}

// Points the client's pinned certificate at test certificate which ("" = none).
inline void pinCertificate(const QString& which)
{
    // Config caches its settings, so reload() is needed for the next client to see the changed
    // environment variable.
    if (which.isEmpty())
        qunsetenv("CORVANE_PINNED_CERT");
    else
        qputenv("CORVANE_PINNED_CERT", dataFile("server_" + which + ".crt").toUtf8());
    corvane::Config::instance().reload();
}

// Keychain stand-in: items in a JSON file (survives a process restart).
class FileSecretStore : public corvane::SecretStore {
public:
    explicit FileSecretStore(QString path) : path_(std::move(path)) {}
    bool write(const QString& key, const QString& value, QString*) override
    {
        QJsonObject o = load();
        o.insert(key, value);
        return save(o);
    }
    std::optional<QString> read(const QString& key, QString*) override
    {
        const QJsonObject o = load();
        if (!o.contains(key))
            return std::nullopt;
        return o.value(key).toString();
    }
    bool remove(const QString& key, QString*) override
    {
        QJsonObject o = load();
        o.remove(key);
        return save(o);
    }

private:
    QJsonObject load() const { return QJsonDocument::fromJson(readFile(path_)).object(); }
    bool save(const QJsonObject& o) const
    {
        QFile f(path_);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(QJsonDocument(o).toJson()) > 0;
    }
    QString path_;
};

class FixedDeviceInfo : public corvane::DeviceInfoSource {
public:
    bool read(corvane::DeviceInfo& info, QString*) override
    {
        info = {{"name", "box"},
                {"systemName", "box"},
                {"systemVersion", "12 (bookworm)"},
                {"model", "test"},
                {"arch", "x86_64"},
                {"device", "PC"},
                {"isPhysicalDevice", "true"},
                {"operatingSystem", "Debian GNU/Linux"}};
        return true;
    }
};

// Opens the settings store in dir (store file, log, file keychain).
inline corvane::SettingsService& openSettings(const QString& dir)
{
    // Installs fixed device data only when none is set, so a source a test installed itself is
    // kept.
    auto& platform = corvane::Platform::instance();
    if (!platform.deviceInfo)
        platform.deviceInfo = std::make_unique<FixedDeviceInfo>();
    corvane::SettingsService& s = corvane::SettingsService::instance();
    // An already open store is reset first, so each call starts from the files in dir.
    if (s.isOpen())
        s.reset();
    corvane::SettingsService::Paths paths{dir + "/settings.json", dir + "/support"};
    QString err;
    // Failing to open aborts the whole test run through qFatal.
    if (!s.init(paths, std::make_unique<FileSecretStore>(dir + "/keychain.json"), &err))
        qFatal("settings store: %s", qPrintable(err));
    return s;
}

inline QString logText(const QString& dir)
{
    return QString::fromUtf8(readFile(dir + "/support/logs/latest.log"));
}

// A WebSocket server over TLS on 127.0.0.1 that records what it receives.
class WsServer {
public:
    explicit WsServer(const QString& cert = "a", quint16 port = 0)
        : server(QStringLiteral("test"), QWebSocketServer::SecureMode)
    {
        server.setSslConfiguration(serverTls(cert));
        // Drains every pending connection. Each client's text messages are appended to received in
        // arrival order and then passed to onMessage. onConnection runs after the message handler
        // is attached. Using server as the context object disconnects the lambdas when the server
        // is destroyed.
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
            while (QWebSocket* ws = server.nextPendingConnection()) {
                clients.append(ws);
                QObject::connect(ws, &QWebSocket::textMessageReceived, &server, [this, ws](const QString& m) {
                    received.append(m);
                    if (onMessage)
                        onMessage(ws, m);
                });
                if (onConnection)
                    onConnection(ws);
            }
        });
        if (!server.listen(QHostAddress::LocalHost, port))
            qFatal("listen: %s", qPrintable(server.errorString()));
    }
    QString url() const { return QStringLiteral("wss://127.0.0.1:%1/socket/websocket").arg(server.serverPort()); }
    // clients holds QPointers, so a deleted socket becomes null. last() then returns null, and
    // openClients skips it.
    QWebSocket* last() const { return clients.isEmpty() ? nullptr : clients.last().data(); }
    int openClients() const
    {
        int n = 0;
        for (const auto& c : clients)
            n += c && c->state() == QAbstractSocket::ConnectedState;
        return n;
    }

    QWebSocketServer server;
    QList<QPointer<QWebSocket>> clients;
    QStringList received;
    std::function<void(QWebSocket*, const QString&)> onMessage;
    std::function<void(QWebSocket*)> onConnection;
};

// Raw TLS server: the handler gets each connection's first request head.
class RawTlsServer {
public:
    using Handler = std::function<void(QSslSocket*, const QByteArray& head)>;
    // Per connection, bytes collect in a shared buffer until the first "\r\n\r\n". The head, with
    // that terminator, is stored in heads and given to handler exactly once. Later bytes from any
    // connection go to the single afterHead array.
    explicit RawTlsServer(Handler h, const QString& cert = "a") : handler(std::move(h))
    {
        server.setSslConfiguration(serverTls(cert));
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                auto* ssl = qobject_cast<QSslSocket*>(s);
                auto buffer = std::make_shared<QByteArray>();
                auto done = std::make_shared<bool>(false);
                QObject::connect(ssl, &QSslSocket::readyRead, ssl, [this, ssl, buffer, done] {
                    if (*done) {
                        afterHead.append(ssl->readAll());
                        return;
                    }
                    buffer->append(ssl->readAll());
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    *done = true;
                    heads.append(buffer->left(end + 4));
                    // The handler gets the socket so it can write its own reply, e.g. a handshake
                    // response using acceptKey.
                    handler(ssl, buffer->left(end + 4));
                });
            }
        });
        if (!server.listen(QHostAddress::LocalHost, 0))
            qFatal("listen: %s", qPrintable(server.errorString()));
    }
    quint16 port() const { return server.serverPort(); }
    QString wsUrl() const { return QStringLiteral("wss://127.0.0.1:%1/socket/websocket").arg(port()); }

    // Matches the name case-insensitively and returns the first match trimmed, which also strips
    // the "\r" left by splitting on '\n'. The request line has no colon and is skipped. Gives an
    // empty array when absent.
    static QByteArray header(const QByteArray& head, const QByteArray& name)
    {
        for (const QByteArray& line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return QByteArray();
    }
    // Computes the WebSocket handshake accept value: SHA-1 of the client key joined with the
    // protocol's fixed GUID, in Base64.
    static QByteArray acceptKey(const QByteArray& key)
    {
        return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
            .toBase64();
    }

    QSslServer server;
    Handler handler;
    QList<QByteArray> heads;
    QByteArray afterHead;
};

// A scripted HTTPS server: one request per connection, answered by handler.
struct HttpRequest {
    QByteArray method;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [k, v] : headers) {
            if (k.toLower() == name.toLower())
                return v;
        }
        return QByteArray();
    }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};
// By default the reply is 200 OK with a JSON content type, the body "{}" and no delay.
struct HttpResponse {
    int status = 200;
    QByteArray reason = "OK";
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
    QByteArray body = "{}";
    int delayMs = 0;
};

class HttpsServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    explicit HttpsServer(Handler h, const QString& cert = "a") : handler(std::move(h))
    {
        server.setSslConfiguration(serverTls(cert));
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                auto* ssl = qobject_cast<QSslSocket*>(s);
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(ssl, &QSslSocket::readyRead, ssl, [this, ssl, buffer] { feed(ssl, *buffer); });
                // Sockets delete themselves on disconnect, which is why the delayed write in feed
                // goes through a QPointer.
                QObject::connect(ssl, &QSslSocket::disconnected, ssl, &QObject::deleteLater);
            }
        });
        if (!server.listen(QHostAddress::LocalHost, 0))
            qFatal("listen: %s", qPrintable(server.errorString()));
    }
    QString base() const { return QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort()); }

    QSslServer server;
    Handler handler;
    QList<HttpRequest> requests;

private:
    // Parses as many complete requests as the buffer holds, so pipelined requests each get a
    // reply. The body length comes from Content-Length, and no header means no body. With
    // Content-Length 5, the request is taken only once the buffer has end + 4 + 5 bytes; until
    // then it returns and the head is parsed again on the next read.
    void feed(QSslSocket* ssl, QByteArray& buffer)
    {
        buffer.append(ssl->readAll());
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            HttpRequest r;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.method = first.value(0);
            r.path = first.value(1);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon <= 0)
                    continue;
                const QByteArray k = lines[i].left(colon).trimmed();
                const QByteArray v = lines[i].mid(colon + 1).trimmed();
                r.headers.append({k, v});
                if (k.toLower() == "content-length")
                    length = v.toLongLong();
            }
            if (buffer.size() < end + 4 + length)
                return;
            r.body = buffer.mid(end + 4, length);
            buffer.remove(0, end + 4 + length);
            requests.append(r);
            const HttpResponse resp = handler(r);
            QByteArray out = "HTTP/1.1 " + QByteArray::number(resp.status) + ' ' + resp.reason + "\r\n";
            for (const auto& [k, v] : resp.headers)
                out += k + ": " + v + "\r\n";
            // Content-Length is always added from the body size after the handler's headers, so a
            // handler should not set its own.
            out += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\n";
            out += "\r\n" + resp.body;
            QPointer<QSslSocket> guard(ssl);
            auto write = [guard, out] {
                if (guard) {
                    guard->write(out);
                    guard->flush();
                }
            };
            // A delayed reply uses ssl as the timer context, so the timer is dropped if the socket
            // is destroyed first. The guard covers the immediate case.
            if (resp.delayMs > 0)
                QTimer::singleShot(resp.delayMs, ssl, write);
            else
                write();
        }
    }
};

} // namespace nettest

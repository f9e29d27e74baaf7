/*
 * Serves one accepted TCP connection over TLS and moves it through the modes Tls, Http, WebSocket
 * and Closing. Decrypted bytes are buffered and parsed into HTTP requests one at a time. A GET on
 * the wire socket path that asks for an upgrade switches the connection to WebSocket framing
 * through ws::Parser. Every other request goes to Server::handleHttp, and a status of 0 defers the
 * answer until respond() is called. All writes pass through writeRaw, which caps unsent output.
 * The finished_ flag makes finish() notify the server once and schedule deletion, and most entry
 * points return early once it is set.
 */
#include "Connection.h"

#include "Server.h"

#include <wire/Wire.h>

#include <unistd.h>

namespace corvane::server {

namespace {
// A peer that does not read its messages may not make the server hold more.
constexpr qint64 kMaxPendingWrite = 16 * 1024 * 1024;
} // namespace

// The Server is the QObject parent. If the descriptor cannot be adopted, the descriptor is closed
// and the object is marked finished at once, without connectionFinished being called.
Connection::Connection(Server* server, qintptr descriptor, const QSslConfiguration& tls, quint64 serial)
    : QObject(server)
    , server_(server)
    , socket_(new QSslSocket(this))
    , serial_(serial)
    , createdMs_(server->nowMs())
    , lastActivityMs_(createdMs_)
{
    connect(socket_, &QSslSocket::encrypted, this, &Connection::onEncrypted);
    connect(socket_, &QSslSocket::readyRead, this, &Connection::onReadyRead);
    connect(socket_, &QSslSocket::disconnected, this, &Connection::onDisconnected);
    // Only errors during the TLS handshake abort here. A remote close is left to the disconnected
    // signal.
    connect(socket_, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (mode_ == Mode::Tls && error != QAbstractSocket::RemoteHostClosedError)
            abort();
    });
    if (!socket_->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        finished_ = true;
        return;
    }
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QHostAddress address = socket_->peerAddress();
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    peerAddress_ = address;
    peerText_ = address.toString();
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        Q_IPV6ADDR raw = address.toIPv6Address();
        // IPv6 peers are grouped by their /64 prefix. Bytes 8 to 15 are zeroed, so
        // "2001:db8:1:2:3:4:5:6" gives the key "2001:db8:1:2::/64".
        for (int i = 8; i < 16; ++i)
            raw[i] = 0;
        sourceKey_ = QHostAddress(raw).toString() + QStringLiteral("/64");
    } else {
        sourceKey_ = peerText_;
    }
    socket_->setSslConfiguration(tls);
    socket_->startServerEncryption();
}

Connection::~Connection() = default;

QString Connection::label() const
{
    return id.isEmpty() ? peerText_ : id;
}

void Connection::onEncrypted()
{
    // Reads anything decrypted together with the handshake right away, so those bytes are
    // processed without waiting for more data.
    mode_ = Mode::Http;
    lastActivityMs_ = server_->nowMs();
    if (socket_->bytesAvailable() > 0)
        onReadyRead();
}

void Connection::onReadyRead()
{
    if (finished_ || mode_ == Mode::Tls)
        return;
    lastActivityMs_ = server_->nowMs();
    // Any inbound data counts as proof of life and clears an outstanding ping.
    pingOutstanding_ = false;
    const QByteArray data = socket_->readAll();
    if (data.isEmpty())
        return;
    if (mode_ == Mode::Http) {
        // An empty buffer means a new request starts with these bytes, so its start time is
        // recorded for this request only.
        if (httpBuffer_.isEmpty())
            requestStartMs_ = lastActivityMs_;
        httpBuffer_ += data;
        processHttp();
    } else if (mode_ == Mode::WebSocket) {
        processFrames(data.constData(), data.size());
    }
    // Closing: whatever arrives is ignored.
}

void Connection::processHttp()
{
    const http::Limits limits = server_->httpLimits();
    // Handles pipelined requests in order. The loop stops while an answer is deferred, so
    // responses cannot be sent out of order.
    while (!finished_ && mode_ == Mode::Http && !awaiting_) {
        http::Request request;
        int errorStatus = 400;
        const http::ParseResult result = http::parse(httpBuffer_, request, errorStatus, limits);
        if (result == http::ParseResult::Incomplete)
            return;
        if (result == http::ParseResult::Error) {
            server_->handleDropped(this, QStringLiteral("bad HTTP request (%1)").arg(errorStatus));
            writeRaw(http::serialize(http::Response::text(errorStatus, http::reasonPhrase(errorStatus)), false));
            httpBuffer_.clear();
            mode_ = Mode::Closing;
            socket_->disconnectFromHost();
            return;
        }
        if (request.path == QByteArray(wire::kSocketPath.data(), wire::kSocketPath.size())
            && request.method == "GET" && request.headerHasToken("upgrade", "websocket")) {
            if (upgrade(request)) {
                // Bytes that followed the upgrade request in the same read are already WebSocket
                // frames and are fed to the new parser.
                const QByteArray rest = std::exchange(httpBuffer_, QByteArray());
                if (!rest.isEmpty())
                    processFrames(rest.constData(), rest.size());
            }
            return;
        }
        const bool keepAlive = request.keepAlive();
        const http::Response response = server_->handleHttp(this, request);
        // The handler may have closed or aborted this connection, and then nothing may be written.
        if (finished_)
            return;
        if (response.status == 0) {
            // Answered later through respond(); later requests wait.
            awaiting_ = true;
            pendingKeepAlive_ = keepAlive;
            return;
        }
        writeRaw(http::serialize(response, keepAlive));
        if (!keepAlive) {
            mode_ = Mode::Closing;
            socket_->disconnectFromHost();
            return;
        }
    }
}

bool Connection::upgrade(const http::Request& request)
{
    const QByteArray key = request.header("sec-websocket-key").trimmed();
    const bool versionOk = request.header("sec-websocket-version").trimmed() == "13";
    if (!request.headerHasToken("connection", "upgrade") || key.isEmpty() || key.size() > 128 || !versionOk) {
        // A wrong version gets 426 with the supported version "13" advertised. Any other defect
        // gets 400. Either way the connection closes.
        http::Response r = http::Response::text(versionOk ? 400 : 426, "WebSocket upgrade refused");
        if (!versionOk)
            r.addHeader("Sec-WebSocket-Version", "13");
        writeRaw(http::serialize(r, false));
        mode_ = Mode::Closing;
        socket_->disconnectFromHost();
        return false;
    }
    QByteArray out = "HTTP/1.1 101 Switching Protocols\r\n"
                     "Upgrade: websocket\r\n"
                     "Connection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: ";
    out += ws::acceptKey(key);
    out += "\r\n\r\n";
    writeRaw(out);
    mode_ = Mode::WebSocket;
    upgradedMs_ = server_->nowMs();
    parser_ = std::make_unique<ws::Parser>(true, server_->maxMessageBytes());
    return true;
}

void Connection::processFrames(const char* data, qint64 size)
{
    events_.clear();
    parser_->feed(data, size, events_);
    for (ws::Event& e : events_) {
        // A handler earlier in the batch may have closed this connection, so the remaining events
        // are dropped.
        if (finished_ || mode_ != Mode::WebSocket)
            break;
        switch (e.kind) {
        case ws::Event::Text:
            server_->handleText(this, e.payload);
            break;
        case ws::Event::Binary:
            server_->handleDropped(this, QStringLiteral("binary message"));
            break;
        case ws::Event::Ping:
            writeRaw(ws::frame(ws::Pong, e.payload));
            break;
        case ws::Event::Pong:
            break;
        case ws::Event::Close:
            // A close frame without a code is answered with the normal closure code.
            closeWebSocket(e.code ? e.code : quint16(ws::CloseNormal));
            break;
        case ws::Event::Dropped:
            server_->handleDropped(this, QStringLiteral("message of %1 bytes over the limit").arg(QString::fromLatin1(e.payload)));
            break;
        case ws::Event::ProtocolError:
            server_->handleDropped(this, QStringLiteral("WebSocket protocol error: %1").arg(QString::fromLatin1(e.payload)));
            closeWebSocket(ws::CloseProtocolError);
            break;
        }
    }
    events_.clear();
}

void Connection::writeRaw(const QByteArray& bytes)
{
    if (finished_)
        return;
    socket_->write(bytes);
    // Counts both plaintext not yet encrypted and ciphertext not yet sent. Past 16 MiB the
    // connection is dropped at once.
    if (socket_->bytesToWrite() + socket_->encryptedBytesToWrite() > kMaxPendingWrite) {
        server_->handleDropped(this, QStringLiteral("peer does not read; connection closed"));
        abort();
    }
}

void Connection::respond(const http::Response& response)
{
    // Ignored unless a deferred request is waiting, which also keeps a late second call from
    // writing twice.
    if (finished_ || !awaiting_ || mode_ != Mode::Http)
        return;
    awaiting_ = false;
    lastActivityMs_ = server_->nowMs();
    writeRaw(http::serialize(response, pendingKeepAlive_));
    if (!pendingKeepAlive_) {
        mode_ = Mode::Closing;
        socket_->disconnectFromHost();
        return;
    }
    // Resumes requests that arrived while the answer was pending.
    if (!httpBuffer_.isEmpty())
        processHttp();
}

void Connection::sendText(const QByteArray& utf8)
{
    if (mode_ != Mode::WebSocket)
        return;
    writeRaw(ws::frame(ws::Text, utf8));
}

void Connection::sendPing()
{
    if (mode_ != Mode::WebSocket)
        return;
    pingOutstanding_ = true;
    writeRaw(ws::frame(ws::Ping, {}));
}

void Connection::closeWebSocket(quint16 code, const QByteArray& reason)
{
    // Safe to call repeatedly. A close frame is sent only in WebSocket mode, and in any other mode
    // the socket is simply disconnected once its pending data is sent.
    if (finished_ || mode_ == Mode::Closing)
        return;
    if (mode_ == Mode::WebSocket)
        writeRaw(ws::closeFrame(code, reason));
    mode_ = Mode::Closing;
    lastActivityMs_ = server_->nowMs();
    if (!finished_)
        socket_->disconnectFromHost();
}

// Unlike disconnectFromHost, QSslSocket::abort discards unsent data and closes at once. finish()
// is then called directly instead of waiting for a signal.
void Connection::abort()
{
    if (finished_)
        return;
    mode_ = Mode::Closing;
    socket_->abort();
    finish();
}

void Connection::onDisconnected()
{
    finish();
}

void Connection::finish()
{
    if (finished_)
        return;
    // Set before the server is notified, so a re-entrant call returns early. deleteLater keeps the
    // object alive until control returns to the event loop.
    finished_ = true;
    server_->connectionFinished(this);
    deleteLater();
}

} // namespace corvane::server

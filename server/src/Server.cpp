/*
 * Runs the TLS listener and the shared state behind it. start() creates the data directory, opens
 * the database, loads or creates the 32-byte secret and the certificate, registers routes and then
 * listens. Each accepted descriptor becomes a Connection tracked in connections_.
 * connectionFinished() removes it and, if it is still the online entry for its id, clears online_
 * and byGuid_. A two-second sweep() closes stalled or idle connections by mode, expires
 * short-lived grants, challenges and enrolments, ends stale control sessions and prunes tokens
 * hourly; handleHttp() routes requests by exact path and method.
 */
#include "Server.h"

#include "Connection.h"
#include "Crypto.h"

#include "log/Logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

#include <fcntl.h>
#include <unistd.h>

namespace corvane::server {

// Overrides only incomingConnection, so each raw accepted descriptor goes to Server::incoming()
// instead of being wrapped in a QTcpSocket.
class Server::Listener : public QTcpServer {
public:
    explicit Listener(Server* server) : QTcpServer(server), server_(server) {}

protected:
    void incomingConnection(qintptr descriptor) override { server_->incoming(descriptor); }

private:
    Server* server_;
};

Server::Server(ServerConfig config, QObject* parent)
    : QObject(parent)
    , config_(std::move(config))
    , throttle_(config_.throttle)
{
    clock_.start();
    // One worker for the slow password hash, so the event loop never waits for it.
    kdfPool_.setMaxThreadCount(1);
    // The sweep runs every 2 s, so each timeout it enforces is accurate to about two seconds.
    sweepTimer_.setInterval(2000);
    connect(&sweepTimer_, &QTimer::timeout, this, &Server::sweep);
    // After an accept error the listener pauses, and this single-shot timer resumes it 500 ms
    // later.
    resumeTimer_.setSingleShot(true);
    resumeTimer_.setInterval(500);
    connect(&resumeTimer_, &QTimer::timeout, this, [this] {
        if (listener_)
            listener_->resumeAccepting();
    });
}

// The worker pool is drained first. Connections are copied before aborting because an abort can
// reach connectionFinished(), which removes entries from connections_. Finally every computer is
// marked offline.
Server::~Server()
{
    sweepTimer_.stop();
    kdfPool_.waitForDone();
    const QList<Connection*> all(connections_.cbegin(), connections_.cend());
    for (Connection* c : all)
        c->abort();
    db_.setAllOffline();
}

// The label and its NUL separator keep device and guid hashes apart, so the same GUID passed to
// deviceHash and guidHash gives two different digests.
QByteArray Server::deviceHash(const QString& deviceGuid)
{
    return sha256(QByteArrayLiteral("device\0") + deviceGuid.toUtf8());
}

QByteArray Server::guidHash(const QString& guid)
{
    return sha256(QByteArrayLiteral("guid\0") + guid.toUtf8());
}

// The plain SHA-256 of the UTF-8 token, with no label.
QByteArray Server::tokenHash(const QString& token)
{
    return sha256(token.toUtf8());
}

bool Server::start(QString* error)
{
    // Each failure fills error when given and returns false; start stops at the first one.
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!QDir().mkpath(config_.dataDir))
        return fail(QStringLiteral("cannot create %1").arg(config_.dataDir));
    // The data directory is limited to its owner (0700).
    QFile::setPermissions(config_.dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QString why;
    if (!db_.open(config_.databasePath(), &why))
        return fail(QStringLiteral("database %1: %2").arg(config_.databasePath(), why));
    // No connection exists yet, so every computer is marked offline.
    db_.setAllOffline();
    if (!loadSecret(&why) || !loadTls(&why))
        return fail(why);
    setupRoutes();

    const QString listen = config_.listen;
    // The port comes after the last colon so IPv6 literals work, and brackets are stripped:
    // '[::1]:8443' gives host '::1', port 8443. A missing colon, a leading colon, a non-numeric
    // port or one above 65535 fails.
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const uint port = colon > 0 ? listen.mid(colon + 1).toUInt(&portOk) : 0;
    QString host = colon > 0 ? listen.left(colon) : QString();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    QHostAddress address;
    if (!portOk || port > 65535 || !address.setAddress(host))
        return fail(QStringLiteral("listen address \"%1\" is not ADDRESS:PORT").arg(listen));

    listener_ = new Listener(this);
    // A large backlog holds bursts of connections while the event loop is busy.
    listener_->setListenBacklogSize(4096);
    // An accept error pauses accepting for 500 ms instead of retrying at once.
    connect(listener_, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError e) {
        log().warning(QStringLiteral("accept failed (%1); pausing for 500 ms").arg(int(e)));
        listener_->pauseAccepting();
        resumeTimer_.start();
    });
    if (!listener_->listen(address, quint16(port)))
        return fail(QStringLiteral("cannot listen on %1: %2").arg(listen, listener_->errorString()));
    sweepTimer_.start();
    log().info(QStringLiteral("corvane-server listening on %1:%2, data in %3")
                   .arg(listener_->serverAddress().toString())
                   .arg(listener_->serverPort())
                   .arg(config_.dataDir));
    return true;
}

QHostAddress Server::listenAddress() const
{
    return listener_ ? listener_->serverAddress() : QHostAddress();
}

quint16 Server::listenPort() const
{
    return listener_ ? listener_->serverPort() : 0;
}

// On first start the key is created with O_EXCL and mode 0600, so an existing file is not
// overwritten and only the owner can read it. It is then read back and must hold exactly 32 bytes.
bool Server::loadSecret(QString* error)
{
    const QString path = config_.secretKeyPath();
    QFile file(path);
    if (!file.exists()) {
        const QByteArray key = randomBytes(32);
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // A short write counts as failure; the file it leaves is read on the next start and
        // rejected unless it holds 32 bytes.
        if (fd < 0 || ::write(fd, key.constData(), size_t(key.size())) != key.size()) {
            if (fd >= 0)
                ::close(fd);
            *error = QStringLiteral("cannot create %1").arg(path);
            return false;
        }
        ::close(fd);
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    secret_ = file.readAll();
    if (secret_.size() != 32) {
        *error = QStringLiteral("%1 must hold 32 bytes").arg(path);
        return false;
    }
    return true;
}

// A self-signed pair is generated only when neither file is configured and a default file is
// missing; configured files are used as given.
bool Server::loadTls(QString* error)
{
    const QString certPath = config_.certificatePath();
    const QString keyPath = config_.privateKeyPath();
    if (config_.certificateFile.isEmpty() && config_.privateKeyFile.isEmpty()
        && (!QFile::exists(certPath) || !QFile::exists(keyPath))) {
        QDir().mkpath(QFileInfo(certPath).absolutePath());
        QString why;
        if (!generateSelfSigned(config_.hostNames, certPath, keyPath, &why)) {
            *error = QStringLiteral("certificate: %1").arg(why);
            return false;
        }
        log().info(QStringLiteral("generated a self-signed certificate %1 for %2")
                       .arg(certPath, config_.hostNames.join(QStringLiteral(", "))));
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certPath, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("no certificate in %1").arg(certPath);
        return false;
    }
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(keyPath);
        return false;
    }
    const QByteArray pem = keyFile.readAll();
    QSslKey key;
    // The key's algorithm is not known in advance, so EC, RSA and DSA are tried in turn and the
    // first that parses is kept.
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa, QSsl::Dsa}) {
        key = QSslKey(pem, algorithm, QSsl::Pem);
        if (!key.isNull())
            break;
    }
    if (key.isNull()) {
        *error = QStringLiteral("no usable private key in %1").arg(keyPath);
        return false;
    }
    // No client certificate is requested, only TLS 1.2 or later is accepted, and ALPN offers
    // http/1.1 alone.
    tls_ = QSslConfiguration::defaultConfiguration();
    tls_.setLocalCertificateChain(chain);
    tls_.setPrivateKey(key);
    tls_.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Clients are not verified: no trust store to build for every connection.
    tls_.setCaCertificates({});
    tls_.setProtocol(QSsl::TlsV1_2OrLater);
    tls_.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
    return true;
}

QString Server::certificateFingerprint() const
{
    const QList<QSslCertificate> chain = tls_.localCertificateChain();
    if (chain.isEmpty())
        return {};
    // Colon-separated upper-case hex SHA-256 of the first certificate in the chain; empty before
    // loadTls() has succeeded.
    return QString::fromLatin1(chain.first().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

Server::Stats Server::stats() const
{
    return Stats{connections_.size(), online_.size(), relayed_, dropped_};
}

http::Limits Server::httpLimits() const
{
    http::Limits limits;
    // Only the body limit is configurable; the head limit keeps the Limits default.
    limits.maxBody = config_.maxHttpBodyBytes;
    return limits;
}

void Server::incoming(qintptr descriptor)
{
    // Past maxConnections the descriptor is closed at once, before any handshake, and counted as
    // dropped.
    if (connections_.size() >= config_.maxConnections) {
        ::close(int(descriptor));
        ++dropped_;
        return;
    }
    // ++serial_ gives each connection a distinct number. A connection already finished after
    // construction is deleted here and never tracked.
    auto* c = new Connection(this, descriptor, tls_, ++serial_);
    if (c->finished()) {
        delete c;
        return;
    }
    connections_.insert(c);
}

// A connection that never logged in (empty id) leaves no other state. The online entry is cleared
// only if it still points at this connection, so a newer connection for the same id stays online.
void Server::connectionFinished(Connection* c)
{
    connections_.remove(c);
    if (c->id.isEmpty())
        return;
    if (online_.value(c->id) == c) {
        online_.remove(c->id);
        byGuid_.remove(c->guidHash);
        db_.setOnline(c->id, false);
        log().info(QStringLiteral("offline %1").arg(c->id));
    }
}

void Server::handleDropped(Connection* c, const QString& why)
{
    drop(c, why);
}

void Server::drop(Connection* c, const QString& why)
{
    ++dropped_;
    // At most ten lines a minute per connection, so that a flood cannot fill the log.
    const qint64 now = nowMs();
    // Example: twelve drops in one minute log ten lines and suppress two; the first drop after the
    // window reports those two and starts a new window.
    if (now - c->dropWindowStart > 60'000) {
        if (c->dropsSuppressed > 0)
            log().warning(QStringLiteral("%1: %2 more messages dropped").arg(c->label()).arg(c->dropsSuppressed));
        c->dropWindowStart = now;
        c->dropsLogged = 0;
        c->dropsSuppressed = 0;
    }
    if (c->dropsLogged < 10) {
        ++c->dropsLogged;
        log().warning(QStringLiteral("%1: dropped: %2").arg(c->label(), why));
    } else {
        ++c->dropsSuppressed;
    }
}

void Server::sweep()
{
    const qint64 now = nowMs();
    const QList<Connection*> all(connections_.cbegin(), connections_.cend());
    const qint64 idle = qint64(config_.idleTimeoutSeconds) * 1000;
    for (Connection* c : all) {
        if (c->finished())
            continue;
        const qint64 quiet = now - c->lastActivityMs();
        switch (c->mode()) {
        // A connection still in TLS setup is aborted 10 s after creation.
        case Connection::Mode::Tls:
            if (now - c->createdMs() > 10'000)
                c->abort();
            break;
        case Connection::Mode::Http:
            // Idle between requests, or one request dribbling in for too long.
            if (quiet > 30'000 || (c->requestStartMs() > 0 && now - c->requestStartMs() > 30'000))
                c->abort();
            break;
        case Connection::Mode::WebSocket:
            // Before login, a socket older than loginTimeoutSeconds since the upgrade is closed
            // with code 4002. Otherwise, silence for half the idle timeout sends one ping at a
            // time, and silence for the whole timeout closes it: with 60 s, a ping at 30 s and a
            // close after 60 s.
            if (c->id.isEmpty() && now - c->upgradedMs() > qint64(config_.loginTimeoutSeconds) * 1000)
                c->closeWebSocket(4002, "no login");
            else if (quiet > idle)
                c->closeWebSocket(ws::CloseGoingAway, "idle");
            else if (quiet > idle / 2 && !c->pingOutstanding())
                c->sendPing();
            break;
        case Connection::Mode::Closing:
            // A connection in its closing handshake is aborted after 5 s of silence.
            if (quiet > 5'000)
                c->abort();
            break;
        }
    }

    // Erases each entry whose expiry, read through the given accessor, is before now; grants_
    // stores the expiry itself.
    auto expire = [now](auto& hash, auto expiry) {
        for (auto it = hash.begin(); it != hash.end();) {
            if (expiry(it.value()) < now)
                it = hash.erase(it);
            else
                ++it;
        }
    };
    expire(grants_, [](qint64 e) { return e; });
    expire(challenges_, [](const MfaChallenge& m) { return m.expiresMs; });
    expire(mfaTokens_, [](const MfaToken& m) { return m.expiresMs; });
    expire(enrolments_, [](const Enrolment& m) { return m.expiresMs; });

    const qint64 initWindow = qint64(config_.sessionInitSeconds) * 1000;
    const qint64 maxLife = qint64(config_.sessionMaxHours) * 3600 * 1000;
    QList<qint64> ended;
    for (const ControlSession& s : std::as_const(sessions_)) {
        // A session ends if it has not gone live within the init window or has outlived the
        // maximum life; ids are gathered first because endSession() erases from sessions_.
        if ((!s.live && now - s.registeredMs > initWindow) || now - s.registeredMs > maxLife)
            ended << s.id;
    }
    for (qint64 id : std::as_const(ended))
        endSession(id, std::nullopt);

    throttle_.sweep(now);
    // Tokens are pruned on the first sweep and then at most hourly, in wall-clock seconds with the
    // renew grace converted from hours.
    if (now - lastPruneMs_ > 3600 * 1000 || lastPruneMs_ == 0) {
        lastPruneMs_ = now;
        db_.pruneTokens(QDateTime::currentSecsSinceEpoch(), qint64(config_.tokenRenewGraceHours) * 3600);
    }
}

// The viewer>target index is removed only if it still names this id, so a newer session for the
// same pair is kept. The database row is ended even when the session is no longer in memory.
void Server::endSession(qint64 id, std::optional<qint64> effectiveTime)
{
    const auto it = sessions_.find(id);
    if (it != sessions_.end()) {
        const QString pair = it->viewer + QLatin1Char('>') + it->target;
        if (sessionByPair_.value(pair) == id)
            sessionByPair_.remove(pair);
        sessions_.erase(it);
    }
    db_.endSession(id, QDateTime::currentSecsSinceEpoch(), effectiveTime);
}

void Server::addRoute(const QString& prefix, const QString& path, const QByteArray& method, Handler handler)
{
    // Routes are keyed by prefix plus path; registering the same full path again replaces the
    // earlier route, so each path answers one method.
    routes_.insert(prefix + path, Route{method, std::move(handler)});
}

http::Response Server::handleHttp(Connection* c, const http::Request& request)
{
    // Matching uses the exact path without the query; a wrong method gets 405 with an Allow
    // header.
    const QString path = QString::fromLatin1(request.path);
    const auto it = routes_.constFind(path);
    http::Response response;
    if (it == routes_.cend()) {
        // Unrouted, /socket/websocket is a plain request to the WebSocket endpoint and gets 426
        // with Upgrade: websocket; any other path gets a JSON 404.
        response = path == QLatin1String("/socket/websocket")
            ? http::Response::text(426, "WebSocket only")
            : http::Response::json(404, QJsonDocument(QJsonObject{
                  {QStringLiteral("errors"), QJsonArray{QJsonObject{{QStringLiteral("message"), QStringLiteral("Not found")}}}}}));
        if (response.status == 426)
            response.addHeader("Upgrade", "websocket");
    } else if (request.method != it->method) {
        response = http::Response::text(405, "Method not allowed");
        response.addHeader("Allow", it->method);
    } else {
        response = it->handler(c, request);
    }
    if (response.status != 0) // a deferred answer is logged by its handler
        log().info(QStringLiteral("%1 %2 %3 -> %4")
                       .arg(c->peerText(), QString::fromLatin1(request.method), path.left(200))
                       .arg(response.status));
    return response;
}

} // namespace corvane::server

#pragma once

#include "Database.h"
#include "Http.h"
#include "ServerConfig.h"
#include "Throttle.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QSslConfiguration>
#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <optional>

class QTcpServer;

namespace corvane::server {

class Connection;

// corvane-server: signalling over WebSocket and the account API over HTTPS,
// on one TLS port, on the thread's event loop.
class Server : public QObject {
    Q_OBJECT
public:
    explicit Server(ServerConfig config, QObject* parent = nullptr);
    ~Server() override;

    // Opens the store, loads or creates the secrets and the certificate, and
    // listens. False with a reason when any of it fails.
    bool start(QString* error);

    QHostAddress listenAddress() const;
    quint16 listenPort() const;
    QString certificatePath() const { return config_.certificatePath(); }
    // SHA-256 fingerprint of the served certificate (AA:BB:...).
    QString certificateFingerprint() const;
    const ServerConfig& config() const { return config_; }

    struct Stats {
        qsizetype connections = 0;
        qsizetype online = 0;
        quint64 relayed = 0;
        quint64 dropped = 0;
    };
    Stats stats() const;

    // --- used by Connection ---
    qint64 nowMs() const { return clock_.elapsed(); }
    http::Limits httpLimits() const;
    qint64 maxMessageBytes() const { return config_.maxMessageBytes; }
    http::Response handleHttp(Connection* c, const http::Request& request);
    void handleText(Connection* c, const QByteArray& text);
    void handleDropped(Connection* c, const QString& why);
    void connectionFinished(Connection* c);

    // Derivations shared with the administration commands.
    static QByteArray deviceHash(const QString& deviceGuid);
    static QByteArray guidHash(const QString& guid);
    static QByteArray tokenHash(const QString& token);

private:
    class Listener;
    friend class Listener;

    struct ControlSession {
        qint64 id = 0;
        QString viewer;
        QString target;
        qint64 registeredMs = 0;
        qint64 startedSecs = 0;
        bool live = false; // an "init" went through
    };
    struct MfaChallenge {
        QString target;
        qint64 expiresMs = 0;
    };
    struct MfaToken {
        QString target;
        bool valid = false;
        qint64 expiresMs = 0;
    };
    struct Enrolment {
        QString computerId;
        QByteArray secret;
        qint64 expiresMs = 0;
        int attempts = 0;
    };
    using Handler = std::function<http::Response(Connection*, const http::Request&)>;
    struct Route {
        QByteArray method;
        Handler handler;
    };

    void incoming(qintptr descriptor);
    void sweep();
    bool loadSecret(QString* error);
    bool loadTls(QString* error);
    void addRoute(const QString& prefix, const QString& path, const QByteArray& method, Handler handler);
    void setupRoutes();

    // signalling
    void login(Connection* c, const QJsonObject& o);
    void refuseLogin(Connection* c, const QString& why);
    void relay(Connection* c, QJsonObject& o);
    void addToBook(Connection* c, const QJsonObject& o);
    void remFromBook(Connection* c, const QJsonObject& o);
    void drop(Connection* c, const QString& why);
    void send(Connection* c, const QJsonObject& o);
    QJsonArray iceServersFor(const QString& id) const;
    QJsonArray addressBooksOf(const QString& id);
    // Finds the operator of a login: at once for a valid token, else after the
    // password check; then calls done(operator id or 0, access token).
    void operatorFromLogin(Connection* c, const QString& user, const QString& password, const QString& token,
                           std::function<void(qint64, const QString&)> done);
    void sendLoginAnswer(Connection* c, const QString& operatorName, const QString& accessToken);
    // Checks an operator password on the worker thread and calls done(ok) on
    // this thread; false when too many checks are queued (nothing is called).
    bool checkPassword(const QString& password, const QString& stored, std::function<void(bool)> done);
    void endSession(qint64 id, std::optional<qint64> effectiveTime);
    QString newComputerId(const QString& wanted);

    // account API
    http::Response whereIsTheHost(Connection* c, const http::Request& r);
    http::Response mfaCheck(Connection* c, const http::Request& r);
    http::Response controlConnectHost(Connection* c, const http::Request& r);
    http::Response controlDisconnectHost(Connection* c, const http::Request& r);
    http::Response whois(Connection* c, const http::Request& r);
    http::Response oauthCheck(Connection* c, const http::Request& r);
    http::Response oauthToken(Connection* c, const http::Request& r);
    http::Response groups(Connection* c, const http::Request& r);
    http::Response mfaStart(Connection* c, const http::Request& r);
    http::Response mfaSetup(Connection* c, const http::Request& r);
    http::Response mfaEnable(Connection* c, const http::Request& r);
    http::Response mfaDisable(Connection* c, const http::Request& r);

    // helpers
    QString issueToken(qint64 userId);
    std::optional<Database::User> bearerUser(const http::Request& r, qint64 graceSecs);
    QByteArray verifierFor(const QString& digest) const;
    QString digestOf(const QString& password, bool hashed) const;
    QString remoteGuidFor(const QString& deviceGuid) const;
    QByteArray sealTotp(const QByteArray& secret) const;
    QByteArray unsealTotp(const QByteArray& sealed) const;
    qint64 blockedFor(const QStringList& keys) const;
    void failAttempt(const QStringList& keys);
    QString userKey(const QString& username) const;

    ServerConfig config_;
    Database db_;
    QByteArray secret_;
    QSslConfiguration tls_;
    Listener* listener_ = nullptr;
    QTimer sweepTimer_;
    QTimer resumeTimer_;
    QElapsedTimer clock_;
    quint64 serial_ = 0;

    QSet<Connection*> connections_;
    QHash<QString, Connection*> online_;      // remote ID -> connection
    QHash<QByteArray, Connection*> byGuid_;   // guid hash -> connection
    QHash<qint64, ControlSession> sessions_;
    QHash<QString, qint64> sessionByPair_;    // "viewer>target" -> session
    QHash<QString, qint64> grants_;           // "viewer guid>target" -> expiry (ms)
    QHash<QString, MfaChallenge> challenges_;
    QHash<QString, MfaToken> mfaTokens_;
    QHash<QByteArray, Enrolment> enrolments_; // cookie hash -> enrolment
    QHash<QString, qint64> lastTotpStep_;
    Throttle throttle_;
    QHash<QString, Route> routes_;
    QThreadPool kdfPool_;
    int kdfPending_ = 0;
    quint64 relayed_ = 0;
    quint64 dropped_ = 0;
    qint64 lastPruneMs_ = 0;
};

} // namespace corvane::server

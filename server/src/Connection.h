#pragma once

#include "Http.h"
#include "WsCodec.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <memory>

namespace corvane::server {

class Server;

// One client socket: TLS, then HTTP requests, possibly upgraded to a
// WebSocket. The signalling state of a logged-in computer lives here too.
class Connection : public QObject {
    Q_OBJECT
public:
    enum class Mode { Tls, Http, WebSocket, Closing };

    Connection(Server* server, qintptr descriptor, const QSslConfiguration& tls, quint64 serial);
    ~Connection() override;

    Mode mode() const { return mode_; }
    bool finished() const { return finished_; }
    quint64 serial() const { return serial_; }
    qint64 createdMs() const { return createdMs_; }
    qint64 lastActivityMs() const { return lastActivityMs_; }
    bool pingOutstanding() const { return pingOutstanding_; }
    // When the request now being read began; 0 between requests.
    qint64 requestStartMs() const { return httpBuffer_.isEmpty() ? 0 : requestStartMs_; }
    qint64 upgradedMs() const { return upgradedMs_; }

    // Address of the peer (IPv4-mapped addresses as plain IPv4) and the key
    // failed attempts are counted under (the address, IPv6 by /64).
    const QHostAddress& peerAddress() const { return peerAddress_; }
    const QString& peerText() const { return peerText_; }
    const QString& sourceKey() const { return sourceKey_; }
    // "<id>" once logged in, else the address; for log lines.
    QString label() const;

    // Answers the request whose handling was deferred (status 0 from the server).
    void respond(const http::Response& response);

    void sendText(const QByteArray& utf8);
    void sendPing();
    // Sends a close frame and ends the connection once it is written.
    void closeWebSocket(quint16 code, const QByteArray& reason = {});
    void abort();

    // Logged-in computer (id empty before the login).
    QString id;
    QString guid;
    QByteArray deviceHash;
    QByteArray guidHash;
    QByteArray verifier;
    QJsonObject facts;
    QByteArray totpSecret; // empty: two-factor off
    qint64 operatorId = 0; // 0: no operator logged in
    quint64 loginSerial = 0; // counts the logins on this connection

    // Rate limit of "dropped message" log lines.
    qint64 dropWindowStart = 0;
    int dropsLogged = 0;
    int dropsSuppressed = 0;

private:
    void onEncrypted();
    void onReadyRead();
    void onDisconnected();
    void processHttp();
    void processFrames(const char* data, qint64 size);
    void writeRaw(const QByteArray& bytes);
    void finish();
    bool upgrade(const http::Request& request);

    Server* server_;
    QSslSocket* socket_;
    Mode mode_ = Mode::Tls;
    bool finished_ = false;
    bool pingOutstanding_ = false;
    quint64 serial_;
    qint64 createdMs_;
    qint64 lastActivityMs_;
    qint64 requestStartMs_ = 0;
    qint64 upgradedMs_ = 0;
    bool awaiting_ = false;  // a deferred answer is due
    bool pendingKeepAlive_ = true;
    QHostAddress peerAddress_;
    QString peerText_;
    QString sourceKey_;
    QByteArray httpBuffer_;
    std::unique_ptr<ws::Parser> parser_;
    std::vector<ws::Event> events_;
};

} // namespace corvane::server

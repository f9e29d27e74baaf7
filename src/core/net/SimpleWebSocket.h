#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace corvane {

class SignallingLink;

// The one WebSocket connection to the signalling server, over TLS.
//
// The server certificate must validate against the system roots, or else be
// identical to the pinned certificate of the configuration. A connection that
// stops answering pings for a ping interval is ended and reported as 1001.
//
// onClose codes: the code of the server's close frame; 1001 when the
// connection ended without one (dropped, end of stream, no pong); 500 with a
// description when connect() failed (no connection, TLS refusal, an upgrade
// the server did not accept, time-out).
class SimpleWebSocket : public QObject {
    Q_OBJECT
public:
    static constexpr int kPingIntervalMs = 5000;
    static constexpr int kConnectTimeoutMs = 15000;
    static constexpr quint64 kMaxMessageBytes = 16 * 1024 * 1024;

    explicit SimpleWebSocket(QString url, QObject* parent = nullptr);
    ~SimpleWebSocket() override;

    const QString& url() const { return url_; }
    void setUrl(const QString& url) { url_ = url; }
    // Test hook: a shorter ping interval.
    void setPingInterval(int ms) { pingIntervalMs_ = ms; }

    std::function<void()> onOpen;
    std::function<void(const QString& message)> onMessage;
    std::function<void(int code, const QString& reason)> onClose;

    // Opens a new connection. An attempt still in progress is abandoned; a
    // connection still open is closed once the new one is up (its end is not
    // reported). Never throws; failures arrive as onClose(500, description).
    void connect();
    // Sends one text message when a connection is held.
    void send(const QString& text);
    // Starts the closing handshake of the held connection, and abandons an
    // attempt in progress.
    void close();

    bool isOpen() const;
    bool isConnecting() const { return !pending_.isNull(); }

private:
    friend class SignallingLink;
    void linkOpened(SignallingLink* link);
    void linkEnded(SignallingLink* link, int code, const QString& reason);

    QString url_;
    int pingIntervalMs_ = kPingIntervalMs;
    QPointer<SignallingLink> pending_;
    QPointer<SignallingLink> current_;
};

} // namespace corvane

#include "net/SimpleWebSocket.h"

#include "log/Logger.h"
#include "net/CertificatePin.h"

#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace corvane {

namespace {

// The address as the socket class wants it: "https"/"http" become "wss"/"ws".
QUrl socketUrl(const QString& address)
{
    QUrl url(address);
    if (url.scheme() == QLatin1String("https"))
        url.setScheme(QStringLiteral("wss"));
    else if (url.scheme() == QLatin1String("http"))
        url.setScheme(QStringLiteral("ws"));
    return url;
}

} // namespace

// One connection attempt and, once upgraded, the open connection.
class SignallingLink : public QObject {
public:
    SignallingLink(SimpleWebSocket* owner, const QUrl& url, int pingMs)
        : QObject(owner), owner_(owner), url_(url), pingMs_(pingMs)
    {
        ws_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        ws_->setMaxAllowedIncomingMessageSize(SimpleWebSocket::kMaxMessageBytes);
        ping_.setInterval(pingMs_);
        connectTimer_.setSingleShot(true);
        connectTimer_.setInterval(SimpleWebSocket::kConnectTimeoutMs);

        QObject::connect(ws_, &QWebSocket::connected, this, [this] { upgraded(); });
        QObject::connect(ws_, &QWebSocket::disconnected, this, [this] { finish(); });
        QObject::connect(ws_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this](QAbstractSocket::SocketError) {
            if (opened_)
                return; // the end of the connection follows and is reported then
            if (failure_.isEmpty())
                failure_ = ws_->errorString();
            finish();
            ws_->abort();
        });
        QObject::connect(ws_, &QWebSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
            if (allowedByPin(errors, pinnedCertificate())) {
                log().info(QStringLiteral("SimpleWebSocket: Allow self-signed certificate => ")
                           + url_.host() + QLatin1Char(':') + QString::number(url_.port(443))
                           + QStringLiteral(". "));
                ws_->ignoreSslErrors();
            } else {
                failure_ = QStringLiteral("TLS certificate refused: ") + describeSslErrors(errors);
            }
        });
        QObject::connect(ws_, &QWebSocket::aboutToClose, this, [this] {
            if (opened_)
                closeFrame_ = true;
        });
        QObject::connect(ws_, &QWebSocket::pong, this, [this] { awaitingPong_ = false; });
        QObject::connect(ws_, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            awaitingPong_ = false;
            if (!ended_ && !abandoned_ && owner_ && owner_->onMessage)
                owner_->onMessage(text);
        });
        QObject::connect(ws_, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& data) {
            awaitingPong_ = false;
            log().debug(QStringLiteral("SimpleWebSocket: binary message of %1 bytes ignored").arg(data.size()));
        });
        QObject::connect(&ping_, &QTimer::timeout, this, [this] { pingTick(); });
        QObject::connect(&connectTimer_, &QTimer::timeout, this, [this] {
            failure_ = QStringLiteral("Connection timed out after %1 seconds")
                           .arg(SimpleWebSocket::kConnectTimeoutMs / 1000);
            finish();
            ws_->abort();
        });
    }

    void start()
    {
        if (!url_.isValid() || (url_.scheme() != QLatin1String("wss") && url_.scheme() != QLatin1String("ws"))) {
            failure_ = QStringLiteral("Invalid signalling address: ") + url_.toString();
            // Report after connect() returned, like every other failure.
            QTimer::singleShot(0, this, [this] { finish(); });
            return;
        }
        connectTimer_.start();
        ws_->open(QNetworkRequest(url_));
    }

    // Ends this link without reporting it.
    void abandon()
    {
        abandoned_ = true;
        ended_ = true;
        ping_.stop();
        connectTimer_.stop();
        if (opened_ && ws_->state() == QAbstractSocket::ConnectedState)
            ws_->close();
        else
            ws_->abort();
        deleteLater();
    }

    bool isOpen() const { return opened_ && !ended_; }
    bool hasEnded() const { return ended_; }
    QWebSocket* socket() const { return ws_; }

private:
    void upgraded()
    {
        if (ended_)
            return;
        opened_ = true;
        connectTimer_.stop();
        awaitingPong_ = false;
        ping_.start();
        if (owner_)
            owner_->linkOpened(this);
    }

    void pingTick()
    {
        if (ended_)
            return;
        if (awaitingPong_) {
            log().warning(QStringLiteral("SimpleWebSocket: no answer to ping within %1 ms, connection ended").arg(pingMs_));
            pingLost_ = true;
            finish();
            ws_->abort();
            return;
        }
        awaitingPong_ = true;
        ws_->ping();
    }

    void finish()
    {
        if (ended_)
            return;
        ended_ = true;
        ping_.stop();
        connectTimer_.stop();
        int code = 1001;
        QString reason;
        if (!opened_) {
            code = 500;
            reason = failure_.isEmpty() ? ws_->errorString() : failure_;
            if (reason.isEmpty())
                reason = QStringLiteral("Connection closed before the WebSocket upgrade");
        } else if (!pingLost_ && closeFrame_) {
            code = int(ws_->closeCode());
            reason = ws_->closeReason();
        }
        if (owner_)
            owner_->linkEnded(this, code, reason);
    }

    QPointer<SimpleWebSocket> owner_;
    QUrl url_;
    int pingMs_;
    QWebSocket* ws_ = nullptr;
    QTimer ping_;
    QTimer connectTimer_;
    QString failure_;
    bool opened_ = false;
    bool ended_ = false;
    bool abandoned_ = false;
    bool closeFrame_ = false;
    bool pingLost_ = false;
    bool awaitingPong_ = false;
};

SimpleWebSocket::SimpleWebSocket(QString url, QObject* parent)
    : QObject(parent), url_(std::move(url))
{
}

SimpleWebSocket::~SimpleWebSocket()
{
    onOpen = nullptr;
    onMessage = nullptr;
    onClose = nullptr;
    if (pending_)
        pending_->abandon();
    if (current_)
        current_->abandon();
}

void SimpleWebSocket::connect()
{
    if (pending_) {
        SignallingLink* old = pending_;
        pending_.clear();
        old->abandon();
    }
    auto* link = new SignallingLink(this, socketUrl(url_), pingIntervalMs_);
    pending_ = link;
    link->start();
}

void SimpleWebSocket::linkOpened(SignallingLink* link)
{
    if (link != pending_)
        return;
    pending_.clear();
    if (current_ && current_ != link) {
        SignallingLink* old = current_;
        current_.clear();
        old->abandon();
    }
    current_ = link;
    if (onOpen)
        onOpen();
}

void SimpleWebSocket::linkEnded(SignallingLink* link, int code, const QString& reason)
{
    if (link == pending_) {
        pending_.clear();
        link->deleteLater();
    } else if (link != current_) {
        return; // superseded: its end is of no interest
    }
    if (onClose)
        onClose(code, reason);
}

void SimpleWebSocket::send(const QString& text)
{
    if (!current_)
        return;
    log().debug(QStringLiteral("send: ") + text);
    if (current_->isOpen())
        current_->socket()->sendTextMessage(text);
}

void SimpleWebSocket::close()
{
    if (pending_) {
        SignallingLink* old = pending_;
        pending_.clear();
        old->abandon();
    }
    if (current_ && current_->isOpen())
        current_->socket()->close();
}

bool SimpleWebSocket::isOpen() const
{
    return current_ && current_->isOpen();
}

} // namespace corvane

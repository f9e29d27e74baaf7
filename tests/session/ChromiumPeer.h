#pragma once

// Headless Chromium as the other party of a session: serves
// chromium_peer.html on 127.0.0.1, relays the signalling envelopes over a
// local WebSocket and collects what the page reports.

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>

namespace corvane::rtctest {

class ChromiumPeer : public QObject {
    Q_OBJECT
public:
    // The chromium binary, or "" when it is not installed.
    static QString executable();

    ChromiumPeer();
    ~ChromiumPeer() override;

    // Opens the page with these query items (role, me, other, …).
    bool start(const QList<QPair<QString, QString>>& query);
    bool connected() const { return socket_ != nullptr; }

    // Envelopes from the page ("msg": "message").
    std::function<void(const QJsonObject&)> onEnvelope;
    // Sends an envelope (or a "send" command) to the page.
    void send(const QJsonObject& message);

    QList<QJsonObject> reports;
    QList<QJsonObject> reportsOf(const QString& kind) const;
    QJsonObject lastReport(const QString& kind) const;

private:
    QTcpServer http_;
    QWebSocketServer ws_{QStringLiteral("peer"), QWebSocketServer::NonSecureMode};
    QWebSocket* socket_ = nullptr;
    QProcess chromium_;
    QTemporaryDir profile_;
    QByteArray page_;
};

} // namespace corvane::rtctest

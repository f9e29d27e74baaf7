#include "connect/HostWiring.h"

#include "control/ParseMessages.h"
#include "controllers/ConnectController.h"
#include "log/Logger.h"
#include "models/Peer.h"
#include "net/SimpleWebSocket.h"
#include "session/Host.h"
#include "session/PeerConnection.h"
#include "session/PeerHostServices.h"
#include "session/Session.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <memory>

namespace corvane {

HostWiring& HostWiring::of(Peer& peer)
{
    if (auto* found = peer.findChild<HostWiring*>(QString(), Qt::FindDirectChildrenOnly))
        return *found;
    return *new HostWiring(peer);
}

HostWiring::HostWiring(Peer& peer)
    : QObject(&peer), peer_(peer), services_(std::make_unique<PeerHostServices>(peer))
{
    watchHostRole();
}

HostWiring::~HostWiring() = default;

void HostWiring::acceptControl()
{
    if (acceptsControl_)
        return;
    acceptsControl_ = true;
    QPointer<HostWiring> self(this);
    peer_.setHostFactory([self](Peer&, const QString& id) -> HostLink* {
        return self ? self->makeHost(id) : nullptr;
    });
    // Looks at every server message before the Peer dispatches it.
    SimpleWebSocket& socket = peer_.socket();
    auto dispatch = socket.onMessage;
    socket.onMessage = [self, dispatch](const QString& data) {
        if (self)
            self->beforeDispatch(data);
        if (dispatch)
            dispatch(data);
    };
}

void HostWiring::beforeDispatch(const QString& data)
{
    // A new "init" while this computer's host still has a connection (a
    // viewer that retried, or another one taking over): that connection is
    // ended first, so the Peer makes a fresh host for the new viewer. A
    // second offer on the old connection cannot reach a new peer connection.
    if (!data.contains(QLatin1String("init")) || data.size() > Peer::kMaxMessageChars)
        return;
    const QJsonObject m = QJsonDocument::fromJson(data.toUtf8()).object();
    if (m.value(QLatin1String("msg")).toString() != QLatin1String("message")
        || m.value(QLatin1String("type")).toString() != QLatin1String("init"))
        return;
    auto* host = qobject_cast<Host*>(peer_.host(m.value(QLatin1String("to")).toString()));
    if (!host || !host->currentSession())
        return;
    log().info(QStringLiteral("remote session: a new viewer (%1) replaces the current session")
                   .arg(m.value(QLatin1String("from")).toString().left(40)));
    host->closeHost();
}

Host* HostWiring::makeHost(const QString& id)
{
    // The constructor registers the host in the Peer, which owns it.
    auto* host = new Host(*services_, id);
    attachInterpreter(host);
    emit hostCreated(host);
    return host;
}

ParseMessages* HostWiring::interpreter(const Host* host)
{
    return host ? host->findChild<ParseMessages*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void HostWiring::attachInterpreter(Host* host)
{
    auto* parser = new ParseMessages(host);
    parser->setHost(host);
    QPointer<Host> guard(host);
    QPointer<HostWiring> self(this);
    ParseMessages::Hooks& hooks = parser->hooks();
    // Chat and file transfer are not part of this build: their messages are
    // accepted and dropped.
    hooks.parseFiles = [](const QByteArray&, bool) {};
    hooks.parseChatMessages = [](const QString&) {};
    hooks.resetHostChat = [] {};
    hooks.hostGone = [self, guard](int seconds) {
        if (self && guard && self->controller_)
            self->controller_->onHostGone(guard, seconds);
    };
    hooks.closedByHost = [self, guard] {
        if (self && guard && self->controller_)
            self->controller_->onSessionClosedByHost(guard);
    };
    QObject::connect(host, &Host::messageReceived, parser,
                     [parser](const QByteArray& data, bool binary, const QString&) {
                         parser->parseRTCMessages(data, binary);
                     });
    QObject::connect(host, &Host::iceFailed, this, [self, guard](const QString&, const QString&) {
        if (self && guard && self->controller_)
            self->controller_->onConnectionFailed(guard);
    });
    QObject::connect(host, &Host::offerSent, this, [guard] {
        if (guard)
            endWithConnection(guard);
    });
}

void HostWiring::endWithConnection(Host* host)
{
    // The side being controlled ends its session when the connection to the
    // viewer is lost (a viewer that vanished without "0|Exec|CCall|"):
    // otherwise the capture would run on and the next viewer's "init" would
    // land on the dead connection.
    Session* s = host->currentSession();
    PeerConnection* pc = s ? s->peerConnection() : nullptr;
    if (!pc || pc->property("corvaneEndsSession").toBool())
        return;
    pc->setProperty("corvaneEndsSession", true);
    QPointer<Host> guard(host);
    auto lost = [guard](const QString& state) {
        if (state != QLatin1String("failed") && state != QLatin1String("closed"))
            return;
        if (!guard || !guard->controlled())
            return;
        log().info(QStringLiteral("remote session: connection %1, ending it").arg(state));
        // Not from inside the connection's own signal.
        QTimer::singleShot(0, guard, [guard] {
            if (guard)
                guard->closeHost();
        });
    };
    QObject::connect(pc, &PeerConnection::connectionStateChanged, host, lost);
    QObject::connect(pc, &PeerConnection::iceConnectionStateChanged, host, lost);

    // The transport tells nothing when the viewer vanishes: its receiver
    // reports stop while the video goes on.
    struct Watch {
        bool sending = false;
        bool haveReport = false;
        quint32 sequence = 0;
        quint64 packetsAtReport = 0;
        QElapsedTimer sinceReport;
    };
    auto watch = std::make_shared<Watch>();
    watch->sinceReport.start();
    QPointer<PeerConnection> pcGuard(pc);
    auto* timer = new QTimer(host);
    timer->setInterval(kLivenessCheckMs);
    QObject::connect(timer, &QTimer::timeout, host, [guard, pcGuard, watch, timer] {
        if (!guard || !pcGuard || pcGuard->isClosed() || !guard->controlled()) {
            timer->stop();
            return;
        }
        pcGuard->getSendStats([guard, watch](const SendStats& stats) {
            if (!guard || !guard->controlled())
                return;
            const bool report = stats.haveReport != watch->haveReport || stats.reportSequence != watch->sequence;
            const bool started = !watch->sending && stats.packetsSent > 0;
            if (report || started) {
                watch->sending = watch->sending || stats.packetsSent > 0;
                watch->haveReport = stats.haveReport;
                watch->sequence = stats.reportSequence;
                watch->packetsAtReport = stats.packetsSent;
                watch->sinceReport.restart();
                return;
            }
            const qint64 silent = watch->sinceReport.elapsed();
            // Video goes out (a stopped capture sends none) and no report
            // comes back; or no media ever flowed: the viewer never came.
            const bool sent = stats.packetsSent > watch->packetsAtReport + 20;
            const bool gone = !watch->sending ? silent > kViewerNeverCameMs
                : watch->haveReport           ? sent && silent > kViewerSilentMs
                                              : sent && silent > kViewerNeverReportedMs;
            if (!gone)
                return;
            log().info(QStringLiteral("remote session: no word from the viewer for %1 s, ending it").arg(silent / 1000));
            guard->closeHost();
        });
    });
    timer->start();
}

void HostWiring::watchHostRole()
{
    // The Peer notifies isHost after every negotiation message: log the
    // changes only.
    QObject::connect(&peer_, &Peer::isHostChanged, this, [this] {
        const bool now = peer_.isHost();
        if (now == wasHost_)
            return;
        wasHost_ = now;
        if (now)
            log().info(QStringLiteral("remote session: this computer is controlled"));
        else
            log().info(QStringLiteral("remote session: ended, this computer is idle"));
    });
}

} // namespace corvane

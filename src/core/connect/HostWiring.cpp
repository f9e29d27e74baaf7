#include "connect/HostWiring.h"

#include "control/ParseMessages.h"
#include "controllers/ConnectController.h"
#include "log/Logger.h"
#include "models/Peer.h"
#include "session/Host.h"
#include "session/PeerHostServices.h"
#include "session/Session.h"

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

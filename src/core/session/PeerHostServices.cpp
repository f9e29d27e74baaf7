#include "session/PeerHostServices.h"

#include "log/Logger.h"
#include "models/Peer.h"
#include "net/OrderedJson.h"
#include "platform/Desktop.h"
#include "platform/Platform.h"
#include "providers/HostProvider.h"

namespace corvane {

QJsonArray PeerHostServices::iceServers() const
{
    return peer_.iceservers;
}

void PeerHostServices::sendMessage(const OrderedJson& envelope)
{
    peer_.sendMessage(envelope);
}

void PeerHostServices::registerHost(Host* host)
{
    peer_.registerHost(host->peerId(), host);
}

void PeerHostServices::unregisterHost(Host* host)
{
    if (peer_.host(host->peerId()) == host) {
        if (HostLink* removed = peer_.removeFromHosts(host->peerId()))
            removed->deleteLater();
    }
    peer_.setControlConnected(QString());
    peer_.setIsHost(false);
    emit peer_.updated();
}

bool PeerHostServices::isHost() const
{
    return peer_.isHost();
}

void PeerHostServices::whois(const QString& id, std::function<void(std::optional<QJsonObject>)> done)
{
    auto* provider = new HostProvider;
    provider->whois(
        id,
        [provider, done](const ApiAnswer& answer) {
            if (done)
                done(answer.bodyIsObject() ? std::optional<QJsonObject>(answer.body.toObject()) : std::nullopt);
            provider->deleteLater();
        },
        [provider, done](const QString& error) {
            log().warning(QStringLiteral("whois failed: %1").arg(error));
            if (done)
                done(std::nullopt);
            provider->deleteLater();
        });
}

std::optional<QStringList> PeerHostServices::screenList()
{
    Desktop* desktop = Platform::instance().desktop.get();
    if (!desktop)
        return std::nullopt;
    DesktopResult<QStringList> screens = desktop->screenList();
    if (!screens) {
        log().error(QStringLiteral("Screen list not available"), screens.error());
        return std::nullopt;
    }
    return screens.value();
}

} // namespace corvane

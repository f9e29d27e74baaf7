#pragma once

#include "session/Host.h"

namespace corvane {

class Peer;

// The application's HostServices: the process-wide Peer, the account
// server's whois and the desktop backend's screen list.
class PeerHostServices : public HostServices {
public:
    explicit PeerHostServices(Peer& peer) : peer_(peer) {}

    QJsonArray iceServers() const override;
    void sendMessage(const OrderedJson& envelope) override;
    void registerHost(Host* host) override;
    // Also hands the host to deleteLater(): the Peer owned it.
    void unregisterHost(Host* host) override;
    bool isHost() const override;
    void whois(const QString& id, std::function<void(std::optional<QJsonObject>)> done) override;
    std::optional<QStringList> screenList() override;

private:
    Peer& peer_;
};

} // namespace corvane

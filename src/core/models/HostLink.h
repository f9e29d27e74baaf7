#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

namespace corvane {

class Peer;

// What the Peer needs of one remote party's negotiation object. The WebRTC
// host class derives from it; the Peer keeps one per remote party.
class HostLink : public QObject {
    Q_OBJECT
public:
    explicit HostLink(QObject* parent = nullptr) : QObject(parent) {}

    // The key under which the Peer keeps this party: the remote computer's ID
    // (viewer side) or this computer's own ID (host side).
    virtual QString peerId() const = 0;
    // One "message" envelope addressed to this party.
    virtual void onMessageFromSocket(const QJsonObject& message) = 0;

    // The account server's session id (viewer side), "" when none.
    virtual QString idSession() const { return QString(); }
    // Whole seconds since this party was created.
    virtual qint64 elapsedSeconds() const { return 0; }

    // Told when the other party's record is known (host side).
    std::function<void(const QJsonObject&)> onPeersUpdate;
};

} // namespace corvane

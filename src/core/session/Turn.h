#pragma once

#include "session/PeerConnection.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// The ICE servers of a remote party's connections, from the login answer's
// "iceservers".
struct IceServers {
    QStringList stunUrls;                 // "stun:host:port"
    QStringList turnUrls;                 // "turn:host:port", "turns:host:port"
    std::optional<QString> turnUsername;  // shared by every TURN server
    std::optional<QString> turnCredential;

    // The configuration of a peer connection: {"iceServers": [{"urls": stun},
    // {"urls": turn, "username": …, "credential": …}], "unified-plan":
    // "unified-plan"}; both entries even when a list is empty.
    QJsonObject configuration() const;

    // The same servers in GStreamer's form ("stun://host:port",
    // "turn://user:password@host:port"). Entries that are not a plain host
    // and port, and TURN servers without credentials, are left out.
    PeerConnectionConfig peerConnectionConfig() const;
};

// Fills `host` from the entries, in order: "stun" and "turn"/"turns" add a
// URL; a "turn" entry's "username" and "password" become the credentials (a
// later one replaces them); other "tipo" values are ignored.
void getTurnCredential(IceServers& host, const QJsonArray& entries);

} // namespace corvane

#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include "models/Peer.h"

namespace corvane {

class ConnectController;
class ConnectViewModel;
class Peer;
class PermissionsController;

// Keeps the window's view model in step with the main window controller,
// its Peer and the permission states, and passes the window's requests on.
// The page, the current remote ID and the bars flag go both ways.
class ConnectBinding : public QObject {
    Q_OBJECT
public:
    ConnectBinding(ConnectViewModel* vm, ConnectController* controller, QObject* parent = nullptr);

    void bindPermissions(PermissionsController* permissions);

private:
    void pullController();
    void pushController();
    void attachPeer();
    void pullPeer();

    ConnectViewModel* vm_;
    QPointer<ConnectController> controller_;
    QPointer<Peer> peer_;
    QList<QMetaObject::Connection> peerConnections_;
};

} // namespace corvane

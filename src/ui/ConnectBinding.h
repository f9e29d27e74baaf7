#pragma once

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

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

    // Builds the page of an open remote view (by remote ID) when the
    // controller's list gains one; the default is an empty white page.
    using ViewPageFactory = std::function<QWidget*(const QString& remoteId)>;
    void setViewPageFactory(ViewPageFactory factory) { viewPageFactory_ = std::move(factory); }

private:
    void pullController();
    void pushController();
    void attachPeer();
    void pullPeer();
    void pullOpenViews();

    ConnectViewModel* vm_;
    QPointer<ConnectController> controller_;
    QPointer<Peer> peer_;
    QList<QMetaObject::Connection> peerConnections_;
    ViewPageFactory viewPageFactory_;
    QHash<QString, QPointer<QWidget>> viewPages_; // remote ID -> page made here
};

} // namespace corvane

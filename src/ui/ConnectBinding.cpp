/*
 * Mirrors a ConnectController, its current Peer and a PermissionsController into a
 * ConnectViewModel. Each change signal pulls the whole group it belongs to, and the page, remote
 * ID and bars flag are pushed back whenever the view model changes. The constructor wires the
 * signals and then pulls once, so the view model is filled before any signal fires. Open remote
 * views become pages: pages whose IDs leave the controller's list are removed from the view model
 * and deleted later, and new IDs get a page from the factory or a plain white one.
 */
#include "ConnectBinding.h"

#include "ConnectViewModel.h"
#include "controllers/ConnectController.h"
#include "models/Peer.h"
#include "permissions/PermissionsController.h"

namespace corvane {

ConnectBinding::ConnectBinding(ConnectViewModel* vm, ConnectController* controller, QObject* parent)
    : QObject(parent), vm_(vm), controller_(controller)
{
    // Each of these six controller signals triggers a full pull of all six values, not only the
    // one that changed.
    for (auto signal : {&ConnectController::currentPageChanged, &ConnectController::currentRemoteIdChanged,
                        &ConnectController::barsHiddenChanged, &ConnectController::bottomBarHeightChanged,
                        &ConnectController::updateReadyChanged, &ConnectController::connectingChanged})
        connect(controller, signal, this, &ConnectBinding::pullController);
    connect(controller, &ConnectController::peerChanged, this, &ConnectBinding::attachPeer);
    connect(controller, &ConnectController::openViewsChanged, this, &ConnectBinding::pullOpenViews);
    // A changed() for any view model value, even one the controller never reads, pushes the three
    // two-way values back.
    connect(vm, &ConnectViewModel::changed, this, &ConnectBinding::pushController);
    // Cancelling only clears the controller's connecting flag, and nothing happens once the
    // controller is gone.
    connect(vm, &ConnectViewModel::cancelConnectingRequested, this, [this] {
        if (controller_)
            controller_->setConnecting(false);
    });
    // The initial pulls fill the view model from the present state, and attachPeer also connects
    // the current peer's signals.
    pullController();
    attachPeer();
    pullOpenViews();
}

void ConnectBinding::pullOpenViews()
{
    if (!controller_)
        return;
    const QStringList ids = controller_->openViews();
    // Closed views leave first, so the page numbers stay in step.
    for (auto it = viewPages_.begin(); it != viewPages_.end();) {
        // An entry also goes when its page was destroyed elsewhere and the QPointer reads null, so
        // a still-listed ID gets a fresh page in the loop below.
        if (!ids.contains(it.key()) || it.value().isNull()) {
            if (QWidget* page = it.value()) {
                vm_->removeRemoteView(page);
                // removeRemoteView drops the view model's destroyed handler before the deferred
                // delete, so the deletion does not signal a second removal.
                page->deleteLater();
            }
            it = viewPages_.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString& id : ids) {
        if (viewPages_.contains(id))
            continue;
        // A factory that returns null falls back to the white page, so every listed ID ends up
        // with a page.
        QWidget* page = viewPageFactory_ ? viewPageFactory_(id) : nullptr;
        if (!page) {
            page = new QWidget;
            page->setAutoFillBackground(true);
            QPalette pal = page->palette();
            pal.setColor(QPalette::Window, Qt::white);
            page->setPalette(pal);
        }
        viewPages_.insert(id, page);
        vm_->addRemoteView(page, id);
    }
}

void ConnectBinding::pullController()
{
    if (!controller_)
        return;
    vm_->setCurrentPage(controller_->currentPage());
    vm_->setCurrentRemoteId(controller_->currentRemoteId());
    vm_->setBarsHidden(controller_->barsHidden());
    vm_->setBottomBarHeight(controller_->bottomBarHeight());
    vm_->setUpdateReady(controller_->updateReady());
    vm_->setConnecting(controller_->connecting());
}

// Only these three values go back to the controller; the others flow one way, from controller to
// view model.
void ConnectBinding::pushController()
{
    if (!controller_)
        return;
    controller_->setCurrentPage(vm_->currentPage());
    controller_->setCurrentRemoteId(vm_->currentRemoteId());
    controller_->setBarsHidden(vm_->barsHidden());
}

void ConnectBinding::attachPeer()
{
    Peer* peer = controller_ ? controller_->peer() : nullptr;
    // Connections are swapped only when the peer object differs, but the pull below runs either
    // way.
    if (peer != peer_) {
        for (const auto& c : peerConnections_)
            disconnect(c);
        peerConnections_.clear();
        peer_ = peer;
        if (peer) {
            for (auto signal : {&Peer::isconnectedChanged, &Peer::idRemoteChanged, &Peer::passwordRemoteChanged,
                                &Peer::customPasswordChanged, &Peer::isHostChanged, &Peer::controlConnectedChanged,
                                &Peer::remoteGuidChanged, &Peer::updated})
                peerConnections_ << connect(peer, signal, this, &ConnectBinding::pullPeer);
        }
    }
    pullPeer();
}

void ConnectBinding::pullPeer()
{
    // With no peer, only the existence and connected flags are cleared; the other peer fields keep
    // their last values.
    vm_->setPeerExists(!peer_.isNull());
    if (!peer_) {
        vm_->setConnected(false);
        return;
    }
    vm_->setConnected(peer_->isconnected());
    vm_->setIdRemote(peer_->idRemote());
    vm_->setPasswordRemote(peer_->passwordRemote());
    vm_->setCustomPassword(peer_->customPassword());
    vm_->setIsHost(peer_->isHost());
    vm_->setControlPeerId(peer_->controlConnected());
    vm_->setRemoteGuid(peer_->remoteGuid());
}

void ConnectBinding::bindPermissions(PermissionsController* p)
{
    // All four permission signals run this same lambda, which copies all four states; with this as
    // the connection context, the connections end when either object is destroyed.
    const auto pull = [this, p] {
        vm_->setScreenRecording(p->screenRecordingAllowed());
        vm_->setAccessibility(p->accessibilityAllowed());
        vm_->setFilesAndFolders(p->filesAndFoldersAllowed());
        vm_->setFinderControl(p->finderControl());
    };
    connect(p, &PermissionsController::screenRecordingAllowedChanged, this, pull);
    connect(p, &PermissionsController::accessibilityAllowedChanged, this, pull);
    connect(p, &PermissionsController::filesAndFoldersAllowedChanged, this, pull);
    connect(p, &PermissionsController::finderControlChanged, this, pull);
    pull();
}

} // namespace corvane

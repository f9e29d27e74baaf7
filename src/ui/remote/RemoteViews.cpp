/*
 * Wires the main window, its ConnectBinding and the ConnectController together. It makes sure the
 * window has a direct MainWindowBridge child and gives the binding a factory that builds a
 * ConnectedScreen for each remote ID. It hands the controller callbacks for opening a remote view
 * and for asking for a password. Controller signals about closed or failed sessions end the
 * matching ConnectedController's session. View-model requests reach the controller through a
 * QPointer, so once the controller is gone they do nothing. View labels are filled in at once and
 * again on every change to the view list.
 */
#include "remote/RemoteViews.h"

#include "ConnectBinding.h"
#include "ConnectViewModel.h"
#include "MainWindow.h"
#include "Router.h"
#include "dialogs/PasswordComputerDialog.h"
#include "controllers/ConnectController.h"
#include "controllers/ConnectedController.h"
#include "remote/ConnectedScreen.h"
#include "remote/MainWindowBridge.h"
#include "session/Host.h"

#include <QPointer>

namespace corvane {

namespace {

// "computer name (remote ID)" of each open view once its controller knows
// its host; "" (shown as "...") before.
void labelViews(ConnectViewModel* vm)
{
    const QList<ConnectViewModel::RemoteView> views = vm->remoteViews();
    for (const auto& v : views) {
        // A view whose remote ID has no ConnectedController yet, or whose controller has no host,
        // keeps its current label.
        ConnectedController* c = ConnectedController::find(v.remoteId);
        Host* host = c ? c->host() : nullptr;
        if (!host)
            continue;
        const QString label = host->computerconnected.computerName + QStringLiteral(" (") + v.remoteId
                              + QStringLiteral(")");
        // The label is written only when it differs, so a second pass over unchanged views writes
        // nothing. For example, computer name "office" and ID "123" give "office (123)".
        if (v.label != label)
            vm->setRemoteViewLabel(v.page, label);
    }
}

} // namespace

void attachRemoteViews(MainWindow* window, ConnectBinding* binding, ConnectController* controller)
{
    // Any null argument leaves everything unwired.
    if (!window || !binding || !controller)
        return;
    // Only direct children are searched, so calling this again does not add a second bridge.
    if (!window->findChild<MainWindowBridge*>(QString(), Qt::FindDirectChildrenOnly))
        new MainWindowBridge(window);
    binding->setViewPageFactory([](const QString& id) -> QWidget* { return new ConnectedScreen(id); });
    ConnectViewModel* vm = window->viewModel();

    // The connect flow's questions and outcomes.
    QPointer<MainWindow> w(window);
    // The QPointer lets the password callback tell whether the window still exists when it runs.
    controller->setRemoteViewOpener([controller](Host* host) { ConnectedController::openRemoteView(controller, host); });
    controller->setPasswordDialog([w](const QString& title, std::function<void(const QString&)> reply) {
        if (!w) {
            // With the window gone no dialog can be shown, so the caller gets the reply "0"
            // instead of a typed password.
            reply(QStringLiteral("0"));
            return;
        }
        passwordComputerDialog(w, title, std::move(reply));
    });
    // Both signals carry the peer ID. A peer with no ConnectedController is ignored.
    auto closeView = [](const QString& peerId) {
        if (ConnectedController* c = ConnectedController::find(peerId))
            c->disconnectSession();
    };
    QObject::connect(controller, &ConnectController::sessionClosedByHost, window, closeView);
    QObject::connect(controller, &ConnectController::connectionFailed, window, closeView);
    QObject::connect(controller, &ConnectController::hostGoingAway, window, [w] {
        // The view's route closes; the reconnection brings the view back.
        if (w && w->router()->history().size() > 1)
            w->router()->pop();
    });
    QPointer<ConnectController> cc(controller);
    // The controller is the connection context, and cc is checked again because the lambda may
    // still be queued when the controller goes away.
    QObject::connect(vm, &ConnectViewModel::reconnectRequested, controller,
                     [cc](int interval, const QString& id, const QString& password, const QString& guid,
                          const QString& isHashed) {
                         if (cc)
                             cc->reconnect(interval, id, password, guid, isHashed);
                     });
    QObject::connect(vm, &ConnectViewModel::cancelConnectingRequested, controller, [cc] {
        if (cc)
            cc->cancelConnecting();
    });
    QObject::connect(vm, &ConnectViewModel::closeControlRequested, controller, [cc] {
        if (cc)
            cc->closeControl();
    });
    QObject::connect(vm, &ConnectViewModel::remoteViewsChanged, vm, [vm] { labelViews(vm); });
    // Labels views that were already open before the signal was connected.
    labelViews(vm);
}

} // namespace corvane

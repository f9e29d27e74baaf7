/*
 * connectOnStart strips all whitespace from the given ID and, if anything is left, creates a
 * StartupConnect parented to the window. StartupConnect checks once right away and then every 100
 * ms until the registry's ConnectController has a peer that is connected and has its own ID. At
 * that point it stops polling, puts the ID into the connect form's field and connects, either with
 * the given password or with one from the password dialog. It deletes itself after connecting or
 * after the dialog is cancelled.
 */
#include "remote/StartupConnect.h"

#include "ConnectViewModel.h"
#include "MainWindow.h"
#include "controllers/ConnectController.h"
#include "dialogs/PasswordComputerDialog.h"
#include "log/Logger.h"
#include "models/Peer.h"
#include "util/Registry.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace corvane {

namespace {

// Waits for the signalling login, then runs the connect flow once.
class StartupConnect : public QObject {
public:
    // Parented to the window, so it is destroyed with the window if the login never arrives.
    StartupConnect(MainWindow* window, const QString& id, const std::optional<QString>& password)
        : QObject(window), window_(window), id_(id), password_(password)
    {
        // The login answer may come before or after this object exists.
        poll_.setInterval(100);
        connect(&poll_, &QTimer::timeout, this, &StartupConnect::check);
        poll_.start();
        // The immediate check covers a login that has already happened.
        check();
    }

private:
    void check()
    {
        auto* controller = Registry::instance().find<ConnectController>();
        Peer* peer = controller ? controller->peer() : nullptr;
        // Each early return keeps the timer running, so the check repeats 100 ms later.
        if (!window_ || !peer || !peer->isconnected() || peer->idRemote().isEmpty())
            return;
        // Stopped first, so no further tick runs the flow again while the dialog is open.
        poll_.stop();
        window_->viewModel()->setRemoteIdField(id_);
        if (password_) {
            go(controller, *password_);
            return;
        }
        // The reply may come after this object or the controller is gone, so both are held as
        // QPointers.
        QPointer<StartupConnect> self(this);
        QPointer<ConnectController> cc(controller);
        passwordComputerDialog(window_, QString(), [self, cc](const QString& typed) {
            if (!self)
                return;
            // The reply "0", or a controller that has disappeared, connects to nothing and only
            // removes this object.
            if (typed != QLatin1String("0") && cc)
                self->go(cc, typed);
            else
                self->deleteLater();
        });
    }

    void go(ConnectController* controller, const QString& password)
    {
        log().info(QStringLiteral("connecting to %1 from the command line").arg(id_));
        // Uses the same retry interval constant and the peer's remote GUID, with "0" as the last
        // argument.
        controller->reconnect(ConnectController::kRetrySeconds, id_, password, controller->peer()->remoteGuid(),
                              QStringLiteral("0"));
        // Deletion is deferred, so the object still exists while this call returns.
        deleteLater();
    }

    QPointer<MainWindow> window_;
    QString id_;
    std::optional<QString> password_;
    QTimer poll_;
};

} // namespace

void connectOnStart(MainWindow* window, const QString& idRemote, const std::optional<QString>& password)
{
    // Built once and reused. "12 345 678" becomes "12345678".
    static const QRegularExpression space(QStringLiteral("\\s"));
    QString id = idRemote;
    id.remove(space);
    // The check runs after stripping, so an ID made only of spaces starts nothing.
    if (!window || id.isEmpty())
        return;
    new StartupConnect(window, id, password);
}

} // namespace corvane

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace corvane {

class ConnectController;
class Host;
class HostServices;
class ParseMessages;
class Peer;

// Makes the hosts of one Peer: each Host gets the application's services
// (the Peer, the account server, the desktop) and its own control-message
// interpreter, which every data-channel message of the host goes to. The
// interpreter's viewer-side hooks lead to the ConnectController.
class HostWiring : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("session/Host.h")
public:
    // The side being controlled ends its session when the viewer falls
    // silent while video goes out: its receiver reports stop for
    // kViewerSilentMs, or none came kViewerNeverReportedMs after the video
    // started; or when no media flows kViewerNeverCameMs after the offer.
    // Checked every kLivenessCheckMs.
    static constexpr int kLivenessCheckMs = 2000;
    static constexpr int kViewerSilentMs = 15000;
    static constexpr int kViewerNeverReportedMs = 30000;
    static constexpr int kViewerNeverCameMs = 60000;

    // The wiring of peer, made on first use; it lives as long as peer.
    static HostWiring& of(Peer& peer);
    ~HostWiring() override;

    // Where the viewer-side hooks (host gone, session closed by the host,
    // failed connection) go. Not owned.
    void setController(ConnectController* controller) { controller_ = controller; }
    ConnectController* controller() const { return controller_; }

    // Lets remote viewers control this computer: the Peer makes a Host for
    // an "init" (and for every other negotiation message of an unknown
    // party). Without it the Peer makes none and ignores such messages.
    void acceptControl();
    bool acceptsControl() const { return acceptsControl_; }

    // A new Host for the remote party id, registered in the Peer, with its
    // interpreter attached.
    Host* makeHost(const QString& id);
    HostServices& services() { return *services_; }

    // The interpreter attached to host; null for a host made elsewhere.
    static ParseMessages* interpreter(const Host* host);

signals:
    // A host was made (hostCreated of the ConnectController follows).
    void hostCreated(corvane::Host* host);

private:
    explicit HostWiring(Peer& peer);
    void attachInterpreter(Host* host);
    static void endWithConnection(Host* host);
    void beforeDispatch(const QString& data);
    void watchHostRole();

    Peer& peer_;
    std::unique_ptr<HostServices> services_;
    QPointer<ConnectController> controller_;
    bool acceptsControl_ = false;
    bool wasHost_ = false;
};

} // namespace corvane

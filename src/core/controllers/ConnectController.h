#pragma once

#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "models/Computer.h"

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class ControlProvider;
class Host;
class Peer;
struct ApiAnswer;

// The main window's controller: the signalling login of this computer
// (joinConnection), the way to another computer's screen (reconnect,
// connectToHost), the end of a session in which this computer is controlled
// (closeControl) and the observable values the main window shows.
class ConnectController : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("models/Peer.h")
    Q_MOC_INCLUDE("session/Host.h")
    // Remote IDs of the open remote views, in opening order.
    Q_PROPERTY(QStringList openViews READ openViews WRITE setOpenViews NOTIFY openViewsChanged)
    // 0 = the connect page; n = the n-th open remote view.
    Q_PROPERTY(int currentPage READ currentPage WRITE setCurrentPage NOTIFY currentPageChanged)
    Q_PROPERTY(QString currentRemoteId READ currentRemoteId WRITE setCurrentRemoteId NOTIFY currentRemoteIdChanged)
    Q_PROPERTY(bool barsHidden READ barsHidden WRITE setBarsHidden NOTIFY barsHiddenChanged)
    Q_PROPERTY(double bottomBarHeight READ bottomBarHeight WRITE setBottomBarHeight NOTIFY bottomBarHeightChanged)
    Q_PROPERTY(bool updateReady READ updateReady WRITE setUpdateReady NOTIFY updateReadyChanged)
    Q_PROPERTY(bool connecting READ connecting WRITE setConnecting NOTIFY connectingChanged)
    // The process-wide Peer once the first join made it, else null.
    Q_PROPERTY(corvane::Peer* peer READ peer NOTIFY peerChanged)

public:
    static constexpr int kReopenDelayMs = 2000;

    explicit ConnectController(QObject* parent = nullptr);
    ~ConnectController() override;

    const QStringList& openViews() const { return openViews_; }
    void setOpenViews(const QStringList& views);
    int currentPage() const { return currentPage_; }
    void setCurrentPage(int page);
    const QString& currentRemoteId() const { return currentRemoteId_; }
    void setCurrentRemoteId(const QString& id);
    bool barsHidden() const { return barsHidden_; }
    void setBarsHidden(bool hidden);
    double bottomBarHeight() const { return bottomBarHeight_; }
    void setBottomBarHeight(double height);
    bool updateReady() const { return updateReady_; }
    void setUpdateReady(bool ready);
    bool connecting() const { return connecting_; }
    void setConnecting(bool connecting);

    Peer* peer() const { return peer_; }
    // Replaced by every join; null before the first.
    ControlProvider* controlprovider() const { return controlprovider_.get(); }
    int numMonitors() const { return numMonitors_; }
    const QStringList& screens() const { return screens_; }
    const QJsonArray& recentConnections() const { return recentConnections_; }

    // Start of the controller: reads the screens, joins the signalling
    // server and, when joined, runs the after-join steps (afterJoin()).
    void onInit();
    // Reads the screen list from the desktop backend.
    void loadDevices();
    // Collects the machine facts, stores the identity and restarts the
    // signalling connection; joined() when the connection is reopened.
    void joinConnection();
    // Re-joins when the account login state and the Peer's operator disagree.
    void onLoginStateChanged(bool loggedIn);
    // Closes the window, the signalling socket and ends the process (status 0).
    void onClose();

    // Pause between closing and reopening the signalling socket in
    // joinConnection (kReopenDelayMs; command-line runs use 0).
    void setReopenDelay(int ms) { reopen_.setInterval(ms); }

    // ---- connecting to another computer (viewer side)

    // Retry intervals: from the connect page, the address book, the recent
    // connections and after a failed connection; after the remote host
    // announced it is going away ("CCloseTU", others).
    static constexpr int kRetrySeconds = 5;
    static constexpr int kHostGoneTUSeconds = 10;
    static constexpr int kHostGoneSeconds = 6;
    // After a failed connection: the remote view goes at once (connectionFailed),
    // the new attempt starts this much later.
    static constexpr int kReconnectAfterFailureMs = 4000;

    // Starts an attempt now and repeats it every `seconds` seconds until the
    // remote video arrives, a check refusal ends it or cancelConnecting().
    // Missing values: the remote ID and password of the `reboot` computer
    // (nothing happens without either), this computer's remote_guid.
    // isHashed: "1" when passwordRemote is a password digest, "0" when it is
    // the password as typed.
    void reconnect(int seconds, const std::optional<QString>& idRemote = std::nullopt,
                   const std::optional<QString>& passwordRemote = std::nullopt,
                   const std::optional<QString>& remoteguid = std::nullopt,
                   const QString& isHashed = QStringLiteral("1"));
    // One attempt: connect check (asking for a two-factor code when the
    // target demands one), registration, a new Host for the target and
    // "init". done(result) when the attempt has gone as far as it goes
    // without the remote side (false: the registration was refused).
    void connectToHost(const QString& idRemote, const QString& passwordRemote, const QString& idComputer,
                       const QString& isHashed, const std::optional<QString>& totpCode = std::nullopt,
                       const std::optional<QString>& idPc = std::nullopt, std::function<void(bool)> done = {});
    // The user gave up waiting: closes the current host, stops the retry
    // timer, connecting becomes false.
    void cancelConnecting();
    // The same without closing the current host (its caller ends it).
    void stopConnecting();
    // The retry timer runs.
    bool retrying() const { return retry_.isActive(); }
    int retryInterval() const { return retry_.interval() / 1000; }

    // The Host of the last attempt (also the current host until a retry
    // tick or a cancel closes it); null when there is none.
    Host* hostConnected() const;
    Host* currentHost() const;

    // The remote computer just sent a reboot or restart command: the default
    // target of reconnect. Cleared by the next retry tick.
    const std::optional<Computer>& reboot() const { return reboot_; }
    void setReboot(const std::optional<Computer>& computer) { reboot_ = computer; }

    // Asks the user for a password or a code. title: the dialog's title
    // ("" for the default one). reply exactly once with the text, or "0"
    // when the user cancelled. Unset: every question counts as cancelled.
    using PasswordDialog = std::function<void(const QString& title, std::function<void(const QString&)> reply)>;
    void setPasswordDialog(PasswordDialog dialog) { passwordDialog_ = std::move(dialog); }

    // Opens the remote view of a host whose video arrived (or brings the
    // open one to the front). Called after the retry timer was stopped; it
    // is to add the host's peer ID to openViews and set connecting to false.
    // Unset: only the list and connecting are updated. remoteViewReady
    // follows either way.
    using RemoteViewOpener = std::function<void(Host* host)>;
    void setRemoteViewOpener(RemoteViewOpener opener) { remoteViewOpener_ = std::move(opener); }

    // Viewer side, from a host's interpreter and connection: the host goes
    // away (reconnect every `seconds`), it ended the session ("0|CClose|"),
    // the connection failed (the view closes, a new attempt follows).
    void onHostGone(Host* host, int seconds);
    void onSessionClosedByHost(Host* host);
    void onConnectionFailed(Host* host);

    // ---- the session in which this computer is controlled (host side)

    // Lets remote viewers control this computer (the main window's start
    // does it; a command-line viewer does not).
    void acceptControl();

    // Sends "0|CClose|" to the viewer and ends the session: input is no
    // longer obeyed and the capture stops at once, the connection closes
    // kCloseControlDelayMs later (so that the message leaves first).
    void closeControl();
    static constexpr int kCloseControlDelayMs = 500;

    // Writes the machine facts of this computer into peer.
    static void collectFacts(Peer& peer, int numMonitors);
    // Operator identity from the settings key "userlogged" ("" when absent).
    static void takeOperator(Peer& peer);
    // "width:height" of the main screen as the desktop backend reports it;
    // nullopt without a desktop.
    static std::optional<QString> screenSizeText();

signals:
    void openViewsChanged();
    void currentPageChanged();
    void currentRemoteIdChanged();
    void barsHiddenChanged();
    void bottomBarHeightChanged();
    void updateReadyChanged();
    void connectingChanged();
    void peerChanged();
    void recentConnectionsChanged();
    void screensChanged();
    // joinConnection() finished: the connection is being reopened.
    void joined();
    // After the first join of onInit (and of every re-join on a login state
    // change): tray menu, start-at-login check and the like hook in here.
    void afterJoin();
    // The login answer arrived: the companion-application checks start here.
    void companionChecksDue();
    // onClose(): the window is to be closed.
    void closeWindowRequested();

    // A Host was made for a remote party, either side (its interpreter is
    // attached): the tray and the window hook into its signals here.
    void hostCreated(corvane::Host* host);
    // The video of peerId arrived and its remote view was opened (or is
    // open already).
    void remoteViewReady(const QString& peerId);
    // Viewer side: the remote host ended the session ("0|CClose|"); its view
    // is to be closed.
    void sessionClosedByHost(const QString& peerId);
    // Viewer side: the remote host goes away; reconnect(seconds) runs and
    // the view's route is to be closed.
    void hostGoingAway(const QString& peerId, int seconds);
    // Viewer side: the connection to peerId failed; its view is to be closed
    // (a new attempt starts kReconnectAfterFailureMs later).
    void connectionFailed(const QString& peerId);
    // An attempt started (the first of reconnect, each retry tick, the
    // repetition with a two-factor code).
    void attemptStarted(const QString& idRemote);
    // An attempt was refused; the message has been shown (level 3).
    // final: the retry timer was stopped, no new attempt follows.
    void attemptRefused(const QString& message, bool final);

private:
    void attachPeer();
    void startAttempt(bool tick);
    void checkAnswered(const QString& idRemote, const QString& passwordRemote, const QString& idComputer,
                       const QString& isHashed, const ApiAnswer& answer, std::function<void(bool)> done);
    void registered(Host* host, const QString& idRemote, const QString& passwordRemote, const QString& isHashed,
                    const ApiAnswer& answer, std::function<void(bool)> done);
    void openRemoteView(Host* host);
    Host* newHost(const QString& idRemote);
    bool stale(quint64 attempt) const { return attempt <= cancelledAt_; }

    QStringList openViews_;
    int currentPage_ = 0;
    QString currentRemoteId_;
    bool barsHidden_ = false;
    double bottomBarHeight_ = 30;
    bool updateReady_ = false;
    bool connecting_ = false;

    QPointer<Peer> peer_;
    std::unique_ptr<ControlProvider> controlprovider_;
    int numMonitors_ = 1;
    QStringList screens_;
    QJsonArray recentConnections_;
    QTimer reopen_;
    bool afterJoinPending_ = false;

    // connect flow
    QTimer retry_;
    struct Target {
        QString idRemote;
        QString passwordRemote;
        QString remoteguid;
        QString isHashed;
    };
    // The arguments reconnect was given (the target is chosen again at
    // every tick).
    std::optional<QString> argIdRemote_;
    std::optional<QString> argPasswordRemote_;
    std::optional<QString> argRemoteguid_;
    QString argIsHashed_ = QStringLiteral("1");
    std::optional<Target> chooseTarget() const;
    QPointer<Host> hostConnected_;
    QPointer<Host> currentHost_;
    std::optional<Computer> reboot_;
    PasswordDialog passwordDialog_;
    RemoteViewOpener remoteViewOpener_;
    // Each attempt's number; answers of older attempts are not acted on
    // after a cancel.
    quint64 attempt_ = 0;
    quint64 cancelledAt_ = 0;
    bool acceptControl_ = false;
};

} // namespace corvane

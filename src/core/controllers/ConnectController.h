#pragma once

#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

namespace corvane {

class ControlProvider;
class Peer;

// The main window's controller: the signalling login of this computer
// (joinConnection) and the observable values the main window shows.
class ConnectController : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("models/Peer.h")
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

private:
    void attachPeer();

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
};

} // namespace corvane

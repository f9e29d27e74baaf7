#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>

namespace corvane {

// The values the main window shows, gathered from the main window controller,
// the signalling peer and the account controller, and the actions the window
// asks of them. Every setter notifies changed() when the value differs;
// screens redraw from it. The binding to the controllers fills it and
// executes the requests.
class ConnectViewModel : public QObject {
    Q_OBJECT
public:
    explicit ConnectViewModel(QObject* parent = nullptr) : QObject(parent) {}

    // One open remote view page.
    struct RemoteView {
        QWidget* page; // removed from the list when destroyed
        QString remoteId;
        QString label; // computer name and ID; "" while unknown
    };

#define CORVANE_VM_VALUE(Type, name, setter, init)                                                 \
public:                                                                                            \
    Type name() const { return name##_; }                                                          \
    void setter(const Type& value)                                                                 \
    {                                                                                              \
        if (name##_ == value)                                                                      \
            return;                                                                                \
        name##_ = value;                                                                           \
        emit changed();                                                                            \
    }                                                                                              \
                                                                                                   \
private:                                                                                           \
    Type name##_ = init;

    // Signalling peer
    CORVANE_VM_VALUE(bool, peerExists, setPeerExists, false)          // local identity made
    CORVANE_VM_VALUE(bool, connected, setConnected, false)            // signalling connection up
    CORVANE_VM_VALUE(QString, idRemote, setIdRemote, {})
    CORVANE_VM_VALUE(QString, passwordRemote, setPasswordRemote, {})
    CORVANE_VM_VALUE(bool, customPassword, setCustomPassword, false)
    CORVANE_VM_VALUE(bool, isHost, setIsHost, false)                  // this computer is controlled
    CORVANE_VM_VALUE(QString, controlPeerId, setControlPeerId, {})    // "" without a controlling host
    CORVANE_VM_VALUE(QString, controlComputerName, setControlComputerName, {})
    CORVANE_VM_VALUE(QString, remoteGuid, setRemoteGuid, {})

    // Main window controller
    CORVANE_VM_VALUE(bool, connecting, setConnecting, false)
    CORVANE_VM_VALUE(bool, barsHidden, setBarsHidden, false)
    CORVANE_VM_VALUE(double, bottomBarHeight, setBottomBarHeight, 30.0)
    CORVANE_VM_VALUE(bool, updateReady, setUpdateReady, false)
    CORVANE_VM_VALUE(int, currentPage, setCurrentPage, 0)
    CORVANE_VM_VALUE(QString, currentRemoteId, setCurrentRemoteId, {})
    CORVANE_VM_VALUE(bool, screenRecording, setScreenRecording, false)
    CORVANE_VM_VALUE(bool, accessibility, setAccessibility, false)
    CORVANE_VM_VALUE(bool, filesAndFolders, setFilesAndFolders, false)
    CORVANE_VM_VALUE(QString, finderControl, setFinderControl, QStringLiteral("0"))
    CORVANE_VM_VALUE(QString, remoteIdField, setRemoteIdField, {})    // control form texts
    CORVANE_VM_VALUE(QString, passwordField, setPasswordField, {})
    CORVANE_VM_VALUE(bool, runAtLoad, setRunAtLoad, false)
    CORVANE_VM_VALUE(bool, runAtLoadAvailable, setRunAtLoadAvailable, false)

    // Account
    CORVANE_VM_VALUE(bool, authenticated, setAuthenticated, false)
    CORVANE_VM_VALUE(QString, firstName, setFirstName, {})
    CORVANE_VM_VALUE(QString, lastName, setLastName, {})
    CORVANE_VM_VALUE(QString, usernameLogin, setUsernameLogin, {})

#undef CORVANE_VM_VALUE

public:
    bool permissionsGranted() const
    {
        return screenRecording_ && accessibility_ && filesAndFolders_ && finderControl_ == QLatin1String("1");
    }

    const QList<RemoteView>& remoteViews() const { return remoteViews_; }
    void addRemoteView(QWidget* page, const QString& remoteId, const QString& label = {});
    void removeRemoteView(QWidget* page);
    void setRemoteViewLabel(QWidget* page, const QString& label);
    int indexOfRemoteView(QWidget* page) const;

signals:
    void changed();
    void remoteViewsChanged();

    // Requests for the controllers.
    void reconnectRequested(int interval, const QString& remoteId, const QString& password,
                            const QString& remoteGuid, const QString& isHashed);
    void cancelConnectingRequested();
    void closeControlRequested();
    void setPlistRequested(bool enabled);
    void updateAppRequested();
    void logoutRequested();
    void permissionsDialogRequested();
    void showDownloadsRequested();

private:
    QList<RemoteView> remoteViews_;
};

} // namespace corvane

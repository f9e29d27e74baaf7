#pragma once

#include "models/Computer.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>

namespace corvane {

class AppWindow;
class ConnectController;
class Host;
class VideoReceiver;

// One key event of the remote view, as the keyboard translation needs it.
struct KeyInput {
    bool down = true;
    // What the key typed; empty for key-ups and keys that type nothing.
    QString character;
    // The key's name: "Shift Left", "Control Right", "Meta Left", "Alt Left",
    // "Arrow Up", "Backspace", "Enter", "A", ...
    QString label;
    // macOS virtual key code of the key; -1 when it has none.
    int macKeyCode = -1;
    // What the key types without modifiers.
    QString charactersIgnoringModifiers;
    // Keys held while the event happens (the event's own key included on a
    // key-down, excluded on a key-up).
    bool meta = false;
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool enter = false;
    bool backspace = false;
    bool escape = false;
};

// The viewer side of one remote session: shows the remote video, turns local
// pointer, scroll and key events into control messages, holds the toolbar's
// state and carries out its commands, reacts to the main window's events and
// closes the session when it is deleted. Registered in the registry under the
// remote party's peer ID; deleting it from there runs onClose().
class ConnectedController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool menuExpanded READ menuExpanded WRITE setMenuExpanded NOTIFY menuExpandedChanged)
    Q_PROPERTY(double menuOpacity READ menuOpacity WRITE setMenuOpacity NOTIFY menuOpacityChanged)
    Q_PROPERTY(bool fileTransferOpen READ fileTransferOpen WRITE setFileTransferOpen NOTIFY fileTransferOpenChanged)
    Q_PROPERTY(bool deviceLocked READ deviceLocked WRITE setDeviceLocked NOTIFY deviceLockedChanged)
    Q_PROPERTY(bool winMenuSelected READ winMenuSelected WRITE setWinMenuSelected NOTIFY winMenuSelectedChanged)

public:
    // A long press released closer than this (remote pixels) is a right click.
    static constexpr int kRightClickDistance = 10;
    static constexpr int kCloseHostDelayMs = 1000;
    static constexpr int kDisconnectDelayMs = 1000;
    static constexpr int kShowViewDelayMs = 2000;
    static constexpr QSize kMainWindowSize{800, 600};
    static inline const QString kScreenshotFolder = QStringLiteral("Corvane Remote Screenshots");

    explicit ConnectedController(QObject* parent = nullptr);
    // Runs onClose().
    ~ConnectedController() override;

    // --- registry
    // The controller registered under peerId, or null.
    static ConnectedController* find(const QString& peerId);
    // Deletes the controller registered under peerId, which closes its session.
    static void remove(const QString& peerId);

    // Opens the remote view of host in the main window, or finds the one
    // already open, and brings it to the front two seconds later. Returns
    // the view's index in the open remote views. The caller has stopped its
    // retry timer.
    static int openRemoteView(ConnectController* main, Host* host);

    // The size the window takes for a remote screen of w × h on a local
    // screen localHeight high, and the width / height ratio it keeps.
    struct WindowFit {
        QSize size;
        double aspectRatio = 0;
    };
    static WindowFit windowFitFor(int localHeight, int w, int h);

    // --- lifecycle
    // Start: listens to the window's events.
    void onInit();
    Host* host() const;
    void setHost(Host* host);
    QString peerId() const { return peerId_; }

    // --- video
    VideoReceiver* renderer() const;
    // Shows the first remote stream of the session (none when there is none).
    void startRenderer();
    // PNG of the current frame; empty when there is no picture.
    QByteArray captureFrame() const;

    // --- pointer mapping (logical pixels of the video area -> remote pixels)
    double viewWidth() const { return viewWidth_; }
    double viewHeight() const { return viewHeight_; }
    double fittedWidth() const { return fittedWidth_; }
    double fittedHeight() const { return fittedHeight_; }
    double offsetLeft() const { return offsetLeft_; }
    double offsetTop() const { return offsetTop_; }
    int remoteX() const { return remoteX_; }
    int remoteY() const { return remoteY_; }
    bool ctrlHeld() const { return ctrlHeld_; }
    bool pendingUp() const { return pendingUp_; }
    bool scrolling() const { return scrolling_; }
    // The remote computer allows only viewing.
    bool viewOnly() const;

    // --- input handlers (positions in the video area's coordinates, view its size)
    void onTapDown(QPointF position, QSizeF view);
    void onTapUp();
    void mouseMove(QPointF position, QSizeF view);
    void onLongPressStart();
    void onLongPressMoveUpdate(QPointF position, QSizeF view);
    void onLongPressEnd();
    void rightClick(QPointF position);
    // d: the pan's vertical change (trackpad) or minus the wheel's vertical
    // scroll amount (mouse), in logical pixels.
    void onScroll(double d);
    void onTrackpadScrollStart();
    void onTrackpadScrollEnd();
    void onInteractionStart(QPointF position, QSizeF view);
    void onInteractionUpdate(QPointF position, QSizeF view);
    void onInteractionEnd();
    void dropFiles(const QStringList& files, QPointF position, QSizeF view);
    void mouseMoveDrag(QPointF position, QSizeF view);
    void keyRawPress(const KeyInput& event);
    void setNotAllowCursor();
    // Return in the hidden text field: the text is dropped, the key focus returns.
    void onSubmit();

    // --- toolbar state
    bool menuExpanded() const { return menuExpanded_; }
    void setMenuExpanded(bool on);
    double menuOpacity() const { return menuOpacity_; }
    void setMenuOpacity(double opacity);
    bool fileTransferOpen() const { return fileTransferOpen_; }
    void setFileTransferOpen(bool on);
    bool deviceLocked() const { return deviceLocked_; }
    void setDeviceLocked(bool on);
    bool winMenuSelected() const { return winMenuSelected_; }
    void setWinMenuSelected(bool on);
    bool closeDialogShown() const { return closeDialogShown_; }

    // --- toolbar commands
    // Toggles the toolbar and releases a button still held on the remote.
    void toggleMenu();
    void sendCTRL(const QString& character);
    void sendHotKeys(int macKeyCode);
    void sendWin(const QString& character);
    void sendShowDesktop();
    void sendAllWinMessage();
    void sendCTRLALTCANC();
    void sendBootCommands(const QString& command);
    void sendCommand(const QString& command);
    // Captures screen index of the remote; false without a session.
    bool changeMonitor(int index);
    // Number of remote monitors ("1" when the record has none).
    int monitorCount() const;
    int activeMonitor() const;
    // Writes the current frame into the screenshot folder of the documents
    // folder; the file's path, or "" on any failure.
    QString saveImageToFile();
    // The file name a screenshot taken at `when` gets.
    static QString screenshotFileName(const QString& peerId, const QDateTime& when);
    // The toolbar's disconnect: moves the page view away, then deletes this
    // controller.
    void disconnectSession();
    // Asks the signalling server to put the remote computer into the
    // account's address book.
    void addToAddressBook();
    // The remote computer is in the address book loaded so far; false while
    // no account is logged in.
    bool isInBook() const;
    // An account is logged in.
    static bool isLoggedIn();
    // Where isInBook looks (the address book's controller); default: nowhere.
    static void setBookLookup(std::function<bool(const QString& idRemote)> lookup);

    // --- window events
    void onWindowFocus();
    void onWindowBlur();
    void onWindowResizing();
    void onWindowResized();
    void onWindowEnterFullScreen();
    void onWindowLeaveFullScreen();
    void onWindowClose();

    // How the session's close tells the account server; the default uses a
    // ControlProvider. Tests replace it.
    using DisconnectReporter = std::function<void(const QString& peerId, std::function<void()> done)>;
    static void setDisconnectReporter(DisconnectReporter reporter);

    // Where other parts of the application join in: the recent connections
    // keep the session once its video shows (saveConnection), the chat of
    // the session is reset when it closes.
    struct Hooks {
        std::function<void(ConnectedController* controller)> saveConnection;
        std::function<void(const QString& peerId)> resetChat;
    };
    static Hooks& hooks();

signals:
    void menuExpandedChanged();
    void menuOpacityChanged();
    void fileTransferOpenChanged();
    void deviceLockedChanged();
    void winMenuSelectedChanged();
    void activeMonitorChanged();
    void rendererChanged();
    void hostChanged();
    // The view is to take the keyboard focus.
    void keyFocusRequested();
    // The hidden text field is to be cleared.
    void hiddenTextCleared();
    // The remote computer's record was remembered as the one to reconnect to.
    void bootCommandSent(const Computer& computer);
    // The chat of this session is asked for.
    void chatRequested();

private:
    void send(const QString& message);
    bool hasSession() const;
    // Steps 1-3 of the mapping with the current view size.
    bool fullMapping(QPointF position, QSizeF view);
    // Fitted sizes for a newly measured view, the margins kept.
    bool remeasuredMapping(QPointF position, QSizeF view);
    // Step 3 with the given sizes and the current margins.
    bool mapPosition(QPointF position, double fittedWidth, double fittedHeight, double w, double h);
    void onClose();

    QPointer<Host> host_;
    QString peerId_;
    QPointer<VideoReceiver> renderer_;
    QPointer<AppWindow> window_;

    double viewWidth_ = 0;
    double viewHeight_ = 0;
    double fittedWidth_ = 0;
    double fittedHeight_ = 0;
    double offsetLeft_ = 0;
    double offsetTop_ = 0;
    int remoteX_ = 0;
    int remoteY_ = 0;
    int pressX_ = 0;
    int pressY_ = 0;
    bool ctrlHeld_ = false;
    bool pendingUp_ = false;
    bool scrolling_ = false;
    bool closeDialogShown_ = false;

    bool menuExpanded_ = false;
    double menuOpacity_ = 1;
    bool fileTransferOpen_ = false;
    bool deviceLocked_ = false;
    bool winMenuSelected_ = false;
};

} // namespace corvane

Q_DECLARE_METATYPE(corvane::Computer)

#pragma once

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QScrollArea;
class QVBoxLayout;

namespace corvane {

class ConnectedController;

// A square toolbar button with a white icon; optionally a badge number.
class ToolbarButton : public QToolButton {
    Q_OBJECT
public:
    explicit ToolbarButton(QWidget* parent = nullptr);
    void setBadge(int number); // 0: none
    int badge() const { return badge_; }
    // Highlighted: white round background, black icon.
    void setSelected(bool on);
    bool selected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    int badge_ = 0;
    bool selected_ = false;
    bool hover_ = false;
};

// The session toolbar over the right edge of a remote view: a handle that
// slides it in and out, the session time, the disconnect menu and the
// commands for the remote computer. The desktop toolbar serves every target
// but "ADR" and "IOS", which get the device toolbar.
class SessionToolbar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 90;
    static constexpr int kClosedWidth = 35;
    static constexpr int kHandle = 40;
    static constexpr int kPanel = 50;

    enum class Kind { Desktop, Device };
    // The buttons by role, for tests and the screenshot tool.
    enum class Role {
        Security, Monitor, AddDevice, FileTransfer, TaskView, ShowDesktop, Chat, Run, Settings, Files,
        RemoteCommands, WinKey, SelectAll, Copy, Cut, Paste, Undo, Screenshot, FullScreen,
        // device toolbar
        Power, Lock, Home, Recents, Back, DeviceSettings,
    };

    SessionToolbar(ConnectedController* controller, QWidget* parent);

    Kind kind() const { return kind_; }
    QToolButton* handle() const { return handle_; }
    QToolButton* disconnectButton() const { return disconnect_; }
    ToolbarButton* button(Role role) const;
    QLabel* sessionLabel() const { return time_; }
    QMenu* lastMenu() const { return lastMenu_; }
    // Where the toolbar sits for a view of this size.
    QRect placement(QSize view) const;

    // Places the toolbar for the view's size, animated when asked.
    void place(QSize view, bool animated);
    // Shows or hides buttons by the current state (log-in, address book, device).
    void refresh();

signals:
    // A menu opened (monitor, remote commands, disconnect); tests close it.
    void menuOpened(QMenu* menu);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    ToolbarButton* addButton(Role role, const QString& icon);
    void addSeparator();
    void buildDesktop();
    void buildDevice();
    void retranslateTexts();
    void updateTime();
    void openMenu(QMenu* menu, QWidget* anchor);
    void openMonitorMenu();
    void openRemoteCommands();
    void openDisconnect();
    void updateMonitorBadge();
    void updateLockIcon();
    void updateWinKey();

    QPointer<ConnectedController> controller_;
    Kind kind_;
    QToolButton* handle_;
    QWidget* panel_;
    QLabel* time_;
    QToolButton* disconnect_;
    QScrollArea* scroll_;
    QWidget* column_;
    QVBoxLayout* buttons_;
    QList<QPair<Role, ToolbarButton*>> roles_;
    QList<QWidget*> separators_;
    QGraphicsOpacityEffect* opacity_;
    QPropertyAnimation* slide_;
    QPointer<QMenu> lastMenu_;
    QSize view_;
    // Device toolbar: where a press on the background began.
    QPoint pressAt_;
    bool pressed_ = false;
    bool swiped_ = false;
};

} // namespace corvane

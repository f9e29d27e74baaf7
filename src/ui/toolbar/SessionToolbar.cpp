/*
 * Floating toolbar for a remote session: a handle button and a dark panel that slides in from the
 * right edge of the view. The panel holds the session time, a disconnect button and a scrollable
 * column of buttons, each tagged with a role. The buttons are built once, either for a desktop
 * host (shortcuts, Windows tools, monitors) or for an Android device (device commands).
 * ConnectedController signals keep badges, icons, visibility and opacity current. place()
 * positions and slides the toolbar using the last view size it was given, and openMenu closes any
 * previous popup before showing a new one.
 */
#include "toolbar/SessionToolbar.h"

#include "Icons.h"
#include "Retranslate.h"
#include "SizeConfig.h"
#include "Theme.h"
#include "control/ControlMessage.h"
#include "controllers/AppWindow.h"
#include "controllers/ConnectedController.h"
#include "session/Host.h"
#include "toolbar/ToolbarTexts.h"

#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>

// Q_INIT_RESOURCE cannot be used inside a namespace, so the registration lives in this function at
// global scope.
static void initToolbarResources()
{
    Q_INIT_RESOURCE(toolbar);
}

namespace corvane {

namespace {

const QColor kPanelColor(40, 40, 42, 238);
const QColor kIcon(Qt::white);

// Translates a key given as a C string.
QString text(const char* key)
{
    return tr_(QLatin1String(key));
}

// An icon of the assets drawn in a colour; also recolours the fixed dark
// stroke some of them carry.
QIcon tinted(const QString& name, const QColor& color, QSize size = {22, 22})
{
    // A missing icon file yields a null icon.
    QFile f(QStringLiteral(":/assets/icons/%1.svg").arg(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = f.readAll();
    const QByteArray hex = color.name(QColor::HexRgb).toLatin1();
    // The currentColor placeholder and the fixed dark stroke both become the requested colour,
    // e.g. white for panel buttons.
    svg.replace("currentColor", hex).replace("#303030", hex);
    QIcon icon;
    // Rendering at 1x and 2x device pixel ratio keeps the icon sharp on high-density screens. Each
    // pixmap carries its ratio, so QIcon can pick the matching one.
    for (qreal dpr : {1.0, 2.0}) {
        QImage img(size * dpr, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QSvgRenderer renderer(svg);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // The renderer scales the SVG to the whole image, so the icon fills the size given.
        renderer.render(&p);
        p.end();
        QPixmap pm = QPixmap::fromImage(img);
        pm.setDevicePixelRatio(dpr);
        icon.addPixmap(pm);
    }
    return icon;
}

// A monitor icon with a number badge, for the monitor menu.
QIcon monitorIcon(int number)
{
    // 28x24 logical pixels at ratio 2. The monitor glyph sits at the left, with a 14 px orange
    // badge holding the number over its top-right corner.
    QPixmap pm(QSize(28, 24) * 2);
    pm.fill(Qt::transparent);
    pm.setDevicePixelRatio(2);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    tinted(QStringLiteral("tb-monitor"), theme::kDarkGrey, {22, 22}).paint(&p, QRect(0, 2, 22, 22));
    p.setPen(Qt::NoPen);
    p.setBrush(theme::kOrange);
    p.drawEllipse(QRectF(14, 0, 14, 14));
    p.setPen(Qt::white);
    QFont f = theme::kBadgeTextStyle.font();
    f.setPixelSize(9);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(14, 0, 14, 14), Qt::AlignCenter, QString::number(number));
    return QIcon(pm);
}

// Stylesheet shared by every popup menu of the toolbar.
QString menuStyle()
{
    return QStringLiteral(
        "QMenu { background: white; border: 1px solid #E2E2E2; border-radius: 6px; padding: 6px 0; }"
        "QMenu::item { padding: 7px 22px 7px 12px; color: black; font-size: 13px; }"
        "QMenu::item:selected { background: #FFF1EA; color: black; }"
        "QMenu::icon { padding-left: 10px; }");
}

} // namespace

// ---------------------------------------------------------------------------

ToolbarButton::ToolbarButton(QWidget* parent) : QToolButton(parent)
{
    setFixedSize(40, 40);
    setIconSize({22, 22});
    setCursor(Qt::PointingHandCursor);
    // NoFocus keeps a click from moving keyboard focus onto the button.
    setFocusPolicy(Qt::NoFocus);
    setAutoRaise(true);
}

void ToolbarButton::setBadge(int number)
{
    // An unchanged value skips the repaint; setSelected does the same.
    if (badge_ == number)
        return;
    badge_ = number;
    update();
}

void ToolbarButton::setSelected(bool on)
{
    if (selected_ == on)
        return;
    selected_ = on;
    update();
}

void ToolbarButton::enterEvent(QEnterEvent* e)
{
    hover_ = true;
    update();
    // Hover is tracked by hand because paintEvent draws the hover background itself.
    QToolButton::enterEvent(e);
}

void ToolbarButton::leaveEvent(QEvent* e)
{
    hover_ = false;
    update();
    QToolButton::leaveEvent(e);
}

void ToolbarButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.setPen(Qt::NoPen);
    // Selected wins over hover. Selected draws a solid white tile; hover draws a faint translucent
    // one, and only when the button is enabled.
    if (selected_) {
        p.setBrush(Qt::white);
        p.drawRoundedRect(r, 9, 9);
    } else if (hover_ && isEnabled()) {
        p.setBrush(QColor(255, 255, 255, 34));
        p.drawRoundedRect(r, 9, 9);
    }
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    const QSize s = iconSize();
    const QRect target(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    // Disabled icons are drawn in disabled mode and at 35% opacity. Opacity is restored before the
    // badge is drawn.
    if (!isEnabled())
        p.setOpacity(0.35);
    icon().paint(&p, target, Qt::AlignCenter, mode);
    p.setOpacity(1);
    // Only positive numbers show a badge: a 15 px orange circle at the top right, ringed in the
    // panel's dark grey.
    if (badge_ > 0) {
        const QRectF b(width() - 17, 3, 15, 15);
        p.setBrush(theme::kOrange);
        p.setPen(QPen(QColor(40, 40, 42), 1.5));
        p.drawEllipse(b);
        QFont f = theme::kBadgeTextStyle.font();
        f.setPixelSize(10);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(b, Qt::AlignCenter, QString::number(badge_));
    }
}

// ---------------------------------------------------------------------------

SessionToolbar::SessionToolbar(ConnectedController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller)
{
    initToolbarResources();
    setObjectName(QStringLiteral("sessionToolbar"));
    setCursor(Qt::ArrowCursor);
    // With no controller or host the device name is empty, which counts as Desktop.
    const QString device = controller && controller->host() ? controller->host()->computerconnected.device : QString();
    // Only Android and iOS hosts get the Device layout.
    kind_ = (device == control::device::kAndroid || device == control::device::kIos) ? Kind::Device : Kind::Desktop;

    handle_ = new QToolButton(this);
    handle_->setObjectName(QStringLiteral("toolbarHandle"));
    handle_->setGeometry(0, 0, kHandle, kHandle);
    handle_->setIcon(QIcon(QStringLiteral(":/assets/icons/Menu.svg")));
    handle_->setIconSize({kHandle, kHandle});
    handle_->setAutoRaise(true);
    handle_->setCursor(Qt::PointingHandCursor);
    handle_->setFocusPolicy(Qt::NoFocus);
    handle_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
    // Desktop uses the controller's toggleMenu; Device flips menuExpanded directly.
    connect(handle_, &QToolButton::clicked, this, [this] {
        if (!controller_)
            return;
        if (kind_ == Kind::Desktop)
            controller_->toggleMenu();
        else
            controller_->setMenuExpanded(!controller_->menuExpanded());
    });

    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("toolbarPanel"));
    panel_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    auto* col = new QVBoxLayout(panel_);
    col->setContentsMargins(3, 8, 3, 10);
    col->setSpacing(6);
    time_ = new QLabel(panel_);
    time_->setObjectName(QStringLiteral("sessionTime"));
    time_->setAlignment(Qt::AlignCenter);
    time_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,215); font-size: 10px; background: transparent;"));
    time_->setWordWrap(false);
    disconnect_ = new QToolButton(panel_);
    disconnect_->setObjectName(QStringLiteral("disconnectButton"));
    disconnect_->setFixedSize(40, 40);
    disconnect_->setIcon(tinted(QStringLiteral("tb-disconnect"), Qt::white));
    disconnect_->setIconSize({22, 22});
    disconnect_->setCursor(Qt::PointingHandCursor);
    disconnect_->setFocusPolicy(Qt::NoFocus);
    disconnect_->setStyleSheet(QStringLiteral(
        "QToolButton { background: #E53935; border: none; border-radius: 9px; }"
        "QToolButton:hover { background: #F04A45; }"));
    connect(disconnect_, &QToolButton::clicked, this, &SessionToolbar::openDisconnect);
    col->addWidget(time_);
    col->addWidget(disconnect_, 0, Qt::AlignHCenter);
    auto* line = new QWidget(panel_);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,40);"));
    col->addWidget(line);

    scroll_ = new QScrollArea(panel_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setWidgetResizable(true);
    scroll_->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { width: 3px; background: transparent; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,110); border-radius: 1px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    // Created without a parent; setWidget hands it to the scroll area.
    column_ = new QWidget;
    column_->setObjectName(QStringLiteral("toolbarButtons"));
    buttons_ = new QVBoxLayout(column_);
    buttons_->setContentsMargins(0, 0, 0, 0);
    buttons_->setSpacing(2);
    scroll_->setWidget(column_);
    col->addWidget(scroll_, 1);

    // The set of buttons is fixed here. Later, refresh only shows, hides or enables them.
    if (kind_ == Kind::Desktop)
        buildDesktop();
    else
        buildDevice();
    // A stretch after the buttons packs them to the top of the column.
    buttons_->addStretch(1);

    opacity_ = new QGraphicsOpacityEffect(this);
    opacity_->setOpacity(1);
    // The effect is enabled only while opacity is below 1, so a fully opaque toolbar is painted
    // without it.
    opacity_->setEnabled(false);
    setGraphicsEffect(opacity_);
    slide_ = new QPropertyAnimation(this, "pos", this);
    // Slides between positions take 100 ms.
    slide_->setDuration(100);

    if (controller_) {
        connect(controller_, &ConnectedController::menuExpandedChanged, this, [this] {
            // Expanding or collapsing re-places the toolbar, animated, with the last view size.
            // Visibility is refreshed on expand, since the login or address-book state may have
            // changed in the meantime.
            place(view_, true);
            if (controller_ && controller_->menuExpanded())
                refresh();
        });
        connect(controller_, &ConnectedController::menuOpacityChanged, this, [this] {
            const double o = controller_ ? controller_->menuOpacity() : 1;
            opacity_->setOpacity(o);
            opacity_->setEnabled(o < 1);
        });
        connect(controller_, &ConnectedController::activeMonitorChanged, this, &SessionToolbar::updateMonitorBadge);
        connect(controller_, &ConnectedController::deviceLockedChanged, this, &SessionToolbar::updateLockIcon);
        connect(controller_, &ConnectedController::winMenuSelectedChanged, this, &SessionToolbar::updateWinKey);
        // The time label follows the host's sessionTimeChanged. Without a host it is only set by
        // refresh and retranslation.
        if (Host* host = controller_->host())
            connect(host, &Host::sessionTimeChanged, this, &SessionToolbar::updateTime);
    }
    retranslate(this, [this] { retranslateTexts(); });
    // Sets the initial visibility, now that all the buttons exist.
    refresh();
}

ToolbarButton* SessionToolbar::button(Role role) const
{
    // Linear search. Returns nullptr for a role this layout never built.
    for (const auto& [r, b] : roles_)
        if (r == role)
            return b;
    return nullptr;
}

ToolbarButton* SessionToolbar::addButton(Role role, const QString& icon)
{
    auto* b = new ToolbarButton(column_);
    // A .png path is loaded as it is; any other name is an SVG icon tinted white.
    if (icon.endsWith(QLatin1String(".png")))
        b->setIcon(QIcon(QPixmap(icon)));
    else
        b->setIcon(tinted(icon, kIcon));
    buttons_->addWidget(b, 0, Qt::AlignHCenter);
    // Roles are kept in creation order, and button() returns the first match.
    roles_.append({role, b});
    return b;
}

void SessionToolbar::addSeparator()
{
    auto* line = new QWidget(column_);
    line->setFixedSize(30, 1);
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,60);"));
    // 3 px of space above and below the 30 px line.
    buttons_->addSpacing(3);
    buttons_->addWidget(line, 0, Qt::AlignHCenter);
    buttons_->addSpacing(3);
    // On desktop the second entry is the separator after the Win key button, which refresh hides
    // for non-PC hosts.
    separators_ << line;
}

void SessionToolbar::buildDesktop()
{
    ConnectedController* c = controller_;
    // Adds a button and runs the action on each click; the action is copied into the slot.
    auto on = [this](Role role, const QString& icon, std::function<void()> action) {
        ToolbarButton* b = addButton(role, icon);
        connect(b, &QToolButton::clicked, this, [action] { action(); });
        return b;
    };
    // Whether the host is a Mac is decided once, when the buttons are built.
    const bool mac = c && c->host() && c->host()->computerconnected.device == control::device::kMac;
    // Edit shortcuts: a Mac host gets the given hot-key code, any other host gets Ctrl plus the
    // letter.
    auto shortcut = [c, mac](int macCode, const char* letter) {
        return [c, mac, macCode, letter] {
            if (!c)
                return;
            if (mac)
                c->sendHotKeys(macCode);
            else
                c->sendCTRL(QLatin1String(letter));
        };
    };
    // Each action checks the controller pointer captured here before using it.
    on(Role::Security, QStringLiteral("shield"), [c] { if (c) c->sendCTRLALTCANC(); });
    on(Role::Monitor, QStringLiteral("tb-monitor"), [this] { openMonitorMenu(); });
    on(Role::AddDevice, QStringLiteral("tb-add-device"), [c] { if (c) c->addToAddressBook(); });
    on(Role::FileTransfer, QStringLiteral("tb-file-transfer"), [c] { if (c) c->setFileTransferOpen(true); });
    on(Role::TaskView, QStringLiteral("tb-task-view"), [c] { if (c) c->sendAllWinMessage(); });
    on(Role::ShowDesktop, QStringLiteral("View-desktop-24-regular"), [c] { if (c) c->sendShowDesktop(); });
    on(Role::Chat, QStringLiteral("tb-chat"), [c] { if (c) emit c->chatRequested(); });
    addSeparator();
    // Run is the one button with a bitmap icon, so it is not tinted.
    on(Role::Run, QStringLiteral(":/assets/images/run-icon.png"), [c] { if (c) c->sendWin(QStringLiteral("r")); });
    on(Role::Settings, QStringLiteral("nav-settings"), [c] { if (c) c->sendWin(QStringLiteral("i")); });
    on(Role::Files, QStringLiteral("tb-folder"), [c] { if (c) c->sendWin(QStringLiteral("e")); });
    on(Role::RemoteCommands, QStringLiteral("tb-power"), [this] { openRemoteCommands(); });
    // Only flips the controller state; the button's look follows through winMenuSelectedChanged
    // and updateWinKey.
    on(Role::WinKey, QStringLiteral("tb-windows"), [c] { if (c) c->setWinMenuSelected(!c->winMenuSelected()); });
    addSeparator();
    on(Role::SelectAll, QStringLiteral("tb-select-all"), shortcut(0, "a"));
    on(Role::Copy, QStringLiteral("tb-copy"), shortcut(8, "c"));
    on(Role::Cut, QStringLiteral("tb-cut"), shortcut(7, "x"));
    on(Role::Paste, QStringLiteral("tb-paste"), shortcut(9, "v"));
    on(Role::Undo, QStringLiteral("tb-undo"), shortcut(6, "z"));
    on(Role::Screenshot, QStringLiteral("tb-camera"), [c] { if (c) c->saveImageToFile(); });
    on(Role::FullScreen, QStringLiteral("tb-fullscreen"), [] {
        if (AppWindow* w = AppWindow::current())
            w->setFullScreen(!w->isFullScreen());
    });
    // The badge and the Win key state are set once now; controller signals keep them current.
    updateMonitorBadge();
    updateWinKey();
}

void SessionToolbar::buildDevice()
{
    ConnectedController* c = controller_;
    auto on = [this](Role role, const QString& icon, std::function<void()> action) {
        ToolbarButton* b = addButton(role, icon);
        connect(b, &QToolButton::clicked, this, [action] { action(); });
        return b;
    };
    const bool android = c && c->host() && c->host()->computerconnected.device == control::device::kAndroid;
    // Only Android gets buttons. An iOS host is left with an empty column.
    if (!android)
        return;
    on(Role::AddDevice, QStringLiteral("tb-add-device"), [c] { if (c) c->addToAddressBook(); });
    on(Role::Power, QStringLiteral("tb-power"), [c] { if (c) c->sendCommand(QStringLiteral("powerdc")); });
    // The command depends on the lock state at click time: a locked device gets unlock, otherwise
    // lock.
    on(Role::Lock, QStringLiteral("tb-unlock"), [c] {
        if (c)
            c->sendCommand(c->deviceLocked() ? QStringLiteral("unlockdc") : QStringLiteral("lockdc"));
    });
    on(Role::Home, QStringLiteral("tb-home"), [c] { if (c) c->sendCommand(QStringLiteral("homedc")); });
    on(Role::Recents, QStringLiteral("tb-task-view"), [c] { if (c) c->sendCommand(QStringLiteral("recentsdc")); });
    on(Role::Back, QStringLiteral("tb-back"), [c] { if (c) c->sendCommand(QStringLiteral("backdc")); });
    on(Role::DeviceSettings, QStringLiteral("nav-settings"), [c] { if (c) c->sendCommand(QStringLiteral("settingsdc")); });
    // The icon starts from the lock state at build time; deviceLockedChanged keeps it current.
    updateLockIcon();
}

void SessionToolbar::retranslateTexts()
{
    disconnect_->setToolTip(text("closesessionlabel"));
    handle_->setToolTip(QString());
    // One table serves both layouts, because roles that were never built are skipped by the null
    // check below. Several device roles reuse desktop text keys.
    const QList<QPair<Role, QString>> tips{
        {Role::Security, text("showsecurityscreen")},
        {Role::Monitor, text("monitorlabel")},
        {Role::AddDevice, text("adddevice")},
        {Role::FileTransfer, toolbar::fileTransferText()},
        {Role::TaskView, text("taskview")},
        {Role::ShowDesktop, text("showdesktop")},
        {Role::Chat, text("openchat")},
        {Role::Run, text("runshell")},
        {Role::Settings, text("settingslabel")},
        {Role::Files, text("fileandfolderlabel")},
        {Role::RemoteCommands, text("remotecommands")},
        {Role::WinKey, text("openwinkey")},
        {Role::SelectAll, text("selectalllabel")},
        {Role::Copy, text("copylabel")},
        {Role::Cut, text("cutlabel")},
        {Role::Paste, text("pastelabel")},
        {Role::Undo, text("undolabel")},
        {Role::Screenshot, toolbar::screenshotText()},
        {Role::FullScreen, text("fullscreenlabel")},
        {Role::Power, text("showsecurityscreen")},
        {Role::Lock, text("lockscreen")},
        {Role::Home, text("showdesktop")},
        {Role::Recents, text("taskview")},
        {Role::Back, toolbar::backText()},
        {Role::DeviceSettings, text("settingslabel")},
    };
    for (const auto& [role, tip] : tips)
        if (ToolbarButton* b = button(role))
            b->setToolTip(tip);
    // On desktop the time label has a translated prefix, so it is rebuilt too.
    updateTime();
}

void SessionToolbar::updateTime()
{
    Host* host = controller_ ? controller_->host() : nullptr;
    // Without a host, the elapsed time shows as 00:00:00.
    const QString elapsed = host ? host->sessionTime() : QStringLiteral("00:00:00");
    // Desktop uses the translated label; Device uses a fixed English prefix.
    if (kind_ == Kind::Desktop)
        time_->setText(text("sessionlabel") + QStringLiteral(":\n") + elapsed);
    else
        time_->setText(QStringLiteral("Session:\n") + elapsed);
}

void SessionToolbar::refresh()
{
    Host* host = controller_ ? controller_->host() : nullptr;
    const QString device = host ? host->computerconnected.device : QString();
    const bool pc = device == control::device::kPc;
    const bool loggedIn = ConnectedController::isLoggedIn();
    const bool inBook = controller_ && controller_->isInBook();
    if (kind_ == Kind::Desktop) {
        // These roles are shown only for a PC host. buildDesktop created every one of them, so
        // button() cannot return null here.
        for (Role r : {Role::Security, Role::Run, Role::Settings, Role::Files, Role::RemoteCommands, Role::WinKey})
            button(r)->setVisible(pc);
        // The monitor button shows only when the host reports a monitor count other than "1". With
        // no host it is hidden.
        button(Role::Monitor)->setVisible(host && host->computerconnected.numMonitor != QLatin1String("1"));
        // On desktop, add-to-book shows when logged in and is greyed out once the host is in the
        // address book. On a device it is hidden instead.
        button(Role::AddDevice)->setVisible(loggedIn);
        button(Role::AddDevice)->setEnabled(!inBook);
        // The second separator closes the PC-only group.
        if (separators_.size() > 1)
            separators_[1]->setVisible(pc);
        // The full-screen icon follows the window state at the time of the refresh.
        if (AppWindow* w = AppWindow::current())
            button(Role::FullScreen)->setIcon(
                tinted(w->isFullScreen() ? QStringLiteral("tb-exit-fullscreen") : QStringLiteral("tb-fullscreen"), kIcon));
    } else if (ToolbarButton* add = button(Role::AddDevice)) {
        add->setVisible(loggedIn && !inBook);
    }
}

void SessionToolbar::updateMonitorBadge()
{
    // The active monitor is zero-based and the badge one-based, so monitor 0 shows 1. Without a
    // controller the badge shows 1.
    if (ToolbarButton* b = button(Role::Monitor))
        b->setBadge(controller_ ? controller_->activeMonitor() + 1 : 1);
}

void SessionToolbar::updateLockIcon()
{
    if (ToolbarButton* b = button(Role::Lock))
        b->setIcon(tinted(controller_ && controller_->deviceLocked() ? QStringLiteral("lock") : QStringLiteral("tb-unlock"),
                          kIcon));
}

void SessionToolbar::updateWinKey()
{
    ToolbarButton* b = button(Role::WinKey);
    if (!b)
        return;
    const bool on = controller_ && controller_->winMenuSelected();
    // A selected button gets the white tile, so its icon turns black to stay visible.
    b->setSelected(on);
    b->setIcon(tinted(QStringLiteral("tb-windows"), on ? QColor(Qt::black) : kIcon));
}

void SessionToolbar::openMenu(QMenu* menu, QWidget* anchor)
{
    // Opening a menu closes the previous one, so only one is shown at a time.
    if (lastMenu_)
        lastMenu_->close();
    // Menus are deleted when closed; each open builds a new one.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(menuStyle());
    lastMenu_ = menu;
    const QSize hint = menu->sizeHint();
    // Top-aligned with the anchor, with its right edge 6 px left of the anchor: a 200 px wide menu
    // starts 206 px left of the anchor's top-left corner.
    const QPoint at = anchor->mapToGlobal(QPoint(-hint.width() - 6, 0));
    menu->popup(at);
    // menuOpened hands out the menu after it has popped up.
    emit menuOpened(menu);
}

void SessionToolbar::openMonitorMenu()
{
    if (!controller_)
        return;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("monitorMenu"));
    // A count of 0 still opens an empty menu.
    const int count = controller_->monitorCount();
    for (int i = 0; i < count; ++i) {
        QAction* a = menu->addAction(monitorIcon(i + 1), text("monitorlabel") + QLatin1Char(' ') + QString::number(i + 1));
        // If the controller is destroyed before the action fires, the QPointer turns null and the
        // action does nothing; the other menus do the same.
        QPointer<ConnectedController> c = controller_;
        // i stays zero-based for changeMonitor, while the label shows i + 1.
        connect(a, &QAction::triggered, this, [c, i] {
            if (c)
                c->changeMonitor(i);
        });
    }
    openMenu(menu, button(Role::Monitor));
}

void SessionToolbar::openRemoteCommands()
{
    if (!controller_)
        return;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("remoteCommandsMenu"));
    QPointer<ConnectedController> c = controller_;
    connect(menu->addAction(text("reboothost")), &QAction::triggered, this, [c] {
        if (c)
            c->sendBootCommands(QStringLiteral("CReboot"));
    });
    connect(menu->addAction(text("updatehost")), &QAction::triggered, this, [c] {
        if (c)
            c->sendBootCommands(QStringLiteral("CAutoUpdate"));
    });
    openMenu(menu, button(Role::RemoteCommands));
}

void SessionToolbar::openDisconnect()
{
    if (!controller_)
        return;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("disconnectMenu"));
    QPointer<ConnectedController> c = controller_;
    // The red button only opens this one-item menu; the session ends only when its item is chosen.
    QAction* a = menu->addAction(tinted(QStringLiteral("tb-disconnect"), theme::kRed, {18, 18}), text("closesessionlabel"));
    connect(a, &QAction::triggered, this, [c] {
        if (c)
            c->disconnectSession();
    });
    openMenu(menu, disconnect_);
}

QRect SessionToolbar::placement(QSize view) const
{
    const bool expanded = controller_ && controller_->menuExpanded();
    // Views at least 600 px tall use a margin proportional to screen height. Shorter ones use a
    // fixed 50 on desktop or 100 on a device.
    const bool tall = view.height() >= 600;
    const double margin = kind_ == Kind::Desktop ? (tall ? getProportionateScreenHeight(100) : 50)
                                                 : (tall ? getProportionateScreenHeight(200) : 100);
    // Height is the view height minus the margin, but never under kHandle: a 500 px desktop view
    // gives 450.
    const int h = std::max(kHandle, int(view.height() - margin));
    // Anchored to the right edge. Expanded shows kWidth; collapsed shows only kClosedWidth, and
    // the rest lies beyond the view.
    return QRect(view.width() - (expanded ? kWidth : kClosedWidth), 0, kWidth, h);
}

void SessionToolbar::place(QSize view, bool animated)
{
    // The size is kept so that expanding or collapsing can re-place the toolbar later.
    view_ = view;
    const QRect r = placement(view);
    resize(r.size());
    // The panel sits to the right of the handle, at full height.
    panel_->setGeometry(kHandle, 0, kPanel, r.height());
    // The mask limits the widget to the handle and the panel, so the area below the handle neither
    // paints nor takes clicks.
    setMask(QRegion(handle_->geometry()) + QRegion(panel_->geometry()));
    slide_->stop();
    // The toolbar slides only when it is visible and its position changes; otherwise it moves at
    // once.
    if (animated && isVisible() && pos() != r.topLeft()) {
        slide_->setStartValue(pos());
        slide_->setEndValue(r.topLeft());
        slide_->start();
    } else {
        move(r.topLeft());
    }
}

void SessionToolbar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(panel_->geometry());
    QPainterPath path;
    const double radius = 10;
    // Background path with square top and right corners and a bottom-left corner rounded by a
    // quadratic curve of radius 10.
    path.moveTo(r.right() + 1, r.top());
    path.lineTo(r.left(), r.top());
    path.lineTo(r.left(), r.bottom() + 1 - radius);
    path.quadTo(r.left(), r.bottom() + 1, r.left() + radius, r.bottom() + 1);
    path.lineTo(r.right() + 1, r.bottom() + 1);
    path.closeSubpath();
    p.fillPath(path, kPanelColor);
}

void SessionToolbar::mousePressEvent(QMouseEvent* e)
{
    pressed_ = true;
    swiped_ = false;
    pressAt_ = e->position().toPoint();
    // Accepting keeps the press from passing on to the parent widget.
    e->accept();
}

void SessionToolbar::mouseMoveEvent(QMouseEvent* e)
{
    if (!pressed_ || kind_ != Kind::Device || !controller_)
        return;
    const int dx = e->position().toPoint().x() - pressAt_.x();
    // A horizontal movement under 8 px is not a swipe.
    if (std::abs(dx) < 8)
        return;
    swiped_ = true;
    // Device only: dragging left expands and dragging right collapses, and this repeats on each
    // move past the threshold.
    controller_->setMenuExpanded(dx < 0);
}

void SessionToolbar::mouseReleaseEvent(QMouseEvent* e)
{
    e->accept();
    if (!pressed_)
        return;
    pressed_ = false;
    // On Device, a tap with no swipe toggles the menu. On Desktop the click is only absorbed.
    if (kind_ == Kind::Device && controller_ && !swiped_)
        controller_->setMenuExpanded(!controller_->menuExpanded());
}

} // namespace corvane

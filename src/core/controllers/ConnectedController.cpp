/*
 * Runs one remote view on the viewer side: it enters the view into the main window, turns pointer
 * and key input into control messages for the remote computer, carries the toolbar commands and
 * takes screenshots. openRemoteView creates or reuses a ConnectedController registered under the
 * host's peer ID, binds it to the Host, connects it to the current window's events (onInit) and
 * picks the first remote stream as renderer. The pointer handlers first map the view position to
 * remote screen pixels (fullMapping or remeasuredMapping store remoteX_/remoteY_ and the fit), and
 * later messages such as releases, scrolls and right clicks reuse that stored position. onClose
 * removes the view from the main controller's list, restores the main window once no view is left
 * and finishes the session after the disconnect reporter or the account server answers. The file
 * also holds the process-wide current-window pointer of AppWindow and the tray icon shortcut.
 */
#include "controllers/ConnectedController.h"

#include "control/ControlMessage.h"
#include "controllers/AppWindow.h"
#include "controllers/ConnectController.h"
#include "controllers/TrayIconState.h"
#include "i18n/AppLocalizations.h"
#include "log/Logger.h"
#include "models/Peer.h"
#include "net/OrderedJson.h"
#include "providers/ControlProvider.h"
#include "session/Host.h"
#include "session/Session.h"
#include "session/VideoReceiver.h"
#include "settings/SettingsService.h"
#include "util/MessageBus.h"
#include "util/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <climits>
#include <cmath>
#include <optional>

namespace corvane {

namespace {

// Process-wide slot filled by setDisconnectReporter; when it is set, onClose hands it the peer ID
// and the finishing step instead of calling the account server itself.
ConnectedController::DisconnectReporter& disconnectReporter()
{
    static ConnectedController::DisconnectReporter reporter;
    return reporter;
}

// Process-wide lookup filled by setBookLookup; while it is empty, isInBook answers false.
std::function<bool(const QString&)>& bookLookup()
{
    static std::function<bool(const QString&)> lookup;
    return lookup;
}

// Round half away from zero; none when the value is not a finite int.
std::optional<int> roundToInt(double v)
{
    if (!std::isfinite(v))
        return std::nullopt;
    const double r = std::round(v);
    // The range check comes before the cast, since a double outside int range cannot be converted;
    // 2.5 gives 3, -2.5 gives -3, 3e9 gives none.
    if (r < double(INT_MIN) || r > double(INT_MAX))
        return std::nullopt;
    return int(r);
}

bool contains(const QString& text, const char* part)
{
    return text.contains(QLatin1String(part));
}

bool isDesktopDevice(const QString& device)
{
    // Anything other than Android and iOS counts as a desktop, an empty device string included.
    return device != control::device::kAndroid && device != control::device::kIos;
}

} // namespace

void TrayIconState::show(const QString& asset)
{
    // Without a TrayIconState in the registry the icon change is dropped.
    if (auto* tray = Registry::instance().find<TrayIconState>())
        tray->setIconAuto(asset);
}

AppWindow::~AppWindow()
{
    // Clears the pointer only when this window is the current one, so destroying another window
    // leaves the current one in place.
    if (current() == this)
        setCurrent(nullptr);
}

namespace {
QPointer<AppWindow>& currentWindow()
{
    // A QPointer, so current() yields null once the window object is gone instead of a dangling
    // pointer.
    static QPointer<AppWindow> window;
    return window;
}
} // namespace

AppWindow* AppWindow::current()
{
    return currentWindow().data();
}

void AppWindow::setCurrent(AppWindow* window)
{
    currentWindow() = window;
}

// ---------------------------------------------------------------------------

ConnectedController::ConnectedController(QObject* parent) : QObject(parent) {}

// While the application still runs, destroying a controller ends its session through onClose.
ConnectedController::~ConnectedController()
{
    // At process exit the registry goes after the application: nothing is left to tell.
    if (QCoreApplication::instance() && !QCoreApplication::closingDown())
        onClose();
}

ConnectedController* ConnectedController::find(const QString& peerId)
{
    // Controllers are registry entries keyed by the remote peer ID; at most one view controller
    // exists per peer ID.
    return Registry::instance().find<ConnectedController>(peerId);
}

void ConnectedController::remove(const QString& peerId)
{
    Registry::instance().remove<ConnectedController>(peerId);
}

ConnectedController::Hooks& ConnectedController::hooks()
{
    static Hooks h;
    return h;
}

void ConnectedController::setDisconnectReporter(DisconnectReporter reporter)
{
    disconnectReporter() = std::move(reporter);
}

// Example: local height 1080, remote 1920x1200: 1080 < 1200, so 1920/1.3 = 1476.9 and 1200/1.3 +
// 50 = 973.1 give a 1477x973 window with ratio 1.518. Remote 1920x1080 on a 1440-high screen keeps
// 1920x1080 with ratio 1920/1230 = 1.561, leaving room for the bars.
ConnectedController::WindowFit ConnectedController::windowFitFor(int localHeight, int w, int h)
{
    if (localHeight < h) {
        const double width = w / 1.3;
        const double height = h / 1.3 + 50;
        return {QSize(int(std::lround(width)), int(std::lround(height))), width / height};
    }
    return {QSize(w, h), double(w) / double(h + 150)};
}

// Returns the view's index in openViews, or -1 when either argument is null. A new peer ID gets a
// controller, a place at the end of the list and, for the first view, a window sized to the remote
// screen; an ID already listed only rebinds its controller to the new host.
int ConnectedController::openRemoteView(ConnectController* main, Host* host)
{
    if (!main || !host)
        return -1;
    const QString id = host->peerId();
    AppWindow* window = AppWindow::current();
    QStringList views = main->openViews();
    int index = int(views.indexOf(id));
    if (index < 0) {
        TrayIconState::show(TrayIconState::kConnected);
        ConnectedController* c = find(id);
        if (!c) {
            c = Registry::instance().put(std::make_unique<ConnectedController>(), id);
            c->setHost(host);
            c->onInit();
            QPointer<ConnectController> owner(main);
            // A restart or reboot command sent from this view becomes the main controller's reboot
            // target, the default of reconnect; the QPointer keeps the lambda from touching a
            // destroyed main controller.
            connect(c, &ConnectedController::bootCommandSent, main, [owner](const Computer& computer) {
                if (owner)
                    owner->setReboot(computer);
            });
        } else {
            c->setHost(host);
        }
        views.append(id);
        if (window) {
            window->setResizable(true);
            if (!window->preventClose())
                window->setPreventClose(true);
            window->moveToTopLeft();
            const QString device = host->computerconnected.device;
            // The window is sized only for the first view of a desktop with a known screen size;
            // phones and later views keep the current window size.
            if (isDesktopDevice(device) && views.size() == 1 && host->screenWidth() > 0 && host->screenHeight() > 0) {
                // INT_MAX when the local height is unknown or unparsable, which makes windowFitFor
                // keep the remote size as it is.
                int localHeight = INT_MAX;
                if (Peer::exists()) {
                    bool ok = false;
                    const int v = Peer::instance().screen_height.value_or(QString()).toInt(&ok);
                    if (ok)
                        localHeight = v;
                }
                const WindowFit fit = windowFitFor(localHeight, host->screenWidth(), host->screenHeight());
                QPointer<AppWindow> guard(window);
                // The aspect ratio is set only after the resize has finished, and centring follows
                // 500 ms later; the guard covers the window closing in between.
                window->resizeTo(fit.size, false, [guard, fit] {
                    if (!guard)
                        return;
                    guard->setAspectRatio(fit.aspectRatio);
                    QTimer::singleShot(500, guard, [guard] {
                        if (guard)
                            guard->center();
                    });
                });
            }
        }
        c->startRenderer();
        main->setOpenViews(views);
        index = int(views.size()) - 1;
    } else if (ConnectedController* c = find(id)) {
        // A new connection to a computer whose view stayed open (it came
        // back after a restart): the view takes the new connection.
        if (c->host() != host) {
            c->setHost(host);
            c->startRenderer();
        } else if (!c->renderer()) {
            c->startRenderer();
        }
    }
    // Runs for both branches and also when the peer ID is listed but has no controller.
    main->setConnecting(false);
    if (window)
        window->replaceRoute(QStringLiteral("/connect"));
    QPointer<ConnectController> guard(main);
    // The page is looked up again by peer ID when the timer fires because openViews may change
    // meanwhile; a view closed in between is skipped. Page n+1 shows view n, since page 0 is the
    // connect page.
    QTimer::singleShot(kShowViewDelayMs, main, [guard, id] {
        if (!guard)
            return;
        const int at = int(guard->openViews().indexOf(id));
        if (at < 0)
            return;
        if (AppWindow* w = AppWindow::current())
            w->showPage(at + 1, 500);
        guard->setCurrentPage(at + 1);
        guard->setCurrentRemoteId(id);
    });
    return index;
}

void ConnectedController::onInit()
{
    // Without a current window no window events are connected and the controller only serves input
    // and commands.
    window_ = AppWindow::current();
    if (!window_)
        return;
    // Focus and restore show the toolbar, resizing hides it, blur asks the remote side for its
    // clipboard.
    connect(window_, &AppWindow::focused, this, &ConnectedController::onWindowFocus);
    connect(window_, &AppWindow::restored, this, &ConnectedController::onWindowFocus);
    connect(window_, &AppWindow::blurred, this, &ConnectedController::onWindowBlur);
    connect(window_, &AppWindow::maximized, this, &ConnectedController::onWindowResizing);
    connect(window_, &AppWindow::unmaximized, this, &ConnectedController::onWindowResizing);
    connect(window_, &AppWindow::resizing, this, &ConnectedController::onWindowResizing);
    connect(window_, &AppWindow::resized, this, &ConnectedController::onWindowResized);
    connect(window_, &AppWindow::enteredFullScreen, this, &ConnectedController::onWindowEnterFullScreen);
    connect(window_, &AppWindow::leftFullScreen, this, &ConnectedController::onWindowLeaveFullScreen);
    connect(window_, &AppWindow::closeRequested, this, &ConnectedController::onWindowClose);
}

Host* ConnectedController::host() const
{
    return host_.data();
}

VideoReceiver* ConnectedController::renderer() const
{
    return renderer_.data();
}

void ConnectedController::setHost(Host* host)
{
    // peerId_ is taken when the host is set, so it survives host_ turning null and stays usable by
    // onClose, disconnectSession and the screenshot name.
    if (host_ == host)
        return;
    host_ = host;
    peerId_ = host ? host->peerId() : QString();
    emit hostChanged();
}

// --- video -----------------------------------------------------------------

void ConnectedController::startRenderer()
{
    // Only the first remote stream is shown; a host without streams leaves the renderer null.
    VideoReceiver* first = nullptr;
    if (host_) {
        const QList<VideoReceiver*> streams = host_->remoteStreams();
        if (!streams.isEmpty())
            first = streams.first();
    }
    if (renderer_ != first) {
        renderer_ = first;
        emit rendererChanged();
    }
    // The saveConnection hook runs on every call that finds a renderer, not only when the renderer
    // changes.
    if (renderer_ && hooks().saveConnection)
        hooks().saveConnection(this);
}

QByteArray ConnectedController::captureFrame() const
{
    // An empty result means no frame; saveImageToFile treats it as failure.
    if (!renderer_)
        return {};
    return renderer_->captureFrame();
}

// --- sending -----------------------------------------------------------------

bool ConnectedController::hasSession() const
{
    return host_ && host_->session();
}

void ConnectedController::send(const QString& message)
{
    // Messages are dropped silently when there is no host or the host has no session yet.
    if (!host_)
        return;
    if (Session* s = host_->session())
        s->RTCsendMessage(message);
}

bool ConnectedController::viewOnly() const
{
    // Only the exact text "1" makes the view read-only; every input handler below then returns at
    // once.
    return host_ && host_->computerconnected.allowonlyviewing == QLatin1String("1");
}

// --- mapping -------------------------------------------------------------------

bool ConnectedController::mapPosition(QPointF p, double fw, double fh, double w, double h)
{
    // Subtracts the letterbox offset and scales by the remote size over the smaller of fitted and
    // view size. A zero remote size makes the quotient non-finite, the mapping fails and
    // remoteX_/remoteY_ keep their last values.
    if (!host_)
        return false;
    const double W = host_->screenWidth();
    const double H = host_->screenHeight();
    const auto x = roundToInt((p.x() - offsetLeft_) * W / std::min(fw, w));
    const auto y = roundToInt((p.y() - offsetTop_) * H / std::min(fh, h));
    if (!x || !y)
        return false;
    remoteX_ = *x;
    remoteY_ = *y;
    return true;
}

// Example: view 1000x500, remote 1920x1080: fitted height 562.5, fitted width 888.9, top offset
// -31.25 clamps to 0, left offset 55.6; the point (500, 250) maps to (444.4 x 1920 / 888.9, 250 x
// 1080 / 500) = (960, 540), the remote centre.
bool ConnectedController::fullMapping(QPointF p, QSizeF view)
{
    if (!host_)
        return false;
    const double w = view.width();
    const double h = view.height();
    const double W = host_->screenWidth();
    const double H = host_->screenHeight();
    viewWidth_ = w;
    viewHeight_ = h;
    fittedHeight_ = w * H / W;
    fittedWidth_ = h * W / H;
    offsetTop_ = (h - fittedHeight_) / 2;
    offsetLeft_ = (w - fittedWidth_) / 2;
    // Written as a negated comparison so that a NaN offset is reset to 0 as well.
    if (!(offsetTop_ >= 0))
        offsetTop_ = 0;
    if (!(offsetLeft_ >= 0))
        offsetLeft_ = 0;
    return mapPosition(p, fittedWidth_, fittedHeight_, w, h);
}

// Recomputes the fit for the current view size but keeps the offsets of the last fullMapping; drag
// and long-press moves use it.
bool ConnectedController::remeasuredMapping(QPointF p, QSizeF view)
{
    if (!host_)
        return false;
    const double w = view.width();
    const double h = view.height();
    const double W = host_->screenWidth();
    const double H = host_->screenHeight();
    viewWidth_ = w;
    viewHeight_ = h;
    fittedHeight_ = w * H / W;
    fittedWidth_ = h * W / H;
    return mapPosition(p, fittedWidth_, fittedHeight_, w, h);
}

// --- pointer handlers ----------------------------------------------------------

void ConnectedController::onTapDown(QPointF position, QSizeF view)
{
    if (viewOnly())
        return;
    // A tap ends any scroll state, so the interaction handlers, which are blocked while
    // scrolling_, work again.
    scrolling_ = false;
    ctrlHeld_ = false;
    emit keyFocusRequested();
    if (!fullMapping(position, view))
        return;
    send(control::mouseDown(remoteX_, remoteY_, control::kLeft));
}

void ConnectedController::onTapUp()
{
    if (viewOnly())
        return;
    // The release goes out at the last mapped position; pendingUp_ makes the next mouseMove send a
    // second release at the new position before moving.
    pendingUp_ = true;
    send(control::mouseUp(remoteX_, remoteY_, control::kLeft));
}

void ConnectedController::mouseMove(QPointF position, QSizeF view)
{
    if (viewOnly())
        return;
    if (!fullMapping(position, view))
        return;
    if (pendingUp_) {
        send(control::mouseUp(remoteX_, remoteY_, control::kLeft));
        pendingUp_ = false;
    }
    send(control::mouseMove(remoteX_, remoteY_));
}

void ConnectedController::onLongPressStart()
{
    if (viewOnly())
        return;
    // Remembers where the long press began; onLongPressEnd measures the distance from here.
    pressX_ = remoteX_;
    pressY_ = remoteY_;
}

void ConnectedController::onLongPressMoveUpdate(QPointF position, QSizeF view)
{
    if (viewOnly())
        return;
    if (!remeasuredMapping(position, view))
        return;
    // Mac targets get drag messages while the button is held, other devices plain moves.
    if (host_ && host_->computerconnected.device == control::device::kMac)
        send(control::mouseDrag(remoteX_, remoteY_));
    else
        send(control::mouseMove(remoteX_, remoteY_));
}

void ConnectedController::onLongPressEnd()
{
    if (viewOnly())
        return;
    send(control::mouseUp(remoteX_, remoteY_, control::kLeft));
    // Distance in remote pixels; a press that moved less than kRightClickDistance also sends a
    // right click after the left release.
    const double distance = std::hypot(double(remoteX_ - pressX_), double(remoteY_ - pressY_));
    if (distance < kRightClickDistance) {
        send(control::mouseDown(remoteX_, remoteY_, control::kRight));
        send(control::mouseUp(remoteX_, remoteY_, control::kRight));
    }
}

void ConnectedController::rightClick(QPointF position)
{
    if (viewOnly())
        return;
    // Reuses the fit and view size of the last mapping instead of measuring the view.
    if (!mapPosition(position, fittedWidth_, fittedHeight_, viewWidth_, viewHeight_))
        return;
    send(control::mouseDown(remoteX_, remoteY_, control::kRight));
    send(control::mouseUp(remoteX_, remoteY_, control::kRight));
}

void ConnectedController::onScroll(double d)
{
    if (viewOnly())
        return;
    scrolling_ = true;
    // Example: d = 0.35 sends 4 (3.5 rounds away from zero), d = -0.25 sends -3; the wheel acts at
    // the last mapped position. scrolling_ stays set until a tap or a trackpad scroll end.
    const auto amount = roundToInt(10 * d);
    if (!amount)
        return;
    send(control::mouseWheel(remoteX_, remoteY_, *amount));
}

void ConnectedController::onTrackpadScrollStart()
{
    scrolling_ = true;
    log().debug(QStringLiteral("trackpad scroll started"));
}

void ConnectedController::onTrackpadScrollEnd()
{
    scrolling_ = false;
    log().debug(QStringLiteral("trackpad scroll ended"));
}

void ConnectedController::onInteractionStart(QPointF position, QSizeF view)
{
    if (viewOnly() || scrolling_)
        return;
    ctrlHeld_ = false;
    emit keyFocusRequested();
    if (!fullMapping(position, view))
        return;
    send(control::mouseDown(remoteX_, remoteY_, control::kLeft));
}

void ConnectedController::onInteractionUpdate(QPointF position, QSizeF view)
{
    if (viewOnly() || scrolling_)
        return;
    if (!remeasuredMapping(position, view))
        return;
    send(control::mouseMove(remoteX_, remoteY_));
}

void ConnectedController::onInteractionEnd()
{
    if (viewOnly() || scrolling_)
        return;
    send(control::mouseUp(remoteX_, remoteY_, control::kLeft));
}

void ConnectedController::dropFiles(const QStringList& files, QPointF position, QSizeF view)
{
    if (viewOnly())
        return;
    log().debug(QStringLiteral("onDragDone:"));
    // The files are handed to the host first; the trap message then marks the drop point on the
    // remote screen.
    if (host_)
        host_->setDroppedFiles(files);
    mouseMoveDrag(position, view);
}

void ConnectedController::mouseMoveDrag(QPointF position, QSizeF view)
{
    if (viewOnly())
        return;
    if (!fullMapping(position, view))
        return;
    send(control::mouseTrap(remoteX_, remoteY_));
}

void ConnectedController::setNotAllowCursor()
{
    if (host_)
        host_->setViewCursor(viewOnly() ? Qt::ForbiddenCursor : Qt::ArrowCursor);
}

void ConnectedController::onSubmit()
{
    emit hiddenTextCleared();
    emit keyFocusRequested();
}

// --- keyboard ------------------------------------------------------------------

void ConnectedController::keyRawPress(const KeyInput& e)
{
    if (viewOnly() || !host_)
        return;
    // Later tests override earlier ones, so the last matching flag wins: Backspace with shift held
    // gives 15, not 8. Releasing a modifier that carries no character sets its code, and releasing
    // Control or Meta clears ctrlHeld_.
    int c = -1;
    if (!e.down && e.character.isEmpty()) {
        if (contains(e.label, "Control") || contains(e.label, "Meta")) {
            ctrlHeld_ = false;
            c = 17;
        }
        if (contains(e.label, "Alt"))
            c = 61;
        else if (contains(e.label, "Shift"))
            c = 15;
    }
    if (e.enter)
        c = 13;
    if (e.meta || e.control) {
        ctrlHeld_ = true;
        c = 17;
    }
    if (e.alt)
        c = 61;
    if (e.backspace)
        c = 8;
    if (e.escape)
        c = 27;
    if (e.shift)
        c = 15;

    const QString device = host_->computerconnected.device;
    if (device == control::device::kAndroid) {
        QString name;
        // Android gets the key name: the unmodified characters for ordinary keys, else the label
        // without Left/Right, lower-cased, with Alt sent as altgr ("Alt Left" becomes "altgr").
        if (c == -1) {
            name = e.charactersIgnoringModifiers;
        } else {
            name = e.label;
            name.remove(QLatin1String("Left")).remove(QLatin1String("Right"));
            name.replace(QLatin1String("Alt"), QLatin1String("Altgr"));
            name = name.trimmed().toLower();
        }
        send(e.down ? control::keyDownAndroid(c, name) : control::keyUpAndroid(c, name));
    } else if (device == control::device::kMac) {
        // Mac targets take the native key code; a negative code means no code and nothing is sent.
        if (e.macKeyCode < 0)
            return;
        send(e.down ? control::keyDown(e.macKeyCode) : control::keyUp(e.macKeyCode));
    } else if (device == control::device::kPc) {
        const bool arrow = contains(e.label, "Arrow");
        if (arrow) {
            if (contains(e.label, "Down"))
                c = 40;
            else if (contains(e.label, "Up"))
                c = 38;
            else if (contains(e.label, "Right"))
                c = 39;
            else if (contains(e.label, "Left"))
                c = 37;
        }
        // Codes go out as down/up for keys without a character, arrows and Backspace; other keys
        // with a character go out as one keyPress, or as a Ctrl combination when Control or Meta
        // was pressed before, which is used once. Devices other than Android, Mac and PC get
        // nothing.
        if (c != -1 && (e.character.isEmpty() || arrow || e.label == QLatin1String("Backspace"))) {
            send(e.down ? control::keyDown(c) : control::keyUp(c));
        } else if (!e.character.isEmpty()) {
            if (ctrlHeld_) {
                sendCTRL(e.character);
                ctrlHeld_ = false;
            } else {
                send(control::keyPress(e.character));
            }
        }
    }
}

// --- toolbar -------------------------------------------------------------------

void ConnectedController::setMenuExpanded(bool on)
{
    // Every setter here skips equal values so that its signal fires only on a real change.
    if (menuExpanded_ == on)
        return;
    menuExpanded_ = on;
    emit menuExpandedChanged();
}

void ConnectedController::setMenuOpacity(double opacity)
{
    if (menuOpacity_ == opacity)
        return;
    menuOpacity_ = opacity;
    emit menuOpacityChanged();
}

void ConnectedController::setFileTransferOpen(bool on)
{
    if (fileTransferOpen_ == on)
        return;
    fileTransferOpen_ = on;
    emit fileTransferOpenChanged();
}

void ConnectedController::setDeviceLocked(bool on)
{
    if (deviceLocked_ == on)
        return;
    deviceLocked_ = on;
    emit deviceLockedChanged();
}

void ConnectedController::setWinMenuSelected(bool on)
{
    if (winMenuSelected_ == on)
        return;
    winMenuSelected_ = on;
    emit winMenuSelectedChanged();
}

void ConnectedController::toggleMenu()
{
    setMenuExpanded(!menuExpanded_);
    // Each toggle also sends a left release at the last mapped position.
    send(control::mouseUp(remoteX_, remoteY_, control::kLeft));
}

void ConnectedController::sendCTRL(const QString& character)
{
    if (character.isEmpty())
        return;
    // The first character is upper-cased and its Unicode value is the key code: "c" sends 67
    // inside key 17 down and up.
    const int code = character.toUpper().at(0).unicode();
    send(control::keyDown(17));
    send(control::keyDown(code));
    send(control::keyUp(code));
    send(control::keyUp(17));
}

void ConnectedController::sendHotKeys(int macKeyCode)
{
    // Same pattern as sendCTRL, with key 55 wrapped around the given Mac key code.
    send(control::keyDown(55));
    send(control::keyDown(macKeyCode));
    send(control::keyUp(macKeyCode));
    send(control::keyUp(55));
}

void ConnectedController::sendWin(const QString& character)
{
    send(control::windowsKeyDown());
    send(control::keyPress(character));
    send(control::windowsKeyUp());
}

void ConnectedController::sendShowDesktop()
{
    send(control::showDesktop());
}

void ConnectedController::sendAllWinMessage()
{
    send(control::taskView());
}

void ConnectedController::sendCTRLALTCANC()
{
    send(control::securityScreen());
}

void ConnectedController::sendBootCommands(const QString& command)
{
    if (!host_)
        return;
    // The signal goes out before the command, so the main controller already holds the reboot
    // target when the remote computer goes away.
    emit bootCommandSent(host_->computerconnected);
    send(control::exec(command));
}

void ConnectedController::sendCommand(const QString& command)
{
    if (!hasSession())
        return;
    send(control::deviceCommand(command));
    // The locked flag follows the command as sent, without a reply from the remote side.
    if (command == QLatin1String("lockdc"))
        setDeviceLocked(true);
    else if (command == QLatin1String("unlockdc"))
        setDeviceLocked(false);
}

int ConnectedController::monitorCount() const
{
    if (!host_)
        return 1;
    const QString n = host_->computerconnected.numMonitor;
    bool ok = false;
    // An empty value counts as one monitor; unparsable or non-positive values also give 1 ("abc"
    // gives 1, "3" gives 3).
    const int count = (n.isEmpty() ? QStringLiteral("1") : n).toInt(&ok);
    return ok && count > 0 ? count : 1;
}

int ConnectedController::activeMonitor() const
{
    if (!host_)
        return 0;
    bool ok = false;
    const int v = host_->computerconnected.activeMonitor.toInt(&ok);
    return ok ? v : 0;
}

bool ConnectedController::changeMonitor(int index)
{
    if (!hasSession())
        return false;
    send(control::changeActiveMonitor(index));
    // The host's record is changed locally at once, without waiting for the remote side to confirm
    // the switch.
    host_->computerconnected.activeMonitor = QString::number(index);
    emit activeMonitorChanged();
    return true;
}

QString ConnectedController::screenshotFileName(const QString& peerId, const QDateTime& when)
{
    // The peer ID comes from outside: keep it to a plain file name.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]"));
    QString id = peerId;
    id.replace(unsafe, QStringLiteral("_"));
    // Example: peer ID "ab c/1" gives "ab_c_1_" followed by the yyyyMMdd_HHmmss time stamp and
    // ".png".
    return id + QLatin1Char('_') + when.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".png");
}

QString ConnectedController::saveImageToFile()
{
    const QByteArray png = captureFrame();
    if (png.isEmpty())
        return {};
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        return {};
    QDir dir(documents);
    // The screenshot folder is created under Documents when missing; any failing step returns an
    // empty path.
    if (!dir.mkpath(kScreenshotFolder) || !dir.cd(kScreenshotFolder))
        return {};
    const QString path = dir.filePath(screenshotFileName(peerId_, QDateTime::currentDateTime()));
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves no partial image.
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit())
        return {};
    return path;
}

void ConnectedController::disconnectSession()
{
    const QString id = peerId_;
    if (auto* main = Registry::instance().find<ConnectController>()) {
        const int views = int(main->openViews().size());
        AppWindow* window = AppWindow::current();
        const int front = window ? window->shownPage() : main->currentPage();
        // Switches to the next page when there is one after the shown page, else to the previous
        // one: with 3 views, page 1 goes to 2, pages 2 and 3 go to 1 and 2; a single view goes
        // back to the connect page 0.
        const int target = front < views - 1 ? front + 1 : front - 1;
        if (window)
            window->showPage(std::max(0, target), 250);
    }
    // The ID is captured by value because the controller may be gone when the timer fires; removal
    // waits kDisconnectDelayMs, after the page switch has started.
    QTimer::singleShot(kDisconnectDelayMs, qApp, [id] { remove(id); });
}

void ConnectedController::addToAddressBook()
{
    if (!host_ || !Peer::exists())
        return;
    Peer& peer = Peer::instance();
    // Sends this computer's ID with the target's ID and password so the account server can add the
    // target to the address book.
    OrderedJson message;
    message.set(QStringLiteral("msg"), QStringLiteral("addtobook"));
    message.set(QStringLiteral("id_remote"), peer.idRemote());
    message.set(QStringLiteral("id_target"), host_->computerconnected.idRemote);
    message.set(QStringLiteral("password_target"), host_->computerconnected.passwordRemote);
    peer.sendMessage(message);
}

bool ConnectedController::isLoggedIn()
{
    // The Peer's authentication callback decides when it is set; otherwise a stored "userlogged"
    // settings key counts as logged in.
    if (Peer::exists() && Peer::instance().isAuthenticated)
        return Peer::instance().isAuthenticated();
    return SettingsService::instance().exists(QStringLiteral("userlogged"));
}

void ConnectedController::setBookLookup(std::function<bool(const QString& idRemote)> lookup)
{
    bookLookup() = std::move(lookup);
}

bool ConnectedController::isInBook() const
{
    if (!isLoggedIn() || !host_)
        return false;
    const auto& lookup = bookLookup();
    // False when no lookup was registered.
    return lookup && lookup(host_->computerconnected.idRemote);
}

// --- window events -------------------------------------------------------------

void ConnectedController::onWindowFocus()
{
    setMenuOpacity(1);
}

void ConnectedController::onWindowBlur()
{
    send(control::getClip());
}

void ConnectedController::onWindowResizing()
{
    setMenuOpacity(0);
}

void ConnectedController::onWindowResized()
{
    setMenuOpacity(1);
    auto* main = Registry::instance().find<ConnectController>();
    // Shows the current page again at once so the page keeps its place in the resized window.
    if (window_ && main)
        window_->showPage(main->currentPage(), 0);
}

void ConnectedController::onWindowEnterFullScreen()
{
    setMenuOpacity(1);
    auto* main = Registry::instance().find<ConnectController>();
    // Full screen drops the bottom bar to 0; leaving full screen sets it to 35.
    if (main)
        main->setBottomBarHeight(0);
    if (window_ && main)
        window_->showPage(main->currentPage(), 0);
}

void ConnectedController::onWindowLeaveFullScreen()
{
    setMenuOpacity(1);
    if (auto* main = Registry::instance().find<ConnectController>())
        main->setBottomBarHeight(35);
}

void ConnectedController::onWindowClose()
{
    if (closeDialogShown_ || !window_)
        return;
    // On the connect route a close asks first, and the flag keeps a second dialog from opening
    // until the first one's callback runs; any other route closes and exits.
    if (window_->currentRoute() == QLatin1String("/connect")) {
        closeDialogShown_ = true;
        QPointer<ConnectedController> self(this);
        window_->showCloseDialog([self] {
            if (self)
                self->closeDialogShown_ = false;
        });
        return;
    }
    window_->closeAndExit();
}

// --- close -----------------------------------------------------------------------

void ConnectedController::onClose()
{
    const QString id = peerId_;
    const QString name = host_ ? host_->computerconnected.computerName : QString();
    const AppLocalizations& texts = Language::instance().table();
    showMessage(texts.text(QStringLiteral("connectionto")) + QStringLiteral(" '") + name + QStringLiteral("' ")
                    + texts.text(QStringLiteral("closed")),
                1, 2);

    auto* main = Registry::instance().find<ConnectController>();
    if (main) {
        QStringList views = main->openViews();
        views.removeAll(id);
        main->setOpenViews(views);
    }
    AppWindow* window = AppWindow::current();
    // The window returns to the main size, unlocked, resizable no more and allowed to close only
    // when no remote view is left.
    if (window && (!main || main->openViews().isEmpty())) {
        window->setFullScreen(false);
        window->setAspectRatio(0);
        window->resizeTo(kMainWindowSize, true, {});
        window->setPreventClose(false);
        window->setResizable(false);
        QPointer<AppWindow> guard(window);
        QTimer::singleShot(500, window, [guard] {
            if (guard)
                guard->center();
        });
    }

    // The rest waits for the account server and outlives this controller.
    QPointer<Host> host = host_;
    const int x = remoteX_;
    const int y = remoteY_;
    renderer_ = nullptr;
    // Captures values instead of this so it can run after the controller is gone. It releases the
    // left button and sends the end call, then takes the host out of the Peer's list.
    auto finish = [host, id, x, y] {
        // Release a button still held, then end the session.
        if (host) {
            if (Session* s = host->session()) {
                s->RTCsendMessage(control::mouseUp(x, y, control::kLeft));
                s->RTCsendMessage(control::execCall());
            }
        }
        bool owned = false;
        if (Peer::exists() && host) {
            if (HostLink* removed = Peer::instance().removeFromHosts(id)) {
                owned = removed == host.data();
                // A different object under the same ID belongs to a newer connection, so it is put
                // back and this host is only closed, not deleted.
                if (!owned)
                    Peer::instance().registerHost(id, removed);
            }
        }
        // Closing waits kCloseHostDelayMs; only a host the Peer's list held is also deleted.
        QTimer::singleShot(kCloseHostDelayMs, qApp, [host, owned] {
            if (!host)
                return;
            host->closeHost();
            if (owned)
                host->deleteLater();
        });
        if (hooks().resetChat)
            hooks().resetChat(id);
    };

    DisconnectReporter& reporter = disconnectReporter();
    if (reporter) {
        // A registered reporter decides when the finishing step runs, and the account server is
        // not called.
        reporter(id, finish);
        return;
    }
    if (!Peer::exists()) {
        finish();
        return;
    }
    // The provider is parented to the application and deleted after the answer; finish runs
    // whatever the answer says.
    auto* provider = new ControlProvider(qApp);
    provider->controldisconnecthost(Peer::instance(), id, [provider, finish](const ApiAnswer&) {
        finish();
        provider->deleteLater();
    });
}

} // namespace corvane

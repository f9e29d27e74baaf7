/*
 * Adapts the main window to the AppWindow interface that the session logic drives: it sizes, moves
 * and centres the window, switches full screen, and passes route, page and close-dialog requests
 * on to the window's router, connect screen and dialogs. An event filter on the window turns
 * activation, state, resize and show events into AppWindow signals. Resizes of the same window
 * within kResizeSettleMs restart a single-shot timer, so resized() fires once after they stop.
 * Resizability and the X11 aspect-ratio hint are applied again at the end of each resizeTo, and
 * the hint is also applied when the window is shown, because it needs a visible native window.
 */
#include "remote/MainWindowBridge.h"

#include "MainWindow.h"
#include "Router.h"
#include "dialogs/CloseRequestDialog.h"
#include "screens/connect/ConnectScreen.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStackedWidget>
#include <QWindowStateChangeEvent>

#include <cmath>

// X headers last: their macros clash with Qt.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvane {

namespace {
constexpr QSize kMinimum{800, 600};

// Falls back to the primary screen when the widget has no screen yet, and to a 1920 by 1080
// rectangle at the origin when there is no screen at all.
QRect availableArea(const QWidget* w)
{
    QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect(0, 0, 1920, 1080);
}
} // namespace

MainWindowBridge::MainWindowBridge(MainWindow* window) : AppWindow(window), window_(window)
{
    settle_.setSingleShot(true);
    settle_.setInterval(kResizeSettleMs);
    connect(&settle_, &QTimer::timeout, this, &AppWindow::resized);
    window->installEventFilter(this);
    connect(window, &MainWindow::closeRequested, this, &AppWindow::closeRequested);
    // Seeding the last state from the window lets the first WindowStateChange be compared against
    // the real starting state.
    lastState_ = window->windowState();
    setCurrent(this);
}

MainWindowBridge::~MainWindowBridge() = default;

void MainWindowBridge::applyResizable()
{
    if (!window_)
        return;
    if (resizable_) {
        window_->setMinimumSize(kMinimum);
        window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        // A fixed size keeps the window at whatever size it has now, so resizeTo must lift this
        // before it can change the size.
        window_->setFixedSize(window_->size());
    }
    applyAspectHint();
}

void MainWindowBridge::setResizable(bool resizable)
{
    resizable_ = resizable;
    // A running resize finishes first; it applies the setting at its end.
    if (!geometryAnim_)
        applyResizable();
}

void MainWindowBridge::setPreventClose(bool on)
{
    if (window_)
        window_->setPreventClose(on);
}

bool MainWindowBridge::preventClose() const
{
    return window_ && window_->preventClose();
}

void MainWindowBridge::moveToTopLeft()
{
    if (!window_ || window_->isFullScreen())
        return;
    const QPoint target = availableArea(window_).topLeft();
    // This animation is not kept in geometryAnim_, so resizeTo does not stop it and setResizable
    // does not wait for it.
    auto* a = new QPropertyAnimation(window_, "pos", this);
    a->setDuration(250);
    a->setEasingCurve(QEasingCurve::OutCubic);
    a->setEndValue(target);
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void MainWindowBridge::resizeTo(QSize size, bool animated, std::function<void()> done)
{
    if (!window_)
        return;
    // The animation runs with DeleteWhenStopped, so stopping it also deletes it, and the QPointer
    // then reads null.
    if (geometryAnim_)
        geometryAnim_->stop();
    // Free the size first: a fixed window cannot change it.
    window_->setMinimumSize(std::min(kMinimum.width(), size.width()), std::min(kMinimum.height(), size.height()));
    window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    auto finish = [this, done] {
        applyResizable();
        if (done)
            done();
    };
    if (!animated || !window_->isVisible()) {
        window_->resize(size);
        // Deferred to the event loop, so done() runs after this call has returned, as it does in
        // the animated case.
        QTimer::singleShot(0, this, finish);
        return;
    }
    auto* a = new QPropertyAnimation(window_, "size", this);
    a->setDuration(250);
    a->setEasingCurve(QEasingCurve::OutCubic);
    a->setEndValue(size);
    geometryAnim_ = a;
    connect(a, &QPropertyAnimation::finished, this, finish);
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void MainWindowBridge::setAspectRatio(double ratio)
{
    // Zero, negative, NaN and infinite ratios all become 0, which removes the hint.
    aspect_ = ratio > 0 && std::isfinite(ratio) ? ratio : 0;
    applyAspectHint();
}

void MainWindowBridge::applyAspectHint()
{
    // The window manager keeps the ratio while the user resizes (X11).
    if (!window_ || !window_->isVisible() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return;
    const Window id = Window(window_->winId());
    XSizeHints hints{};
    long supplied = 0;
    // The existing hints are read first so that only the aspect fields change and any size limits
    // already set by Qt are kept.
    XGetWMNormalHints(display, id, &hints, &supplied);
    if (aspect_ > 0) {
        const int den = 1000;
        // The ratio is sent as a fraction over 1000 with equal min and max, e.g. 16/9 becomes
        // 1778/1000.
        const int num = int(std::lround(aspect_ * den));
        hints.flags |= PAspect;
        hints.min_aspect.x = hints.max_aspect.x = num;
        hints.min_aspect.y = hints.max_aspect.y = den;
    } else {
        hints.flags &= ~PAspect;
    }
    XSetWMNormalHints(display, id, &hints);
    XFlush(display);
}

void MainWindowBridge::center()
{
    if (!window_ || window_->isFullScreen())
        return;
    const QRect area = availableArea(window_);
    const QSize s = window_->frameGeometry().size();
    // Uses the frame size, so the window including its decorations is centred in the available
    // area.
    window_->move(area.center() - QPoint(s.width() / 2, s.height() / 2));
}

void MainWindowBridge::setFullScreen(bool on)
{
    if (!window_ || window_->isFullScreen() == on)
        return;
    if (on)
        window_->showFullScreen();
    else
        window_->showNormal();
}

bool MainWindowBridge::isFullScreen() const
{
    return window_ && window_->isFullScreen();
}

QString MainWindowBridge::currentRoute() const
{
    return window_ ? window_->router()->current() : QString();
}

void MainWindowBridge::replaceRoute(const QString& route)
{
    if (window_)
        window_->router()->replace(route);
}

int MainWindowBridge::shownPage() const
{
    ConnectScreen* screen = window_ ? window_->connectScreen() : nullptr;
    // Page 0 is reported when there is no window or connect screen.
    return screen ? screen->pages()->currentIndex() : 0;
}

void MainWindowBridge::showPage(int page, int durationMs)
{
    if (ConnectScreen* screen = window_ ? window_->connectScreen() : nullptr)
        screen->showPage(page, durationMs);
}

void MainWindowBridge::showCloseDialog(std::function<void()> dismissed)
{
    if (!window_)
        return;
    auto* dialog = new CloseRequestDialog(window_);
    connect(dialog, &ModalOverlay::finished, this, [dismissed] {
        if (dismissed)
            dismissed();
    });
    dialog->open();
}

void MainWindowBridge::closeAndExit()
{
    if (window_) {
        // Clearing the flag first lets close() go through instead of being held back by it.
        window_->setPreventClose(false);
        window_->close();
    }
    QCoreApplication::exit(0);
}

bool MainWindowBridge::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_)
        return AppWindow::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ActivationChange:
        if (window_->isActiveWindow())
            emit focused();
        else
            emit blurred();
        break;
    case QEvent::WindowStateChange: {
        const Qt::WindowStates now = window_->windowState();
        const Qt::WindowStates before = lastState_;
        lastState_ = now;
        // Each flag is compared on its own, so a change from maximized to full screen while still
        // maximized emits only enteredFullScreen.
        if ((before & Qt::WindowFullScreen) != (now & Qt::WindowFullScreen)) {
            if (now & Qt::WindowFullScreen)
                emit enteredFullScreen();
            else
                emit leftFullScreen();
        }
        if ((before & Qt::WindowMaximized) != (now & Qt::WindowMaximized)) {
            if (now & Qt::WindowMaximized)
                emit maximized();
            else
                emit unmaximized();
        }
        // restored is emitted only when leaving the minimized state, not on other state changes.
        if ((before & Qt::WindowMinimized) && !(now & Qt::WindowMinimized))
            emit restored();
        break;
    }
    case QEvent::Resize:
        if (window_->isVisible()) {
            emit resizing();
            // Restarting the single-shot timer on each resize pushes resized() back until resizes
            // stop for kResizeSettleMs.
            settle_.start();
        }
        break;
    case QEvent::Show:
        applyAspectHint();
        break;
    default:
        break;
    }
    return AppWindow::eventFilter(watched, event);
}

} // namespace corvane

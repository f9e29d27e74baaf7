/*
 * Shows the remote computer's picture and feeds local input to the session's ConnectedController.
 * Each new frame from the controller's VideoReceiver triggers a repaint; painting scales the frame
 * to fit the widget with its aspect ratio kept, fills the rest with letterbox colour, and shows a
 * spinner until a frame exists. Left-button input goes through a small gesture state machine
 * (None, Pressed, then Dragging or LongPress, chosen by movement past kDragSlop or by the
 * long-press timer); wheel, key and file-drop events are translated and forwarded. Each input is
 * dropped unless inputAllowed(), and the renderer and host connections are rebuilt whenever the
 * controller reports a change.
 */
#include "remote/RemoteVideoView.h"

#include "Theme.h"
#include "components/Spinner.h"
#include "controllers/ConnectedController.h"
#include "session/Host.h"
#include "session/VideoReceiver.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QWheelEvent>

#include <chrono>

namespace corvane {

namespace {

const QColor kLetterbox(0x1F, 0x1F, 0x21);

qint64 monotonicUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Only local-file URLs are kept; an empty list means the drop carries no usable files.
QStringList localFiles(const QMimeData* mime)
{
    QStringList files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    return files;
}

} // namespace

RemoteVideoView::RemoteVideoView(ConnectedController* controller, QWidget* parent)
    : QWidget(parent), c_(controller)
{
    setObjectName(QStringLiteral("remoteVideo"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAcceptDrops(true);
    spinner_ = new Spinner(QColor(255, 255, 255, 200), 4, this);
    spinner_->setFixedSize(44, 44);
    longPress_.setSingleShot(true);
    longPress_.setInterval(kLongPressMs);
    // The press may have become a drag or been released before the timer fires; only a press still
    // held in place turns into a long press.
    connect(&longPress_, &QTimer::timeout, this, [this] {
        if (gesture_ != Gesture::Pressed || !c_)
            return;
        gesture_ = Gesture::LongPress;
        c_->onLongPressStart();
    });
    if (c_) {
        connect(c_, &ConnectedController::rendererChanged, this, &RemoteVideoView::attachRenderer);
        connect(c_, &ConnectedController::hostChanged, this, &RemoteVideoView::attachHost);
        connect(c_, &ConnectedController::keyFocusRequested, this, [this] { setFocus(Qt::OtherFocusReason); });
    }
    attachHost();
    attachRenderer();
}

void RemoteVideoView::attachHost()
{
    // The previous host's connection is cut first, so only the current host sets the cursor; with
    // no host, the last cursor stays.
    disconnect(cursorConnection_);
    Host* host = c_ ? c_->host() : nullptr;
    if (!host)
        return;
    auto apply = [this, host] { setCursor(Qt::CursorShape(host->viewCursor())); };
    cursorConnection_ = connect(host, &Host::viewCursorChanged, this, apply);
    apply();
}

void RemoteVideoView::attachRenderer()
{
    disconnect(frameConnection_);
    video_ = c_ ? c_->renderer() : nullptr;
    if (video_)
        frameConnection_ = connect(video_, &VideoReceiver::frameChanged, this, &RemoteVideoView::onFrame);
    // The spinner stays up while there is no renderer or it has no frame yet; onFrame hides it on
    // the first frame.
    spinner_->setVisible(!video_ || video_->currentFrame().isNull());
    update();
}

QRectF RemoteVideoView::fitRect(QSizeF view, QSizeF picture)
{
    if (picture.isEmpty() || view.isEmpty())
        return {};
    // The smaller scale fits the picture inside the view, e.g. 1920 by 1080 in 1000 by 500 gives
    // scale 0.463, size 888.9 by 500, placed at x 55.6, y 0.
    const double scale = std::min(view.width() / picture.width(), view.height() / picture.height());
    const QSizeF s = picture * scale;
    return QRectF(QPointF((view.width() - s.width()) / 2, (view.height() - s.height()) / 2), s);
}

QRectF RemoteVideoView::pictureRect() const
{
    if (!video_)
        return {};
    const VideoFrame f = video_->currentFrame();
    if (f.isNull())
        return {};
    return fitRect(size(), QSizeF(f.width(), f.height()));
}

void RemoteVideoView::onFrame()
{
    if (spinner_->isVisible())
        spinner_->hide();
    const QRect r = pictureRect().toAlignedRect();
    // lastPicture_ is the rectangle from the last paint; when the new one differs, the whole
    // widget is repainted so the bars are redrawn too.
    if (r != lastPicture_)
        update(); // the picture moved or changed size: the bars change too
    else
        update(r);
}

void RemoteVideoView::paintEvent(QPaintEvent* e)
{
    const auto start = std::chrono::steady_clock::now();
    QPainter p(this);
    const VideoFrame frame = video_ ? video_->currentFrame() : VideoFrame();
    if (frame.isNull()) {
        p.fillRect(e->rect(), kLetterbox);
        // Emptying the remembered rectangle makes the next frame repaint the whole widget.
        lastPicture_ = {};
        return;
    }
    const QRectF target = fitRect(size(), QSizeF(frame.width(), frame.height()));
    const QRect aligned = target.toAlignedRect();
    // The bars around the picture.
    const QRegion bars = QRegion(e->rect()) - QRegion(aligned);
    for (const QRect& r : bars)
        p.fillRect(r, kLetterbox);
    // The decoder's buffer as it is: the image only borrows it while the
    // frame is held here.
    const QImage image(frame.bits(), frame.width(), frame.height(), frame.bytesPerLine(), QImage::Format_RGB32);
    // Smoothing is turned on only when the picture is scaled; at 1:1 the pixels are copied as they
    // are.
    p.setRenderHint(QPainter::SmoothPixmapTransform, target.size() != QSizeF(image.size()));
    p.drawImage(target, image);
    p.end();
    lastPicture_ = aligned;
    ++painted_;
    // painted_ and paintNs_ accumulate over the widget's life for framesPainted() and
    // paintMilliseconds().
    paintNs_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    emit framePainted(frame.number(), monotonicUs());
}

void RemoteVideoView::resizeEvent(QResizeEvent*)
{
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
}

bool RemoteVideoView::inputAllowed() const
{
    return c_ && !c_->viewOnly();
}

bool RemoteVideoView::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::ShortcutOverride:
        // Every key goes to the remote computer, shortcuts of this window included.
        if (inputAllowed()) {
            // Accepting the override stops this window's shortcuts from firing, so the key arrives
            // as a KeyPress.
            e->accept();
            return true;
        }
        break;
    case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(e);
        // QWidget::event would use Tab and Backtab to move the focus, so they are sent straight to
        // keyPressEvent.
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::event(e);
}

void RemoteVideoView::mousePressEvent(QMouseEvent* e)
{
    e->accept();
    if (!inputAllowed())
        return;
    const QPointF pos = e->position();
    if (e->button() == Qt::LeftButton) {
        gesture_ = Gesture::Pressed;
        pressPos_ = pos;
        longPress_.start();
        // The controller gets every press at once; whether it stays a tap is decided by the move
        // and release handlers.
        c_->onTapDown(pos, size());
    } else if (e->button() == Qt::RightButton) {
        c_->rightClick(pos);
    }
}

void RemoteVideoView::mouseMoveEvent(QMouseEvent* e)
{
    e->accept();
    if (!inputAllowed())
        return;
    const QPointF pos = e->position();
    switch (gesture_) {
    case Gesture::None:
        // With no gesture, a move counts as hover only when the left button is up.
        if (!(e->buttons() & Qt::LeftButton))
            c_->mouseMove(pos, size());
        break;
    case Gesture::Pressed:
        // The drag begins at the first position past the slop, which is sent as both start and
        // first update.
        if (QLineF(pos, pressPos_).length() > kDragSlop) {
            longPress_.stop();
            gesture_ = Gesture::Dragging;
            c_->onInteractionStart(pos, size());
            c_->onInteractionUpdate(pos, size());
        }
        break;
    case Gesture::Dragging:
        c_->onInteractionUpdate(pos, size());
        break;
    case Gesture::LongPress:
        c_->onLongPressMoveUpdate(pos, size());
        break;
    }
}

void RemoteVideoView::mouseReleaseEvent(QMouseEvent* e)
{
    e->accept();
    if (e->button() != Qt::LeftButton)
        return;
    const Gesture g = gesture_;
    // The gesture is cleared and the timer stopped before the input check, so a press is never
    // left pending if input becomes disallowed mid-gesture.
    gesture_ = Gesture::None;
    longPress_.stop();
    if (!inputAllowed())
        return;
    switch (g) {
    case Gesture::Pressed:
        c_->onTapUp();
        break;
    case Gesture::Dragging:
        c_->onInteractionEnd();
        break;
    case Gesture::LongPress:
        c_->onLongPressEnd();
        break;
    case Gesture::None:
        break;
    }
}

void RemoteVideoView::wheelEvent(QWheelEvent* e)
{
    e->accept();
    if (!inputAllowed())
        return;
    // A phased event with pixel deltas counts as trackpad scrolling and is passed on in pixels;
    // anything else is treated as a wheel.
    const bool trackpad = e->phase() != Qt::NoScrollPhase && !e->pixelDelta().isNull();
    if (e->phase() == Qt::ScrollBegin) {
        c_->onTrackpadScrollStart();
        return;
    }
    if (e->phase() == Qt::ScrollEnd) {
        c_->onTrackpadScrollEnd();
        return;
    }
    if (trackpad) {
        c_->onScroll(e->pixelDelta().y());
        return;
    }
    // A wheel: scrolling down (negative angle) is a positive scroll amount,
    // which is sent negated.
    const double amount = -e->angleDelta().y() / 120.0 * kPixelsPerNotch;
    if (amount != 0)
        c_->onScroll(-amount);
}

void RemoteVideoView::key(QKeyEvent* e)
{
    e->accept();
    if (!inputAllowed())
        return;
    KeyInput in;
    // Both presses and releases pass through the tracker, which keeps the held-key state; events
    // it declines are not sent.
    if (keys_.translate(*e, &in))
        c_->keyRawPress(in);
}

void RemoteVideoView::keyPressEvent(QKeyEvent* e)
{
    key(e);
}

void RemoteVideoView::keyReleaseEvent(QKeyEvent* e)
{
    key(e);
}

void RemoteVideoView::enterEvent(QEnterEvent* e)
{
    if (c_)
        c_->setNotAllowCursor();
    QWidget::enterEvent(e);
}

void RemoteVideoView::focusOutEvent(QFocusEvent* e)
{
    // Keys still down when focus leaves would otherwise stay held in the tracker.
    keys_.reset();
    QWidget::focusOutEvent(e);
}

void RemoteVideoView::dragEnterEvent(QDragEnterEvent* e)
{
    if (!inputAllowed() || localFiles(e->mimeData()).isEmpty()) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    // Moving the remote pointer with the drag keeps it under the cursor where the files will land.
    c_->mouseMove(e->position(), size());
}

void RemoteVideoView::dragMoveEvent(QDragMoveEvent* e)
{
    if (!inputAllowed()) {
        e->ignore();
        return;
    }
    // The file check was made on enter; moves only check that input is still allowed.
    e->acceptProposedAction();
    c_->mouseMove(e->position(), size());
}

void RemoteVideoView::dropEvent(QDropEvent* e)
{
    // The files are read again at drop time, since the drop's data decides what is sent.
    const QStringList files = localFiles(e->mimeData());
    if (!inputAllowed() || files.isEmpty()) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    c_->dropFiles(files, e->position(), size());
}

} // namespace corvane

/*
 * Shows transient messages as bars across the top of a window. MessageBarHost listens to the
 * message bus, creates a bar per message and places it below the bars that are not leaving, each
 * overlapping the one above by 6 px. A bar slides in, starts its stay timer once in, and on
 * timeout or after being dragged far enough runs dismiss(). dismiss() emits gone at once and again
 * when its animation ends, then deletes the bar. The host drops the bar from its list on gone and
 * lays out the rest again, which it also does whenever the window is resized.
 */
#include "MessageBar.h"

#include "Icons.h"
#include "Theme.h"
#include "util/MessageBus.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

namespace corvane {

namespace {

// Levels 1 to 3 get blue, yellow and red; any other level gets dark grey.
QColor levelColor(int level)
{
    switch (level) {
    case 1:
        return theme::kBlue;
    case 2:
        return theme::kYellow;
    case 3:
        return theme::kRed;
    default:
        return theme::kDarkGrey;
    }
}

} // namespace

MessageBar::MessageBar(const QString& text, int level, int seconds, QWidget* parent)
    : QWidget(parent), level_(level)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::OpenHandCursor);
    auto* row = new QHBoxLayout(this);
    // The bottom margin adds kShadow because paintEvent draws a shadow strip in the lowest kShadow
    // pixels.
    row->setContentsMargins(20, 12, 20, 12 + kShadow);
    row->setSpacing(14);
    icon_ = new QLabel(this);
    // Only the known levels 1 to 3 get the filled info icon; any other level gets the outlined
    // one.
    const bool known = level >= 1 && level <= 3;
    icon_->setPixmap(icons::pixmap(known ? QStringLiteral("info") : QStringLiteral("info-outline"),
                                   levelColor(level), {28, 28}, devicePixelRatioF()));
    icon_->setFixedSize(28, 28);
    label_ = new QLabel(text, this);
    label_->setWordWrap(true);
    label_->setTextFormat(Qt::PlainText);
    theme::kbodyTextStyleBold.applyTo(label_);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addWidget(label_, 1);

    stay_.setSingleShot(true);
    // Negative seconds count as 0; a zero interval makes the bar leave as soon as its entrance
    // ends.
    stay_.setInterval(qMax(0, seconds) * 1000);
    connect(&stay_, &QTimer::timeout, this, [this] { dismiss(-1); });
}

QString MessageBar::text() const
{
    return label_->text();
}

int MessageBar::barHeight(int width) const
{
    // Width less the side margins 20 and 20, the icon 28 and the spacing 14: a window 400 wide
    // leaves 318 for the text.
    const int textWidth = width - 20 - 20 - 28 - 14;
    const int textHeight = label_->heightForWidth(qMax(50, textWidth));
    // At least the icon's 28 px, plus top and bottom margins 12 and 12, plus the shadow.
    return qMax(28, textHeight) + 24 + kShadow;
}

void MessageBar::enter(int y)
{
    restY_ = y;
    // Starts a full bar height above its resting place, so the bar slides down into view.
    move(0, y - height());
    QWidget::show();
    raise();
    auto* a = new QPropertyAnimation(this, "pos", this);
    a->setDuration(1000);
    a->setStartValue(QPoint(0, y - height()));
    a->setEndValue(QPoint(0, y));
    a->setEasingCurve(QEasingCurve::OutCubic);
    // Keeping the animation lets moveTo retarget it while the entrance still runs.
    anim_ = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
    // The stay begins once the bar is in.
    connect(a, &QAbstractAnimation::finished, this, [this] {
        if (!leaving_ && !dragging_)
            stay_.start();
    });
}

void MessageBar::moveTo(int y)
{
    if (leaving_)
        return;
    // The new rest is kept even while dragging, so that a release which doesn't dismiss snaps back
    // to it.
    restY_ = y;
    if (dragging_)
        return;
    if (anim_ && anim_->state() == QAbstractAnimation::Running) {
        anim_->setEndValue(QPoint(0, y));
        return;
    }
    // No start value, so the move starts from wherever the bar is now.
    auto* a = new QPropertyAnimation(this, "pos", this);
    a->setDuration(200);
    a->setEndValue(QPoint(0, y));
    a->setEasingCurve(QEasingCurve::OutCubic);
    anim_ = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void MessageBar::dismiss(int direction)
{
    // Repeated calls do nothing, so a timeout during a drag dismissal can't start a second exit.
    if (leaving_)
        return;
    leaving_ = true;
    stay_.stop();
    if (anim_)
        anim_->stop();
    auto* fade = new QGraphicsOpacityEffect(this);
    fade->setOpacity(1.0);
    setGraphicsEffect(fade);
    auto* group = new QParallelAnimationGroup(this);
    auto* slide = new QPropertyAnimation(this, "pos");
    slide->setDuration(350);
    // Upwards it ends fully above the window top; downwards it moves down by its own height.
    slide->setEndValue(QPoint(0, direction < 0 ? -height() : y() + height()));
    slide->setEasingCurve(QEasingCurve::InCubic);
    auto* opacity = new QPropertyAnimation(fade, "opacity");
    opacity->setDuration(350);
    // An upward exit only fades to 0.6 while sliding out of view; a downward one fades out fully.
    opacity->setEndValue(direction < 0 ? 0.6 : 0.0);
    group->addAnimation(slide);
    group->addAnimation(opacity);
    connect(group, &QAbstractAnimation::finished, this, [this] {
        emit gone(this);
        deleteLater();
    });
    // Emitted now so the host closes the gap while this bar still animates; the emit at the end
    // only triggers another layout.
    emit gone(this); // the others close up at once
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void MessageBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect body(0, 0, width(), height() - kShadow);
    p.fillRect(body, theme::kPageBackground);
    QLinearGradient g(0, body.bottom() + 1, 0, height());
    g.setColorAt(0, QColor(0, 0, 0, 38));
    g.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(QRect(0, body.bottom() + 1, width(), kShadow), g);
}

void MessageBar::mousePressEvent(QMouseEvent* e)
{
    if (leaving_ || e->button() != Qt::LeftButton)
        return;
    dragging_ = true;
    // The grab point's distance from the bar top, so the bar follows the pointer without jumping.
    pressY_ = e->globalPosition().y() - y();
    stay_.stop();
    if (anim_)
        anim_->stop();
    setCursor(Qt::ClosedHandCursor);
}

void MessageBar::mouseMoveEvent(QMouseEvent* e)
{
    if (!dragging_)
        return;
    move(0, int(e->globalPosition().y() - pressY_));
}

void MessageBar::mouseReleaseEvent(QMouseEvent* e)
{
    if (!dragging_)
        return;
    dragging_ = false;
    setCursor(Qt::OpenHandCursor);
    const int offset = y() - restY_;
    // A drag beyond a quarter of the height dismisses in its direction: with height 80, 21 px or
    // more up leaves upwards.
    if (qAbs(offset) > height() / 4) {
        dismiss(offset < 0 ? -1 : 1);
        return;
    }
    moveTo(restY_);
    stay_.start();
    Q_UNUSED(e);
}

// Parented to the window, so it is deleted with it; the event filter watches the window's resizes.
MessageBarHost::MessageBarHost(QWidget* window) : QObject(window), window_(window)
{
    window->installEventFilter(this);
    connect(&MessageBus::instance(), &MessageBus::message, this,
            [this](const QString& text, int level, int seconds) { show(text, level, seconds); });
}

QList<MessageBar*> MessageBarHost::bars() const
{
    QList<MessageBar*> out;
    // bars_ holds guarded pointers, so deleted bars read null and are skipped.
    for (const auto& b : bars_) {
        if (b)
            out << b.data();
    }
    return out;
}

MessageBar* MessageBarHost::show(const QString& text, int level, int seconds)
{
    auto* bar = new MessageBar(text, level, seconds, window_);
    bar->resize(window_->width(), bar->barHeight(window_->width()));
    bars_.append(bar);
    connect(bar, &MessageBar::gone, this, [this](MessageBar* gone) {
        bars_.removeAll(gone);
        layoutBars();
    });
    // Only bars before this one count, leaving ones excluded, each adding its height less 6 px of
    // overlap.
    int y = 0;
    for (const auto& b : bars_) {
        if (b == bar)
            break;
        if (b && !b->isLeaving())
            y += b->height() - 6;
    }
    bar->enter(y);
    return bar;
}

void MessageBarHost::layoutBars(bool)
{
    int y = 0;
    for (const auto& b : bars_) {
        if (!b || b->isLeaving())
            continue;
        b->resize(window_->width(), b->barHeight(window_->width()));
        b->moveTo(y);
        b->raise();
        y += b->height() - 6;
    }
}

bool MessageBarHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Resize)
        layoutBars();
    // The event is passed on, so the window still handles its own resize.
    return QObject::eventFilter(watched, event);
}

} // namespace corvane

/*
 * Implements an in-window modal: a child widget covering its parent paints a translucent dimming,
 * a layered shadow and the card background, and swallows mouse presses. open sizes the overlay to
 * the parent, centres the card and focuses it. An event filter on the parent repeats the sizing on
 * resize. finish runs once, then hides the overlay, emits finished and schedules deletion.
 */
#include "dialogs/ModalOverlay.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace corvane {

ModalOverlay::ModalOverlay(QWidget* window) : QWidget(window)
{
    // Without this attribute, presses that no child accepts would propagate to the window beneath
    // the overlay.
    setAttribute(Qt::WA_NoMousePropagation);
    card_ = new QWidget(this);
    card_->setObjectName(QStringLiteral("dialogCard"));
    card_->setAutoFillBackground(false);
    window->installEventFilter(this);
    // The overlay stays hidden until open().
    hide();
}

QColor ModalOverlay::cardColor() const
{
    return Qt::white;
}

void ModalOverlay::open()
{
    setGeometry(parentWidget()->rect());
    place();
    show();
    raise();
    card_->setFocus();
}

void ModalOverlay::finish()
{
    // This guard makes repeated calls, such as a button click plus a key press, emit finished only
    // once.
    if (done_)
        return;
    done_ = true;
    hide();
    emit finished();
    deleteLater();
}

void ModalOverlay::place()
{
    card_->adjustSize();
    // Each dimension takes the larger of hint and minimum; for example, a 400x200 card in an
    // 800x600 overlay is placed at (200,200).
    const QSize s = card_->sizeHint().expandedTo(card_->minimumSize());
    card_->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
}

void ModalOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0, 0, 0, 138));
    // A soft shadow under the card.
    p.setPen(Qt::NoPen);
    // Eight stacked rings, each with alpha 7 and shifted 2 pixels down, overlap most near the
    // card, so the shadow darkens toward its edge.
    for (int i = 8; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, 7));
        p.drawRoundedRect(QRectF(card_->geometry()).adjusted(-i, -i + 2, i, i + 2), 6 + i, 6 + i);
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(card_->geometry()), 6, 6);
    p.fillPath(path, cardColor());
}

void ModalOverlay::mousePressEvent(QMouseEvent* e)
{
    e->accept();
}

bool ModalOverlay::focusNextPrevChild(bool next)
{
    // Tab stays inside the card.
    QWidget* start = focusWidget();
    // If focus is outside the card, the walk starts from the card itself.
    if (!start || !card_->isAncestorOf(start))
        start = card_;
    QWidget* w = start;
    do {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w && card_->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (w && w != start);
    // Returning true even after a full cycle finds nothing stops Qt from moving focus outside the
    // card.
    return true;
}

bool ModalOverlay::eventFilter(QObject* watched, QEvent* event)
{
    // The visibility check skips relayout before open(), which does its own sizing.
    if (watched == parent() && event->type() == QEvent::Resize && isVisible()) {
        setGeometry(parentWidget()->rect());
        place();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace corvane

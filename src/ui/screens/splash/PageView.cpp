/*
 * Horizontal pager. Each page is a full-size child placed at its index times the width, minus a
 * pixel offset, so changing offset_ scrolls all pages at once. Keys, the wheel and outside callers
 * go through setCurrentIndex, which animates offset_ with a 320 ms ease-out. A drag moves offset_
 * directly; on release it picks a neighbouring page or snaps back.
 */
#include "PageView.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace corvane {

PageView::PageView(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    anim_.setDuration(320);
    anim_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        offset_ = v.toDouble();
        layoutPages();
    });
}

void PageView::addPage(QWidget* page)
{
    // Reparenting makes the view own and clip the page.
    page->setParent(this);
    pages_.append(page);
    page->show();
    layoutPages();
}

void PageView::setCurrentIndex(int i, bool animated)
{
    if (pages_.isEmpty())
        return;
    // Indexes out of range clamp to the first or last page: -1 becomes 0.
    i = qBound(0, i, int(pages_.size()) - 1);
    const double target = double(i) * width();
    anim_.stop();
    // Without animation the offset jumps straight to the target, since a hidden view would only
    // animate unseen.
    if (animated && isVisible()) {
        anim_.setStartValue(offset_);
        anim_.setEndValue(target);
        anim_.start();
    } else {
        offset_ = target;
        layoutPages();
    }
    // currentChanged fires only when the index changes, not for every offset change.
    if (i != current_) {
        current_ = i;
        emit currentChanged(i);
    }
}

void PageView::layoutPages()
{
    for (int i = 0; i < pages_.size(); ++i)
        pages_[i]->setGeometry(int(i * width() - offset_), 0, width(), height());
}

void PageView::resizeEvent(QResizeEvent*)
{
    anim_.stop();
    // A resize cancels any slide and snaps the offset to the current page at the new width.
    offset_ = double(current_) * width();
    layoutPages();
}

void PageView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // Stopping the slide makes the drag start from the position as drawn.
    anim_.stop();
    dragging_ = true;
    pressX_ = e->position().x();
    pressOffset_ = offset_;
    pressTime_ = QDateTime::currentMSecsSinceEpoch();
}

void PageView::mouseMoveEvent(QMouseEvent* e)
{
    if (!dragging_)
        return;
    const double maxOffset = double(qMax(0, int(pages_.size()) - 1)) * width();
    // Positive o scrolls toward later pages. Past either end the excess is cut to a third:
    // dragging 90 px right on the first page gives offset -30.
    double o = pressOffset_ - (e->position().x() - pressX_);
    // Resist beyond the ends.
    if (o < 0)
        o /= 3;
    else if (o > maxOffset)
        o = maxOffset + (o - maxOffset) / 3;
    offset_ = o;
    layoutPages();
}

void PageView::mouseReleaseEvent(QMouseEvent* e)
{
    if (!dragging_)
        return;
    dragging_ = false;
    // This is measured on the damped offset, so over-scroll counts for less.
    const double moved = pressOffset_ - offset_; // > 0: dragged to the right
    const qint64 ms = qMax<qint64>(1, QDateTime::currentMSecsSinceEpoch() - pressTime_);
    // A fling is faster than 0.5 px per ms and longer than 20 px, e.g. 60 px in 100 ms. The 1 ms
    // floor avoids a division by zero.
    const bool fling = qAbs(moved) / ms > 0.5 && qAbs(moved) > 20;
    int target = current_;
    // Without a fling, the drag must cover more than a quarter of the width: over 100 px on a 400
    // px view. A target past either end is clamped by setCurrentIndex.
    if (qAbs(moved) > width() / 4.0 || fling)
        target = moved < 0 ? current_ + 1 : current_ - 1;
    setCurrentIndex(target);
    Q_UNUSED(e);
}

void PageView::wheelEvent(QWheelEvent* e)
{
    const QPoint d = e->angleDelta();
    // The larger axis wins, so horizontal scrolling pages the view too.
    const int delta = qAbs(d.x()) > qAbs(d.y()) ? d.x() : d.y();
    wheelAccum_ += delta;
    // 120 units make one notch, and smaller deltas add up until they reach it. The sum resets
    // after each change. Negative deltas go to the next page, positive ones to the previous.
    if (wheelAccum_ <= -120) {
        wheelAccum_ = 0;
        setCurrentIndex(current_ + 1);
    } else if (wheelAccum_ >= 120) {
        wheelAccum_ = 0;
        setCurrentIndex(current_ - 1);
    }
    e->accept();
}

void PageView::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Right)
        setCurrentIndex(current_ + 1);
    else if (e->key() == Qt::Key_Left)
        setCurrentIndex(current_ - 1);
    else
        QWidget::keyPressEvent(e);
}

} // namespace corvane

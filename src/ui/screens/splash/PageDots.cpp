/*
 * Row of page dots whose width and colour come from a progress value per dot, from 0 to 1.
 * setCurrentIndex takes a snapshot of the progress as drawn. A 500 ms animation then blends each
 * dot from that snapshot toward 1 for the current dot and 0 for the others. Painting and
 * hit-testing both get the row layout from dotRect.
 */
#include "PageDots.h"

#include "Theme.h"

#include <QMouseEvent>
#include <QPainter>

namespace corvane {

namespace {
constexpr double kHeight = 6;
constexpr double kSmall = 6;
constexpr double kWide = 20;
constexpr double kGap = 5;
} // namespace

PageDots::PageDots(int count, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pageDots"));
    // The first dot starts as current, with no animation.
    for (int i = 0; i < count; ++i)
        progress_ << (i == 0 ? 1.0 : 0.0);
    from_ = progress_;
    anim_.setDuration(500);
    anim_.setStartValue(0.0);
    anim_.setEndValue(1.0);
    connect(&anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double t = v.toDouble();
        for (int i = 0; i < progress_.size(); ++i) {
            const double target = i == current_ ? 1.0 : 0.0;
            // Blending from the snapshot, not from 0 or 1, lets a new selection made mid-animation
            // carry on smoothly from the drawn state.
            progress_[i] = from_[i] + (target - from_[i]) * t;
        }
        update();
    });
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(16);
}

QSize PageDots::sizeHint() const
{
    // One wide dot, plus a small dot and a gap for each other dot: four dots give 20 + 3 * 11 =
    // 53, plus 2 px slack.
    const double w = kWide + (count() - 1) * (kSmall + kGap);
    return {int(w) + 2, 16};
}

void PageDots::setCurrentIndex(int index)
{
    // Out-of-range and repeated indexes are ignored, so no animation restarts.
    if (index < 0 || index >= count() || index == current_)
        return;
    current_ = index;
    anim_.stop();
    from_ = progress_;
    anim_.start();
}

double PageDots::dotWidth(int i) const
{
    // Width runs from 6 at progress 0 to 20 at 1. value() returns 0 for an index outside the list.
    return kSmall + (kWide - kSmall) * progress_.value(i);
}

QColor PageDots::dotColor(int i) const
{
    const double t = progress_.value(i);
    const QColor a = theme::kDotGrey;
    const QColor b = theme::kOrange;
    // Each RGB channel is blended linearly, so progress 0.5 gives the midpoint of grey and orange.
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

QRectF PageDots::dotRect(int i) const
{
    double total = 0;
    for (int k = 0; k < count(); ++k)
        total += dotWidth(k) + (k ? kGap : 0);
    // The whole row, with gaps only between dots, is centred. Each dot then sits after the widths
    // and gaps of all the dots before it.
    double x = (width() - total) / 2;
    for (int k = 0; k < i; ++k)
        x += dotWidth(k) + kGap;
    return {x, (height() - kHeight) / 2, dotWidth(i), kHeight};
}

void PageDots::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count(); ++i) {
        p.setBrush(dotColor(i));
        p.drawRoundedRect(dotRect(i), 3, 3);
    }
}

void PageDots::mouseReleaseEvent(QMouseEvent* e)
{
    for (int i = 0; i < count(); ++i) {
        // The hit area reaches 3 px to each side and 6 px above and below the drawn dot, so a
        // click slightly off a thin dot still counts.
        if (dotRect(i).adjusted(-3, -6, 3, 6).contains(e->position()))
            emit dotClicked(i);
    }
}

} // namespace corvane

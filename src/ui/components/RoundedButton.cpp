/*
 * Paints a filled button itself: a rounded rectangle in its colour, darker while hovered or
 * pressed, a translucent ring when focused and enabled, and a white single-line label elided to
 * fit. Its size hints come from the font metrics of the label, and setTextSize asks layouts to
 * measure again.
 */
#include "RoundedButton.h"

#include "Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace corvane {

RoundedButton::RoundedButton(const QString& text, const QColor& color, QWidget* parent)
    : QAbstractButton(parent), color_(color.isValid() ? color : theme::kOrange)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    QFont f(theme::kFontFamily);
    f.setPixelSize(textSize_);
    f.setWeight(QFont::Medium);
    setFont(f);
}

void RoundedButton::setColor(const QColor& color)
{
    // Setting the same colour skips the repaint.
    if (color_ == color)
        return;
    color_ = color;
    update();
}

void RoundedButton::setTextSize(int px)
{
    textSize_ = px;
    QFont f = font();
    f.setPixelSize(px);
    setFont(f);
    // The font changed the size hints, so layouts must query them again.
    updateGeometry();
}

QSize RoundedButton::sizeHint() const
{
    const QFontMetrics fm(font());
    // Example: a label 60 px wide in a font 17 px high gives 110 by 43.
    return {fm.horizontalAdvance(text()) + 50, fm.height() + 26};
}

QSize RoundedButton::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    // Long labels may shrink to at most 120 px wide and are then elided in paintEvent.
    return {qMin(fm.horizontalAdvance(text()) + 24, 120), fm.height() + 26};
}

void RoundedButton::enterEvent(QEnterEvent* e)
{
    hover_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void RoundedButton::leaveEvent(QEvent* e)
{
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void RoundedButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = color_;
    // A disabled button skips the darkening, so it keeps its plain colour whatever the mouse does.
    if (isEnabled()) {
        if (isDown())
            fill = fill.darker(118);
        else if (hover_)
            fill = fill.darker(108);
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 5, 5);
    p.fillPath(path, fill);
    if (hasFocus() && isEnabled()) {
        p.setPen(QPen(QColor(255, 255, 255, 110), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 3, 3);
    }
    p.setPen(Qt::white);
    p.setFont(font());
    // The 12 px padding on each side matches the width - 24 the text is elided to.
    p.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignCenter | Qt::TextSingleLine,
               p.fontMetrics().elidedText(text(), Qt::ElideRight, width() - 24));
}

} // namespace corvane

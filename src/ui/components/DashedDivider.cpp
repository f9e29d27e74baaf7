/*
 * Paints a vertical dashed line: rounded dashes 2 px wide and 6 px long, starting every 11 px,
 * centred in a widget 9 px wide.
 */
#include "DashedDivider.h"

#include <QPainter>

namespace corvane {

DashedDivider::DashedDivider(int length, QWidget* parent) : QWidget(parent)
{
    setFixedSize(9, length);
}

void DashedDivider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC4, 0xC4, 0xC4));
    const double x = width() / 2.0 - 1;
    // Only whole dashes are drawn: length 20 gives dashes at y 0 and 11, since the next one at 22
    // would end at 28.
    for (int y = 0; y + 6 <= height(); y += 11)
        p.drawRoundedRect(QRectF(x, y, 2, 6), 1, 1);
}

} // namespace corvane

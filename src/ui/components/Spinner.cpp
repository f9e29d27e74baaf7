/*
 * Draws a loading ring: while shown, a 16 ms timer advances a step counter and repaints, and each
 * paint derives the arc's length and rotation from the time that count stands for.
 */
#include "Spinner.h"

#include <QPainter>
#include <cmath>

namespace corvane {

Spinner::Spinner(const QColor& color, int stroke, QWidget* parent) : QWidget(parent), color_(color), stroke_(stroke)
{
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, [this] {
        ++step_;
        update();
    });
}

void Spinner::showEvent(QShowEvent*)
{
    timer_.start();
}

void Spinner::hideEvent(QHideEvent*)
{
    timer_.stop();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half the stroke plus 0.5, so the pen stays inside the widget.
    const double s = stroke_ / 2.0 + 0.5;
    const QRectF r = QRectF(rect()).adjusted(s, s, -s, -s);
    QPen pen(color_, stroke_);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // The arc grows and shrinks while the whole ring turns.
    const double t = step_ * 16 / 1000.0;
    // The span runs from 40 to 270 degrees and back every 2 s: t 0 gives 40, t 1 gives 270.
    const double span = 40 + 230 * (0.5 - 0.5 * std::cos(t * 3.14159));
    // The start turns 300 degrees per second, clockwise as Qt's angles are negative.
    const double start = -std::fmod(t * 300.0, 360.0);
    // QPainter arc angles are in sixteenths of a degree.
    p.drawArc(r, int(start * 16), int(-span * 16));
}

} // namespace corvane

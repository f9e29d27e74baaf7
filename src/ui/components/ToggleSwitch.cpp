/*
 * Renders a checkable button as a track and a round thumb whose position and colours are
 * interpolated from pos_. Programmatic check changes (checkStateSet) and user clicks
 * (nextCheckState) both go through animateTo. animateTo runs a 150 ms animation from the current
 * pos_, and each step writes pos_ and repaints.
 */
#include "ToggleSwitch.h"

#include "Theme.h"

#include <QPainter>

namespace corvane {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    anim_.setDuration(150);
    anim_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        pos_ = v.toDouble();
        update();
    });
}

void ToggleSwitch::animateTo(bool on)
{
    anim_.stop();
    // A hidden switch takes its end position immediately instead of running an animation nobody
    // sees.
    if (!isVisible()) {
        pos_ = on ? 1 : 0;
        update();
        return;
    }
    // Starting from the current pos_ rather than 0 or 1 lets a click during a running slide
    // reverse smoothly from where the thumb is.
    anim_.setStartValue(pos_);
    anim_.setEndValue(on ? 1.0 : 0.0);
    anim_.start();
}

void ToggleSwitch::checkStateSet()
{
    animateTo(isChecked());
}

void ToggleSwitch::nextCheckState()
{
    QAbstractButton::nextCheckState();
    animateTo(isChecked());
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(1, 4, width() - 2, height() - 8);
    QColor off(0xC8, 0xC8, 0xC8);
    QColor on = theme::kOrange;
    auto mix = [](const QColor& a, const QColor& b, double t) {
        return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                                a.blueF() + (b.blueF() - a.blueF()) * t);
    };
    // Colours are blended per channel by pos_, so at pos_ 0.5 the track lies halfway between grey
    // and the lightened orange.
    QColor trackColor = mix(off, on.lighter(140), pos_);
    QColor thumbColor = mix(QColor(Qt::white), on, pos_);
    if (!isEnabled()) {
        trackColor = QColor(0xE0, 0xE0, 0xE0);
        thumbColor = QColor(0xF5, 0xF5, 0xF5);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(trackColor);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double d = height() - 4;
    // The thumb's left edge runs from 1 to width-1-d; with the 40x24 hint, d is 20, so it moves
    // from 1 to 19.
    const double x = 1 + pos_ * (width() - 2 - d);
    // A translucent disc drawn 0.8 pixels lower under the thumb acts as its shadow, fainter when
    // disabled.
    p.setBrush(QColor(0, 0, 0, isEnabled() ? 40 : 18));
    p.drawEllipse(QRectF(x, 2.8, d, d));
    p.setBrush(thumbColor);
    p.drawEllipse(QRectF(x, 2, d, d));
}

} // namespace corvane

/*
 * Copies the size of a widget's window into SizeConfig's shared statics, which then scale design
 * heights.
 */
#include "SizeConfig.h"

#include <QWidget>

namespace corvane {

void SizeConfig::init(const QWidget* widget)
{
    if (!widget)
        return;
    const QWidget* w = widget->window();
    if (w->width() > 0 && w->height() > 0) {
        screenWidth = w->width();
        screenHeight = w->height();
    }
}

double getProportionateScreenHeight(double h)
{
    // Example: h 100 at the default height 600 gives about 73.9.
    return h / 812.0 * SizeConfig::screenHeight;
}

} // namespace corvane

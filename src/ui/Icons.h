#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace corvane::icons {

// An icon of ":/assets/icons/<name>.svg" drawn in a colour (replacing
// "currentColor"), sharp at the device pixel ratio.
QPixmap pixmap(const QString& name, const QColor& color, QSize size, qreal devicePixelRatio = 1.0);
QIcon icon(const QString& name, const QColor& color, QSize size = {24, 24});

// An image of ":/assets/images/<file>" scaled smoothly to a width.
QPixmap image(const QString& file, int width, qreal devicePixelRatio = 1.0);

} // namespace corvane::icons

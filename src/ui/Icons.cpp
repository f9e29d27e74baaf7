/*
 * Renders SVG icons from the resource bundle in a chosen colour, and raster images at a given
 * width, both at a device pixel ratio. SVG bytes are read once per name and cached, so each call
 * only substitutes the colour and renders anew.
 */
#include "Icons.h"

#include "Theme.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace corvane::icons {

QPixmap pixmap(const QString& name, const QColor& color, QSize size, qreal devicePixelRatio)
{
    theme::initResources();
    static QHash<QString, QByteArray> sources;
    auto it = sources.find(name);
    if (it == sources.end()) {
        QFile f(QStringLiteral(":/assets/icons/%1.svg").arg(name));
        // A missing or unreadable file is cached as empty bytes, so it is never reread; the
        // renderer is then invalid and the result is a transparent pixmap of full size.
        it = sources.insert(name, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
    }
    QByteArray svg = *it;
    // The colour goes in as #rrggbb without alpha; a colour with alpha 128 is drawn at full
    // strength and then painted at opacity 128/255, about 0.5.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());

    // The backing size scales with the ratio: 24×24 at 2.0 gives a 48×48 image that reports a
    // logical size of 24×24.
    const QSize px = size * devicePixelRatio;
    QImage img(px, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QSvgRenderer renderer(svg);
    if (renderer.isValid()) {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        if (color.alpha() < 255)
            p.setOpacity(color.alphaF());
        renderer.render(&p);
    }
    QPixmap pm = QPixmap::fromImage(img);
    pm.setDevicePixelRatio(devicePixelRatio);
    return pm;
}

QIcon icon(const QString& name, const QColor& color, QSize size)
{
    QIcon icon;
    // Both 1x and 2x pixmaps are added so the icon has a sharp one for standard and high-density
    // screens.
    icon.addPixmap(pixmap(name, color, size, 1.0));
    icon.addPixmap(pixmap(name, color, size, 2.0));
    return icon;
}

QPixmap image(const QString& file, int width, qreal devicePixelRatio)
{
    theme::initResources();
    QImage img(QStringLiteral(":/assets/images/%1").arg(file));
    // A missing or unreadable image gives a null pixmap.
    if (img.isNull())
        return {};
    QPixmap pm = QPixmap::fromImage(
        img.scaledToWidth(qRound(width * devicePixelRatio), Qt::SmoothTransformation));
    pm.setDevicePixelRatio(devicePixelRatio);
    return pm;
}

} // namespace corvane::icons

/*
 * Supplies the light and dark icon pictures, asking the functions in one process-wide IconArt
 * before drawing its own. Nothing is cached, so a newly plugged-in function takes effect at the
 * next call.
 */
#include "shell/AppIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace pevra {

IconArt& iconArt() {
    static IconArt art;
    return art;
}

QImage trayIconImage(bool dark) {
    // Without tray art this falls to appIconImage(), so a plugged-in app icon is still preferred
    // to the drawn tile.
    if (iconArt().trayImage) return iconArt().trayImage(dark);
    return appIconImage(dark, 44);
}

QImage appIconImage(bool dark, int pixels) {
    if (iconArt().appIcon) return iconArt().appIcon(dark, pixels);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = pixels;
    const QColor paper = dark ? QColor(0x1d, 0x1f, 0x24) : QColor(0xf6, 0xf4, 0xef);
    const QColor ink = dark ? QColor(0xf2, 0xf0, 0xea) : QColor(0x1b, 0x1c, 0x20);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88), s * 0.2, s * 0.2);
    p.fillPath(tile, paper);
    p.setPen(QPen(ink, s * 0.035));
    p.drawPath(tile);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QPointF(s * 0.38, s * 0.45), s * 0.06, s * 0.08);
    p.drawEllipse(QPointF(s * 0.62, s * 0.45), s * 0.06, s * 0.08);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, s * 0.045, Qt::SolidLine, Qt::RoundCap));
    // Angles are sixteenths of a degree, counterclockwise from three o'clock: 200 to 340 passes
    // the bottom, making a smile.
    p.drawArc(QRectF(s * 0.36, s * 0.52, s * 0.28, s * 0.18), 200 * 16, 140 * 16);
    return image;
}

}  // namespace pevra

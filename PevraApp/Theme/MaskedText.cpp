/*
 * Draws text into a transparent image, cuts it with the mask there, then puts the image on the
 * caller's painter. The separate layer matters because masking directly would also erase what was
 * painted before.
 */
#include "Theme/MaskedText.h"

#include <QImage>
#include <QPainter>
#include <QQuickPaintedItem>
#include <QQuickWindow>

namespace pevra {

void drawMaskedText(QQuickPaintedItem& item, QPainter* painter, const QFont& font, const QColor& color,
                    const QString& text, qreal baseline, const QBrush& mask, const QRectF& maskRect) {
    const qreal dpr = item.window() ? item.window()->effectiveDevicePixelRatio() : 1.0;
    const QSizeF size(item.width(), item.height());
    QImage layer((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    // An item with no width or height gives a null image, and there is nothing to draw.
    if (layer.isNull()) return;
    layer.setDevicePixelRatio(dpr);
    // Text on the layer is sized like text on the screen.
    layer.setDotsPerMeterX(painter->device()->logicalDpiX() / 0.0254);
    layer.setDotsPerMeterY(painter->device()->logicalDpiY() / 0.0254);
    // A new image holds undefined pixels until it is filled.
    layer.fill(Qt::transparent);
    QPainter p(&layer);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(color);
    p.drawText(QPointF(0, baseline), text);
    if (!maskRect.isEmpty()) {
        // Multiplies what is already on the layer by the mask's alpha; pixels outside `maskRect`
        // keep their full strength.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.fillRect(maskRect, mask);
    }
    p.end();
    painter->drawImage(QRectF(QPointF(0, 0), size), layer);
}

}  // namespace pevra

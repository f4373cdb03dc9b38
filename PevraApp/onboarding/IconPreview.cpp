/*
 * Renders a project name's letter tile into a square bitmap in memory and encodes it as PNG.
 */
#include "onboarding/IconPreview.h"

#include "tasks/AppIconFinder.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace pevra::IconPreview {

std::optional<QByteArray> png(const QString& name) {
    QImage bitmap(pngSide, pngSide, QImage::Format_ARGB32);
    if (bitmap.isNull()) return std::nullopt;
    {
        // The inner block ends the painter before the bitmap is saved.
        QPainter painter(&bitmap);
        // A new QImage has uninitialised pixels; Source mode overwrites them instead of blending
        // the tile onto them.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, pngSide, pngSide), AppIconFinder::tile(name));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !bitmap.save(&buffer, "PNG") || bytes.isEmpty()) return std::nullopt;
    return bytes;
}

}  // namespace pevra::IconPreview

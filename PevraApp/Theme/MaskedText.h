#pragma once
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;
class QQuickPaintedItem;

namespace pevra {

/// Draws one line of text through a gradient mask: the text goes on a layer of its own at the
/// window's pixel ratio, the mask keeps it where the mask is opaque (over `maskRect`), and the
/// layer is laid over whatever `painter` already holds. The fade and shimmer effects both use it.
void drawMaskedText(QQuickPaintedItem& item, QPainter* painter, const QFont& font, const QColor& color,
                    const QString& text, qreal baseline, const QBrush& mask, const QRectF& maskRect);

}  // namespace pevra

#include "FadeText.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QQuickWindow>

namespace pevra {

FadeText::FadeText(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setImplicitHeight(16);
    setAntialiasing(true);
}

void FadeText::setText(const QString& t) {
    if (t == text_) return;
    text_ = t;
    measure();
    emit changed();
    update();
}

void FadeText::setFont(const QFont& f) {
    if (f == font_) return;
    font_ = f;
    measure();
    emit changed();
    update();
}

void FadeText::setColor(const QColor& c) {
    if (c == color_) return;
    color_ = c;
    emit changed();
    update();
}

void FadeText::setFade(qreal f) {
    if (f == fade_) return;
    fade_ = f;
    emit changed();
    update();
}

qreal FadeText::naturalWidth() const { return QFontMetricsF(font_).horizontalAdvance(text_); }

void FadeText::measure() {
    setImplicitWidth(naturalWidth());
    const bool over = width() < naturalWidth();
    if (over != overflows_) {
        overflows_ = over;
        emit overflowsChanged();
    }
}

void FadeText::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickPaintedItem::geometryChange(now, before);
    if (now.width() != before.width()) measure();
}

void FadeText::paint(QPainter* painter) {
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    QImage layer((size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) return;
    layer.setDevicePixelRatio(dpr);
    // Text on the layer is sized like text on the screen.
    layer.setDotsPerMeterX(painter->device()->logicalDpiX() / 0.0254);
    layer.setDotsPerMeterY(painter->device()->logicalDpiY() / 0.0254);
    layer.fill(Qt::transparent);
    QPainter p(&layer);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font_);
    p.setPen(color_);
    const QFontMetricsF fm(font_);
    const qreal baseline = (height() - fm.height()) / 2 + fm.ascent();
    p.drawText(QPointF(0, baseline), text_);
    if (const qreal f = fadeWidth(); f > 0) {
        // Keep the text where the mask is opaque and fade it to nothing over the last pixels.
        QLinearGradient g(width() - f, 0, width(), 0);
        g.setColorAt(0, Qt::black);
        g.setColorAt(1, Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.fillRect(QRectF(width() - f, 0, f, height()), g);
    }
    p.end();
    painter->drawImage(QRectF(0, 0, width(), height()), layer);
}

}  // namespace pevra

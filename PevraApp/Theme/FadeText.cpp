/*
 * Paints a line of text and fades its end when the item is too narrow. Setters and width changes
 * lead to `measure`, which sets the overflow flag that `paint` reads through `fadeWidth`.
 */
#include "Theme/FadeText.h"

#include "Theme/MaskedText.h"

#include <QFontMetricsF>
#include <QLinearGradient>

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
    // Comes before the comparison: an item with no width of its own takes the implicit width here,
    // so it does not count as cut.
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
    const QFontMetricsF fm(font_);
    // Centres the line: height 16, font height 14 and ascent 11 give (16 - 14) / 2 + 11 = 12.
    const qreal baseline = (height() - fm.height()) / 2 + fm.ascent();
    // Keep the text where the mask is opaque and fade it to nothing over the last pixels.
    const qreal f = fadeWidth();
    QLinearGradient g(width() - f, 0, width(), 0);
    g.setColorAt(0, Qt::black);
    g.setColorAt(1, Qt::transparent);
    // An empty rectangle turns the mask off, so text that fits is drawn at full strength.
    drawMaskedText(*this, painter, font_, color_, text_, baseline, g, f > 0 ? QRectF(width() - f, 0, f, height()) : QRectF());
}

}  // namespace pevra

/*
 * Paints a one-line label twice, dim and then bright through a moving gradient mask. A looping
 * animation drives phase_ from 0 to 1, bandCentre() turns that into pixels and paint() reads it. A
 * change of text, size or weight remeasures the implicit size; a change of width or of Motion
 * restarts the sweep, while visibility and window changes only pause or resume it.
 */
#include "Theme/ShimmerText.h"

#include "Theme/MaskedText.h"
#include "Theme/Motion.h"
#include "Theme/Theme.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <cmath>

namespace pevra {

ShimmerText::ShimmerText(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    sweep_.setStartValue(0.0);
    sweep_.setEndValue(1.0);
    sweep_.setDuration(sweepMs);
    sweep_.setLoopCount(-1);
    connect(&sweep_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        phase_ = v.toDouble();
        emit bandMoved();
        update();
    });
    connect(&Theme::shared(), &Theme::changed, this, [this] { update(); });
    connect(&Motion::shared(), &Motion::changed, this, &ShimmerText::restartSweep);
    remeasure();
}

QFont ShimmerText::font() const {
    QFont f = QGuiApplication::font();
    f.setPointSizeF(size_ * 0.75);  // `size` is in pixels at 96 dpi
    f.setWeight(QFont::Weight(weight_));
    return f;
}

void ShimmerText::setText(const QString& t) {
    if (t == text_) return;
    text_ = t;
    remeasure();
    emit changed();
    update();
}

void ShimmerText::setSize(qreal s) {
    if (s == size_) return;
    size_ = s;
    remeasure();
    emit changed();
    update();
}

void ShimmerText::setWeight(int w) {
    if (w == weight_) return;
    weight_ = w;
    remeasure();
    emit changed();
    update();
}

void ShimmerText::setTint(const QColor& c) {
    if (c == tint_) return;
    tint_ = c;
    emit changed();
    update();
}

void ShimmerText::remeasure() {
    // Rounded up with a little to spare, so that paint() does not elide a label at its natural
    // width: an advance of 50.2 gives 51 + 4 = 55. An item with no explicit width takes this one,
    // and the change restarts the sweep through geometryChange().
    const QFontMetricsF fm(font());
    setImplicitSize(std::ceil(fm.horizontalAdvance(text_)) + 4, std::ceil(fm.ascent() + fm.descent() + fm.leading()) + 2);
}

// At width 100 the centre goes from -30 to 150 and the band is 60 wide, so it starts with its
// right edge at 0 and ends with its left edge at 120. It is out of sight at both ends, which hides
// the jump when the loop wraps.
qreal ShimmerText::bandCentre() const { return -0.3 * width() + phase_ * 1.8 * width(); }

void ShimmerText::restartSweep() {
    sweep_.stop();
    phase_ = 0;
    // With instant motion or no width the sweep stays stopped at phase 0, where only the dim copy
    // shows.
    if (!Motion::shared().instant() && width() > 0) {
        sweep_.start();
        // Must follow start(), as followVisibility() pauses only a sweep that is already running.
        followVisibility(window() && isVisible());
    }
    emit bandMoved();
    update();
}

// A hidden label's sweep would still ask its window for a frame at the display's rate.
void ShimmerText::followVisibility(bool seen) {
    if (sweep_.state() == QAbstractAnimation::Running && !seen) sweep_.pause();
    else if (sweep_.state() == QAbstractAnimation::Paused && seen) sweep_.resume();
}

void ShimmerText::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemVisibleHasChanged) followVisibility(window() && isVisible());
    // value.window is the window being entered, or null on leaving one.
    if (change == ItemSceneChange) followVisibility(value.window && isVisible());
}

void ShimmerText::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickPaintedItem::geometryChange(now, before);
    if (now.width() != before.width()) restartSweep();
}

void ShimmerText::paint(QPainter* painter) {
    const QFont f = font();
    const QFontMetricsF fm(f);
    const QString shown = fm.elidedText(text_, Qt::ElideRight, width());
    const qreal baseline = (height() - fm.height()) / 2 + fm.ascent();
    const bool tinted = tint_.isValid();
    QColor quiet = tinted ? tint_ : Theme::shared().color("text3");
    if (tinted) quiet.setAlphaF(0.55f);
    const QColor bright = tinted ? tint_ : Theme::shared().color("text");

    painter->setFont(f);
    painter->setPen(quiet);
    painter->drawText(QPointF(0, baseline), shown);

    // The bright copy, cut to the soft band, laid over the dim one.
    const qreal half = bandWidth() / 2, centre = bandCentre();
    QLinearGradient mask(centre - half, 0, centre + half, 0);
    mask.setColorAt(0, Qt::transparent);
    mask.setColorAt(0.5, Qt::black);
    mask.setColorAt(1, Qt::transparent);
    drawMaskedText(*this, painter, f, bright, shown, baseline, mask, QRectF(0, 0, width(), height()));
}

}  // namespace pevra

/*
 * Arranges a QQuickItem's visible children in lines. Property changes, child changes and a new
 * width only ask for a polish; Qt Quick later calls updatePolish, which runs relayout. That pass
 * measures the children's sizes with flowMeasure, publishes the result as the implicit size and
 * positions the children with flowPlace. The two functions walk the same line rule separately, so
 * a change to one must be made in the other, or the published size no longer matches the
 * positions.
 */
#include "Theme/WrapLayout.h"

#include <algorithm>
#include <limits>

namespace pevra {

QSizeF flowMeasure(const std::vector<QSizeF>& items, double spacing, double lineSpacing,
                   std::optional<double> width) {
    const double limit = width.value_or(std::numeric_limits<double>::infinity());
    double x = 0, y = 0, lineHeight = 0, widest = 0;
    for (const QSizeF& item : items) {
        // With limit 100 and spacing 8, widths 60, 30 and 20 break before the third: 68 + 30 = 98
        // fits, 106 + 20 does not.
        if (x > 0 && x + item.width() > limit) {
            y += lineHeight + lineSpacing;
            x = 0;
            lineHeight = 0;
        }
        x += item.width() + spacing;
        lineHeight = std::max(lineHeight, item.height());
        // x already includes the spacing after this item, which must not count towards the line's
        // width.
        widest = std::max(widest, x - spacing);
    }
    // An item wider than the limit reports the limit, not its own width. The last line's height is
    // added here because y grows only at a break.
    return {std::min(limit, widest), y + lineHeight};
}

std::vector<QPointF> flowPlace(const std::vector<QSizeF>& items, double spacing, double lineSpacing,
                               const QRectF& bounds) {
    std::vector<QPointF> out;
    out.reserve(items.size());
    double x = bounds.left(), y = bounds.top(), lineHeight = 0;
    for (const QSizeF& item : items) {
        if (x > bounds.left() && x + item.width() > bounds.right()) {
            y += lineSpacing + lineHeight;
            x = bounds.left();
            lineHeight = 0;
        }
        out.emplace_back(x, y);
        lineHeight = std::max(lineHeight, item.height());
        x += spacing + item.width();
    }
    return out;
}

WrapLayout::WrapLayout(QQuickItem* parent) : QQuickItem(parent) {}

void WrapLayout::setSpacing(qreal s) {
    if (s == spacing_) return;
    spacing_ = s;
    emit spacingChanged();
    polish();
}

void WrapLayout::setLineSpacing(qreal s) {
    if (s == lineSpacing_) return;
    lineSpacing_ = s;
    emit lineSpacingChanged();
    polish();
}

std::vector<QQuickItem*> WrapLayout::items() const {
    std::vector<QQuickItem*> out;
    // A Repeater sits among its delegates as an item of its own; it is not laid out.
    for (QQuickItem* child : childItems())
        if (child->isVisible() && !child->inherits("QQuickRepeater")) out.push_back(child);
    return out;
}

// Each axis falls back on its own to the current size when the item has no implicit one. Since
// relayout sets that same size again, repeated passes leave it unchanged.
QSizeF WrapLayout::idealSize(QQuickItem* item) {
    return {item->implicitWidth() > 0 ? item->implicitWidth() : item->width(),
            item->implicitHeight() > 0 ? item->implicitHeight() : item->height()};
}

void WrapLayout::itemChange(ItemChange change, const ItemChangeData& data) {
    if (change == ItemChildAddedChange) {
        QQuickItem* child = data.item;
        connect(child, &QQuickItem::implicitWidthChanged, this, &WrapLayout::polish);
        connect(child, &QQuickItem::implicitHeightChanged, this, &WrapLayout::polish);
        connect(child, &QQuickItem::visibleChanged, this, &WrapLayout::polish);
        polish();
    } else if (change == ItemChildRemovedChange) {
        // Drops the three connections made on adding; otherwise a child that moved elsewhere would
        // still trigger polishes here.
        disconnect(data.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, data);
}

void WrapLayout::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickItem::geometryChange(now, before);
    // Height has no part in the line breaks, and relayout itself can change it through the
    // implicit size, so only width asks for a new pass.
    if (now.width() != before.width()) polish();
}

void WrapLayout::updatePolish() { relayout(); }

void WrapLayout::relayout() {
    const auto list = items();
    std::vector<QSizeF> sizes;
    sizes.reserve(list.size());
    for (QQuickItem* item : list) sizes.push_back(idealSize(item));
    // Without an explicit width, width() follows the implicit width, so using it would turn the
    // previous measurement into a limit.
    const std::optional<double> proposed = widthValid() ? std::optional<double>(width()) : std::nullopt;
    const QSizeF measured = flowMeasure(sizes, spacing_, lineSpacing_, proposed);
    setImplicitSize(measured.width(), measured.height());
    const double boundsWidth = proposed.value_or(measured.width());
    const auto origins = flowPlace(sizes, spacing_, lineSpacing_, QRectF(0, 0, boundsWidth, measured.height()));
    for (size_t i = 0; i < list.size(); ++i) {
        list[i]->setPosition(origins[i]);
        list[i]->setSize(sizes[i]);
    }
}

}  // namespace pevra

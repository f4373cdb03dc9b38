/*
 * Places child items through FlowLayout::arrange and reports the resulting size as the implicit
 * size. Changes of spacing, width, child set, child size or child visibility only call polish(),
 * and Qt Quick then runs updatePolish() once before the next frame, so a burst of changes costs
 * one layout.
 */
#include "files/FlowLayoutItem.h"

#include "files/Attachments.h"
#include "shell/SetIfChanged.h"


namespace pevra {

FlowLayoutItem::FlowLayoutItem(QQuickItem* parent) : QQuickItem(parent) {}

void FlowLayoutItem::setSpacing(qreal spacing) {
    if (!setIfChanged(spacing_, spacing, this, &FlowLayoutItem::spacingChanged)) return;
    polish();
}

void FlowLayoutItem::itemChange(ItemChange change, const ItemChangeData& value) {
    // Child sizes and visibility don't pass through this item's own geometryChange, so each child
    // added is watched here.
    if (change == ItemChildAddedChange && value.item) {
        auto* child = value.item;
        for (auto signal : {&QQuickItem::widthChanged, &QQuickItem::heightChanged, &QQuickItem::visibleChanged})
            connect(child, signal, this, &QQuickItem::polish);
    }
    if (change == ItemChildAddedChange || change == ItemChildRemovedChange) polish();
    QQuickItem::itemChange(change, value);
}

void FlowLayoutItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width()) polish();
}

void FlowLayoutItem::updatePolish() {
    std::vector<QQuickItem*> items;
    std::vector<QSizeF> sizes;
    for (auto* child : childItems()) {
        if (!child->isVisible()) continue;
        items.push_back(child);
        sizes.emplace_back(child->width(), child->height());
    }
    // Only an explicitly set width limits the lines. An implicit width is this function's own last
    // result, so wrapping to it would feed the layout back into itself.
    const auto laid = FlowLayout::arrange(sizes, widthValid() ? std::optional<double>(width()) : std::nullopt, spacing_);
    for (std::size_t i = 0; i < items.size(); ++i) items[i]->setPosition(laid.positions[i]);
    setImplicitSize(laid.size.width(), laid.size.height());
}

}  // namespace pevra

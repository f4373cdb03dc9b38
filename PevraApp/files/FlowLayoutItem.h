#pragma once
#include <QQuickItem>

namespace pevra {

/// Lays its children out in wrapping lines from the leading edge (the sent chips): each child at
/// its own size, `spacing` apart on a line and between lines. Without a set width it lays out
/// 400 wide. Its implicit size is the full width and the height of the lines.
class FlowLayoutItem : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
public:
    explicit FlowLayoutItem(QQuickItem* parent = nullptr);
    qreal spacing() const { return spacing_; }
    void setSpacing(qreal spacing);

signals:
    void spacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

private:
    qreal spacing_ = 6;
};

}  // namespace pevra

#pragma once
#include <QQuickItem>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace pevra {

/// Flow arithmetic: items left to right, a new line when an item would cross the line's width
/// (an item that is first on its line always stays). `width` absent means unlimited.
QSizeF flowMeasure(const std::vector<QSizeF>& items, double spacing, double lineSpacing,
                   std::optional<double> width);
/// Top-left corners of the items placed in `bounds`, by the same line rule.
std::vector<QPointF> flowPlace(const std::vector<QSizeF>& items, double spacing, double lineSpacing,
                               const QRectF& bounds);

/// Lays its visible children out as a flow, each at its implicit size. The width it is given is
/// the proposed width; without one it asks for a single line. Its implicit size is the measure.
class WrapLayout : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
    Q_PROPERTY(qreal lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY lineSpacingChanged)
public:
    explicit WrapLayout(QQuickItem* parent = nullptr);
    qreal spacing() const { return spacing_; }
    void setSpacing(qreal s);
    qreal lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(qreal s);
    /// Lays out now instead of at the next polish.
    Q_INVOKABLE void relayout();

signals:
    void spacingChanged();
    void lineSpacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& now, const QRectF& before) override;
    void updatePolish() override;

private:
    std::vector<QQuickItem*> items() const;
    static QSizeF idealSize(QQuickItem* item);
    qreal spacing_ = 8;
    qreal lineSpacing_ = 8;
};

}  // namespace pevra

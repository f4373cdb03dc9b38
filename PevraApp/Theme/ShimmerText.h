#pragma once
#include <QColor>
#include <QQuickPaintedItem>
#include <QVariantAnimation>

namespace pevra {

/// A one-line label with a band of light sweeping across it: a dim copy always shows, and a
/// bright copy shows through a band 0.6 of the width wide with soft edges, whose centre runs
/// from -0.3 to 1.5 widths every 1.6 s and starts over when the width changes. Without a tint
/// the copies are Theme.text3 and Theme.text; with one, the tint at 55% and the tint. The sweep
/// holds still while the label is hidden or out of a window, and goes on from there when shown.
class ShimmerText : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY changed)
    Q_PROPERTY(int weight READ weight WRITE setWeight NOTIFY changed)
    /// An invalid colour (the default) means no tint.
    Q_PROPERTY(QColor tint READ tint WRITE setTint NOTIFY changed)
    /// Where the band's centre is now, in item pixels.
    Q_PROPERTY(qreal bandCentre READ bandCentre NOTIFY bandMoved)
    Q_PROPERTY(qreal bandWidth READ bandWidth NOTIFY bandMoved)
public:
    static constexpr int sweepMs = 1600;

    explicit ShimmerText(QQuickItem* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& t);
    qreal size() const { return size_; }
    void setSize(qreal s);
    int weight() const { return weight_; }
    void setWeight(int w);
    QColor tint() const { return tint_; }
    void setTint(const QColor& c);
    qreal bandCentre() const;
    qreal bandWidth() const { return std::max(0.6 * width(), 1.0); }

    QFont font() const;
    void paint(QPainter* painter) override;

signals:
    void changed();
    void bandMoved();

protected:
    void geometryChange(const QRectF& now, const QRectF& before) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void remeasure();
    void restartSweep();
    void followVisibility(bool seen);
    QString text_;
    qreal size_ = 13;
    int weight_ = QFont::Normal;
    QColor tint_;
    qreal phase_ = 0;
    QVariantAnimation sweep_;
};

}  // namespace pevra

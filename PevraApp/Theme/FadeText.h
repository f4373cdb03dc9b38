#pragma once
#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>

namespace pevra {

/// One line of text that, when wider than its item, is cut at the item's width and fades out
/// over its last `fade` pixels. 16 px tall.
class FadeText : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(qreal fade READ fade WRITE setFade NOTIFY changed)
    Q_PROPERTY(bool overflows READ overflows NOTIFY overflowsChanged)
    Q_PROPERTY(qreal naturalWidth READ naturalWidth NOTIFY changed)
public:
    explicit FadeText(QQuickItem* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& t);
    QFont font() const { return font_; }
    void setFont(const QFont& f);
    QColor color() const { return color_; }
    void setColor(const QColor& c);
    qreal fade() const { return fade_; }
    void setFade(qreal f);
    bool overflows() const { return overflows_; }
    qreal naturalWidth() const;
    /// The fade's width for the current sizes: `fade` when the line is cut, else 0.
    qreal fadeWidth() const { return overflows_ ? fade_ : 0; }

    void paint(QPainter* painter) override;

signals:
    void changed();
    void overflowsChanged();

protected:
    void geometryChange(const QRectF& now, const QRectF& before) override;

private:
    void measure();
    QString text_;
    QFont font_;
    QColor color_ = Qt::black;
    qreal fade_ = 16;
    bool overflows_ = false;
};

}  // namespace pevra

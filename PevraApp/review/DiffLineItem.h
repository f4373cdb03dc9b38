#pragma once
#include <QColor>
#include <QQuickItem>

#include "shell/SetIfChanged.h"

namespace pevra {

/// One line of a hunk card, drawn as scene-graph nodes: the card's sides (and bottom on its last
/// line), the kind colour, the tick's highlight and bar, and the tick box; the line's text is a
/// text item over it. A long diff makes many of these, so each is kept small: no image of its own
/// (the colours that lie over each other are mixed here into one rectangle, and the two tick boxes
/// are images shared by every line of the window), its height and clicks its own (a mouse area on
/// every line made each row twice the objects). The card spans the item less `inset` on each
/// side; after the card's last line comes `gap`. Colours follow the Theme.
class DiffLineItem : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QString text MEMBER text_ WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString lineKind MEMBER kind_ WRITE setKind NOTIFY lineKindChanged)
    Q_PROPERTY(bool changeable MEMBER changeable_ WRITE setChangeable NOTIFY changeableChanged)
    Q_PROPERTY(bool ticked MEMBER ticked_ WRITE setTicked NOTIFY tickedChanged)
    Q_PROPERTY(bool last MEMBER last_ WRITE setLast NOTIFY lastChanged)
    /// False for a line the card does not show ("\ No newline at end of file"): no height.
    Q_PROPERTY(bool drawn MEMBER drawn_ WRITE setDrawn NOTIFY drawnChanged)
    /// A card of hunks that no longer belong to the selection: faded, and its lines take no clicks.
    Q_PROPERTY(bool enabledCard MEMBER enabledCard_ WRITE setEnabledCard NOTIFY enabledCardChanged)
    Q_PROPERTY(qreal inset MEMBER inset_ WRITE setInset NOTIFY insetChanged)
    Q_PROPERTY(qreal gap MEMBER gap_ WRITE setGap NOTIFY gapChanged)
    /// The text's colour for the kind.
    Q_PROPERTY(QColor textColor READ textColor NOTIFY textColorChanged)

public:
    static constexpr qreal lineHeight = 20;

    explicit DiffLineItem(QQuickItem* parent = nullptr);

    void setText(const QString& v) { setIfChanged(text_, v, this, &DiffLineItem::textChanged); }
    void setKind(const QString& v);
    void setChangeable(bool v);
    void setTicked(bool v) { set(ticked_, v, &DiffLineItem::tickedChanged); }
    void setLast(bool v);
    void setDrawn(bool v);
    void setEnabledCard(bool v);
    void setInset(qreal v) { set(inset_, v, &DiffLineItem::insetChanged); }
    void setGap(qreal v);
    QColor textColor() const;

signals:
    void textChanged();
    void lineKindChanged();
    void changeableChanged();
    void tickedChanged();
    void lastChanged();
    void drawnChanged();
    void enabledCardChanged();
    void insetChanged();
    void gapChanged();
    void textColorChanged();
    /// A click released on the line (not the end of a drag).
    void clicked(bool right, bool shift);
    /// The left button held and moved past a few points: where it is now, in this item.
    void dragged(qreal y);

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& now, const QRectF& before) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;

private:
    template <class T>
    void set(T& field, const T& value, void (DiffLineItem::*changed)()) {
        if (!setIfChanged(field, value, this, changed)) return;
        update();
    }
    /// The height of the line and of the gap after it; the click area and the mouse buttons.
    void relayout();
    bool clickable() const { return changeable_ && enabledCard_; }
    /// Where clicks count: the line inside the card's sides.
    QRectF clickArea() const;
    QString text_, kind_;
    bool changeable_ = false, ticked_ = false, last_ = false, drawn_ = true, enabledCard_ = true;
    qreal inset_ = 0, gap_ = 0;
    qreal pressY_ = 0;
    bool dragging_ = false;
};

}  // namespace pevra

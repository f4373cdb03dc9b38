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
/// every line made each row twice the objects). Its one child item is the line's text: placed,
/// filled and coloured from here, so that a row carries no bindings for it. The card spans the
/// item less `inset` on each side; after the card's last line comes `gap`. Colours follow the Theme.
class DiffLineItem : public QQuickItem {
    Q_OBJECT
    /// The row's place in its list: a row of a HunkRowsModel's list reads its line from the model
    /// (text, kind, tick...) and follows its changes, so that the list sets one property a row.
    /// Required here rather than in QML: a `required` written on a row's existing property makes
    /// every row it creates compare the names of all the item's properties.
    Q_PROPERTY(int index MEMBER index_ WRITE setIndex NOTIFY indexChanged REQUIRED)
    Q_PROPERTY(QString text MEMBER text_ WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString lineKind MEMBER kind_ WRITE setKind NOTIFY lineKindChanged)
    Q_PROPERTY(bool changeable MEMBER changeable_ WRITE setChangeable NOTIFY changeableChanged)
    Q_PROPERTY(bool ticked MEMBER ticked_ WRITE setTicked NOTIFY tickedChanged)
    Q_PROPERTY(bool last MEMBER last_ WRITE setLast NOTIFY lastChanged)
    /// False for a line the card does not show ("\ No newline at end of file"): no height.
    Q_PROPERTY(bool drawn MEMBER drawn_ WRITE setDrawn NOTIFY drawnChanged)
    /// A card of hunks that no longer belong to the selection: faded, and its lines take no clicks.
    /// A row of a HunkRowsModel's list follows the model's `current`.
    Q_PROPERTY(bool enabledCard MEMBER enabledCard_ WRITE setEnabledCard NOTIFY enabledCardChanged)
    Q_PROPERTY(qreal inset MEMBER inset_ WRITE setInset NOTIFY insetChanged)
    Q_PROPERTY(qreal gap MEMBER gap_ WRITE setGap NOTIFY gapChanged)
    /// The text's colour for the kind.
    Q_PROPERTY(QColor textColor READ textColor NOTIFY textColorChanged)

public:
    static constexpr qreal lineHeight = 20;

    explicit DiffLineItem(QQuickItem* parent = nullptr);

    void setIndex(int v);
    void setText(const QString& v);
    void setKind(const QString& v);
    void setChangeable(bool v);
    void setTicked(bool v) { set(ticked_, v, &DiffLineItem::tickedChanged); }
    void setLast(bool v);
    void setDrawn(bool v);
    void setEnabledCard(bool v);
    void setInset(qreal v) {
        set(inset_, v, &DiffLineItem::insetChanged);
        placeLabel();
    }
    void setGap(qreal v);
    QColor textColor() const;

signals:
    void indexChanged();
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
    /// A right click on a changed line: the owner shows the line's menu. A left click ticks the
    /// line and a drag ticks the lines it passes, in the list's HunkRowsModel.
    void menuRequested(int flatIndex);

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& now, const QRectF& before) override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hoverEnterEvent(QHoverEvent* event) override;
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
    /// The text item's place, text and colour.
    void placeLabel();
    void fillLabel();
    void colourLabel();
    /// The list the line is a row of (its parent's parent), whose width it takes, and its model.
    QQuickItem* list() const;
    class HunkRowsModel* rows() const;
    QQuickItem* label_ = nullptr;
    /// The line's roles from the list's model.
    void load();
    QMetaObject::Connection listWidth_, rowsChanged_, rowsReset_, rowsCurrent_;
    int index_ = -1;
    QString text_, kind_;
    bool changeable_ = false, ticked_ = false, last_ = false, drawn_ = true, enabledCard_ = true;
    qreal inset_ = 0, gap_ = 0;
    qreal pressY_ = 0;
    bool dragging_ = false;
};

}  // namespace pevra

#pragma once
#include <QQuickPaintedItem>

#include "shell/SetIfChanged.h"

namespace pevra {

/// One line of a hunk card painted as one item: the card's sides (and bottom on its last line),
/// the kind colour, the tick's highlight and bar, the tick box and the line's text. A long diff
/// makes many of these, so they are kept to a single item each. Colours follow the Theme.
class DiffLineItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString text MEMBER text_ WRITE setText NOTIFY lookChanged)
    Q_PROPERTY(QString lineKind MEMBER kind_ WRITE setKind NOTIFY lookChanged)
    Q_PROPERTY(bool changeable MEMBER changeable_ WRITE setChangeable NOTIFY lookChanged)
    Q_PROPERTY(bool ticked MEMBER ticked_ WRITE setTicked NOTIFY lookChanged)
    Q_PROPERTY(bool last MEMBER last_ WRITE setLast NOTIFY lookChanged)

public:
    explicit DiffLineItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    void setText(const QString& v) { set(text_, v); }
    void setKind(const QString& v) { set(kind_, v); }
    void setChangeable(bool v) { set(changeable_, v); }
    void setTicked(bool v) { set(ticked_, v); }
    void setLast(bool v) { set(last_, v); }

signals:
    void lookChanged();

private:
    template <class T>
    void set(T& field, const T& value) {
        if (!setIfChanged(field, value, this, &DiffLineItem::lookChanged)) return;
        update();
    }
    QString text_, kind_;
    bool changeable_ = false, ticked_ = false, last_ = false;
};

}  // namespace pevra

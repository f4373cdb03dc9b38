#include "review/DiffLineItem.h"

#include "Theme/Theme.h"

#include <QFontMetrics>
#include <QPainter>

namespace pevra {

DiffLineItem::DiffLineItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    connect(&Theme::shared(), &Theme::changed, this, [this] { update(); });
}

void DiffLineItem::paint(QPainter* p) {
    const Theme& t = Theme::shared();
    const qreal w = width(), h = height();
    const qreal lineHeight = last_ ? h - 1 : h;
    QColor base = kind_ == "add" ? t.addBg() : kind_ == "del" ? t.delBg() : QColor(Qt::transparent);
    p->fillRect(QRectF(0, 0, w, h), t.panel());
    if (base.alpha() > 0) p->fillRect(QRectF(0, 0, w, lineHeight), base);
    if (ticked_) {
        QColor ink = t.ink();
        QColor wash = ink;
        wash.setAlphaF(0.08);
        p->fillRect(QRectF(0, 0, w, lineHeight), wash);
        p->fillRect(QRectF(1, 0, 3, lineHeight), ink);
    }
    p->fillRect(QRectF(0, 0, 1, h), t.hairline());
    p->fillRect(QRectF(w - 1, 0, 1, h), t.hairline());
    if (last_) p->fillRect(QRectF(0, h - 1, w, 1), t.hairline());

    const qreal textTop = 0, textHeight = lineHeight;
    if (changeable_) {
        QFont tickFont = p->font();
        tickFont.setPointSizeF(11.5 * 0.75);
        p->setFont(tickFont);
        QColor faint = t.text3();
        faint.setAlphaF(0.55);
        p->setPen(ticked_ ? t.ink() : faint);
        p->drawText(QRectF(7, textTop, 22, textHeight), Qt::AlignCenter, ticked_ ? QStringLiteral("\u2611") : QStringLiteral("\u2610"));
    }
    QFont mono = t.mono();
    p->setFont(mono);
    p->setPen(kind_ == "add" ? t.add() : kind_ == "del" ? t.del() : t.text2());
    const qreal left = 29, room = std::max<qreal>(0, w - left - 12);
    QString shown = QFontMetrics(mono).elidedText(text_, Qt::ElideRight, int(room));
    p->drawText(QRectF(left, textTop, room, textHeight), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

}  // namespace pevra

#include "review/DiffLineItem.h"

#include "Theme/Theme.h"

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRectangleNode>
#include <QSGTexture>
#include <QtMath>

#include <cmath>
#include <map>
#include <tuple>

namespace pevra {

namespace {

constexpr qreal tickLeft = 7, tickWidth = 22, tickHeight = 20;

// The tick boxes of one window, drawn once per look and shared by its lines. The textures belong
// to the window's scene graph and go with it.
class TickBoxes : public QObject {
    Q_OBJECT

public:
    static TickBoxes& of(QQuickWindow* window) {
        if (auto* kept = window->findChild<TickBoxes*>(QString(), Qt::FindDirectChildrenOnly)) return *kept;
        return *new TickBoxes(window);
    }

    // On the render thread, while the GUI thread waits.
    QSGTexture* texture(bool ticked, const QColor& color, qreal dpr) {
        const Key key{ticked, color.rgba(), dpr};
        if (auto it = textures_.find(key); it != textures_.end()) return it->second;
        QImage image(QSize(qCeil(tickWidth * dpr), qCeil(tickHeight * dpr)), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            QFont font = QGuiApplication::font();
            font.setPointSizeF(11.5 * 0.75);
            p.setFont(font);
            p.setPen(color);
            p.drawText(QRectF(0, 0, tickWidth, tickHeight), Qt::AlignCenter,
                       ticked ? QStringLiteral("\u2611") : QStringLiteral("\u2610"));
        }
        QSGTexture* texture = window_->createTextureFromImage(image);
        textures_.emplace(key, texture);
        return texture;
    }

private:
    using Key = std::tuple<bool, QRgb, qreal>;
    explicit TickBoxes(QQuickWindow* window) : QObject(window), window_(window) {
        connect(window, &QQuickWindow::sceneGraphInvalidated, this, &TickBoxes::drop, Qt::DirectConnection);
    }
    ~TickBoxes() override { drop(); }
    void drop() {
        for (auto& [key, texture] : textures_) delete texture;
        textures_.clear();
    }
    QQuickWindow* window_;
    std::map<Key, QSGTexture*> textures_;
};

QColor withAlpha(QColor c, qreal alpha) {
    c.setAlphaF(c.alphaF() * alpha);
    return c;
}

// `top` laid over `below`, as painting one after the other shows them.
QColor over(const QColor& below, const QColor& top) {
    const qreal a = top.alphaF(), b = below.alphaF() * (1 - a), out = a + b;
    if (out <= 0) return Qt::transparent;
    auto mix = [&](qreal t, qreal u) { return (t * a + u * b) / out; };
    return QColor::fromRgbF(mix(top.redF(), below.redF()), mix(top.greenF(), below.greenF()),
                            mix(top.blueF(), below.blueF()), out);
}

QSGRectangleNode* rectangle(QQuickWindow* window, QSGNode* parent) {
    QSGRectangleNode* node = window->createRectangleNode();
    node->setFlag(QSGNode::OwnedByParent);
    parent->appendChildNode(node);
    return node;
}

}  // namespace

DiffLineItem::DiffLineItem(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents);
    relayout();
    connect(&Theme::shared(), &Theme::changed, this, [this] {
        update();
        emit textColorChanged();
    });
    // The shared tick boxes are made on the GUI thread, before the render thread asks for them.
    connect(this, &QQuickItem::windowChanged, this, [](QQuickWindow* window) {
        if (window) TickBoxes::of(window);
    });
}

void DiffLineItem::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickItem::geometryChange(now, before);
    if (now.size() != before.size()) update();
}

void DiffLineItem::setKind(const QString& v) {
    if (!setIfChanged(kind_, v, this, &DiffLineItem::lineKindChanged)) return;
    update();
    emit textColorChanged();
}

QColor DiffLineItem::textColor() const {
    const Theme& t = Theme::shared();
    return kind_ == "add" ? t.add() : kind_ == "del" ? t.del() : t.text2();
}

void DiffLineItem::setChangeable(bool v) {
    if (!setIfChanged(changeable_, v, this, &DiffLineItem::changeableChanged)) return;
    relayout();
    update();
}

void DiffLineItem::setLast(bool v) {
    if (!setIfChanged(last_, v, this, &DiffLineItem::lastChanged)) return;
    relayout();
    update();
}

void DiffLineItem::setDrawn(bool v) {
    if (!setIfChanged(drawn_, v, this, &DiffLineItem::drawnChanged)) return;
    relayout();
}

void DiffLineItem::setGap(qreal v) {
    if (!setIfChanged(gap_, v, this, &DiffLineItem::gapChanged)) return;
    relayout();
}

void DiffLineItem::setEnabledCard(bool v) {
    if (!setIfChanged(enabledCard_, v, this, &DiffLineItem::enabledCardChanged)) return;
    relayout();
}

void DiffLineItem::relayout() {
    setHeight((drawn_ ? lineHeight : 0) + (last_ ? gap_ : 0));
    setOpacity(enabledCard_ ? 1 : 0.55);
    const bool on = clickable();
    setAcceptedMouseButtons(on ? Qt::LeftButton | Qt::RightButton : Qt::NoButton);
    setAcceptHoverEvents(on);
    if (!on) unsetCursor();
}

QRectF DiffLineItem::clickArea() const { return QRectF(inset_ + 1, 0, width() - 2 * inset_ - 2, lineHeight); }

void DiffLineItem::mousePressEvent(QMouseEvent* event) {
    if (!clickable() || !clickArea().contains(event->position())) return event->ignore();
    pressY_ = event->position().y();
    dragging_ = false;
}

void DiffLineItem::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    if (!dragging_ && std::abs(event->position().y() - pressY_) < 6) return;
    dragging_ = true;
    emit dragged(event->position().y());
}

void DiffLineItem::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_ || !clickArea().contains(event->position())) return;
    emit clicked(event->button() == Qt::RightButton, event->modifiers() & Qt::ShiftModifier);
}

void DiffLineItem::hoverMoveEvent(QHoverEvent* event) {
    if (clickArea().contains(event->position())) setCursor(Qt::PointingHandCursor);
    else unsetCursor();
}

// The root is the card's sides: the line's colour under the hairline, which the line inside
// covers but for a point at each side. The colours that lie over each other are mixed into one.
// Then the card's bottom on its last line, the tick's bar and the tick box, present only when
// shown. A reused row changes colours and sizes in place.
QSGNode* DiffLineItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    QQuickWindow* w = window();
    const qreal h = drawn_ ? lineHeight : 0, width = this->width() - 2 * inset_;
    if (!w || h <= 0 || width <= 2) {
        delete old;
        return nullptr;
    }
    auto* sides = static_cast<QSGRectangleNode*>(old);
    if (!sides) {
        sides = w->createRectangleNode();
        rectangle(w, sides);  // the line
    }
    const Theme& t = Theme::shared();
    const qreal x = inset_, inner = last_ ? h - 1 : h;
    QColor line = t.panel();
    if (kind_ == "add") line = over(line, t.addBg());
    else if (kind_ == "del") line = over(line, t.delBg());
    if (ticked_) line = over(line, withAlpha(t.ink(), 0.08));
    sides->setRect(QRectF(x, 0, width, inner));
    sides->setColor(over(line, t.hairline()));
    auto* body = static_cast<QSGRectangleNode*>(sides->firstChild());
    body->setRect(QRectF(x + 1, 0, width - 2, inner));
    body->setColor(line);

    // The rest is made or dropped as it comes and goes.
    while (QSGNode* extra = body->nextSibling()) {
        sides->removeChildNode(extra);
        delete extra;
    }
    if (last_) {
        QSGRectangleNode* bottom = rectangle(w, sides);
        bottom->setRect(QRectF(x, inner, width, 1));
        bottom->setColor(over(t.panel(), t.hairline()));
    }
    if (ticked_) {
        QSGRectangleNode* bar = rectangle(w, sides);
        bar->setRect(QRectF(x + 1, 0, 3, inner));
        bar->setColor(t.ink());
    }
    if (changeable_) {
        const QColor ink = ticked_ ? t.ink() : withAlpha(t.text3(), 0.55);
        QSGImageNode* box = w->createImageNode();
        box->setTexture(TickBoxes::of(w).texture(ticked_, ink, w->effectiveDevicePixelRatio()));
        box->setRect(QRectF(x + tickLeft, (inner - tickHeight) / 2, tickWidth, tickHeight));
        box->setFiltering(QSGTexture::Linear);
        box->setFlag(QSGNode::OwnedByParent);
        sides->appendChildNode(box);
    }
    return sides;
}

}  // namespace pevra

#include "DiffLineItem.moc"

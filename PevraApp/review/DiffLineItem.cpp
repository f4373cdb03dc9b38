#include "review/DiffLineItem.h"

#include "review/HunkRowsModel.h"
#include "Theme/Theme.h"

#include <QGuiApplication>
#include <QImage>
#include <QMetaProperty>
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
// The text starts after the tick box and stops short of the card's right side.
constexpr qreal labelLeft = 29, labelRight = 12;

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

// The text item's properties, found by name once: every line sets them as it is made and reused.
struct LabelProperties {
    QMetaProperty text, color, font, verticalAlignment, textFormat, elide;
};

const LabelProperties& labelProperties(const QObject* label) {
    static const QMetaObject* found = nullptr;
    static LabelProperties properties;
    const QMetaObject* type = label->metaObject();
    if (found != type) {
        auto at = [type](const char* name) { return type->property(type->indexOfProperty(name)); };
        properties = {at("text"), at("color"), at("font"), at("verticalAlignment"), at("textFormat"), at("elide")};
        found = type;
    }
    return properties;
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
        colourLabel();
        emit textColorChanged();
    });
    // The shared tick boxes are made on the GUI thread, before the render thread asks for them.
    connect(this, &QQuickItem::windowChanged, this, [](QQuickWindow* window) {
        if (window) TickBoxes::of(window);
    });
}

void DiffLineItem::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickItem::geometryChange(now, before);
    if (now.width() != before.width()) placeLabel();
    if (now.size() != before.size()) update();
}

QQuickItem* DiffLineItem::list() const { return parentItem() ? parentItem()->parentItem() : nullptr; }

HunkRowsModel* DiffLineItem::rows() const {
    QQuickItem* l = list();
    if (!l) return nullptr;
    // Found by name once per kind of list: every row reads it as it loads.
    static const QMetaObject* found = nullptr;
    static QMetaProperty model;
    if (found != l->metaObject()) {
        found = l->metaObject();
        model = found->property(found->indexOfProperty("model"));
    }
    return qobject_cast<HunkRowsModel*>(model.read(l).value<QObject*>());
}

void DiffLineItem::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemParentHasChanged) {
        // A row of a list takes the list's width: a connection here costs a row less than a binding.
        disconnect(listWidth_);
        disconnect(rowsChanged_);
        disconnect(rowsReset_);
        disconnect(rowsCurrent_);
        if (QQuickItem* l = list(); HunkRowsModel* model = l ? rows() : nullptr) {
            listWidth_ = connect(l, &QQuickItem::widthChanged, this, [this, l] { setWidth(l->width()); });
            setWidth(l->width());
            rowsChanged_ = connect(model, &QAbstractItemModel::dataChanged, this,
                                   [this](const QModelIndex& from, const QModelIndex& to) {
                                       if (index_ >= from.row() && index_ <= to.row()) load();
                                   });
            rowsReset_ = connect(model, &QAbstractItemModel::modelReset, this, &DiffLineItem::load);
            rowsCurrent_ = connect(model, &HunkRowsModel::currentChanged, this,
                                   [this, model] { setEnabledCard(model->current()); });
            setEnabledCard(model->current());
            load();
        }
        return;
    }
    if (change != ItemChildAddedChange || label_) return;
    label_ = data.item;
    const LabelProperties& p = labelProperties(label_);
    p.textFormat.write(label_, int(Qt::PlainText));
    p.verticalAlignment.write(label_, int(Qt::AlignVCenter));
    p.elide.write(label_, int(Qt::ElideRight));
    // One font for every line (the theme's is constant): the labels share its resolved font
    // engine instead of looking one up each.
    static const QFont mono = Theme::shared().mono();
    p.font.write(label_, mono);
    placeLabel();
    fillLabel();
    colourLabel();
}

void DiffLineItem::placeLabel() {
    if (!label_) return;
    label_->setPosition(QPointF(inset_ + labelLeft, 0));
    label_->setSize(QSizeF(width() - 2 * inset_ - labelLeft - labelRight, lineHeight));
    label_->setVisible(drawn_);
}

void DiffLineItem::fillLabel() {
    if (label_) labelProperties(label_).text.write(label_, text_);
}

void DiffLineItem::colourLabel() {
    if (label_) labelProperties(label_).color.write(label_, textColor());
}

void DiffLineItem::setIndex(int v) {
    // Read again even for the same index: a reused row may be given its old place in new rows.
    setIfChanged(index_, v, this, &DiffLineItem::indexChanged);
    load();
}

void DiffLineItem::load() {
    HunkRowsModel* model = rows();
    if (!model) return;
    const auto shown = model->shown(index_);
    if (!shown) return;
    setText(shown->text);
    setKind(shown->kind);
    setChangeable(shown->changeable);
    setDrawn(shown->drawn);
    setTicked(shown->ticked);
    setLast(shown->last);
}

void DiffLineItem::setText(const QString& v) {
    if (setIfChanged(text_, v, this, &DiffLineItem::textChanged)) fillLabel();
}

void DiffLineItem::setKind(const QString& v) {
    if (!setIfChanged(kind_, v, this, &DiffLineItem::lineKindChanged)) return;
    update();
    colourLabel();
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
    placeLabel();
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
    QQuickItem* l = list();
    HunkRowsModel* model = rows();
    if (!l || !model) return;
    // The row under the pointer, in the list's content (-1 between or past the rows).
    const QPointF p = mapToItem(parentItem(), QPointF(10, event->position().y()));
    int at = -1;
    QMetaObject::invokeMethod(l, "indexAt", Qt::DirectConnection, Q_RETURN_ARG(int, at), Q_ARG(qreal, p.x()),
                              Q_ARG(qreal, p.y()));
    model->drag(index_, at);
}

void DiffLineItem::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_ || !clickArea().contains(event->position())) return;
    if (event->button() == Qt::RightButton) emit menuRequested(index_);
    else if (HunkRowsModel* model = rows()) model->toggle(index_, event->modifiers() & Qt::ShiftModifier);
}

// The line only picks the cursor: the hover goes on to the list, whose card shows its actions
// while the pointer is anywhere on it.
void DiffLineItem::hoverEnterEvent(QHoverEvent* event) { hoverMoveEvent(event); }

void DiffLineItem::hoverMoveEvent(QHoverEvent* event) {
    if (clickArea().contains(event->position())) setCursor(Qt::PointingHandCursor);
    else unsetCursor();
    event->ignore();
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

/*
 * Draws the rows of a MarkdownBlocksModel as QML items stacked from top to bottom. Model signals
 * drive it: inserted rows are built by draw() and make(), changed rows take new values in place,
 * and removed rows are dropped, each followed by a layout. drawn_ holds one entry per model row in
 * the same order, so a row number indexes both. The item types come from the MarkdownParts
 * singleton, found once per engine. Later height changes of an item, or a new style, only schedule
 * a polish, which runs the layout again.
 */
#include "chat/qml/MarkdownBody.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

#include <QHash>

#include <algorithm>
#include <memory>

namespace pevra {

namespace {

using Kind = MarkdownBlocks::Block::Kind;

bool isList(Kind kind) { return kind == Kind::bullets || kind == Kind::numbered; }

}  // namespace

MarkdownBody::MarkdownBody(QQuickItem* parent) : QQuickItem(parent) {
    connect(&model_, &MarkdownBlocksModel::textChanged, this, &MarkdownBody::textChanged);
    connect(&model_, &MarkdownBlocksModel::styleChanged, this, &MarkdownBody::styleChanged);
    // The gap between blocks depends on the style, so a new style needs a new layout even if no
    // row changes.
    connect(&model_, &MarkdownBlocksModel::styleChanged, this, &QQuickItem::polish);
    connect(&model_, &MarkdownBlocksModel::cachedChanged, this, &MarkdownBody::cachedChanged);
    connect(&model_, &MarkdownBlocksModel::countChanged, this, &MarkdownBody::blockCountChanged);
    // The model works out what a new text changed; until the body is complete there is nothing drawn.
    connect(&model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        if (isComponentComplete()) insert(first, last);
    });
    connect(&model_, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
        if (isComponentComplete()) remove(first, last);
    });
    connect(&model_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
        if (!isComponentComplete()) return;
        for (int row = from.row(); row <= to.row(); ++row) change(row);
        // One layout after the whole range is enough, since change() only sets values and adds or
        // drops items.
        layout();
    });
}

void MarkdownBody::setHover(QObject* hover) {
    if (hover_ == hover) return;
    hover_ = hover;
    emit hoverChanged();
}

void MarkdownBody::componentComplete() {
    QQuickItem::componentComplete();
    // Rows that arrived before completion were skipped by the handlers, so they are all drawn here
    // in one go.
    if (model_.count() > 0) insert(0, model_.count() - 1);
}

void MarkdownBody::insert(int first, int last) {
    std::vector<Drawn> made;
    for (int row = first; row <= last; ++row) made.push_back(draw(row));
    // New entries go in at the model's own index: inserting rows 2 to 3 into five moves the old
    // rows 2 to 4 to 4 to 6, as in the model.
    drawn_.insert(drawn_.begin() + first, std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
    layout();
}

void MarkdownBody::remove(int first, int last) {
    for (int row = first; row <= last; ++row)
        for (auto* item : drawn_[size_t(row)].items) drop(item);
    // The end of the range is exclusive, hence the + 1: removing rows 1 to 2 erases [1, 3).
    drawn_.erase(drawn_.begin() + first, drawn_.begin() + last + 1);
    layout();
}

MarkdownBody::Drawn MarkdownBody::draw(int row) {
    const auto& block = model_.block(row);
    Drawn drawn;
    auto add = [&](const char* part, const QVariantMap& values) {
        // A part that can't be made is left out, but the row keeps its entry, so later rows still
        // match their index.
        if (auto* item = make(block.kind, part, values)) drawn.items.push_back(item);
    };
    if (isList(block.kind)) {
        // A list is the one kind that gives several items for a row, one per entry.
        for (const auto& entry : model_.entries(row)) add("listItem", entryValues(entry));
        return drawn;
    }
    const QVariant body = QVariant::fromValue<QObject*>(this);
    switch (block.kind) {
    case Kind::heading: add("heading", {{"body", body}, {"html", model_.html(row)}, {"level", int(block.level)}}); break;
    case Kind::quote: add("quote", {{"body", body}, {"html", model_.html(row)}}); break;
    case Kind::rule: add("rule", {}); break;
    case Kind::code:
        add("codePanel", {{"code", QString::fromStdString(block.text)}, {"language", QString::fromStdString(block.language)}});
        break;
    case Kind::table: add("table", {{"body", body}, {"table", model_.table(row)}}); break;
    default: add("paragraph", {{"body", body}, {"html", model_.html(row)}, {"styled", model_.styled(row)}}); break;
    }
    return drawn;
}

QVariantMap MarkdownBody::entryValues(const MarkdownBlocksModel::Entry& entry) {
    // The keys are the property names of the listItem part; both a new item and an updated one are
    // filled from this map.
    return {{"body", QVariant::fromValue<QObject*>(this)}, {"html", entry.html},     {"styled", entry.styled},
            {"level", entry.level},                       {"marker", entry.marker}, {"checked", entry.checked}};
}

// The same kind with other values: the parts stay and take them.
void MarkdownBody::change(int row) {
    auto& drawn = drawn_[size_t(row)];
    const auto& block = model_.block(row);
    if (isList(block.kind)) {
        const auto entries = model_.entries(row);
        // Surplus items go from the back: a list that shrinks from five entries to three drops the
        // last two, and the first three take the new values.
        while (drawn.items.size() > entries.size()) {
            drop(drawn.items.back());
            drawn.items.pop_back();
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            const auto values = entryValues(entries[i]);
            if (i < drawn.items.size()) {
                for (auto it = values.begin(); it != values.end(); ++it) drawn.items[i]->setProperty(qPrintable(it.key()), it.value());
            } else if (auto* item = make(block.kind, "listItem", values)) {
                drawn.items.push_back(item);
            }
        }
        return;
    }
    // The part could not be made when the row was drawn, so there is nothing to update.
    if (drawn.items.empty()) return;
    QQuickItem* item = drawn.items.front();
    switch (block.kind) {
    case Kind::heading:
        item->setProperty("html", model_.html(row));
        item->setProperty("level", int(block.level));
        break;
    case Kind::quote: item->setProperty("html", model_.html(row)); break;
    case Kind::code:
        item->setProperty("code", QString::fromStdString(block.text));
        item->setProperty("language", QString::fromStdString(block.language));
        break;
    case Kind::table: item->setProperty("table", model_.table(row)); break;
    case Kind::rule: break;
    default:
        item->setProperty("html", model_.html(row));
        item->setProperty("styled", model_.styled(row));
        break;
    }
}

QObject* MarkdownBody::parts() {
    if (parts_) return parts_;
    QQmlEngine* engine = qmlEngine(this);
    if (!engine) return nullptr;
    // The module's singleton, which its engine makes and owns: C++ finds a singleton declared in
    // QML only through QML, so once an engine.
    static QHash<QQmlEngine*, QPointer<QObject>> byEngine;
    // A QPointer turns null when its object is destroyed, so an entry left by an engine that is
    // gone leads to a new search instead of a dangling pointer.
    auto& known = byEngine[engine];
    if (!known) {
        QQmlComponent finder(engine);
        finder.setData("import QtQml\nimport Pevra.Chat\nQtObject { readonly property QtObject parts: MarkdownParts }", QUrl());
        // This helper object is deleted at the end of the block; the singleton it points to stays
        // with the engine.
        std::unique_ptr<QObject> found(finder.create());
        if (found) known = found->property("parts").value<QObject*>();
        else qWarning("%s", qPrintable(finder.errorString()));
    }
    parts_ = known;
    return parts_;
}

QQuickItem* MarkdownBody::make(MarkdownBlocks::Block::Kind kind, const char* part, const QVariantMap& values) {
    if (!parts()) return nullptr;
    auto* component = parts_->property(part).value<QQmlComponent*>();
    if (!component) return nullptr;
    // Creation is split in two so that the initial values and the parents are in place before
    // completeCreate() finishes the item and its bindings.
    QObject* object = component->beginCreate(component->creationContext());
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        delete object;
        return nullptr;
    }
    component->setInitialProperties(item, values);
    // Named by its block's kind, unless the part names itself (the code panel).
    if (item->objectName().isEmpty()) item->setObjectName("block-" + MarkdownBlocksModel::kindName(kind));
    // Two parents are needed: the QObject parent owns the item, the parent item makes it show up
    // in the scene.
    item->setParent(this);
    item->setParentItem(this);
    component->completeCreate();
    // Connected after completion, so height changes during creation don't ask for a polish; the
    // caller lays out anyway.
    connect(item, &QQuickItem::heightChanged, this, &QQuickItem::polish);
    return item;
}

void MarkdownBody::drop(QQuickItem* item) {
    // Disconnecting comes first, so a height change while the item waits for deletion no longer
    // asks this body for a polish.
    item->disconnect(this);
    item->setVisible(false);
    item->setParentItem(nullptr);
    // Deletion waits for the event loop, because the removal may have been set off from within the
    // item's own code.
    item->deleteLater();
}

void MarkdownBody::updatePolish() { layout(); }

// Places the items from the top and reports the total as implicit size. In "reply" style, a
// heading 20 px high followed by a list of two 16 px items gives y = 0, 30 and 51, and an implicit
// height of 67.
void MarkdownBody::layout() {
    const qreal blockGap = style() == "document" ? 14 : 10, itemGap = 5;
    qreal y = 0, width = 0;
    bool first = true;
    for (const auto& drawn : drawn_) {
        bool firstOfBlock = true;
        for (auto* item : drawn.items) {
            // The very first item gets no gap, the first of each later block gets the block gap,
            // and further items of a list get the smaller one.
            if (!first) y += firstOfBlock ? blockGap : itemGap;
            first = firstOfBlock = false;
            item->setY(y);
            y += item->height();
            width = std::max(width, item->x() + item->width());
        }
    }
    setImplicitSize(width, y);
}

}  // namespace pevra

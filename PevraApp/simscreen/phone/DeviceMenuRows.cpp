/*
 * Flattens one level of the menu's entry tree into list rows and turns a click on a row into
 * either a change of level or a choice in the menu. `refresh` is the centre: a new menu, a new
 * level and the menu's `entriesChanged` all lead to it, and it makes the rows again from
 * `entries()`. `activate` goes by the row's kind and path: submenu and back rows move the level,
 * while buttons and toggles go to the menu's `trigger`.
 */
#include "simscreen/phone/DeviceMenuRows.h"
#include "simscreen/phone/DeviceMenuModel.h"
#include "project/ProjectVM.h"
#include "shell/SetIfChanged.h"

namespace pevra {

namespace {
using Entry = DeviceMenuModel::Entry;
using Kind = Entry::Kind;
const QString sep = QString::fromUtf8(" \u203A ");

QString joined(const QString& prefix, const QString& title) { return prefix.isEmpty() ? title : prefix + sep + title; }

/// The entries inside the submenu at `path` (sections are no level of their own), or nothing.
const std::vector<Entry>* levelAt(const std::vector<Entry>& list, const QStringList& parts, int at) {
    // No parts left means this list is the level asked for, so an empty path gives the top.
    if (at == parts.size()) return &list;
    for (const auto& e : list) {
        if (e.kind == Kind::section) {
            if (auto* hit = levelAt(e.children, parts, at)) return hit;
        } else if (e.kind == Kind::submenu && e.title == parts[at]) {
            return levelAt(e.children, parts, at + 1);
        }
    }
    return nullptr;
}

void addRows(const std::vector<Entry>& list, const QString& prefix, std::vector<DeviceMenuRows::Row>& out) {
    for (const auto& e : list) {
        switch (e.kind) {
        case Kind::section:
            out.push_back({"header", e.title, {}, {}, false, false});
            addRows(e.children, prefix, out);
            break;
        case Kind::divider:
            // Never two in a row, nor one at the top.
            if (!out.empty() && out.back().kind != "divider") out.push_back({"divider", {}, {}, {}, false, false});
            break;
        case Kind::submenu:
            // Only one level is listed: a submenu becomes a single row carrying the path that
            // `setLevel` will take.
            out.push_back({"submenu", e.title, {}, joined(prefix, e.title), e.enabled, false});
            break;
        case Kind::toggle:
            out.push_back({"toggle", e.title, e.shortcut, joined(prefix, e.title), e.enabled, e.checked});
            break;
        case Kind::button:
            out.push_back({"button", e.title, e.shortcut, joined(prefix, e.title), e.enabled, false});
            break;
        }
    }
}

// Compares only the kinds, since a row with another title or checkmark can be updated in place,
// while a different count or order of kinds leads to a model reset.
bool sameShape(const std::vector<DeviceMenuRows::Row>& a, const std::vector<DeviceMenuRows::Row>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind) return false;
    return true;
}
}  // namespace

DeviceMenuRows::DeviceMenuRows(QObject* parent) : QAbstractListModel(parent) {}

QObject* DeviceMenuRows::menuObject() const { return menu_.data(); }
void DeviceMenuRows::setMenuObject(QObject* o) { setMenu(qobject_cast<DeviceMenuModel*>(o)); }

void DeviceMenuRows::setMenu(DeviceMenuModel* menu) {
    if (!assignIfChanged(menu_, menu)) return;
    disconnect(wire_);
    if (menu) wire_ = connect(menu, &DeviceMenuModel::entriesChanged, this, &DeviceMenuRows::refresh);
    // Another menu starts at its top.
    const bool wasDeeper = !level_.isEmpty();
    // Cleared before `refresh`, which reads the level; the signals wait until the rows fit the new
    // menu.
    level_.clear();
    refresh();
    if (wasDeeper) emit levelChanged();
    emit menuChanged();
}

void DeviceMenuRows::setLevel(const QString& level) {
    if (!assignIfChanged(level_, level)) return;
    refresh();
    emit levelChanged();
}

void DeviceMenuRows::toTop() { setLevel({}); }

void DeviceMenuRows::refresh() {
    std::vector<Row> next;
    bool lostLevel = false;
    if (menu_) {
        const auto all = menu_->entries();
        // Splitting an empty string would give one empty title, which no submenu has, so the top
        // needs an empty list. `here` points into `all`, which must stay alive until `addRows` is
        // done.
        const std::vector<Entry>* here = levelAt(all, level_.isEmpty() ? QStringList() : level_.split(sep), 0);
        if (!here) {
            // The submenu went away (the run changed under it): the top instead.
            lostLevel = true;
            level_.clear();
            here = &all;
        }
        if (!level_.isEmpty()) {
            const QStringList up = level_.split(sep);
            // At "Permissions › Camera" the back row is titled "Camera" and leads to
            // "Permissions"; at "Permissions" its path is empty, meaning the top.
            next.push_back({"back", up.back(), {}, QStringList(up.mid(0, up.size() - 1)).join(sep), true, false});
        }
        addRows(*here, level_, next);
        if (!next.empty() && next.back().kind == "divider") next.pop_back();
    }
    if (sameShape(rows_, next)) {
        for (size_t i = 0; i < next.size(); ++i) {
            if (rows_[i] == next[i]) continue;
            rows_[i] = next[i];
            emit dataChanged(index(int(i)), index(int(i)));
        }
    } else {
        beginResetModel();
        rows_ = std::move(next);
        endResetModel();
    }
    if (lostLevel) emit levelChanged();
}

bool DeviceMenuRows::activate(int row) {
    if (row < 0 || size_t(row) >= rows_.size()) return false;
    // A copy, because `setLevel` and `trigger` can refresh rows_ while the row is still in use.
    const Row r = rows_[size_t(row)];
    if (r.kind == "submenu" && r.enabled) {
        setLevel(r.path);
        return false;
    }
    if (r.kind == "back") {
        setLevel(r.path);
        return false;
    }
    if ((r.kind != "button" && r.kind != "toggle") || !r.enabled || !menu_ || !menu_->trigger(r.path)) return false;
    emit chosen();
    return true;
}

int DeviceMenuRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant DeviceMenuRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= rows_.size()) return {};
    const Row& r = rows_[size_t(index.row())];
    switch (role) {
    case kindRole: return r.kind;
    case titleRole:
    case Qt::DisplayRole: return r.title;
    case shortcutRole: return r.shortcut;
    case enabledRole: return r.enabled;
    case checkedRole: return r.checked;
    case pathRole: return r.path;
    default: return {};
    }
}

QHash<int, QByteArray> DeviceMenuRows::roleNames() const {
    return {{kindRole, "kind"}, {titleRole, "title"}, {shortcutRole, "shortcut"},
            {enabledRole, "available"}, {checkedRole, "checked"}, {pathRole, "path"}};
}

}  // namespace pevra

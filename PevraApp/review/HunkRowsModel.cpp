/*
 * Numbers the rows of all hunks through in one sequence and turns gestures on those numbers into
 * ticks and discard requests. Three vectors run in parallel: entry i of the hunks, the selections
 * and the start indices describes the same card, and setHunks() rebuilds them together. Whatever
 * arrives as a flat index goes through locate() first, which splits it into a card and a row,
 * while calls by hunk id search the hunks. DiffSelection keeps the ticks; the model reports their
 * changes to the views and only emits signals for a discard, leaving the hunks as they are until
 * setHunks() brings new ones.
 */
#include "review/HunkRowsModel.h"

#include "shell/SetIfChanged.h"

#include <algorithm>
#include <map>

namespace pevra {

namespace {
// Row r of a card is h.lines[r + 1], because the "@@" line is left out: four lines give rows 0 to
// 2. The empty check is needed since begin() + 1 would run past the end of an empty vector.
std::vector<std::string> rowsOf(const Worktrees::Hunk& h) {
    if (h.lines.empty()) return {};
    return {h.lines.begin() + 1, h.lines.end()};
}

// The drawn() test comes first, so a line that is not drawn is a "marker" whatever its first
// character. An empty line that is drawn falls through to "context".
QString lineKind(const std::string& line) {
    if (!DiffSelection::drawn(line)) return QStringLiteral("marker");
    if (!line.empty() && line[0] == '+') return QStringLiteral("add");
    if (!line.empty() && line[0] == '-') return QStringLiteral("del");
    return QStringLiteral("context");
}

QString lineText(const std::string& line) { return line.empty() ? QString(" ") : QString::fromStdString(line); }
}  // namespace

// A flat list has no children, so a valid parent gets 0, as Qt's item models expect.
int HunkRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : total_; }

std::optional<std::pair<int, int>> HunkRowsModel::locate(int index) const {
    if (index < 0 || index >= total_) return std::nullopt;
    // upper_bound finds the first card starting after the index, so the card before it holds the
    // index. It cannot return begin(), as the first start is 0 and the index is not negative. With
    // cards of 3 and 2 lines, starts_ is {0, 4} and total_ is 7: index 5 gives card 1, row 0, and
    // index 4 gives card 1, row -1, its header.
    auto it = std::upper_bound(starts_.begin(), starts_.end(), index);
    int card = static_cast<int>(it - starts_.begin()) - 1;
    return std::make_pair(card, index - starts_[static_cast<size_t>(card)] - 1);
}

int HunkRowsModel::hunkAt(int index) const {
    const auto at = locate(index);
    return at ? hunks_[static_cast<size_t>(at->first)].id : -1;
}

// Gives -1 for an id that no card has, so a caller must test the result before using it as a row.
int HunkRowsModel::headerIndex(int hunkId) const {
    for (size_t i = 0; i < hunks_.size(); ++i)
        if (hunks_[i].id == hunkId) return starts_[i];
    return -1;
}

QVariant HunkRowsModel::data(const QModelIndex& index, int role) const {
    auto at = locate(index.row());
    if (!at) return {};
    auto [card, row] = *at;
    const auto& h = hunks_[static_cast<size_t>(card)];
    const auto& sel = selections_[static_cast<size_t>(card)];
    int rows = static_cast<int>(sel.rows().size());
    // These four roles are answered before the header is split off because they hold for both
    // kinds of row. For a hunk without lines, rows is 0 and the header's row -1 equals rows - 1,
    // so the header itself counts as the last row of its card.
    if (role == KindRole) return row < 0 ? "header" : "line";
    if (role == HunkRole) return h.id;
    if (role == RowRole) return row;
    if (role == LastRole) return row == rows - 1;
    if (row < 0) {
        if (role == TextRole) return QString::fromStdString(DiffSelection::rangeLabel(h.header));
        if (role == DiscardTitleRole) return QString::fromStdString(sel.discardTitle());
        if (role == LineKindRole) return "header";
        return {};
    }
    // From here row is 0 or more; the header branch above returns for every role, so -1 never
    // becomes a subscript.
    const std::string& line = sel.rows()[static_cast<size_t>(row)];
    switch (role) {
    case TextRole: return lineText(line);
    case LineKindRole: return lineKind(line);
    case ChangeableRole: return DiffSelection::changeable(line);
    case DrawnRole: return DiffSelection::drawn(line);
    case TickedRole: return sel.selection().count(row) > 0;
    default: return {};
    }
}

// The roles TextRole to LastRole of one row at once, as data() gives them for a line.
std::optional<HunkRowsModel::Shown> HunkRowsModel::shown(int index) const {
    auto at = locate(index);
    if (!at) return std::nullopt;
    auto [card, row] = *at;
    const auto& h = hunks_[static_cast<size_t>(card)];
    const auto& sel = selections_[static_cast<size_t>(card)];
    const int rows = static_cast<int>(sel.rows().size());
    Shown out;
    out.last = row == rows - 1;
    // A header keeps the defaults for changeable, drawn and ticked, which are false; data() gives
    // an invalid QVariant for those roles instead.
    if (row < 0) {
        out.text = QString::fromStdString(DiffSelection::rangeLabel(h.header));
        out.kind = QStringLiteral("header");
        return out;
    }
    const std::string& line = sel.rows()[static_cast<size_t>(row)];
    out.text = lineText(line);
    out.kind = lineKind(line);
    out.changeable = DiffSelection::changeable(line);
    out.drawn = DiffSelection::drawn(line);
    out.ticked = sel.selection().count(row) > 0;
    return out;
}

// Only the roles that views read by name: the list looks each name up on every row it makes, and
// a diff line reads the rest by role.
QHash<int, QByteArray> HunkRowsModel::roleNames() const {
    return {{KindRole, "kind"}, {HunkRole, "hunk"}, {TextRole, "text"}, {DiscardTitleRole, "discardTitle"}};
}

void HunkRowsModel::setHunks(std::vector<Worktrees::Hunk> hunks) {
    // The same hunks again (a refresh after a discard or a reload): the rows stay as they are, so
    // the cards keep what the person has open on them, a note being typed included.
    const auto same = [](const Worktrees::Hunk& a, const Worktrees::Hunk& b) {
        return a.id == b.id && a.header == b.header && a.lines == b.lines && a.patch == b.patch;
    };
    if (std::equal(hunks.begin(), hunks.end(), hunks_.begin(), hunks_.end(), same)) return;
    std::map<int, DiffSelection> old;
    // The selections are moved out under their old ids before hunks_ is replaced, since the
    // position of a hunk may differ in the new list.
    for (size_t i = 0; i < hunks_.size(); ++i) old.emplace(hunks_[i].id, std::move(selections_[i]));
    beginResetModel();
    hunks_ = std::move(hunks);
    selections_.clear();
    starts_.clear();
    total_ = 0;
    for (const auto& h : hunks_) {
        auto it = old.find(h.id);
        DiffSelection sel = it != old.end() ? std::move(it->second) : DiffSelection{};
        // Carried over or new, each selection is given the current lines. This must come before
        // the row count is read below, which relies on the selection's rows.
        sel.reload(rowsOf(h));
        selections_.push_back(std::move(sel));
        // The start is taken before total_ grows by the header and the lines, so each card begins
        // where the previous one ended.
        starts_.push_back(total_);
        total_ += 1 + static_cast<int>(selections_.back().rows().size());
    }
    endResetModel();
    emit hunksChanged();
}

// The pointer leads into hunks_, so it must not be kept across a setHunks() call that replaces the
// list. Null for an unknown id.
const Worktrees::Hunk* HunkRowsModel::hunk(int id) const {
    for (const auto& h : hunks_)
        if (h.id == id) return &h;
    return nullptr;
}

const DiffSelection* HunkRowsModel::selection(int id) const {
    for (size_t i = 0; i < hunks_.size(); ++i)
        if (hunks_[i].id == id) return &selections_[i];
    return nullptr;
}

// While this is off, toggle(), drag(), menu(), act(), discardTicked() and discardHunk() do
// nothing, but the rows can still be read.
void HunkRowsModel::setCurrent(bool on) {
    setIfChanged(current_, on, this, &HunkRowsModel::currentChanged);
}

// Reports the whole card, header included, because one gesture can change several ticks and the
// header's discard title depends on them. A card starting at 4 with 2 lines reports rows 4 to 6.
void HunkRowsModel::changedCard(int card) {
    int first = starts_[static_cast<size_t>(card)];
    int last = first + static_cast<int>(selections_[static_cast<size_t>(card)].rows().size());
    emit dataChanged(index(first), index(last), {TickedRole, DiscardTitleRole});
}

void HunkRowsModel::toggle(int flat, bool extend) {
    auto at = locate(flat);
    if (!at || at->second < 0 || !current_) return;
    selections_[static_cast<size_t>(at->first)].toggle(at->second, extend);
    changedCard(at->first);
}

void HunkRowsModel::drag(int startIndex, int currentIndex) {
    auto a = locate(startIndex), b = locate(currentIndex);
    // Both ends must be lines of one card, because a DiffSelection knows only the rows of its own
    // hunk. A header at either end also drops the drag.
    if (!a || !b || a->first != b->first || a->second < 0 || b->second < 0 || !current_) return;
    selections_[static_cast<size_t>(a->first)].drag(a->second, b->second);
    changedCard(a->first);
}

QVariantList HunkRowsModel::menu(int flat) const {
    QVariantList out;
    auto at = locate(flat);
    if (!at || at->second < 0 || !current_) return out;
    for (const auto& item : selections_[static_cast<size_t>(at->first)].menu(at->second)) {
        // These names are the ones act() compares against, so both places must change together.
        QString action = item.action == DiffSelection::Action::discard     ? "discard"
                         : item.action == DiffSelection::Action::selectAll ? "selectAll"
                                                                           : "clear";
        out.push_back(QVariantMap{{"title", QString::fromStdString(item.title)}, {"action", action}});
    }
    return out;
}

void HunkRowsModel::act(int flat, const QString& action) {
    auto at = locate(flat);
    if (!at || at->second < 0 || !current_) return;
    auto& sel = selections_[static_cast<size_t>(at->first)];
    if (!sel.changeableRow(at->second)) return;
    if (action == "discard") {
        // The targets are worked out before clear() empties the ticks. The signal goes out last,
        // when the card already shows no ticks and nothing after it uses sel, so a receiver may
        // replace the hunks at once.
        auto targets = sel.targets(at->second);
        sel.clear();
        changedCard(at->first);
        emit discardLinesRequested(hunks_[static_cast<size_t>(at->first)].id, DiffSelection::toIndices(targets));
    } else if (action == "selectAll") {
        sel.selectAll();
        changedCard(at->first);
    } else if (action == "clear") {
        sel.clear();
        changedCard(at->first);
    }
}

void HunkRowsModel::discardTicked(int hunkId) {
    if (!current_) return;
    for (size_t i = 0; i < hunks_.size(); ++i) {
        // A hunk without ticks is skipped, so no request with an empty set goes out.
        if (hunks_[i].id != hunkId || selections_[i].selection().empty()) continue;
        auto indices = DiffSelection::toIndices(selections_[i].selection());
        selections_[i].clear();
        changedCard(static_cast<int>(i));
        emit discardLinesRequested(hunkId, indices);
    }
}

// Asks for the whole hunk whatever is ticked, and leaves the ticks alone. An id that is no longer
// listed is ignored.
void HunkRowsModel::discardHunk(int hunkId) {
    if (current_ && hunk(hunkId)) emit discardRequested(hunkId);
}

}  // namespace pevra

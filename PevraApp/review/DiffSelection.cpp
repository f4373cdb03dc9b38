/*
 * Keeps the ticked rows of a hunk card in step with clicks, Shift-clicks, drags and the context
 * menu. Each path that adds a row first passes changeableRow, so the selection holds only in-range
 * rows that begin "+" or "-". The anchor is looser: a drag may leave it on a context line. menu,
 * targets and discardTitle only read this state, and reload drops it when the lines differ.
 */
#include "review/DiffSelection.h"

#include <algorithm>

namespace pevra {

bool DiffSelection::changeable(const std::string& line) {
    return !line.empty() && (line[0] == '+' || line[0] == '-');
}

bool DiffSelection::drawn(const std::string& line) { return line.rfind("\\", 0) != 0; }

// The header is split at each "@@" and the first non-empty piece is the range: "@@ -1,4 +1,6 @@
// void f()" gives " -1,4 +1,6 " and " void f()", so the label is "@@ -1,4 +1,6 @@". A header with
// nothing but marks comes back as it is.
std::string DiffSelection::rangeLabel(const std::string& header) {
    std::vector<std::string> pieces;
    size_t from = 0;
    while (true) {
        size_t at = header.find("@@", from);
        std::string piece = header.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (!piece.empty()) pieces.push_back(piece);
        if (at == std::string::npos) break;
        from = at + 2;
    }
    if (pieces.empty()) return header;
    return "@@" + pieces.front() + "@@";
}

std::set<int> DiffSelection::toIndices(const std::set<int>& rows) {
    std::set<int> out;
    for (int r : rows) out.insert(r + 1);
    return out;
}

bool DiffSelection::changeableRow(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) && changeable(rows_[static_cast<size_t>(row)]);
}

void DiffSelection::toggle(int row, bool extend) {
    if (!changeableRow(row)) return;
    // Without an anchor a Shift-click falls through to the plain toggle. The clicked row becomes
    // the next anchor either way, even when the click has just unticked it.
    if (extend && anchor_) {
        int lo = std::min(row, *anchor_), hi = std::max(row, *anchor_);
        for (int r = lo; r <= hi; ++r)
            if (changeableRow(r)) selection_.insert(r);
    } else if (!selection_.erase(row)) {
        selection_.insert(row);
    }
    anchor_ = row;
}

void DiffSelection::drag(std::optional<int> start, std::optional<int> current) {
    if (!start || !current) return;
    int n = static_cast<int>(rows_.size());
    if (*start < 0 || *start >= n || *current < 0 || *current >= n) return;
    if (!drawn(rows_[static_cast<size_t>(*start)]) || !drawn(rows_[static_cast<size_t>(*current)])) return;
    int lo = std::min(*start, *current), hi = std::max(*start, *current);
    // A drag replaces the earlier ticks, so dragging back over rows unticks them again. The checks
    // above come first so that a drag outside the card leaves the old ticks alone.
    selection_.clear();
    for (int r = lo; r <= hi; ++r)
        if (changeableRow(r)) selection_.insert(r);
    anchor_ = *start;
}

void DiffSelection::selectAll() {
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r)
        if (changeableRow(r)) selection_.insert(r);
}

std::set<int> DiffSelection::targets(int row) const {
    if (selection_.count(row)) return selection_;
    return {row};
}

std::vector<DiffSelection::MenuItem> DiffSelection::menu(int row) const {
    if (!changeableRow(row)) return {};
    auto t = targets(row);
    std::vector<MenuItem> items;
    items.push_back({t.size() < 2 ? "Discard this line" : "Discard " + std::to_string(t.size()) + " selected lines",
                     Action::discard});
    items.push_back({"Select all changed lines", Action::selectAll});
    if (!selection_.empty()) items.push_back({"Clear selection", Action::clear});
    return items;
}

std::string DiffSelection::discardTitle() const {
    if (selection_.empty()) return "";
    return "Discard " + std::to_string(selection_.size()) + (selection_.size() == 1 ? " line" : " lines");
}

void DiffSelection::reload(std::vector<std::string> rows) {
    if (rows == rows_) return;
    rows_ = std::move(rows);
    selection_.clear();
    anchor_.reset();
}

}  // namespace pevra

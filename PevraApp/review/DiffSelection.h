#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pevra {

/// The ticks of one hunk card: which of its rows (the hunk's lines after the "@@" line, from 0)
/// are ticked, the anchor of Shift-clicks, the context menu and the range label. Pure.
class DiffSelection {
public:
    explicit DiffSelection(std::vector<std::string> rows = {}) : rows_(std::move(rows)) {}

    /// Inside a hunk every line that begins "+" or "-" is a changed line, also one whose own text
    /// begins "++" or "--".
    static bool changeable(const std::string& line);
    /// Only git's "\ No newline" marker draws nothing; it keeps its row number.
    static bool drawn(const std::string& line);
    /// "@@", the range and "@@" again, without git's function context.
    static std::string rangeLabel(const std::string& header);
    /// Row numbers as indices into the hunk's lines (the "@@" line is 0).
    static std::set<int> toIndices(const std::set<int>& rows);

    const std::vector<std::string>& rows() const { return rows_; }
    const std::set<int>& selection() const { return selection_; }
    const std::optional<int>& anchor() const { return anchor_; }
    bool changeableRow(int row) const;

    /// A click; with `extend` and an anchor, ticks every changeable row between them (never
    /// unticks). Rows that cannot be ticked change nothing.
    void toggle(int row, bool extend);
    /// A drag from `start` to `current`; none for either (outside every row) changes nothing.
    void drag(std::optional<int> start, std::optional<int> current);
    void selectAll();
    void clear() { selection_.clear(); }

    enum class Action { discard, selectAll, clear };
    struct MenuItem {
        std::string title;
        Action action;
        bool operator==(const MenuItem&) const = default;
    };
    /// The context menu of a row; empty for a row that cannot be ticked.
    std::vector<MenuItem> menu(int row) const;
    /// What the menu's discard acts on: the selection when it holds the row, else the row alone.
    std::set<int> targets(int row) const;
    /// "Discard 3 lines" for the header's button; empty while nothing is ticked.
    std::string discardTitle() const;

    /// New lines for the card after a reload: when they differ, the ticks and the anchor go, so
    /// that no tick lands on a line the person never chose.
    void reload(std::vector<std::string> rows);

private:
    std::vector<std::string> rows_;
    std::set<int> selection_;
    std::optional<int> anchor_;
};

}  // namespace pevra

#pragma once
#include "review/DiffSelection.h"
#include "git/Worktrees.h"

#include <QAbstractListModel>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pevra {

/// The hunk area as one flat list, so that one lazy view draws a diff of any length: for every
/// hunk a header row, then one row per line after its "@@" line. Each hunk keeps its ticks
/// (`DiffSelection`) by its id across reloads while its lines stay the same. GUI thread.
class HunkRowsModel : public QAbstractListModel {
    Q_OBJECT
    /// False while the hunks shown belong to a file that is no longer the selection.
    Q_PROPERTY(bool current READ current NOTIFY currentChanged)
    Q_PROPERTY(int hunkCount READ hunkCount NOTIFY hunksChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,  // "header" or "line"
        HunkRole,                      // the hunk's id
        RowRole,                       // the line's row in its hunk (-1 for a header)
        TextRole,                      // the line, a blank for an empty one; the range label for a header
        LineKindRole,                  // "add", "del", "context", "marker"
        ChangeableRole,
        DrawnRole,
        TickedRole,
        DiscardTitleRole,  // header: "Discard 2 lines", empty while nothing is ticked
        LastRole,          // the last row of its card
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// New hunks for the file; cards whose lines stayed keep their ticks and anchor.
    void setHunks(std::vector<Worktrees::Hunk> hunks);
    const std::vector<Worktrees::Hunk>& hunks() const { return hunks_; }
    const Worktrees::Hunk* hunk(int id) const;
    const DiffSelection* selection(int id) const;
    bool current() const { return current_; }
    void setCurrent(bool on);
    int hunkCount() const { return static_cast<int>(hunks_.size()); }

    /// The hunk and row of a flat index; row -1 is the header; none outside the list.
    std::optional<std::pair<int, int>> locate(int index) const;
    /// The flat index of a hunk's header.
    int headerIndex(int hunkId) const;
    /// The id of the hunk whose card holds a flat index; -1 outside the list.
    Q_INVOKABLE int hunkAt(int index) const;
    /// What a row shows, read at once (the roles TextRole to LastRole, as data() gives them): for a
    /// view that draws its rows itself. None outside the list.
    struct Shown {
        QString text, kind;
        bool changeable = false, drawn = false, ticked = false, last = false;
    };
    std::optional<Shown> shown(int index) const;

    Q_INVOKABLE void toggle(int index, bool extend);
    /// A drag between two flat indices (-1: outside every row); rows of another card count as outside.
    Q_INVOKABLE void drag(int startIndex, int currentIndex);
    /// The context menu of a row as [{title, action}]; empty for a row that cannot be ticked.
    Q_INVOKABLE QVariantList menu(int index) const;
    Q_INVOKABLE void act(int index, const QString& action);
    /// The header's button: discards the ticked lines of the hunk.
    Q_INVOKABLE void discardTicked(int hunkId);
    Q_INVOKABLE void discardHunk(int hunkId);

signals:
    void currentChanged();
    void hunksChanged();
    /// Indices into the hunk's lines (the "@@" line is 0).
    void discardLinesRequested(int hunkId, const std::set<int>& indices);
    void discardRequested(int hunkId);

private:
    void changedCard(int card);
    std::vector<Worktrees::Hunk> hunks_;
    std::vector<DiffSelection> selections_;
    std::vector<int> starts_;  // flat index of each card's header
    int total_ = 0;
    bool current_ = true;
};

}  // namespace pevra

#pragma once
#include "project/LogEntry.h"
#include "session/Session.h"

#include <QAbstractListModel>
#include <QStringList>

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace pevra {

/// How a bounded list sheds its oldest rows, in blocks so it seldom does: past `limit` rows it
/// drops whole blocks of `block` (when set), or else down to `keep`.
struct TrimRule {
    size_t limit = 0;
    size_t block = 0;
    size_t keep = 0;
    /// How many of `size` rows to drop from the front.
    size_t excess(size_t size) const;
};

/// A list model over a deque of rows: appends arrive as one batch insert and trims as one block
/// removal, so a view redraws once per batch.
template <class Row>
class RowStore : public QAbstractListModel {
public:
    RowStore(TrimRule rule, QObject* parent) : QAbstractListModel(parent), rule_(rule) {}
    const std::deque<Row>& rows() const { return rows_; }
    size_t size() const { return rows_.size(); }
    int count() const { return int(rows_.size()); }
    const TrimRule& rule() const { return rule_; }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }

protected:
    /// The row at `index`; none for an index outside the list.
    const Row* rowAt(const QModelIndex& index) const {
        return index.isValid() && size_t(index.row()) < rows_.size() ? &rows_[size_t(index.row())] : nullptr;
    }
    /// One row at the end, then the oldest past the rule gone in one block.
    void appendRow(Row row) {
        const int at = int(rows_.size());
        beginInsertRows({}, at, at);
        rows_.push_back(std::move(row));
        endInsertRows();
        if (size_t drop = rule_.excess(rows_.size())) dropFront(drop);
    }
    void dropFront(size_t n) {
        beginRemoveRows({}, 0, int(n) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + std::ptrdiff_t(n));
        endRemoveRows();
    }
    /// False when there was nothing to clear.
    bool clearRows() {
        if (rows_.empty()) return false;
        beginResetModel();
        rows_.clear();
        endResetModel();
        return true;
    }

    std::deque<Row> rows_;
    TrimRule rule_;
};

/// The activity log.
class LogList : public RowStore<LogEntry> {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { IdRole = Qt::UserRole + 1, DateRole, KindRole, TextRole, DetailRole, HasDetailRole };
    explicit LogList(QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void append(LogEntry entry);
    void clear();

signals:
    void countChanged();
};

/// The app's console lines.
class ConsoleList : public RowStore<QString> {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { LineRole = Qt::UserRole + 1 };
    explicit ConsoleList(QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// One batch. `replace` says the batch stood for more lines than the console keeps (older ones
    /// were dropped on the way): then only its newest lines that fit remain.
    void append(const std::vector<std::string>& lines, bool replace = false);
    void clear();
    /// Batches taken in so far (a view redraws once for each).
    int batches() const { return batches_; }

signals:
    void countChanged();

private:
    int batches_ = 0;
};

/// The reload history.
class HistoryList : public RowStore<Session::ReloadRecord> {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { IdRole = Qt::UserRole + 1, DateRole, OutcomeRole, FilesRole, DurationRole, DetailRole };
    explicit HistoryList(QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void append(Session::ReloadRecord record);
    void clear();

signals:
    void countChanged();
};

}  // namespace pevra

#pragma once
#include "LogEntry.h"
#include "session/Session.h"

#include <QAbstractListModel>
#include <QStringList>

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
class RowStore {
public:
    explicit RowStore(TrimRule rule) : rule_(rule) {}
    const std::deque<Row>& rows() const { return rows_; }
    size_t size() const { return rows_.size(); }
    const TrimRule& rule() const { return rule_; }

protected:
    std::deque<Row> rows_;
    TrimRule rule_;
};

/// The activity log.
class LogList : public QAbstractListModel, public RowStore<LogEntry> {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { IdRole = Qt::UserRole + 1, DateRole, KindRole, TextRole, DetailRole, HasDetailRole };
    explicit LogList(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(rows_.size()); }

    void append(LogEntry entry);
    void clear();

signals:
    void countChanged();
};

/// The app's console lines.
class ConsoleList : public QAbstractListModel, public RowStore<QString> {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { LineRole = Qt::UserRole + 1 };
    explicit ConsoleList(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(rows_.size()); }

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
class HistoryList : public QAbstractListModel, public RowStore<Session::ReloadRecord> {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { IdRole = Qt::UserRole + 1, DateRole, OutcomeRole, FilesRole, DurationRole, DetailRole };
    explicit HistoryList(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(rows_.size()); }

    void append(Session::ReloadRecord record);
    void clear();

signals:
    void countChanged();
};

}  // namespace pevra

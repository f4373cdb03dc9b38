#include "RowLists.h"

#include <algorithm>
#include <cstddef>

namespace pevra {

QString LogEntry::kindName(Kind kind) {
    switch (kind) {
        case Kind::info: return "info";
        case Kind::warning: return "warning";
        case Kind::error: return "error";
        case Kind::hot: return "hot";
        case Kind::rebuilt: return "rebuilt";
        case Kind::failed: return "failed";
        case Kind::nothing: return "nothing";
        case Kind::state: return "state";
    }
    return "info";
}

size_t TrimRule::excess(size_t size) const {
    if (size <= limit) return 0;
    if (block == 0) return size - keep;
    size_t over = size - limit;
    return (over + block - 1) / block * block;
}

// ---- LogList ----

LogList::LogList(QObject* parent) : QAbstractListModel(parent), RowStore<LogEntry>({2000, 500, 0}) {}

int LogList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant LogList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= rows_.size()) return {};
    const LogEntry& e = rows_[size_t(index.row())];
    switch (role) {
        case IdRole: return e.id.toString(QUuid::WithoutBraces);
        case DateRole: return e.date;
        case KindRole: return LogEntry::kindName(e.kind);
        case Qt::DisplayRole:
        case TextRole: return e.text;
        case DetailRole: return e.detail.value_or(QString());
        case HasDetailRole: return e.detail.has_value();
    }
    return {};
}

QHash<int, QByteArray> LogList::roleNames() const {
    return {{IdRole, "entryId"}, {DateRole, "date"}, {KindRole, "kind"}, {TextRole, "text"},
            {DetailRole, "detail"}, {HasDetailRole, "hasDetail"}};
}

void LogList::append(LogEntry entry) {
    const int at = int(rows_.size());
    beginInsertRows({}, at, at);
    rows_.push_back(std::move(entry));
    endInsertRows();
    if (size_t drop = rule_.excess(rows_.size())) {
        beginRemoveRows({}, 0, int(drop) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + std::ptrdiff_t(drop));
        endRemoveRows();
    }
    emit countChanged();
}

void LogList::clear() {
    if (rows_.empty()) return;
    beginResetModel();
    rows_.clear();
    endResetModel();
    emit countChanged();
}

// ---- ConsoleList ----

ConsoleList::ConsoleList(QObject* parent) : QAbstractListModel(parent), RowStore<QString>({5000, 0, 4000}) {}

int ConsoleList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant ConsoleList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= rows_.size()) return {};
    if (role == LineRole || role == Qt::DisplayRole) return rows_[size_t(index.row())];
    return {};
}

QHash<int, QByteArray> ConsoleList::roleNames() const { return {{LineRole, "line"}}; }

void ConsoleList::append(const std::vector<std::string>& lines, bool replace) {
    if (lines.empty()) return;
    ++batches_;
    // Work out the end state first, so rows that would be trimmed at once are never inserted.
    size_t dropOld = 0, skipNew = 0;
    if (replace) {
        // More lines came than the console holds: only the newest it keeps are left.
        dropOld = rows_.size();
        skipNew = lines.size() > rule_.keep ? lines.size() - rule_.keep : 0;
    } else {
        size_t drop = rule_.excess(rows_.size() + lines.size());
        dropOld = std::min(drop, rows_.size());
        skipNew = drop - dropOld;
    }
    if (dropOld > 0) {
        if (dropOld == rows_.size()) {
            beginResetModel();
            rows_.clear();
            endResetModel();
        } else {
            beginRemoveRows({}, 0, int(dropOld) - 1);
            rows_.erase(rows_.begin(), rows_.begin() + std::ptrdiff_t(dropOld));
            endRemoveRows();
        }
    }
    const int at = int(rows_.size());
    const int adding = int(lines.size() - skipNew);
    if (adding > 0) {
        beginInsertRows({}, at, at + adding - 1);
        for (size_t i = skipNew; i < lines.size(); ++i) rows_.push_back(QString::fromStdString(lines[i]));
        endInsertRows();
    }
    emit countChanged();
}

void ConsoleList::clear() {
    if (rows_.empty()) return;
    beginResetModel();
    rows_.clear();
    endResetModel();
    emit countChanged();
}

// ---- HistoryList ----

HistoryList::HistoryList(QObject* parent)
    : QAbstractListModel(parent), RowStore<Session::ReloadRecord>({600, 100, 0}) {}

int HistoryList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant HistoryList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= rows_.size()) return {};
    const auto& r = rows_[size_t(index.row())];
    switch (role) {
        case IdRole: return qint64(r.id);
        case DateRole: return QDateTime::fromMSecsSinceEpoch(
                           std::chrono::duration_cast<std::chrono::milliseconds>(r.date.time_since_epoch()).count());
        case OutcomeRole: return QString::fromUtf8(Session::ReloadRecord::rawValue(r.outcome));
        case FilesRole: {
            QStringList files;
            for (const auto& f : r.files) files << QString::fromStdString(f);
            return files;
        }
        case DurationRole: return qint64(r.durationMs);
        case Qt::DisplayRole:
        case DetailRole: return QString::fromStdString(r.detail);
    }
    return {};
}

QHash<int, QByteArray> HistoryList::roleNames() const {
    return {{IdRole, "recordId"}, {DateRole, "date"}, {OutcomeRole, "outcome"}, {FilesRole, "files"},
            {DurationRole, "durationMs"}, {DetailRole, "detail"}};
}

void HistoryList::append(Session::ReloadRecord record) {
    const int at = int(rows_.size());
    beginInsertRows({}, at, at);
    rows_.push_back(std::move(record));
    endInsertRows();
    if (size_t drop = rule_.excess(rows_.size())) {
        beginRemoveRows({}, 0, int(drop) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + std::ptrdiff_t(drop));
        endRemoveRows();
    }
    emit countChanged();
}

void HistoryList::clear() {
    if (rows_.empty()) return;
    beginResetModel();
    rows_.clear();
    endResetModel();
    emit countChanged();
}

}  // namespace pevra

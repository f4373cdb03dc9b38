/*
 * Implements the trimming rule and the three bounded list models for log, console and reload
 * history. Rows are added at the end and the oldest leave from the front once a list passes its
 * limit. Log and history insert first and trim afterwards, while the console works out the trim
 * beforehand because its lines come in batches. Each change to the rows ends with countChanged.
 */
#include "project/RowLists.h"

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
    // Reached only by a value outside the enumerators.
    return "info";
}

// With limit 2000 and block 500, 2001 rows are 1 over, which rounds up to 500 and leaves 1501.
// With limit 5000, no block and keep 4000, 5001 rows drop 1001. `keep` must not exceed `limit`, or
// the subtraction could wrap; a block no larger than `limit` keeps the drop within `size`.
size_t TrimRule::excess(size_t size) const {
    if (size <= limit) return 0;
    if (block == 0) return size - keep;
    size_t over = size - limit;
    return (over + block - 1) / block * block;
}

// ---- LogList ----

LogList::LogList(QObject* parent) : RowStore<LogEntry>({2000, 500, 0}, parent) {}

QVariant LogList::data(const QModelIndex& index, int role) const {
    const LogEntry* row = rowAt(index);
    if (!row) return {};
    const LogEntry& e = *row;
    switch (role) {
        case IdRole: return e.id.toString(QUuid::WithoutBraces);
        case DateRole: return e.date;
        case KindRole: return LogEntry::kindName(e.kind);
        case Qt::DisplayRole:
        case TextRole: return e.text;
        // A missing detail and an empty one both read as an empty string here; HasDetailRole tells
        // them apart.
        case DetailRole: return e.detail.value_or(QString());
        case HasDetailRole: return e.detail.has_value();
    }
    return {};
}

// These are the names QML delegates use, so renaming one breaks its bindings.
QHash<int, QByteArray> LogList::roleNames() const {
    return {{IdRole, "entryId"}, {DateRole, "date"}, {KindRole, "kind"}, {TextRole, "text"},
            {DetailRole, "detail"}, {HasDetailRole, "hasDetail"}};
}

void LogList::append(LogEntry entry) {
    appendRow(std::move(entry));
    emit countChanged();
}

void LogList::clear() {
    if (clearRows()) emit countChanged();
}

// ---- ConsoleList ----

ConsoleList::ConsoleList(QObject* parent) : RowStore<QString>({5000, 0, 4000}, parent) {}

QVariant ConsoleList::data(const QModelIndex& index, int role) const {
    const QString* line = rowAt(index);
    if (line && (role == LineRole || role == Qt::DisplayRole)) return *line;
    return {};
}

QHash<int, QByteArray> ConsoleList::roleNames() const { return {{LineRole, "line"}}; }

void ConsoleList::append(const std::vector<std::string>& lines, bool replace) {
    // An empty batch changes nothing, even with `replace` set.
    if (lines.empty()) return;
    ++batches_;
    // Work out the end state first, so rows that would be trimmed at once are never inserted.
    size_t dropOld = 0, skipNew = 0;
    if (replace) {
        // More lines came than the console holds: only the newest it keeps are left.
        dropOld = rows_.size();
        // With keep 4000, a batch of 4500 lines skips its first 500.
        skipNew = lines.size() > rule_.keep ? lines.size() - rule_.keep : 0;
    } else {
        // Old rows go first, then the oldest new lines. 4900 rows plus 200 lines drop 1100 old
        // rows and leave 4000. 100 rows plus 6000 lines drop 2100: all 100 old rows and the first
        // 2000 new lines.
        size_t drop = rule_.excess(rows_.size() + lines.size());
        dropOld = std::min(drop, rows_.size());
        skipNew = drop - dropOld;
    }
    if (dropOld > 0) {
        // Dropping everything is done as a model reset, the rest as a removal from the front.
        if (dropOld == rows_.size()) clearRows();
        else dropFront(dropOld);
    }
    // Read after the drop, since the insert position depends on the rows that remain.
    const int at = int(rows_.size());
    const int adding = int(lines.size() - skipNew);
    // Qt needs a last row no smaller than the first, so an empty insert must be skipped.
    if (adding > 0) {
        beginInsertRows({}, at, at + adding - 1);
        for (size_t i = skipNew; i < lines.size(); ++i) rows_.push_back(QString::fromStdString(lines[i]));
        endInsertRows();
    }
    emit countChanged();
}

void ConsoleList::clear() {
    if (clearRows()) emit countChanged();
}

// ---- HistoryList ----

HistoryList::HistoryList(QObject* parent) : RowStore<Session::ReloadRecord>({600, 100, 0}, parent) {}

QVariant HistoryList::data(const QModelIndex& index, int role) const {
    const Session::ReloadRecord* row = rowAt(index);
    if (!row) return {};
    const auto& r = *row;
    switch (role) {
        case IdRole: return qint64(r.id);
        // Goes through whole milliseconds since the epoch, so any finer part of the time is lost.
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
    // Past 600 rows this drops the oldest 100, so 601 become 501.
    appendRow(std::move(record));
    emit countChanged();
}

void HistoryList::clear() {
    if (clearRows()) emit countChanged();
}

}  // namespace pevra

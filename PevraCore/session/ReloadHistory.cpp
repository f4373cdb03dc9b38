/*
 * Keeps finished reload records behind one lock and gives readers copies, so a later append cannot
 * change what they hold. open only numbers a record and fills it in; it enters the history through
 * append.
 */
#include "session/ReloadHistory.h"

namespace pevra {

namespace {
constexpr size_t kHistoryCap = 200;
constexpr size_t kHistoryTrim = 50;
}  // namespace

std::vector<ReloadHistory::ReloadRecord> ReloadHistory::records() const {
    std::lock_guard lock(lock_);
    return records_;
}

size_t ReloadHistory::size() const {
    std::lock_guard lock(lock_);
    return records_.size();
}

std::optional<ReloadHistory::ReloadRecord> ReloadHistory::last() const {
    std::lock_guard lock(lock_);
    if (records_.empty()) return std::nullopt;
    return records_.back();
}

void ReloadHistory::append(ReloadRecord record) {
    std::lock_guard lock(lock_);
    // With 200 records held, the next append drops 50 and leaves 151.
    if (records_.size() >= kHistoryCap) records_.erase(records_.begin(), records_.begin() + kHistoryTrim);
    records_.push_back(std::move(record));
}

ReloadHistory::ReloadRecord ReloadHistory::open(Date date, std::vector<std::string> files) {
    ReloadRecord record;
    record.id = ++counter_;
    record.date = date;
    record.files = std::move(files);
    return record;
}

}  // namespace pevra

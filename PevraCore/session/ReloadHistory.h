#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "livestate/SessionTypes.h"

namespace pevra {

/// The session's closed reload records, oldest first, and the ids of the records it opens.
/// Request threads read the records under the lock; ids are given on the work queue only.
class ReloadHistory {
public:
    using Date = SessionTypes::Date;
    using ReloadRecord = SessionTypes::ReloadRecord;

    /// The records, oldest first (a locked copy).
    std::vector<ReloadRecord> records() const;
    /// The newest record; nothing before the first.
    std::optional<ReloadRecord> last() const;
    /// How many records there are.
    size_t size() const;
    /// Appends a closed record. At 200 records the oldest 50 go first, so the history never holds
    /// more than 200 and is not trimmed on every append.
    void append(ReloadRecord record);

    /// A new record with the next id, for the saved files. Work queue only.
    ReloadRecord open(Date date, std::vector<std::string> files);
    /// The id the next record will take. Work queue only.
    int64_t nextId() const { return counter_ + 1; }

private:
    mutable std::mutex lock_;
    std::vector<ReloadRecord> records_;  // lock_
    int64_t counter_ = 0;
};

}  // namespace pevra

#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "livestate/SessionTypes.h"
#include "livestate/SessionValues.h"
#include "source/FileSnapshot.h"
#include "support/SerialQueue.h"

namespace pevra {

/// Build-time snapshots of the Swift sources, by path: made after every build or loaded build,
/// the first few at once and the rest on their own queue ("pevra.snapshots"), kept in memory and
/// in snapshots.json, taken over from the checkout where the text is the same.
///
/// The table is kept apart from the per-file records: that queue replaces it whole while the work
/// queue reads it. The table, its generation (counted up at every change, so caches built from it
/// know when they are stale) and the files that differ from a borrowed build are guarded by `lock_`.
class SourceSnapshots {
public:
    using Date = SessionTypes::Date;
    using Table = std::map<std::string, FileSnapshot>;

    /// `reloadSaved` is handed the files saved after the build began, once a refresh finds them.
    SourceSnapshots(SessionValues& values, std::function<void(std::vector<std::string>)> reloadSaved);
    SourceSnapshots(const SourceSnapshots&) = delete;
    SourceSnapshots& operator=(const SourceSnapshots&) = delete;

    /// After a build is made or loaded: up to 60 of the files now, the rest on the queue. A borrowed
    /// build takes the checkout's snapshots. `builtNow`: this session made the build (so saves after
    /// `buildStarted` were made while it ran).
    void refresh(std::vector<std::string> files, bool borrowed, std::optional<Date> buildStarted, bool builtNow);
    /// The build-time snapshot of a file; waits for a refresh in progress.
    std::optional<FileSnapshot> snapshot(const std::string& path);
    /// Writes the snapshots plus these edits' texts as they are now, before leaving a borrowed build.
    void writeWithEdits(const std::vector<std::string>& edits);
    /// Waits for a refresh in progress.
    void wait() const;

    /// A copy of the table.
    Table table() const;
    int64_t generation() const;
    /// Runs `read` over the table and its generation, under the lock.
    void read(const std::function<void(const Table&, int64_t generation)>& read) const;
    /// The stored text of a file's snapshot; none without a snapshot or a stored text.
    std::optional<std::string> sourceOf(const std::string& path) const;
    /// Sets one file's snapshot (a file moved live takes its old path's).
    void put(const std::string& path, FileSnapshot snapshot);
    /// Replaces the whole table.
    void setTable(Table table);

    /// The snapshots of a checkout's build that keep their text, in the current format, each under
    /// the path of the same file in `folder` (canonical): what a task's worktree compares with the
    /// build it borrows. Empty when the checkout has none.
    static Table checkoutSnapshots(const std::string& checkoutFolder, const std::string& checkoutStateDir,
                                   const std::string& folder);

    /// The files here that differ from the borrowed build's (sorted).
    std::set<std::string> borrowedDiffers() const;
    void setBorrowedDiffers(std::set<std::string> files);

private:
    SessionValues& values_;
    const std::function<void(std::vector<std::string>)> reloadSaved_;
    const std::shared_ptr<SerialQueue> queue_ = SerialQueue::create("pevra.snapshots");

    mutable std::mutex lock_;  // table_, generation_, borrowedDiffers_
    /// Kept apart from the per-file records: it holds every source of the build, saved or not, is
    /// filled on its own queue and read from other threads under `lock_`, and is stored whole.
    Table table_;
    int64_t generation_ = 0;
    /// The sources that differ from a borrowed build: a fact of that build, read with the table.
    std::set<std::string> borrowedDiffers_;
};

}  // namespace pevra

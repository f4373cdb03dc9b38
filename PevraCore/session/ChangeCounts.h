#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "livestate/SessionTypes.h"

namespace pevra {

/// The batches of saved files the session took in and handled, when the watcher last saw a save,
/// and the saves queued while the session could not reload. Any thread: everything is under one
/// lock, and waiters wait on it until the handled count catches up.
class ChangeCounts {
public:
    using Date = SessionTypes::Date;

    /// The saves queued while the session could not reload, as one batch.
    struct Queued {
        std::set<std::string> files;
        int batches = 0;
        bool forced = false;
    };

    /// Counts changes taken in (a negative count takes some back).
    void addPending(int count = 1);
    /// A watcher batch: one change taken in, seen at `date`.
    void noteBatch(Date date);
    /// Counts changes handled and wakes the waiters.
    void addHandled(int count = 1);
    int pending() const;
    int handled() const;
    /// Whether handled changes are fewer than pending ones.
    bool inFlight() const;
    /// The time of the last watcher batch; the distant past before any.
    Date lastChangeDate() const;
    void setLastChangeDate(Date date);
    /// Waits until every change taken in has been handled, or `seconds` pass. True when quiet.
    bool waitForHandled(double seconds) const;
    /// Waits while changes are in flight, until `deadline` at most.
    void waitWhileInFlight(std::chrono::steady_clock::time_point deadline) const;

    /// Adds a batch to the queued saves.
    void queue(const std::vector<std::string>& files, bool forced, int settling);
    /// Takes the queued saves, leaving none.
    Queued takeQueued();
    /// A copy of the queued saves.
    Queued queued() const;

private:
    mutable std::mutex lock_;  // everything below
    mutable std::condition_variable handledChanged_;
    int pending_ = 0;
    int handled_ = 0;
    Date lastChange_{};  // the distant past
    Queued queued_;
};

}  // namespace pevra

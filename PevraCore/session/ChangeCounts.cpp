/*
 * Keeps running counts of changes taken in and changes handled, and lets threads wait until the
 * second reaches the first. With 3 pending and 2 handled, a waiter sleeps until addHandled adds
 * one and notifies. Saves that cannot be reloaded yet gather in queued_, which is separate from
 * the counts, until takeQueued empties it.
 */
#include "session/ChangeCounts.h"

#include <algorithm>
#include <utility>

namespace pevra {

void ChangeCounts::addPending(int count) {
    std::lock_guard g(lock_);
    pending_ += count;
}

void ChangeCounts::noteBatch(Date date) {
    std::lock_guard g(lock_);
    pending_ += 1;
    lastChange_ = date;
}

void ChangeCounts::addHandled(int count) {
    {
        std::lock_guard g(lock_);
        handled_ += count;
    }
    // Notified after the lock is released, so a woken waiter can take it at once.
    handledChanged_.notify_all();
}

int ChangeCounts::pending() const {
    std::lock_guard g(lock_);
    return pending_;
}

int ChangeCounts::handled() const {
    std::lock_guard g(lock_);
    return handled_;
}

bool ChangeCounts::inFlight() const {
    std::lock_guard g(lock_);
    return handled_ < pending_;
}

ChangeCounts::Date ChangeCounts::lastChangeDate() const {
    std::lock_guard g(lock_);
    return lastChange_;
}

void ChangeCounts::setLastChangeDate(Date date) {
    std::lock_guard g(lock_);
    lastChange_ = date;
}

bool ChangeCounts::waitForHandled(double seconds) const {
    std::unique_lock l(lock_);
    // A negative wait becomes 0, which just checks the counts.
    return handledChanged_.wait_for(l, std::chrono::duration<double>(std::max(0.0, seconds)),
                                    [&] { return handled_ >= pending_; });
}

void ChangeCounts::waitWhileInFlight(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock l(lock_);
    // The loop checks the counts again after each wake-up, which may be spurious or come before
    // the last change is handled.
    while (handled_ < pending_) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        handledChanged_.wait_until(l, deadline);
    }
}

void ChangeCounts::queue(const std::vector<std::string>& files, bool forced, int settling) {
    std::lock_guard g(lock_);
    queued_.files.insert(files.begin(), files.end());
    queued_.batches += settling;
    // One forced batch keeps the whole queue forced until it is taken.
    queued_.forced = queued_.forced || forced;
}

ChangeCounts::Queued ChangeCounts::takeQueued() {
    std::lock_guard g(lock_);
    return std::exchange(queued_, Queued{});
}

ChangeCounts::Queued ChangeCounts::queued() const {
    std::lock_guard g(lock_);
    return queued_;
}

}  // namespace pevra

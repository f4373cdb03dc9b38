/*
 * Tracks an operation's children so that cancel() can end them; flag and map change under one
 * lock, so a child attached during a cancel is caught by either cancel() or attach().
 */
#include "platform/RunHandle.h"

#include "platform/Subprocess.h"

namespace pevra {

void RunHandle::attach(const std::shared_ptr<Subprocess>& child) {
    bool wasCancelled;
    {
        std::lock_guard lock(lock_);
        processes_[child.get()] = child;
        wasCancelled = cancelled_.load();
    }
    // The same treatment as cancel(): a child that ignores SIGTERM must not hang its caller.
    if (wasCancelled) child->terminateThenKill(2.0);
}

void RunHandle::detach(const Subprocess* child) {
    std::lock_guard lock(lock_);
    processes_.erase(child);
}

void RunHandle::cancel() {
    std::vector<std::shared_ptr<Subprocess>> children;
    {
        std::lock_guard lock(lock_);
        cancelled_.store(true);
        // Copied so that the children are ended outside the lock and detach() need not wait
        // meanwhile.
        for (auto& [_, child] : processes_) children.push_back(child);
    }
    for (auto& child : children) child->terminateThenKill(2.0);
}

void RunHandle::reset() {
    std::lock_guard lock(lock_);
    cancelled_.store(false);
}

size_t RunHandle::attachedCount() const {
    std::lock_guard lock(lock_);
    return processes_.size();
}

}  // namespace pevra

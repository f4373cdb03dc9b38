#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/FileWatcher.h"

namespace pevra {

/// The watcher of the project's folders. A stop takes it from another thread while a start may be
/// putting a new one in place: it changes hands under this lock only.
class FolderWatch {
public:
    /// Starts `next` in place of the running watcher, which is stopped; nothing when `stopped`
    /// says a stop came first (asked under the lock, so a stop cannot miss the new one).
    void replace(const std::shared_ptr<FileWatcher>& next, const std::function<bool()>& stopped) {
        std::shared_ptr<FileWatcher> old;
        {
            std::lock_guard g(lock_);
            if (stopped()) return;
            old = std::exchange(watcher_, next);
            next->start();
        }
        if (old) old->stop();
    }
    /// The running watcher; none before a start or after a stop.
    std::shared_ptr<FileWatcher> current() const {
        std::lock_guard g(lock_);
        return watcher_;
    }
    /// Takes the watcher away and stops it. Repeatable.
    void stop() {
        std::shared_ptr<FileWatcher> watching;
        {
            std::lock_guard g(lock_);
            watching = std::exchange(watcher_, nullptr);
        }
        if (watching) watching->stop();
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<FileWatcher> watcher_;  // lock_
};

}  // namespace pevra

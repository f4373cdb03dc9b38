/*
 * Hands each posted function to one replaceable poster, read and swapped under a single lock; the
 * first post that finds none installed creates a serial queue.
 */
#include "agents/MainQueue.h"

#include "support/SerialQueue.h"

#include <mutex>

namespace pevra::MainQueue {

namespace {
std::mutex lock;
std::function<void(std::function<void()>)> poster;
}  // namespace

void post(std::function<void()> fn) {
    std::function<void(std::function<void()>)> p;
    {
        std::lock_guard guard(lock);
        if (!poster) {
            auto queue = SerialQueue::create("pevra.main");
            poster = [queue](std::function<void()> f) { queue->async(std::move(f)); };
        }
        p = poster;
    }
    // Called outside the lock, so a poster that runs its function at once can post again without a
    // deadlock.
    p(std::move(fn));
}

void setPoster(std::function<void(std::function<void()>)> p) {
    std::lock_guard guard(lock);
    poster = std::move(p);
}

}  // namespace pevra::MainQueue

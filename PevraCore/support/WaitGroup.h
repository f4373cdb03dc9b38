#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pevra {

/// A count of work in progress that others can wait on: enter() before the work, leave() after.
/// wait() returns once the count is back at zero.
class WaitGroup {
public:
    void enter() {
        std::lock_guard g(m_);
        ++count_;
    }
    void leave() {
        std::lock_guard g(m_);
        if (count_ > 0 && --count_ == 0) cv_.notify_all();
    }
    void wait() {
        std::unique_lock g(m_);
        cv_.wait(g, [&] { return count_ == 0; });
    }
    /// False when the work was still going after `seconds`.
    bool wait(double seconds) {
        std::unique_lock g(m_);
        return cv_.wait_for(g, std::chrono::duration<double>(seconds), [&] { return count_ == 0; });
    }
    bool busy() const {
        std::lock_guard g(m_);
        return count_ > 0;
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    int count_ = 0;
};

}  // namespace pevra

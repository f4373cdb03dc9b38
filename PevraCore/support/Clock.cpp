/*
 * Supplies the time and the one-shot timers: a real clock that runs callbacks on one background
 * thread, and a manual one that runs them inside advance(). Both keep pending callbacks in a
 * multimap ordered by deadline, so the first entry is the next due and equal deadlines fire in the
 * order they were scheduled. Both release their mutex before running a callback, which can
 * therefore schedule further timers without a deadlock. A process-wide pointer under its own mutex
 * decides which clock current() returns.
 */
#include "support/Clock.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace pevra {

namespace {

class SystemClock : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    // Whole microseconds, as the platform's wall clock counts: records keep dates as seconds in a
    // double, which holds every microsecond of our era, so a date read back equals the one written.
    std::chrono::system_clock::time_point date() const override {
        return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    }

    void schedule(TimePoint at, std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        // The thread starts with the first timer, under the mutex, so two callers at once cannot
        // start two.
        if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
        timers_.emplace(at, std::move(fn));
        // Wakes the loop even when it sleeps toward a later deadline; otherwise an earlier timer
        // would wait behind that one.
        cv_.notify_one();
    }

    ~SystemClock() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            cv_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    void loop() {
        pthread_setname_np(pthread_self(), "pevra.timers");
        std::unique_lock lock(mutex_);
        // After a wait the loop looks at the map afresh, so a spurious wake-up does no harm and a
        // newly added earlier timer is seen first.
        while (!stopping_) {
            if (timers_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto first = timers_.begin();
            if (first->first > std::chrono::steady_clock::now()) {
                cv_.wait_until(lock, first->first);
                continue;
            }
            // Moved out and erased before the unlock: schedule() may change the map while fn runs.
            auto fn = std::move(first->second);
            timers_.erase(first);
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::multimap<TimePoint, std::function<void()>> timers_;
    std::thread thread_;
    bool stopping_ = false;
};

std::mutex gClockMutex;
std::shared_ptr<Clock> gClock;

}  // namespace

void Clock::after(double s, std::function<void()> fn) { schedule(now() + seconds(s), std::move(fn)); }

Clock& Clock::system() {
    static SystemClock* clock = new SystemClock();  // never destroyed: timers may fire at exit
    return *clock;
}

Clock& Clock::current() {
    std::lock_guard lock(gClockMutex);
    return gClock ? *gClock : system();
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(gClockMutex);
    // Installed clocks live for the process, so references handed out earlier stay valid.
    static std::vector<std::shared_ptr<Clock>> keep;
    if (clock) keep.push_back(clock);
    gClock = std::move(clock);
}

struct ManualClock::State {
    mutable std::mutex mutex;
    TimePoint now{std::chrono::hours(1)};
    std::chrono::system_clock::time_point date = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    std::multimap<TimePoint, std::function<void()>> timers;
};

ManualClock::ManualClock() : state_(std::make_unique<State>()) {}
ManualClock::~ManualClock() = default;

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

std::chrono::system_clock::time_point ManualClock::date() const {
    std::lock_guard lock(state_->mutex);
    return state_->date;
}

void ManualClock::schedule(TimePoint at, std::function<void()> fn) {
    std::lock_guard lock(state_->mutex);
    state_->timers.emplace(at, std::move(fn));
}

void ManualClock::advance(double s) {
    TimePoint target;
    {
        std::lock_guard lock(state_->mutex);
        // Fixed once, so timers added by callbacks fire in this same call when due by then. With a
        // timer 4 s ahead that adds another 5 s later, advance(10) fires them at 4 s and 9 s and
        // ends at 10 s.
        target = state_->now + seconds(s);
    }
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(state_->mutex);
            auto first = state_->timers.begin();
            if (first == state_->timers.end() || first->first > target) {
                auto moved = target - state_->now;
                state_->now = target;
                state_->date += std::chrono::duration_cast<std::chrono::system_clock::duration>(moved);
                return;
            }
            auto moved = first->first - state_->now;
            // A timer whose deadline has already passed still fires, but without turning the clock
            // back.
            if (moved.count() > 0) {
                state_->now = first->first;
                state_->date += std::chrono::duration_cast<std::chrono::system_clock::duration>(moved);
            }
            fn = std::move(first->second);
            state_->timers.erase(first);
        }
        fn();
    }
}

size_t ManualClock::pendingTimers() const {
    std::lock_guard lock(state_->mutex);
    return state_->timers.size();
}

}  // namespace pevra

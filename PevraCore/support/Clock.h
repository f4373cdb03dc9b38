#pragma once
#include <chrono>
#include <functional>
#include <memory>

namespace pevra {

/// The time source of every timer in the engine. Tests replace it with a ManualClock so that a
/// 300 s timer fires when the test says, not after 300 s.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    /// Monotonic time for timers and elapsed times.
    virtual TimePoint now() const = 0;
    /// Wall-clock time for dates written into records.
    virtual std::chrono::system_clock::time_point date() const = 0;
    /// Calls `fn` once at `at` or later, on a timer thread (or, for a manual clock, on the thread
    /// that advances it). `fn` must be short: it should only post work elsewhere.
    virtual void schedule(TimePoint at, std::function<void()> fn) = 0;

    void after(double seconds, std::function<void()> fn);

    static Clock& current();
    /// The real clock, whatever is installed: for process kill checks and other real-time limits.
    static Clock& system();
    /// Installs a clock for the whole process; nullptr restores the system clock.
    static void setCurrent(std::shared_ptr<Clock> clock);
    static Duration seconds(double s) {
        return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
    }
};

/// A clock that moves only when told: advance() fires due timers in deadline order.
class ManualClock : public Clock {
public:
    ManualClock();
    ~ManualClock() override;
    TimePoint now() const override;
    std::chrono::system_clock::time_point date() const override;
    void schedule(TimePoint at, std::function<void()> fn) override;
    void advance(double seconds);
    size_t pendingTimers() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pevra

#pragma once
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

namespace pevra {

/// The app's timers. They run on the engine's `Clock::current()` (a ManualClock in tests, so a
/// 6 s refresh fires when the test says) and deliver on the thread of a QObject context; once the
/// context is gone a timer never fires again. Keep the handle to cancel; dropping it does not.
class AppTimer : public std::enable_shared_from_this<AppTimer> {
public:
    using Handle = std::shared_ptr<AppTimer>;

    /// Runs `fn` once, `seconds` from now.
    static Handle after(double seconds, QObject* context, std::function<void()> fn);
    /// Runs `fn` every `seconds` (measured on the clock, so a late run does not shift the next).
    static Handle every(double seconds, QObject* context, std::function<void()> fn);

    /// Any thread; a run already queued for the context is skipped as well.
    void cancel() { cancelled_ = true; }
    bool isActive() const;

    struct Private;
    AppTimer(std::shared_ptr<Private> state, double interval, bool repeats);

private:
    void arm(std::chrono::steady_clock::time_point at);

    std::shared_ptr<Private> state_;
    double interval_;
    bool repeats_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> fired_{false};
};

}  // namespace pevra

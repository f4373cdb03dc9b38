/*
 * Builds one-shot and repeating timers from two parts: the clock decides when a run is due, and a
 * GuiPost carries the callback to the context's thread. The closure given to the clock owns the
 * timer, which keeps it alive without a handle.
 */
#include "shell/AppTimer.h"

#include "shell/GuiPost.h"
#include "support/Clock.h"

namespace pevra {

struct AppTimer::Private {
    std::shared_ptr<GuiPost> target;
    std::function<void()> fn;
};

AppTimer::AppTimer(std::shared_ptr<Private> state, double interval, bool repeats)
    : state_(std::move(state)), interval_(interval), repeats_(repeats) {}

namespace {

AppTimer::Handle start(double seconds, QObject* context, std::function<void()> fn, bool repeats) {
    auto state = std::make_shared<AppTimer::Private>();
    state->target = GuiPost::of(context);
    state->fn = std::move(fn);
    // Returned unarmed: arm() calls shared_from_this(), which needs a shared_ptr to own the timer
    // first.
    auto timer = std::make_shared<AppTimer>(state, seconds < 0 ? 0 : seconds, repeats);
    return timer;
}

}  // namespace

AppTimer::Handle AppTimer::after(double seconds, QObject* context, std::function<void()> fn) {
    auto timer = start(seconds, context, std::move(fn), false);
    timer->arm(Clock::current().now() + Clock::seconds(timer->interval_));
    return timer;
}

AppTimer::Handle AppTimer::every(double seconds, QObject* context, std::function<void()> fn) {
    // A repeating timer of zero would spin; the shortest period is a millisecond.
    auto timer = start(seconds < 0.001 ? 0.001 : seconds, context, std::move(fn), true);
    timer->arm(Clock::current().now() + Clock::seconds(timer->interval_));
    return timer;
}

bool AppTimer::isActive() const {
    // A one-shot timer counts as fired once its run is posted, which can be before the callback
    // has run.
    return !cancelled_ && (repeats_ || !fired_) && state_->target->alive();
}

void AppTimer::arm(std::chrono::steady_clock::time_point at) {
    // The clock holds the timer until it fires; the timer ends there once cancelled or orphaned.
    auto self = shared_from_this();
    Clock::current().schedule(at, [self, at] {
        if (self->cancelled_) return;
        const bool posted = self->state_->target->post([self] {
            // Checked a second time, since cancel() may come between the posting and the run.
            if (self->cancelled_) return;
            self->state_->fn();
        });
        if (!self->repeats_) {
            self->fired_ = true;
            return;
        }
        // Counts from the planned time: with a 6 s period, a run due at 10.0 but handled at 10.4
        // is followed by one at 16.0. A failed post ends the chain.
        if (posted) self->arm(at + Clock::seconds(self->interval_));
    });
}

}  // namespace pevra

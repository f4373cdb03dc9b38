/*
 * A chain of one-shot timers in which each firing arms the next with the delay doubled (3, 6, 12,
 * then 24 s), ending there unless heard() or stop() cancels it sooner.
 */
#include "tasks/PRFollowUp.h"

#include "shell/AppTimer.h"

namespace pevra {

PRFollowUp::PRFollowUp(QObject* context, std::function<void()> look) : context_(context), look_(std::move(look)) {}

PRFollowUp::~PRFollowUp() { stop(); }

void PRFollowUp::pushed() {
    stop();
    delay_ = firstDelay;
    arm();
}

void PRFollowUp::arm() {
    timer_ = AppTimer::after(delay_, context_, [this] {
        timer_.reset();
        // Arming comes before the look, so an answer that reaches heard() during look_() can still
        // cancel the next timer.
        if (delay_ < lastDelay) {
            delay_ *= 2;
            arm();
        }
        look_();
    });
}

void PRFollowUp::heard(const GitHub::PR& pr) {
    using Checks = GitHub::PR::Checks;
    if (pr.state != GitHub::PR::State::open || pr.checks == Checks::passing || pr.checks == Checks::failing) stop();
}

void PRFollowUp::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
}

}  // namespace pevra

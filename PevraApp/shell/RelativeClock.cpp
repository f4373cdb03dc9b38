#include "shell/RelativeClock.h"

#include "support/Clock.h"

namespace pevra {

RelativeClock::RelativeClock() {
    timer_ = AppTimer::every(1, this, [this] { tick(); });
}

RelativeClock& RelativeClock::shared() {
    static auto* clock = new RelativeClock();  // lives as long as the app
    return *clock;
}

std::chrono::system_clock::time_point RelativeClock::now() { return Clock::current().date(); }

}  // namespace pevra

// Before a rebuild: let a burst of saves end.
#include "session/Session.h"
#include "support/Clock.h"

#include <fmt/format.h>

namespace pevra {

// The session's own value types and helpers, named as its members name them.
using namespace SessionTypes;
using namespace BuildSupport;
using namespace RebuildSupport;

void Session::waitForQuietSaves(double limit) {
    if (limit <= 0) return;
    auto& clock = Clock::current();
    auto start = clock.now();
    auto elapsed = [&] { return std::chrono::duration<double>(clock.now() - start).count(); };
    while (elapsed() < limit) {
        const Date last = changes_.lastChangeDate();
        if (std::chrono::duration<double>(clock.date() - last).count() >= rebuildTimings.quiet) break;
        rebuildTimings.pause(rebuildTimings.quietPoll);
    }
    double waited = elapsed();
    if (waited >= rebuildTimings.quietReport)
        send(Event::info(fmt::format("waited {:.1f}s for the edits to stop before rebuilding", waited)));
}

}  // namespace pevra

// Holds: saves kept back until the change they belong to is complete.
#include "session/Holds.h"

#include <fmt/format.h>

#include "reload/ReloadSupport.h"
#include "livestate/SessionValues.h"
#include "support/Clock.h"

namespace pevra {

using Event = SessionTypes::Event;
using State = SessionTypes::State;

// Calling this during a hold keeps its files and only reports the hold again; a new hold begins
// with no files.
void Holds::start() {
    values_.assertLocked();
    auto h = values_.held();
    if (!h) {
        Date now = Clock::current().date();
        h = SessionTypes::Held{now, {}, now};
        values_.setHeld(h);
        values_.send(Event::info("holding saves until the change is complete"));
    }
    values_.send(Event::holding(h));
}

bool Holds::take(const std::vector<std::string>& files) {
    auto h = values_.held();
    if (!h) return false;
    const Date now = Clock::current().date();
    // Files that holdKeeps turns down are dropped, yet the batch still counts as taken: lastSave
    // moves on and the result is true even when nothing was added.
    for (const auto& f : files)
        if (ReloadSupport::holdKeeps(f)) h->files.insert(f);
    h->lastSave = now;
    values_.setHeld(h);
    values_.send(Event::holding(h));
    if (hooks_.checkLater) hooks_.checkLater(now);
    return true;
}

void Holds::apply(bool rebuild) {
    values_.assertLocked();
    if (auto h = values_.held()) {
        // Cleared before the batch goes out, so a take call made from applyBatch finds no hold and
        // returns false instead of collecting the same files again.
        values_.setHeld(std::nullopt);
        values_.send(Event::holding(std::nullopt));
        values_.send(Event::info(fmt::format("applying {} held file(s) together", h->files.size())));
        if (hooks_.applyBatch) hooks_.applyBatch(std::vector<std::string>(h->files.begin(), h->files.end()));
    }
    // Read after the batch, so the rebuild decision uses whatever state applyBatch left.
    State s = values_.state();
    if (rebuild && values_.pendingRebuild() && (s == State::ready || s == State::appExited)) {
        values_.send(Event::info("the change is complete; rebuilding once for what was waiting"));
        if (hooks_.rebuildWaiting) hooks_.rebuildWaiting();
    }
}

}  // namespace pevra

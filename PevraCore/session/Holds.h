#pragma once
#include <functional>
#include <string>
#include <vector>

#include "livestate/SessionTypes.h"

namespace pevra {

class SessionValues;

/// Holding saves until a change is complete. A hold collects the saved files a reload or rebuild
/// would take; applying it hands them on as one forced batch, then rebuilds what waits when asked.
/// The hold itself is the session's `held` value (other threads read it there); this class is the
/// only one that changes it. Work queue only.
class Holds {
public:
    using Date = SessionTypes::Date;

    struct Hooks {
        /// Hands the held files on as one forced batch of saves.
        std::function<void(std::vector<std::string>)> applyBatch;
        /// Rebuilds what waits.
        std::function<void()> rebuildWaiting;
        /// Looks at the hold again once the hold limit has passed since the save at `savedAt`.
        std::function<void(Date savedAt)> checkLater;
    };

    Holds(SessionValues& values, Hooks hooks) : values_(values), hooks_(std::move(hooks)) {}

    /// Starts a hold, or reports the one there is.
    void start();
    /// Takes a batch into the active hold; false when there is none.
    bool take(const std::vector<std::string>& files);
    /// Ends the hold, applying its files together, then rebuilds what waits when `rebuild` asks
    /// and the app is ready (or quit).
    void apply(bool rebuild);

private:
    SessionValues& values_;
    Hooks hooks_;
};

}  // namespace pevra

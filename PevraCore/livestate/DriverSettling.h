#pragma once
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "compile/DriverRun.h"
#include "livestate/SessionTypes.h"

namespace pevra {

/// The compiler-driver runs a direct rebuild left finishing module interfaces in the background,
/// and the build stamp held back until every one of them has finished the build the rebuild
/// assumed. Rebuilding leaves runs here; hot reload and the next rebuild settle them. Owned by the
/// session, shared by reference; work queue only.
class DriverSettling {
public:
    using Date = SessionTypes::Date;

    /// What settling asks of its surroundings; unset hooks do nothing.
    struct Hooks {
        std::function<void(const SessionTypes::Event&)> send;
        /// Writes the build stamp held back for the runs.
        std::function<void(Date)> stampBuild;
        /// Keeps the interface a run emitted, as the build's own would be kept.
        std::function<void(const PendingDriver&)> keepInterface;
        /// Lets the build handle forget the process of a run that ended.
        std::function<void(const PendingDriver&)> release;
        std::function<void()> assertLocked;
    };

    explicit DriverSettling(Hooks hooks = {}) : hooks_(std::move(hooks)) {}

    /// The runs still to settle, oldest first.
    std::vector<PendingDriver> pending;
    /// The rebuild's start, written as the build stamp once the runs all finished well; and that
    /// rebuild's files, for the rebuild that follows when one did not.
    std::optional<Date> stamp;
    std::vector<std::string> stampFiles;
    /// Modules whose interface a settled run changed after all (set by `settle`).
    std::vector<std::string> changedAfterAll;
    /// Modules the next rebuild compiles through the driver even when they look untouched.
    std::set<std::string> forced;

    /// Keeps a run for settling.
    void leave(PendingDriver run) { pending.push_back(std::move(run)); }
    /// Holds the build stamp back until the pending runs finish; stamps at once when none are.
    void stampWhenSettled(Date start, const std::vector<std::string>& files);
    /// Waits for the runs (with `onlyFinished`, only those that have exited), keeps their
    /// interfaces, and stamps the build when none is left. What went wrong, joined; nothing when
    /// all went well.
    std::optional<std::string> settle(bool onlyFinished);
    /// Forgets the runs that have exited (a stopped session settles nothing).
    void dropExited();
    /// The modules of the pending runs, in order.
    std::vector<std::string> pendingModules() const;

private:
    void send(const SessionTypes::Event& event) const {
        if (hooks_.send) hooks_.send(event);
    }

    Hooks hooks_;
};

}  // namespace pevra

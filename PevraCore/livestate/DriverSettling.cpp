// Settling the driver runs a direct rebuild left finishing in the background: each must have
// completed the build the rebuild assumed before the held-back build stamp is written.
#include "livestate/DriverSettling.h"

#include <algorithm>
#include <cstdlib>

#include "livestate/SessionBasics.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

// With runs pending, the start date and files are only recorded here, and `settle` writes the
// stamp once the last run ends well. A second call while runs are still pending replaces both
// values, so the latest rebuild's start is the one stamped.
void DriverSettling::stampWhenSettled(Date start, const std::vector<std::string>& files) {
    if (pending.empty()) {
        if (hooks_.stampBuild) hooks_.stampBuild(start);
        return;
    }
    stamp = start;
    stampFiles = files;
}

std::vector<std::string> DriverSettling::pendingModules() const {
    std::vector<std::string> out;
    for (const auto& p : pending) out.push_back(p.module);
    return out;
}

void DriverSettling::dropExited() {
    // An entry without a run counts as exited.
    std::erase_if(pending, [](const PendingDriver& p) { return !p.run || p.run->hasExited(); });
}

std::optional<std::string> DriverSettling::settle(bool onlyFinished) {
    if (hooks_.assertLocked) hooks_.assertLocked();
    std::vector<PendingDriver> chosen;
    for (const auto& p : pending)
        if (!onlyFinished || p.run->hasExited()) chosen.push_back(p);
    if (chosen.empty()) return std::nullopt;

    std::vector<std::string> problems;
    std::vector<std::string> settled;
    // A run that fails a check adds one problem and moves on to the next, so a single pass reports
    // on every chosen run.
    for (const auto& p : chosen) {
        auto [status, output] = p.run->waitForExit();
        if (hooks_.release) hooks_.release(p);
        settled.push_back(p.module);
        if (status != 0) {
            // The exit status is the fallback text; the first output line containing "error:"
            // replaces it. Status 1 with no such line reads "status 1".
            std::string detail = "status " + std::to_string(status);
            for (const auto& line : Text::split(output, '\n'))
                if (Text::contains(line, "error:")) {
                    detail = line;
                    break;
                }
            problems.push_back(p.module + "'s driver failed after its files compiled (" +
                               Text::prefixCharacters(detail, 200) + ")");
            continue;
        }
        if (p.run->startedLaterJobs()) {
            problems.push_back(p.module + " compiled more after the rebuild went on");
            continue;
        }
        // Without a module path there is no interface to compare, so a clean exit with no later
        // jobs is enough.
        if (!p.modulePath) continue;
        auto bytes = Files::read(*p.modulePath);
        if (!bytes) {
            // Without the module file the rebuild's result is not the whole build.
            problems.push_back(p.module + "'s driver wrote no module file");
            continue;
        }
        // Differing bytes are kept but are not yet a problem: only runs marked `verify` go on to
        // the interface comparison, where a missing earlier module counts as changed.
        if ((!p.moduleBefore || *bytes != *p.moduleBefore) && hooks_.keepInterface) hooks_.keepInterface(p);
        if (p.verify) {
            bool changed = std::getenv("PEVRA_TEST_INTERFACE_CHANGED") != nullptr || !p.moduleBefore ||
                           !SessionBasics::sameInterface(*p.moduleBefore, *bytes);
            if (changed) {
                problems.push_back(p.module + "'s interface changed after all");
                changedAfterAll.push_back(p.module);
            }
        }
    }
    // Failed runs leave the list as well, so none is waited for twice. Matching by run rather than
    // module name keeps another run of the same module pending.
    std::erase_if(pending, [&](const PendingDriver& p) {
        return std::any_of(chosen.begin(), chosen.end(), [&](const PendingDriver& c) { return c.run == p.run; });
    });

    if (!problems.empty()) {
        // One bad run gives up the stamp for the whole rebuild: runs still pending may finish well
        // later, but no stamp is left for them to write. `stampFiles` stays for the next rebuild.
        stamp.reset();
        std::string joined = Text::joined(problems, "; ");
        send(SessionTypes::Event::warning("the last direct rebuild isn't the whole build: " + joined));
        return joined;
    }
    send(SessionTypes::Event::info("  " + Text::joined(settled, ", ") + ": interface finished in the background"));
    // With `onlyFinished`, other runs may still be pending; the stamp then waits for a later call.
    if (pending.empty() && stamp) {
        Date at = *stamp;
        // Cleared before the hook runs, so the hook finds no stamp still held.
        stamp.reset();
        if (hooks_.stampBuild) hooks_.stampBuild(at);
    }
    return std::nullopt;
}

}  // namespace pevra

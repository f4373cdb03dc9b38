// Settling the driver runs a direct rebuild left finishing in the background: each must have
// completed the build the rebuild assumed before the held-back build stamp is written.
#include "session/Session.h"

#include <cstdlib>

#include "support/Files.h"
#include "platform/Subprocess.h"
#include "support/Text.h"

namespace pevra {

// Settles the chosen pending drivers and returns their problems joined with "; ", or nullopt when
// none failed or none were due. With onlyFinished, drivers still running stay in pendingDrivers
// for a later call; without it, this blocks until they exit.
std::optional<std::string> Session::settlePendingDriversLocked(bool onlyFinished) {
    assertLocked();
    std::vector<PendingDriver> chosen;
    for (const auto& p : pendingDrivers)
        if (!onlyFinished || p.run->hasExited()) chosen.push_back(p);
    if (chosen.empty()) return std::nullopt;

    std::vector<std::string> problems;
    std::vector<std::string> settled;
    for (const auto& p : chosen) {
        auto [status, output] = p.run->waitForExit();
        if (p.run->process()) buildHandle->detach(p.run->process().get());
        settled.push_back(p.module);
        // The reported detail is the first output line containing "error:"; output without one
        // gives the bare status, such as "status 1".
        if (status != 0) {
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
        // A zero exit isn't enough: jobs started after the rebuild moved on produced results it
        // did not take into account.
        if (p.run->startedLaterJobs()) {
            problems.push_back(p.module + " compiled more after the rebuild went on");
            continue;
        }
        if (!p.modulePath) continue;
        auto bytes = Files::read(*p.modulePath);
        if (!bytes) {
            // Without the module file the rebuild's result is not the whole build.
            problems.push_back(p.module + "'s driver wrote no module file");
            continue;
        }
        // Identical bytes need no copy. With no earlier module to compare, the new one counts as
        // different.
        if (!p.moduleBefore || *bytes != *p.moduleBefore)
            records_.copyEmittedInterface(p.module, *p.modulePath, p.searchPaths);
        // A missing earlier module counts as a changed interface. The environment variable forces
        // that outcome for tests.
        if (p.verify) {
            bool changed = std::getenv("PEVRA_TEST_INTERFACE_CHANGED") != nullptr || !p.moduleBefore ||
                           !sameInterface(*p.moduleBefore, *bytes);
            if (changed) {
                problems.push_back(p.module + "'s interface changed after all");
                changedAfterAll.push_back(p.module);
            }
        }
    }
    // Matching is by run, not module name, so another run of the same module stays pending. Failed
    // drivers leave the list too.
    std::erase_if(pendingDrivers, [&](const PendingDriver& p) {
        return std::any_of(chosen.begin(), chosen.end(), [&](const PendingDriver& c) { return c.run == p.run; });
    });

    // One problem drops the stamp for good: drivers that settle cleanly in a later call then find
    // none to write.
    if (!problems.empty()) {
        pendingStamp.reset();
        std::string joined = Text::joined(problems, "; ");
        send(Event::warning("the last direct rebuild isn't the whole build: " + joined));
        return joined;
    }
    send(Event::info("  " + Text::joined(settled, ", ") + ": interface finished in the background"));
    // With two drivers pending and one finished, the stamp waits for the call that settles the
    // second.
    if (pendingDrivers.empty() && pendingStamp) {
        Date stamp = *pendingStamp;
        pendingStamp.reset();
        builder_.stampBuild(stamp);
    }
    return std::nullopt;
}

}  // namespace pevra

/*
 * Takes requests from outside the session and runs them on its work queue, and answers questions
 * about pending changes and declarations. rebuildAndRelaunch and apply count a change as pending
 * before queuing it and as handled when it is done, which is what waitForQuiet waits on.
 * relaunchNow blocks for its answer and leaves those counts alone. Queued work holds the session
 * weakly and checks for a stop when it runs. A hook that is set takes the place of the built-in
 * step.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>

#include "session/Session.h"

#include <fmt/format.h>

#include "storage/Storage.h"
#include "link/RuntimeLinkWire.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "support/Text.h"

namespace pevra {

// The session's own value types and helpers, named as its members name them.
using namespace SessionTypes;
using namespace BuildSupport;
using namespace RebuildSupport;

namespace {

// A day is longer than any wait a caller means; larger values would overflow the clock.
double clampSeconds(double seconds) {
    // Written as a negation so that NaN, for which every comparison is false, becomes 0 along with
    // negative values. Infinity ends up as 86400.
    if (!(seconds > 0)) return 0;
    return std::min(seconds, 86400.0);
}


}  // namespace

// ---- Change counts and waits ----

std::optional<Session::ReloadRecord> Session::waitForQuiet(double timeout) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                  std::chrono::duration<double>(clampSeconds(timeout)));
    changes_.waitWhileInFlight(deadline);
    // The last record is returned after a timeout as well, so it may belong to an earlier change
    // than the one the caller has in mind.
    return history_.last();
}

// ---- Rebuild and relaunch ----

void Session::rebuildAndRelaunch(std::optional<bool> returnToScreen) {
    // Counted on the caller's thread, before queuing, so a waitForQuiet that follows at once
    // already sees the change.
    changes_.addPending();
    std::weak_ptr<Session> weak = weak_from_this();
    workQueue->async([weak, returnToScreen] {
        auto self = weak.lock();
        if (!self) return;
        if (self->isStopped()) {
            // Its record closes failed ("the session stopped") before anything reaches the device.
            self->rebuildWaitingLocked();
        } else {
            // Set on the queue right before the rebuild that uses it; set by the caller, it could
            // be picked up by work queued earlier.
            self->returnToScreenOnce_ = returnToScreen;
            try {
                self->rebuildWaitingOrStandInLocked();
            } catch (const std::exception& e) {
                self->send(Event::error(e.what()));
            }
        }
        // Counted even when stopped, so no waiter is left waiting for it.
        self->changes_.addHandled();
    });
}

void Session::hold() {
    std::weak_ptr<Session> weak = weak_from_this();
    workQueue->async([weak] {
        if (auto self = weak.lock(); self && !self->isStopped()) self->startHoldLocked();
    });
}

void Session::apply(bool rebuild, std::optional<bool> returnToScreen) {
    changes_.addPending();
    std::weak_ptr<Session> weak = weak_from_this();
    workQueue->async([weak, rebuild, returnToScreen] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->isStopped()) {
            try {
                self->applyHeldLocked(rebuild, returnToScreen);
            } catch (const std::exception& e) {
                self->send(Event::error(e.what()));
            }
        }
        // Reached after an exception and after a stop too, so each addPending gets its match while
        // the session exists.
        self->changes_.addHandled();
    });
}

// Must run where the session's lock is held, because applyHeldLocked asserts it. The hold is read
// afresh here, so one that has been applied or saved to in the meantime can be left alone.
void Session::holdCheck(const std::weak_ptr<Session>& weak, Date savedAt) {
    auto self = weak.lock();
    if (!self) return;
    auto held = self->held();
    // Has to be false when there is no hold, since held is dereferenced right after.
    if (!holdIsForgotten(held, savedAt)) return;
    self->send(Event::warning(fmt::format("a hold of {} file(s) went {} minutes without a save; applying it",
                                          held->files.size(), 5)));
    self->applyHeldLocked(false, std::nullopt);
}

void Session::startHoldLocked() {
    assertLocked();
    if (hooks.startHold) return hooks.startHold();
    holds_.start();
}

void Session::applyHeldLocked(bool rebuild, std::optional<bool> returnToScreen) {
    assertLocked();
    if (hooks.applyHeld) return hooks.applyHeld(rebuild, returnToScreen);
    // Stored only when no hook is set; a hook gets the choice as an argument instead.
    returnToScreenOnce_ = returnToScreen;
    holds_.apply(rebuild);
}

void Session::rebuildWaitingOrStandInLocked() {
    assertLocked();
    if (hooks.rebuildWaiting) return hooks.rebuildWaiting();
    rebuildWaitingLocked();
}

std::pair<bool, std::string> Session::relaunchNow(std::optional<bool> returnToScreen) {
    // Capturing by reference is fine because sync does not return before the block has run.
    return workQueue->sync([&]() -> std::pair<bool, std::string> {
        if (isStopped()) return {false, RuntimeLink::stoppedText};
        // The one-shot choice belongs to the next rebuild; a relaunch takes its own.
        if (hooks.relaunch) return hooks.relaunch(returnToScreen);
        return relaunchLocked(returnToScreen);
    });
}

// ---- Status and logs ----

std::string Session::pendingRebuildDetail() const {
    std::string text = "changes need a rebuild: ";
    if (auto pending = pendingRebuild()) text += Text::joined(pending->reasons(), "; ");
    if (auto ms = lastRebuildMs()) {
        // Rounds to the nearest second with a floor of one: 1499 ms gives 1, 1500 ms gives 2, and
        // 200 ms gives 1 rather than 0.
        int64_t seconds = std::max<int64_t>(1, (*ms + 500) / 1000);
        text += "; the last rebuild took " + std::to_string(seconds) + " s";
    }
    text += ". Pevra does not rebuild while edits are in progress; Rebuild (the person's button, or pevra_rebuild once "
            "every edit for this change is done) applies them. Hot reloads carry on meanwhile.";
    return text;
}

// ---- Runtime commands ----

// ---- Flows ----

// ---- Declarations ----

std::map<std::string, std::string> Session::definitions(const std::vector<std::string>& names) const {
    // A set, so that a name asked for twice counts once; the early exit below compares its size
    // with the number found.
    std::set<std::string> wanted;
    for (const auto& n : names)
        if (!n.empty()) wanted.insert(n);
    std::map<std::string, std::string> found;
    if (wanted.empty()) return found;
    const auto table = snapshots_.table();
    static const std::string special = R"(\^$.|?*+()[]{}/-)";
    for (const auto& [path, snapshot] : table) {
        for (const auto& [key, hash] : snapshot.decls) {
            auto parts = Text::split(key, '|');
            if (parts.size() < 3 || (parts[1] != "type" && parts[1] != "func")) continue;
            std::string name = parts[2];
            // The order of the cuts matters. "static Foo.bar(x: A.B)" loses its arguments first,
            // then "static ", then "Foo.", leaving "bar"; cutting at the last dot first would
            // leave "B)".
            if (auto paren = name.find('('); paren != std::string::npos) name.erase(paren);
            if (Text::startsWith(name, "static ")) name.erase(0, 7);
            if (auto dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
            // The first declaration in table order wins when several share a name.
            if (!wanted.count(name) || found.count(name)) continue;
            std::optional<std::string> text = snapshot.source;
            if (!text) {
                try {
                    text = Files::readOrThrow(snapshot.path);
                } catch (const std::exception&) {
                    // An unreadable file is named by its path alone, as when its line is not found.
                }
            }
            if (!text) {
                found[name] = path;
                continue;
            }
            std::string escaped;
            for (char c : name) {
                // Operator names such as "+" would otherwise be read as regex syntax.
                if (special.find(c) != std::string::npos) escaped += '\\';
                escaped += c;
            }
            try {
                std::regex pattern("(class|struct|enum|actor|protocol|func)\\s+" + escaped + "\\b");
                std::smatch m;
                if (std::regex_search(*text, m, pattern)) {
                    auto before = text->begin() + m.position(0);
                    found[name] = path + ":" + std::to_string(1 + std::count(text->begin(), before, '\n'));
                } else {
                    found[name] = path;
                }
            } catch (const std::regex_error&) {
                found[name] = path;
            }
        }
        if (found.size() == wanted.size()) break;
    }
    return found;
}

}  // namespace pevra

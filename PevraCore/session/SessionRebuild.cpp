// A rebuild from start to record: direct when it can, xcodebuild otherwise, then the install, the
// relaunch and the way back to the screen.
#include "compile/DriverRun.h"
#include "platform/Paths.h"
#include "reload/HotReload.h"
#include "session/Session.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "support/Text.h"

#include <filesystem>

#include <fmt/format.h>

namespace pevra {

// The session's own value types and helpers, named as its members name them.
using namespace SessionTypes;
using namespace BuildSupport;
using namespace RebuildSupport;

// Sends the app back along the captured path and returns the sentence for the record's detail.
// Nullopt means no return was asked for. A restore that fails is reported as a warning and in the
// text, never thrown, so it can't turn a finished rebuild into a failed one.
std::optional<std::string> Session::returnAfterRebuild(const NavCapture& capture) {
    if (!capture.path) {
        if (capture.asked) return "it was on its first screen";
        return std::nullopt;
    }
    auto t0 = Clock::current().now();
    auto reply = restoreScreen(*capture.path);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::current().now() - t0).count();
    stepLog_.add("return to the screen", int64_t(ms));
    std::string text = "the app didn't answer";
    bool ok = false;
    // The reply comes from the app, so the type of each field is checked before it is read. A
    // reply without a boolean "ok" counts as not returned, and one without a string "detail" keeps
    // the default text.
    if (reply && reply->is_object()) {
        auto d = reply->find("detail");
        if (d != reply->end() && d->is_string()) text = d->get<std::string>();
        auto o = reply->find("ok");
        ok = o != reply->end() && o->is_boolean() && o->get<bool>();
    }
    auto lost = capture.path->find("lost");
    std::string suffix = lost != capture.path->end() && lost->is_boolean() && lost->get<bool>()
                             ? " (it had moved on by itself after that, so that's as far as the way is known)"
                             : "";
    if (ok)
        send(Event::info(text + suffix));
    else
        send(Event::warning("couldn't return to the screen: " + text));
    return text + suffix;
}

// Rebuilds for what is waiting: the files of the pending rebuild, then the edits made since the
// last build. It makes its own record, has rebuildAndRelaunchLocked fill it in, and hands it to
// the reloader to finish whether the rebuild worked or not. Call it with the session's lock held.
void Session::rebuildWaitingLocked() {
    assertLocked();
    ReloadRecord record = newRecordLocked(Clock::current().date(), {});
    auto pending = pendingRebuild();
    std::vector<std::string> files;
    if (pending)
        for (const auto& [file, _] : pending->byFile) files.push_back(file);
    for (const auto& edit : builder_.editsSinceBuild()) files.push_back(Paths::standardized(edit));
    // In order, first spelling kept, so the record reads the same every time.
    std::set<std::string> seen;
    // insert returns true in second just for a new path, so a file that is both pending and edited
    // is listed once: a, b, a becomes a, b.
    for (const auto& f : files)
        if (seen.insert(f).second) record.files.push_back(f);
    std::string reason = pending && !pending->byFile.empty() ? Text::joined(pending->reasons(), "; ") : "requested";
    auto started = Clock::current().date();
    rebuildAndRelaunchLocked(record, reason, record.files);
    reloader().finish(record, started);
}

// Captures the screen, builds, installs, launches and then returns to the screen, writing the
// outcome into the record. Exceptions derived from std::exception that are thrown inside the outer
// try become a failed outcome, so callers read record.outcome rather than catch a build failure.
void Session::rebuildAndRelaunchLocked(ReloadRecord& record, const std::string& reason,
                                       const std::vector<std::string>& files) {
    assertLocked();
    send(Event::info("rebuilding: " + reason));
    record.reasons.push_back(reason);
    const bool wanted = returnToScreenOnce_.value_or(config().returnToScreen);
    // The one-time choice is cleared as soon as it is read, so it covers this rebuild even if it
    // fails, and the next one goes back to the config.
    returnToScreenOnce_.reset();
    // The path has to be asked for now, while the old process is still running, because the
    // install and launch below replace it.
    auto capture = captureScreen(wanted);
    record.tookInSavesUntil = Clock::current().date();
    fastRebuild_.jobs().carriedRecords.clear();
    // rebuildWaitingLocked passes record.files itself as files, so for that caller this assignment
    // also changes the list that the direct rebuild gets below.
    record.files = withEdits(record.files, builder_.editsSinceBuild(), [this](const std::string& p) { return files_.canon(p); });
    stepLog_.clear();

    const bool startedBorrowed = builder_.borrowed().has_value();
    try {
        refuseWhenStopped();
        bool direct = false;
        // A direct rebuild needs a list of files and a build of the session's own. With an empty
        // list or a borrowed build, direct stays false and xcodebuild runs.
        if (!startedBorrowed && !files.empty()) {
            try {
                direct = fastRebuildLocked(files);
            } catch (const FastRebuildError& e) {
                // A compile error ends the rebuild here, with no second try through xcodebuild.
                // The rethrow leaves the inner try and lands in the outer catch, which prefers the
                // diagnostics stored here to e.what(). At most 20 lines containing "error:" are
                // sent as events.
                if (e.kind == FastRebuildError::Kind::compile) {
                    builder_.setLastBuildDiagnostics(SessionBasics::clipDiagnostics(e.what(), 16384));
                    send(Event::error("build failed"));
                    int shown = 0;
                    for (const auto& line : Text::split(e.what(), '\n')) {
                        if (shown == 20) break;
                        if (line.empty() || line.find("error:") == std::string_view::npos) continue;
                        send(Event::error(std::string(line)));
                        ++shown;
                    }
                    throw;
                }
                // A stop during the direct attempt can surface as an ordinary error, so it is
                // checked before the fallback; otherwise a stopped session would go on to start
                // xcodebuild.
                refuseWhenStopped();
                send(Event::warning(std::string("direct rebuild not possible (") + e.what() + "); using xcodebuild"));
            } catch (const std::exception& e) {
                refuseWhenStopped();
                send(Event::warning(std::string("direct rebuild not possible (") + e.what() + "); using xcodebuild"));
            }
        } else if (startedBorrowed) {
            builder_.leaveBorrowedForOwnBuild(reason);
        }
        // Left as nullopt after xcodebuild, the same value a plain relaunch passes to the
        // launcher; a direct rebuild passes the products it relinked.
        std::optional<std::vector<std::string>> products;
        if (direct) {
            products = fastRebuild_.links().lastRelinked;
        } else {
            stepLog_.timed("xcodebuild", [&] { builder_.buildLocked(false, startedBorrowed); });
        }
        // Reached only once a build has succeeded. A failed build throws past this, so its files
        // stay dirty and the launch images are kept.
        for (auto& [_, file] : files_.records()) file.dirty = false;
        files_.clearLaunchImages();
        refuseWhenStopped();
        launcher_.installAndLaunchLocked(products);
        refuseWhenStopped();

        setState(State::ready);
        builder_.ownBuildEnded(true);
        fastRebuild_.ahead().forget();
        std::error_code ignored;
        std::filesystem::remove(stateDir() + "/" + aheadDirtyName, ignored);
        builder_.freezeInterfaces();
        record.outcome = ReloadRecord::Outcome::rebuilt;

        // The return comes after the state is ready and the outcome is set, and before the detail
        // is put together, which quotes its text.
        std::optional<std::string> returned = returnAfterRebuild(capture);
        record.detail = rebuildDetail(direct, reason, fastRebuild_.jobs().carriedRecords, returned, stepLog_.entries());
        setLastRebuildMs(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::current().date() - record.date).count());
        // The pending rebuild is cleared on success alone; after a failure it stays for the next
        // attempt.
        if (pendingRebuild()) {
            setPendingRebuild(std::nullopt);
            send(Event::rebuildNeeded(std::nullopt));
        }
    } catch (const std::exception& e) {
        builder_.ownBuildEnded(false);
        // A failed build may leave the old app running. If it is still there and connected the
        // session stays ready, otherwise it is failed.
        setState(currentApp() && link->isConnected() ? State::ready : State::failed);
        record.outcome = ReloadRecord::Outcome::failed;
        record.detail = "rebuild failed";
        keepDiagnostics(builder_.lastBuildDiagnostics().value_or(e.what()), record);
    }
    record.steps = stepLog_.entries();
    if (auto text = rebuildStepsText(record.steps)) send(Event::info(*text));
}

}  // namespace pevra

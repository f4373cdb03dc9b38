#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/RuntimeLink.h"
#include "support/Json.h"
#include "xcode/XcodeBuild.h"

namespace pevra {

/// The value types of the session's API: its settings, limits and states, the records of reloads
/// and rebuilds, and the events a session reports. Hot reload and the direct rebuild use them
/// without the session; `Session` names them too, so callers may write `Session::Config`.
namespace SessionTypes {
    using Date = std::chrono::system_clock::time_point;
    /// Dates in records are coded as seconds since 2001-01-01 00:00:00 UTC.
    double secondsSince2001(Date date);
    Date dateFrom2001(double seconds);

    /// The settings a session is made with.
    struct Config {
        std::string folder;
        std::optional<std::string> scheme;
        std::optional<std::string> device;
        std::string runtimeDylib;
        bool autoReload = true;
        bool autoRebuild = false;
        double testSnapshotDelay = 0;
        bool returnToScreen = false;
        bool tryOtherSchemes = false;
        bool lightSimulators = true;
        /// How the person asks for a rebuild where the session runs, as messages name it.
        std::string rebuildAction = "Rebuild (\u2318B)";

        Config(std::string folder, std::optional<std::string> scheme, std::optional<std::string> device,
               std::string runtimeDylib)
            : folder(std::move(folder)), scheme(std::move(scheme)), device(std::move(device)),
              runtimeDylib(std::move(runtimeDylib)) {}
        bool operator==(const Config&) const = default;
    };

    /// The fixed times of starting, building and launching; tests shorten them. Messages that
    /// name a limit print its value, so the defaults read as they always did.
    struct Limits {
        double launchHello = 25;        // the launched app's hello
        double launchCheck = 0.5;       // how often the launch looks for an exited app
        double earlyImagesGrace = 20;   // an app quitting sooner drops its early images
        double crashReportDelay = 2;    // before looking for a crash report
        double reborrow = 240;          // waiting for the checkout's build to finish
        double reborrowPoll = 1;
        double previewInstall = 120;    // showing an earlier build while the first one runs
        double previewLaunch = 60;
        double warmUp = 600;            // warming the thunk compiler
        double watchDebounce = 0.05;
        double stepLimit = 1200;        // one rerun build step (compiler, linker, asset tool)
        double injectSend = 10;         // a reload's inject command
        double injectResend = 15;       // sent again, after a relaunch or a relink
        double injectFileSend = 20;     // each send of a whole-file injection
        double driverCompile = 600;     // the compiler driver's fall-back build of a reload
        double holdCheck = 300;         // a hold without saves for this long is applied
        double quickExit = 20;          // an app dying this soon after its relaunch is rebuilt
        double crashRelaunch = 30;      // at most one relaunch after a crash during a reload this often
        double aliveCheck = 10;         // the app's answer after it loaded a reload
        RuntimeLink::Limits link;
    };

    enum class State { idle, preparing, building, launching, ready, reloading, rebuilding, failed, appExited, stopped };
    std::string_view rawValue(State state);
    /// Nothing for a string that is not exactly one of the ten names.
    std::optional<State> stateFrom(std::string_view raw);

    /// One reload or rebuild attempt: opened by change intake or a rebuild, filled in place, closed
    /// into the history.
    struct ReloadRecord {
        enum class Outcome { hot, rebuilt, relaunched, failed, nothing, needsRebuild };
        static std::string_view rawValue(Outcome outcome);
        /// Nothing for a string that is not exactly one of the six names.
        static std::optional<Outcome> outcomeFrom(std::string_view raw);

        /// One timed step ("xcodebuild", "compile App", "install").
        struct Step {
            std::string name;
            int64_t ms = 0;
            bool operator==(const Step&) const = default;
        };

        int64_t id = 0;
        Date date{};
        std::vector<std::string> files;
        Outcome outcome = Outcome::nothing;
        int64_t durationMs = 0;
        std::string detail;
        std::optional<std::string> diagnostics;
        std::optional<std::string> logPath;
        std::vector<std::string> replaced;
        std::vector<std::string> added;
        std::vector<std::string> reasons;
        std::vector<Step> steps;
        std::optional<Date> tookInSavesUntil;

        /// The step with the largest `ms`, the first of equals; nothing without steps.
        std::optional<Step> slowest() const;

        /// Dates as seconds since 2001-01-01 UTC; the three optional keys only when present.
        JSONValue toJSON() const;
        /// Throws PevraError when a required key is missing, a type is wrong or the outcome is
        /// not one of the six names.
        static ReloadRecord fromJSON(const JSONValue& json);

        bool operator==(const ReloadRecord&) const = default;
    };

    /// The changes that wait for a rebuild.
    struct PendingRebuild {
        std::map<std::string, std::vector<std::string>> byFile;
        Date since = std::chrono::system_clock::now();

        /// The waiting files in ascending order.
        std::vector<std::string> files() const;
        /// Each file's reasons in file order, a repeated text only at its first place.
        std::vector<std::string> reasons() const;
        JSONValue toJSON() const;
        /// Throws PevraError when `byFile` or `since` is missing or of the wrong type.
        static PendingRebuild fromJSON(const JSONValue& json);
        bool operator==(const PendingRebuild&) const = default;
    };

    /// A hold on saves: saves are collected and applied only when the hold ends.
    struct Held {
        Date since{};
        std::set<std::string> files;
        Date lastSave{};
        bool operator==(const Held&) const = default;
    };

    /// An overlay library built beside a whole-file injection.
    struct Overlay {
        std::string name;
        std::string dir;
        std::vector<std::string> sources;
        std::set<std::string> api;
        std::set<std::string> names;
        bool ready = false;
        bool load = true;
    };

    /// An injection library the app loads early at its next launch.
    struct LaunchImage {
        std::string dylib;
        std::vector<std::string> contexts;
        std::vector<std::string> hidden;
        std::vector<std::string> names;
        int64_t textHash = 0;
        std::set<std::string> keys;
        int64_t id = 0;
        /// Each name's declaration hash, as the image has it.
        std::map<std::string, std::string> values;
        /// The app's preload entry: path, contexts, hidden.
        JSONValue preloadEntry() const;
    };

    /// A build a task's worktree borrows from the project's own checkout.
    struct Borrowed {
        std::string stateDir;
        std::string stamp;
        AppBuildSettings ownSettings;
        Date built{};
        AppBuildSettings settings;
    };

    /// What a session reports to its owner.
    struct Event {
        enum class Kind {
            info, warning, error, appConsole, reload, state, progress, agentActivity, schemeChanged,
            xcodeBuildShown, rotated, appearance, rebuildNeeded, relaunchApplies, holding, projectMissing
        };
        Kind kind = Kind::info;
        /// The text of info, warning, error, appConsole, progress, agentActivity, schemeChanged,
        /// rotated, appearance ("dark" or "light", as the device was set), and of xcodeBuildShown
        /// (where the build came from).
        std::string text;
        std::optional<ReloadRecord> record;                     // reload
        State state = State::idle;                              // state
        Date date{};                                            // xcodeBuildShown
        std::optional<PendingRebuild> pending;                  // rebuildNeeded; none once nothing waits
        std::optional<std::vector<std::string>> files;          // relaunchApplies; none clears it
        std::optional<Held> held;                               // holding; none once no hold
        std::optional<std::string> path;                        // projectMissing; none once back

        static Event info(std::string text) { return textual(Kind::info, std::move(text)); }
        static Event warning(std::string text) { return textual(Kind::warning, std::move(text)); }
        static Event error(std::string text) { return textual(Kind::error, std::move(text)); }
        static Event appConsole(std::string text) { return textual(Kind::appConsole, std::move(text)); }
        static Event progress(std::string text) { return textual(Kind::progress, std::move(text)); }
        static Event agentActivity(std::string text) { return textual(Kind::agentActivity, std::move(text)); }
        static Event schemeChanged(std::string text) { return textual(Kind::schemeChanged, std::move(text)); }
        static Event rotated(std::string text) { return textual(Kind::rotated, std::move(text)); }
        static Event appearance(std::string text) { return textual(Kind::appearance, std::move(text)); }
        static Event reload(ReloadRecord record);
        static Event stateChanged(State state);
        static Event xcodeBuildShown(Date built, std::string from);
        static Event rebuildNeeded(std::optional<PendingRebuild> pending);
        static Event relaunchApplies(std::optional<std::vector<std::string>> files);
        static Event holding(std::optional<Held> held);
        static Event projectMissing(std::optional<std::string> path);

    private:
        static Event textual(Kind kind, std::string text) {
            Event e;
            e.kind = kind;
            e.text = std::move(text);
            return e;
        }
    };

    /// The frozen copy of the module interfaces the running app was built with.
    struct Frozen {
        std::vector<std::string> products;  // the products folder as given and canonical, no repeats
        std::string copy;
        bool operator==(const Frozen&) const = default;
    };

    using EventHandler = std::function<void(const Event&)>;
}  // namespace SessionTypes

}  // namespace pevra

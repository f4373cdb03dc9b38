#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "compile/DriverRun.h"
#include "livestate/SessionTypes.h"
#include "support/Clock.h"
#include "support/Json.h"
#include "xcode/BuildLog.h"
#include "xcode/ModuleCompileInfo.h"

namespace pevra {

/// The value types a direct rebuild shares with the session and hot reload (rerun steps, driver
/// lines and jobs, link and replay inputs, compile-ahead plans, the way back to the screen), and the
/// few helpers reload uses too. The rebuild's own steps are declared in rebuild/RebuildSteps.h.
namespace RebuildSupport {
    using SessionTypes::Date;

    /// Exit status and the combined standard output and error of one rerun step.
    struct StepResult {
        int32_t status = 0;
        std::string output;
    };

    using ImportsOf = std::function<std::set<std::string>(const std::string&)>;
    /// Every module reachable from `from` over `imports`, never `from` itself.
    std::set<std::string> reachable(const std::string& from, const ImportsOf& imports);
    /// Whether an error line of the compiler output names one of the declarations.
    bool errorsMention(std::string_view output, const std::vector<std::string>& names);

    /// A module's driver arguments rewritten for moved and added files, and the added files' objects.
    struct DriverLine {
        std::vector<std::string> args;
        std::vector<std::string> objects;
    };

    /// What the link phase of a rebuild starts from.
    struct LinkInputs {
        std::vector<BuildLog::LinkStep> moduleSteps;
        std::set<std::string> changed;
        std::vector<std::string> appObjects;
        std::vector<std::string> placed;
        /// The rebuild's build order; the app module is the first named like the app target.
        std::vector<ModuleCompileInfo> order;
    };

    /// What an asset-catalog replay wrote into the app and which generated Swift files changed.
    struct Replayed {
        std::vector<std::string> placed;
        std::vector<std::string> generated;
    };

    /// Size and modification time of a file; nothing when either cannot be read.
    struct FileFacts {
        int64_t size = 0;
        Date modified{};
        bool operator==(const FileFacts&) const = default;
    };
    using BundleListing = std::map<std::string, int64_t>;

    /// Rewrites a compiler argument list to search the frozen interfaces before the products.
    using ArgsRewrite = std::function<std::vector<std::string>(const std::vector<std::string>&)>;

    /// Waits and pauses of rebuilding; tests shorten them or make them move a manual clock.
    struct RebuildTimings {
        double grace = 0.3;        // a driver's compiles done, before its later jobs go on alone
        double retryPause = 0.3;   // before compiling again after a file changed under the compiler
        double quiet = 1.0;        // no save for this long counts as quiet
        double quietPoll = 0.2;
        double quietReport = 0.3;  // a shorter wait is not worth a message
        /// Sleeps the work queue; the real sleep when unset.
        std::function<void(double)> sleep;
        /// Sleeps `seconds` through `sleep`; nothing for none.
        void pause(double seconds) const;
    };

    /// One module's compile job in a direct rebuild.
    struct DriverJob {
        ModuleCompileInfo m;
        Date t{};
        DriverLine line;
        std::vector<std::string> objects;
        Date before{};
        std::optional<std::string> modulePath;
        std::optional<std::string> moduleBefore;
        std::string swiftc;
        std::vector<std::string> args;
        bool importedLater = false;
        bool onlyImportsChanged = false;
        StepResult r;
        std::shared_ptr<DriverRun> early;
        std::exception_ptr error;
        int64_t ms = 0;
    };

    /// What a level's results hand to the rest of the rebuild.
    struct LevelResults {
        std::set<std::string> recompiled;
        std::set<std::string> unchanged;
        std::optional<std::vector<std::string>> appObjects;
        std::vector<BuildLog::LinkStep> moduleSteps;
    };

    /// Whether the check scheduled for the save at `savedAt` applies the hold: no later save came.
    bool holdIsForgotten(const std::optional<SessionTypes::Held>& held, Date savedAt);

    /// The last compile-ahead of a module.
    struct AheadRecord {
        Date started{};
        Date ended{};
        bool ok = false;
        std::vector<std::string> args;
        bool same = false;
    };

    /// The modules a pass compiles, in order, and what decides its skips.
    struct AheadPlan {
        std::set<std::string> changed;
        std::set<std::string> compileSet;
        std::vector<ModuleCompileInfo> order;
    };

    /// The touched modules, their importers and the levels to build them in; or why not.
    struct RebuildPlan {
        std::optional<std::string> skip;  // the reason to give up
        std::vector<std::string> touched;
        std::set<std::string> affected;
        std::vector<std::vector<ModuleCompileInfo>> levels;
    };

    /// Time limits of the runtime library's way back to the screen; tests shorten them.
    struct NavLimits {
        double path = 5.0;       // "nav_path"
        double perStep = 20.0;   // "nav_restore": per recorded step,
        double restoreBase = 10.0;  // plus this
    };

    /// The way to the screen taken before the app is replaced: the "nav_path" reply when it has
    /// steps, and whether a return was wanted at all.
    struct NavCapture {
        std::optional<JSONValue> path;
        bool asked = false;
    };

    /// Whether a "nav_path" reply is worth keeping: an object whose "steps" is a non-empty array.
    bool capturable(const JSONValue& reply);

    /// The names a relaunch says it started with: every launch image's names, sorted, no repeats.
    std::vector<std::string> launchNames(const std::map<std::string, SessionTypes::LaunchImage>& images);
}  // namespace RebuildSupport

}  // namespace pevra

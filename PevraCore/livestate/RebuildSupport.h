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

/// The value types and pure helpers of a direct rebuild: rerun steps, driver lines and jobs, link
/// and replay inputs, compile-ahead plans, the rebuild's record and the way back to the screen.
namespace RebuildSupport {
    using SessionTypes::Date;

    /// Exit status and the combined standard output and error of one rerun step.
    struct StepResult {
        int32_t status = 0;
        std::string output;
    };

    /// Whether driver runs may finish a module's interface in the background.
    bool driversGoOnEarly();
    /// The default compiler's path in the developer folder the rerun steps use.
    std::string defaultCompiler();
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
    DriverLine driverLine(const ModuleCompileInfo& m, const std::vector<std::string>& adding,
                                 const std::map<std::string, std::string>& renaming, const std::string& dir);
    /// The driver may compare a source's modification time with its record only to the second, so
    /// a save in the second of the last compile would look unchanged to it. Removes the object of
    /// each saved file in the line's output file map that may predate the save; the driver then
    /// compiles that file (as it would have anyway had it seen the save).
    void dropObjectsOlderThanSources(const std::vector<std::string>& args, const std::string& cwd,
                                            const std::vector<std::string>& saved);

    /// The newest modification time of the files; the distant past when none can be read.
    Date newestModification(const std::vector<std::string>& paths);

    /// The module's object files from its recorded output file map (a set; order not promised).
    std::vector<std::string> objectPaths(const ModuleCompileInfo& m);
    /// Whether the link step links any of the (absolute) paths.
    bool linkTakes(const BuildLog::LinkStep& step, const std::set<std::string>& paths);
    /// The step also linking `adding`, through a new file list in `dir` when it has one.
    BuildLog::LinkStep linkStep(const BuildLog::LinkStep& step, const std::vector<std::string>& adding,
                                       const std::string& dir);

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

    /// Replaces `dest` through "<dest>.pevra-new", written by `write`.
    void installThrough(const std::string& dest, const std::function<void(const std::string&)>& write);
    /// Size and modification time of a file; nothing when either cannot be read.
    struct FileFacts {
        int64_t size = 0;
        Date modified{};
        bool operator==(const FileFacts&) const = default;
    };
    std::optional<FileFacts> fileFacts(const std::string& path);
    /// Regular files below a bundle folder by relative path, with their sizes.
    using BundleListing = std::map<std::string, int64_t>;
    BundleListing bundleListing(const std::string& folder);
    /// One flag per built path (1 = copy it): missing or of another size in the installed bundle,
    /// else differing bytes. Sizes first; bytes compared on all cores.
    std::vector<char> compareBundles(const std::vector<std::string>& paths, const BundleListing& built,
                                            const BundleListing& installed, const std::string& builtFolder,
                                            const std::string& installedFolder);
    /// The timing text of an in-place app update: "find 3ms, list 1ms, ...".
    class Laps {
    public:
        explicit Laps(const Clock& clock = Clock::current()) : clock_(clock), last_(clock.now()) {}
        void lap(const std::string& name);
        std::string text() const;

    private:
        const Clock& clock_;
        Clock::TimePoint last_;
        std::vector<std::string> laps_;
    };

    /// Rewrites a compiler argument list to search the frozen interfaces before the products.
    using ArgsRewrite = std::function<std::vector<std::string>(const std::vector<std::string>&)>;

    /// The rewrite for a given frozen copy (captured as it is now).
    ArgsRewrite frozenRewriter(SessionTypes::Frozen frozen, std::string dir);
    /// A rewritten copy of the module map pointing at the frozen copies; nothing when nothing
    /// could be rewritten or the copy cannot be written.
    std::optional<std::string> frozenModuleMap(const std::string& path, const std::vector<std::string>& products,
                                                      const std::string& copy, const std::string& dir);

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

    /// Throws the error the level's results end in: the first failing job in list order decides.
    void throwLevelFailure(const std::vector<DriverJob>& jobs);

    /// What a level's results hand to the rest of the rebuild.
    struct LevelResults {
        std::set<std::string> recompiled;
        std::set<std::string> unchanged;
        std::optional<std::vector<std::string>> appObjects;
        std::vector<BuildLog::LinkStep> moduleSteps;
    };

    /// The message of a finished job.
    std::string jobMessage(const DriverJob& job, bool recompiled, bool unchanged);
    /// The first module of the order reached over the imports by a module after it.
    bool importedLater(const std::string& name, const std::vector<std::string>& order, const ImportsOf& imports);
    /// The search paths of a driver line: the argument after every "-I".
    std::vector<std::string> searchPathsOf(const std::vector<std::string>& args);
    /// The argument after the first "-emit-module-path", when there is one.
    std::optional<std::string> emittedModulePath(const std::vector<std::string>& args);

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
    /// The changed modules of the files, the compile set (grown by importers with frozen
    /// interfaces) and its candidates in import order.
    AheadPlan aheadPlan(const std::vector<ModuleCompileInfo>& modules, const std::set<std::string>& files,
                               const std::map<std::string, std::vector<std::string>>& adopted, bool frozen,
                               const ImportsOf& imports);


    /// "rebuild steps: ..." for two or more steps; nothing otherwise.
    /// The record's detail after a successful rebuild: how it was rebuilt, why, then the carried
    /// driver records, the return to the screen and the slowest of two or more steps.
    std::string rebuildDetail(bool direct, const std::string& reason, const std::vector<std::string>& carried,
                                     const std::optional<std::string>& returned,
                                     const std::vector<SessionTypes::ReloadRecord::Step>& steps);
    std::optional<std::string> rebuildStepsText(const std::vector<SessionTypes::ReloadRecord::Step>& steps);
    /// The record's files plus the edits since the build, each at most once by canonical path;
    /// in order, the first spelling kept.
    std::vector<std::string> withEdits(std::vector<std::string> files, const std::vector<std::string>& edits,
                                              const std::function<std::string(const std::string&)>& canonical);

    /// The touched modules, their importers and the levels to build them in; or why not.
    struct RebuildPlan {
        std::optional<std::string> skip;  // the reason to give up
        std::vector<std::string> touched;
        std::set<std::string> affected;
        std::vector<std::vector<ModuleCompileInfo>> levels;
    };
    /// `hasLinkStep` says whether a module has its own link step; the app module needs none.
    RebuildPlan rebuildPlan(const std::vector<ModuleCompileInfo>& modules,
                                   const std::vector<std::string>& swiftFiles,
                                   const std::map<std::string, std::vector<std::string>>& adopted, bool hasLinks,
                                   const std::string& appModule, const ImportsOf& imports,
                                   const std::function<bool(const ModuleCompileInfo&)>& hasLinkStep);
    /// "direct rebuild ok in ..." at the end of a direct rebuild that compiled modules.
    std::string rebuildOkMessage(double seconds, size_t modules, size_t linksRun, size_t linkSteps,
                                        const std::vector<std::string>& pending);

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

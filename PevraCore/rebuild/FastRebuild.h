#pragma once
#include <optional>
#include <string>
#include <vector>

#include "livestate/AheadState.h"
#include "livestate/RebuildSupport.h"
#include "rebuild/CompileAhead.h"
#include "rebuild/DriverJobs.h"
#include "rebuild/LinkReplay.h"
#include "rebuild/StepReplays.h"
#include "rebuild/StepRunner.h"
#include "xcode/ModuleCompileInfo.h"

namespace pevra {

class BuildRecords;
class RecordedBuild;
class DriverSettling;
class FileTable;
class HotReload;
class ModuleImports;
class RebuildHost;
class RunHandle;
class SourceSnapshots;
class StepLog;

/// The direct rebuild: the recorded build brought up to date by replaying its own steps, only for
/// what changed, so most rebuilds never start xcodebuild. It keeps no state between rebuilds but
/// what its parts own: it owns the step runner, the replays of single steps, the link phase, the
/// compile jobs and compile-ahead (with what compile-ahead knows), and is handed the session's
/// parts it reads and updates. Work queue only.
class FastRebuild {
public:
    using Replayed = RebuildSupport::Replayed;
    using DriverJob = RebuildSupport::DriverJob;
    using RebuildTimings = RebuildSupport::RebuildTimings;

    struct Parts {
        const RebuildHost& host;
        RecordedBuild& build;
        FileTable& files;
        BuildRecords& records;
        SourceSnapshots& snapshots;
        ModuleImports& imports;
        StepLog& stepLog;
        DriverSettling& drivers;
        /// Where a saved file's path is found in the recorded modules.
        HotReload& reload;
        const RebuildTimings& timings;
        /// The build's: a stop ends the steps and runs attached to it.
        std::shared_ptr<RunHandle> handle;
        double stepLimit;
    };
    explicit FastRebuild(const Parts& p);
    FastRebuild(const FastRebuild&) = delete;
    FastRebuild& operator=(const FastRebuild&) = delete;

    /// Brings the recorded build up to date by replaying its steps: true when done, false when it
    /// gave up (and said why). Throws FastRebuildError, or a step's error.
    bool runLocked(const std::vector<std::string>& files);

    /// Reruns recorded build steps on the build's handle.
    const StepRunner& steps() const { return steps_; }
    /// What compile-ahead knows (its own lock).
    AheadState& ahead() { return ahead_; }
    /// The replays of single recorded steps, the link phase, the compile jobs and compile-ahead.
    StepReplays& replays() { return replays_; }
    LinkReplay& links() { return links_; }
    DriverJobs& jobs() { return jobs_; }
    CompileAhead& compileAhead() { return compileAhead_; }

private:
    using Date = SessionTypes::Date;
    using Event = SessionTypes::Event;
    using State = SessionTypes::State;

    /// The working state of one direct rebuild.
    struct Run;

    // The steps of a rebuild, in order.
    /// Says why the rebuild gives up; false.
    bool skip(const std::string& reason) const;
    /// Throws "the session stopped" after a stop.
    void refuseWhenStopped() const;
    /// What compiled ahead, and driver runs an earlier rebuild left going, finish first.
    void finishWorkLeftRunning();
    /// The saved files and the edits since the build, by the path the build knows, each once.
    std::vector<std::string> changedFiles(const std::vector<std::string>& files);
    /// Each changed file is an asset, a resource or Swift; anything else needs the full build
    /// (the reason is returned).
    std::optional<std::string> sortChanges(Run& run, const std::vector<std::string>& changed) const;
    /// Resources alone: nothing to compile or link; the build is stamped.
    bool finishResourcesOnly(const Run& run);
    /// The modules to compile, in levels a module's imports come before; the reason to give up.
    std::optional<std::string> planModules(Run& run);
    /// The rebuild starts: the build stamp no longer holds.
    void beginRebuild(const Run& run);
    /// Each level's modules compiled (or taken from compile-ahead), their results gathered.
    void compileLevels(Run& run);
    /// The link phase, then the build's diagnostics, stamp and snapshots brought along.
    void linkAndFinish(Run& run, const std::vector<std::string>& files);


    /// Replays the asset and resource steps of the saved files; adds the Swift files they
    /// regenerated. The reason to give up, or nothing.
    std::optional<std::string> replayNonSwift(const std::vector<std::string>& assetFiles,
                                              const std::vector<std::string>& resourceFiles,
                                              std::vector<std::string>& swiftFiles, Replayed& replayed);
    /// One module of a level: skipped, taken from compile-ahead or compiled in place; else its
    /// compile job for the driver.
    std::optional<DriverJob> moduleRebuild(Run& run, const ModuleCompileInfo& m);
    /// The module's own link step for the link phase; the app module has none.
    void ownLinkStep(Run& run, const ModuleCompileInfo& m, const std::vector<std::string>& adding, bool rewrite);

    const RebuildHost& host_;
    RecordedBuild& build_;
    FileTable& files_;
    BuildRecords& records_;
    ModuleImports& imports_;
    StepLog& stepLog_;
    DriverSettling& drivers_;
    HotReload& reload_;

    StepRunner steps_;
    AheadState ahead_;
    StepReplays replays_;
    LinkReplay links_;
    DriverJobs jobs_;
    CompileAhead compileAhead_;
};

}  // namespace pevra

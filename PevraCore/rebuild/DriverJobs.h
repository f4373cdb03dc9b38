#pragma once
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "livestate/RebuildSupport.h"
#include "xcode/ModuleCompileInfo.h"

namespace pevra {

class AheadState;
class BuildRecords;
class DriverSettling;
class LinkReplay;
class RebuildHost;
class RunHandle;
class StepLog;
class StepRunner;

/// The compile jobs of a direct rebuild's levels: each prepared from its module's driver line, the
/// level's jobs run side by side, a compile that collided with a save run again, runs that finish
/// their interface in the background left to driver settling, and the level's outcome read in list
/// order. What it keeps is the modules whose compile picked up xcodebuild's driver records.
/// Work queue only, but for the jobs of a level, which run on the shared pool.
class DriverJobs {
public:
    using Date = RebuildSupport::Date;
    using DriverJob = RebuildSupport::DriverJob;
    using ImportsOf = RebuildSupport::ImportsOf;
    using LevelResults = RebuildSupport::LevelResults;
    using RebuildTimings = RebuildSupport::RebuildTimings;
    using StepResult = RebuildSupport::StepResult;

    /// `handle` is the build's: a stop ends the runs attached to it.
    DriverJobs(const RebuildHost& host, const StepRunner& steps, BuildRecords& records, StepLog& stepLog,
               DriverSettling& drivers, const AheadState& ahead, const LinkReplay& links,
               const RebuildTimings& timings, std::shared_ptr<RunHandle> handle)
        : host_(host), steps_(steps), records_(records), stepLog_(stepLog), drivers_(drivers), ahead_(ahead),
          links_(links), timings_(timings), handle_(std::move(handle)) {}

    /// Runs one compile, again (at most twice more) while the compiler reports a file modified
    /// under it. `run` may throw; `notice` is told before each repeat.
    StepResult runRetrying(const std::function<StepResult()>& run, const std::function<void()>& notice) const;
    /// Runs the level's jobs in parallel through `run`, timing each and appending "compile <name>"
    /// steps in list order. `run` fills the job's result (or its error).
    void runLevel(std::vector<DriverJob>& jobs, const std::function<void(DriverJob&)>& run);
    /// Prepares a module's compile job: its driver line, the driver records, the notes about moved
    /// and new files, the objects the `saved` files may have outdated. Throws what the driver line throws.
    DriverJob prepareJob(const ModuleCompileInfo& m, const std::vector<std::string>& adding,
                         const std::map<std::string, std::string>& renaming, Date t,
                         const std::vector<std::string>& order, const ImportsOf& imports, bool onlyImportsChanged,
                         const std::vector<std::string>& saved = {});
    /// One job's compile: a driver run that may go on early, or a single run; retried on saves.
    void compileJob(DriverJob& job);
    /// Lists the runs left finishing in the background and has them settled once they exit.
    void leaveEarlyRuns(const std::vector<DriverJob>& jobs);
    /// Reads the level's results in list order: messages, recompiled and unchanged modules, link
    /// steps. Throws at the first failing job.
    void handleLevelResults(const std::vector<DriverJob>& jobs, const std::set<std::string>& touched,
                            const std::string& appModule, LevelResults& out);

    /// The modules of this rebuild that picked up where xcodebuild's build left off; the rebuild's
    /// record names them. Cleared by the rebuild before it starts.
    std::vector<std::string> carriedRecords;

private:
    const RebuildHost& host_;
    const StepRunner& steps_;
    BuildRecords& records_;
    StepLog& stepLog_;
    DriverSettling& drivers_;
    const AheadState& ahead_;
    const LinkReplay& links_;
    const RebuildTimings& timings_;
    const std::shared_ptr<RunHandle> handle_;
};

}  // namespace pevra

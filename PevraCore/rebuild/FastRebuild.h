#pragma once
#include <optional>
#include <string>
#include <vector>

#include "livestate/RebuildSupport.h"
#include "xcode/ModuleCompileInfo.h"

namespace pevra {

class AheadState;
class BuildRecords;
class RecordedBuild;
class CompileAhead;
class DriverJobs;
class DriverSettling;
class FileTable;
class HotReload;
class LinkReplay;
class ModuleImports;
class RebuildHost;
class StepLog;
class StepReplays;

/// The direct rebuild: the recorded build brought up to date by replaying its own steps, only for
/// what changed, so most rebuilds never start xcodebuild. It keeps no state between rebuilds: the
/// replays, the compile jobs, the link phase and compile-ahead are its collaborators, handed in
/// with the session's parts it reads and updates. Work queue only.
class FastRebuild {
public:
    using Replayed = RebuildSupport::Replayed;
    using DriverJob = RebuildSupport::DriverJob;

    struct Parts {
        const RebuildHost& host;
        RecordedBuild& build;
        FileTable& files;
        BuildRecords& records;
        ModuleImports& imports;
        StepLog& stepLog;
        DriverSettling& drivers;
        const AheadState& ahead;
        StepReplays& replays;
        LinkReplay& links;
        DriverJobs& jobs;
        CompileAhead& compileAhead;
        /// Where a saved file's path is found in the recorded modules.
        HotReload& reload;
    };
    explicit FastRebuild(const Parts& p)
        : host_(p.host), build_(p.build), files_(p.files), records_(p.records), imports_(p.imports),
          stepLog_(p.stepLog), drivers_(p.drivers), ahead_(p.ahead), replays_(p.replays), links_(p.links),
          jobs_(p.jobs), compileAhead_(p.compileAhead), reload_(p.reload) {}

    /// Brings the recorded build up to date by replaying its steps: true when done, false when it
    /// gave up (and said why). Throws FastRebuildError, or a step's error.
    bool runLocked(const std::vector<std::string>& files);

private:
    using R = RebuildSupport;
    using Date = SessionTypes::Date;
    using Event = SessionTypes::Event;
    using State = SessionTypes::State;

    /// The working state of one direct rebuild of Swift modules.
    struct Run;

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
    const AheadState& ahead_;
    StepReplays& replays_;
    LinkReplay& links_;
    DriverJobs& jobs_;
    CompileAhead& compileAhead_;
    HotReload& reload_;
};

}  // namespace pevra

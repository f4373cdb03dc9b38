#pragma once
#include <optional>
#include <string>
#include <vector>

#include "livestate/RebuildSupport.h"
#include "xcode/ModuleCompileInfo.h"

namespace pevra {

class BuildRecords;
class RebuildHost;
class SourceSnapshots;
class StepLog;
class StepRunner;

/// The parts of a direct rebuild that redo single recorded steps: asset catalogs, resources and
/// string catalogs, and body-only edits compiled over their recorded objects. It keeps no state:
/// what it reads (the recorded steps, the build-time snapshots) and where it writes (the step log,
/// the host's events) are handed in at construction. Work queue only.
class StepReplays {
public:
    using Replayed = RebuildSupport::Replayed;

    StepReplays(const RebuildHost& host, const StepRunner& steps, const BuildRecords& records,
                SourceSnapshots& snapshots, StepLog& stepLog)
        : host_(host), steps_(steps), records_(records), snapshots_(snapshots), stepLog_(stepLog) {}

    /// Reruns the recorded asset steps that cover the saved files; nothing when a generated file
    /// changed in a way a replay cannot carry.
    std::optional<Replayed> replayAssetSteps(const std::vector<std::string>& files);
    /// Redoes the recorded resource steps of the saved files into the app; nothing when a file
    /// goes through a step that cannot be redone (a new table or language, an unknown bundle).
    std::optional<Replayed> replayResourceSteps(const std::vector<std::string>& files);
    /// Whether a C-family source of the project may include the generated header.
    bool cImports(const std::string& header) const;

    /// The saved files of the module when all of them changed only inside bodies; else nothing.
    std::optional<std::vector<std::string>> bodyOnlyChanges(const ModuleCompileInfo& m,
                                                            const std::vector<std::string>& files);
    /// Compiles the files over their recorded objects with the frontend alone. False when the
    /// driver has to do it; FastRebuildError::compile when the sources are wrong.
    bool compileInPlace(const std::vector<std::string>& files, const ModuleCompileInfo& m);

private:
    const RebuildHost& host_;
    const StepRunner& steps_;
    const BuildRecords& records_;
    SourceSnapshots& snapshots_;
    StepLog& stepLog_;
};

}  // namespace pevra

#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "livestate/RebuildSupport.h"
#include "support/WaitGroup.h"
#include "xcode/ModuleCompileInfo.h"

namespace pevra {

class AheadState;
class BuildRecords;
class RecordedBuild;
class DriverSettling;
class FileTable;
class ModuleImports;
class RebuildHost;
class RunHandle;
class StepRunner;

/// Compile-ahead: while a rebuild waits, the modules it will need are compiled in the background
/// with the very command lines the rebuild uses, so it can take the results instead of compiling
/// again. A pass runs on a thread of its own, which it owns and joins; what the pass learns goes
/// into `AheadState` under its lock. Passes start on the work queue.
class CompileAhead {
public:
    using AheadPlan = RebuildSupport::AheadPlan;
    using ImportsOf = RebuildSupport::ImportsOf;
    using StepResult = RebuildSupport::StepResult;

    /// `handle` is the build's: a stop ends the pass after its current compile.
    CompileAhead(const RebuildHost& host, const StepRunner& steps, BuildRecords& records, FileTable& files,
                 ModuleImports& imports, RecordedBuild& build, const DriverSettling& drivers, AheadState& ahead,
                 std::shared_ptr<RunHandle> handle)
        : host_(host), steps_(steps), records_(records), files_(files), imports_(imports), build_(build),
          drivers_(drivers), ahead_(ahead), handle_(std::move(handle)) {}
    /// Waits for the last pass's thread, unless this is that thread (it let go of the last owner).
    ~CompileAhead();
    CompileAhead(const CompileAhead&) = delete;
    CompileAhead& operator=(const CompileAhead&) = delete;

    /// Starts a background pass, or asks the running one for another. Work queue only.
    void start();
    /// Whether the last compile-ahead of `m` may stand in for compiling it now with `line`.
    bool stillGood(const ModuleCompileInfo& m, const std::vector<std::string>& line,
                   const std::vector<std::string>& files, const std::set<std::string>& upstream,
                   const std::set<std::string>& unchanged, const std::set<std::string>& taken) const;

    /// Runs one compile of a pass; the step runner unless a test replaces it. Set before passes start.
    std::function<StepResult(const std::string&, const std::vector<std::string>&, const std::string&)> runner;
    std::atomic<int> passes{0};  // passes started, for logs and tests
    /// Entered when a pass starts and left when it ends; a rebuild or build waits on it.
    WaitGroup group;

private:
    struct Job {
        ModuleCompileInfo m;
        std::vector<std::string> args;
        std::optional<std::string> modulePath;
    };
    /// What one pass takes along to its thread.
    struct Pass {
        std::vector<Job> jobs;
        AheadPlan plan;
        ImportsOf imports;
        std::string compiler;
        std::string marker;
        bool hasFrozen = false;
        std::vector<std::string> saved;
    };
    /// The pass on its thread. Touches this object only while it holds `owner`.
    void run(const std::weak_ptr<const void>& owner, const Pass& pass);

    const RebuildHost& host_;
    const StepRunner& steps_;
    BuildRecords& records_;
    FileTable& files_;
    ModuleImports& imports_;
    RecordedBuild& build_;
    const DriverSettling& drivers_;
    AheadState& ahead_;
    const std::shared_ptr<RunHandle> handle_;
    /// The running or last pass; joined by the next pass and on destruction.
    std::thread thread_;
};

}  // namespace pevra

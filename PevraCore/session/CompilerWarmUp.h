#pragma once
#include <memory>

#include "platform/RunHandle.h"
#include "livestate/BuildRecords.h"
#include "livestate/BuildSupport.h"
#include "livestate/SessionValues.h"

namespace pevra {

/// Prepares the compiler for the first hot reload in the background, newest-edited modules first:
/// the job listing, missing interfaces, the baseline and the compile template of each module.
class CompilerWarmUp {
public:
    using Steps = BuildSupport::WarmUpSteps;

    CompilerWarmUp(SessionValues& values, BuildRecords& records, std::shared_ptr<RunHandle> handle, double limit);
    CompilerWarmUp(const CompilerWarmUp&) = delete;
    CompilerWarmUp& operator=(const CompilerWarmUp&) = delete;

    /// The real compiler work, but for `derive`, which `start` fills in with the handle and limit.
    static Steps compilerSteps();
    /// What `start` runs; tests replace steps.
    Steps steps = compilerSteps();
    /// Starts warming on the global pool; a stop or the session's end ends it between modules.
    void start();

private:
    SessionValues& values_;
    BuildRecords& records_;
    const std::shared_ptr<RunHandle> handle_;
    const double limit_;
};

}  // namespace pevra

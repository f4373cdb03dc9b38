#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "livestate/RebuildSupport.h"
#include "xcode/BuildLog.h"

namespace pevra {

class RunHandle;

/// Reruns recorded build steps for a direct rebuild. Each run is attached to the build's run handle,
/// so a stop ends it; the handle and the time a step may take are fixed at construction and the
/// runner keeps no other state, so any thread may use it.
class StepRunner {
public:
    using StepResult = RebuildSupport::StepResult;

    StepRunner(std::shared_ptr<RunHandle> handle, double stepLimit);

    /// Runs a recorded step with this process's whole environment (plus DEVELOPER_DIR). Throws
    /// FastRebuildError::notPossible when the handle is cancelled or the step outlives the limit,
    /// and the start error when it cannot be started.
    StepResult run(const std::string& executable, const std::vector<std::string>& args, const std::string& cwd) const;

    /// Regenerates a string catalog's symbol sources and copies the changed Swift files over;
    /// nothing when the step's symbols cannot be regenerated this way.
    std::optional<std::vector<std::string>> newSymbols(const BuildLog::ResourceStep& step) const;

private:
    const std::shared_ptr<RunHandle> handle_;
    const double stepLimit_;
};

}  // namespace pevra

#pragma once
#include <optional>
#include <string>
#include <vector>

#include "livestate/RebuildSupport.h"
#include "xcode/BuildLog.h"
#include "xcode/ModuleCompileInfo.h"

namespace pevra {

class BuildRecords;
class RebuildHost;
class StepLog;
class StepRunner;

/// The link phase of a direct rebuild: which recorded link steps a change reaches and running them
/// again in the build log's order. It reads the recorded steps and the host's settings; what it
/// keeps is the products the last relink (or resource replay) wrote. Work queue only.
class LinkReplay {
public:
    using LinkInputs = RebuildSupport::LinkInputs;

    LinkReplay(const RebuildHost& host, const StepRunner& steps, const BuildRecords& records, StepLog& stepLog)
        : host_(host), steps_(steps), records_(records), stepLog_(stepLog) {}

    /// The recorded step that prelinks the module into "<module>.o".
    std::optional<BuildLog::LinkStep> linkStepFor(const ModuleCompileInfo& m) const;
    /// Whether only apps of the scheme other than this one link the module's objects.
    bool onlyForOtherApps(const ModuleCompileInfo& m) const;
    /// The recorded app link steps the link phase considers, in build-log order.
    std::vector<BuildLog::LinkStep> appLinkSteps() const;
    /// Reruns the link steps the changes need, sets `lastRelinked`, returns the steps run.
    std::vector<BuildLog::LinkStep> relink(LinkInputs inputs);

    /// The products the last direct rebuild wrote into the app, for the relaunch to look at.
    std::vector<std::string> lastRelinked;

private:
    const RebuildHost& host_;
    const StepRunner& steps_;
    const BuildRecords& records_;
    StepLog& stepLog_;
};

}  // namespace pevra

#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "livestate/SessionTypes.h"
#include "xcode/XcodeBuild.h"
#include "xcode/XcodeContainer.h"

namespace pevra {

/// What a direct rebuild sees of the session it serves: what it reads and where it reports.
/// rebuild/ includes this and never the session itself, so a test hands it a fake.
class RebuildHost {
public:
    virtual ~RebuildHost() = default;

    virtual std::optional<XcodeContainer> container() const = 0;
    virtual std::optional<AppBuildSettings> settings() const = 0;
    virtual std::string stateDir() const = 0;
    virtual void send(const SessionTypes::Event& event) const = 0;

    virtual void setState(SessionTypes::State state) const = 0;
    virtual bool isStopped() const = 0;
    virtual std::optional<SessionTypes::PendingRebuild> pendingRebuild() const = 0;
    virtual std::optional<SessionTypes::Frozen> frozen() const = 0;

    /// Debug builds: the caller runs on the session's work queue.
    virtual void assertLocked() const = 0;
    /// The session's lifetime: work left running in the background locks it before touching
    /// anything of the session, and ends once it is gone.
    virtual std::weak_ptr<const void> owner() const = 0;
    /// Runs `work` on the session's work queue later, unless the session is gone by then.
    virtual void later(std::function<void()> work) const = 0;

    /// "<rebuild folder>": rewritten file lists, output file maps and linker file lists.
    std::string rebuildDir() const { return stateDir() + "/rebuild"; }
};

}  // namespace pevra

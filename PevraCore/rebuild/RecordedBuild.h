#pragma once
#include <optional>
#include <string>
#include <vector>

#include "livestate/SessionTypes.h"

namespace pevra {

/// What a direct rebuild and compile-ahead do to the session's recorded build: read the edits
/// since it, move its start and stamp, set its diagnostics and snapshots. The session's builder
/// serves it, so rebuild/ never sees how a build is made. Work queue only.
class RecordedBuild {
public:
    using Date = SessionTypes::Date;
    using Borrowed = SessionTypes::Borrowed;

    virtual ~RecordedBuild() = default;

    /// The files differing from the borrowed build, then the sources saved after the build
    /// started, then the saved files compiled live beside the build.
    virtual std::vector<std::string> editsSinceBuild() = 0;
    virtual void setBuildStarted(std::optional<Date> date) = 0;
    virtual void setLastBuildDiagnostics(std::optional<std::string> text) = 0;
    /// Writes build-stamp with `date` (the start of the recorded build), then the resource digests.
    virtual void stampBuild(Date date) = 0;
    /// Removes build-stamp, so the recorded build no longer counts as current.
    virtual void invalidateBuildStamp() const = 0;
    /// The snapshots of the modules' sources after the build changed.
    virtual void refreshSnapshots(bool builtNow = true) = 0;
    /// The checkout's build this task's worktree borrows, if any.
    virtual const std::optional<Borrowed>& borrowed() const = 0;
};

}  // namespace pevra

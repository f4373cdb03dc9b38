#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/RunHandle.h"
#include "rebuild/RecordedBuild.h"
#include "livestate/BuildRecords.h"
#include "livestate/BuildSupport.h"
#include "livestate/FileTable.h"
#include "livestate/ModuleImports.h"
#include "livestate/SessionTypes.h"
#include "livestate/SessionValues.h"
#include "livestate/SourceSnapshots.h"
#include "support/WaitGroup.h"
#include "xcode/BuildIssue.h"
#include "xcode/XcodeBuild.h"
#include "xcode/XcodeContainer.h"

namespace pevra {

/// Building the person's app and knowing whether its recorded build is current: the scheme's build
/// settings, the xcodebuild build that records every step of its log into `BuildRecords`, the build
/// stamp and resource digests that say the build is current, loading that build, borrowing the
/// recorded build of the project's own checkout for a task's worktree, the frozen interfaces, and
/// the snapshots and edits since the build. Work queue only, but for the build diagnostics, which
/// request threads read under `diagnosticsLock_`, and the digests written on the global pool.
class Builder final : public RecordedBuild {
public:
    using Borrowable = BuildSupport::Borrowable;

    Builder(SessionValues& values, FileTable& files, SourceSnapshots& snapshots, BuildRecords& records,
            ModuleImports& imports, std::shared_ptr<RunHandle> handle);
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    /// Run before an xcodebuild build: compile-ahead finished and background driver runs settled.
    std::function<void()> beforeBuild;
    BuildSupport::BuildLimits buildLimits;

    // --- Build settings ---

    /// The build settings of the scheme, or of the next few schemes that build an app when the
    /// configuration asks to try them. Throws the first scheme's error.
    void readBuildSettings(const XcodeContainer& box, const std::vector<std::string>& schemes,
                           const std::string& packages, const SimDevice& dev);
    const std::optional<XcodeBuild>& xcodeBuild() const { return xcodeBuild_; }
    void setXcodeBuild(std::optional<XcodeBuild> build) { xcodeBuild_ = std::move(build); }

    // --- Building with xcodebuild ---

    /// Builds with xcodebuild and records what later direct rebuilds replay.
    void buildLocked(bool initial, bool record);
    /// Sets the modification time of up to 201 Swift sources beside the container to now.
    void touchOneSourcePerTarget();
    /// Removes the build folder and the records a clean build must not reuse.
    void cleanBuildFolder();
    std::string buildLogPath() const { return values_.stateDir() + "/build.log"; }
    std::string baselinesDir() const { return values_.stateDir() + "/baselines"; }
    /// The last build's compiler output when it failed (any thread).
    std::optional<std::string> lastBuildDiagnostics() const;
    void setLastBuildDiagnostics(std::optional<std::string> text) override;
    std::optional<BuildIssue> lastIssue() const;
    /// Replaces the compile records and drops from the adopted files those a module now lists.
    void setModules(std::vector<ModuleCompileInfo> modules);

    // --- Build currency ---

    /// The start of the build whose outputs are recorded; none before one is made or loaded.
    std::optional<Date> buildStarted() const { return buildStarted_; }
    void setBuildStarted(std::optional<Date> date) override { buildStarted_ = date; }
    /// Why the recorded build could not be launched as it was, when a build was made for it.
    std::optional<std::string> buildReason;
    /// The recorded build's date when it can be launched as it is; else nothing and `reason` set.
    std::optional<Date> currentBuild(std::optional<std::string>& reason);
    /// The build a start launches: the recorded build when it is current (true), else the checkout's
    /// borrowed, else one made now, `showEarlierBuild` called first when no app is built yet. Clears
    /// the old thunks and opens the job store first.
    bool loadOrBuild(const std::function<void()>& showEarlierBuild);
    /// Loads the recorded build's records; throws PevraError "no recorded modules".
    void loadCachedBuild();
    /// Writes build-stamp with `date` (the start of the recorded build), then the resource digests.
    void stampBuild(Date date) override;
    /// Writes build-resources.json on the global pool; files saved after the stamp get no digest.
    void recordResourceDigests();
    /// Removes build-stamp, so the recorded build no longer counts as current.
    void invalidateBuildStamp() const override;
    /// Busy while build-resources.json is being written.
    const std::shared_ptr<WaitGroup> digestsWriting = std::make_shared<WaitGroup>();

    // --- Snapshots and edits ---

    /// After a build is made or loaded: the snapshots of the modules' sources and of files moved
    /// live. `builtNow`: this session made the build (so saves after it were made while it ran).
    void refreshSnapshots(bool builtNow = true) override;
    /// Writes the snapshots plus the edits since the build, before leaving a borrowed build.
    void keepSnapshotsForOwnBuild();
    /// The files differing from the borrowed build (sorted), then the sources saved after the build
    /// started, in module order, then the saved files the session compiles live beside the build.
    std::vector<std::string> editsSinceBuild() override;

    // --- Borrowing the build of the project's own checkout from a task's worktree ---

    const std::optional<Borrowed>& borrowed() const override { return borrowed_; }
    void setBorrowed(std::optional<Borrowed> borrowed) { borrowed_ = std::move(borrowed); }
    /// The checkout's finished, recorded build of this app, or nothing.
    std::optional<Borrowable> borrowableCheckoutBuild();
    /// Why the checkout's build cannot start this worktree's app as its branch has it: a source here
    /// differs from the one that build was made from in a value the app reads at launch, which a
    /// live reload reaches only after the app read it, or in a way that needs a rebuild. The
    /// sentence for the person; nothing when a live reload brings every difference in.
    std::optional<std::string> whyNotBorrow(const Borrowable& build) const;
    /// Switches the session to the borrowed build; does not launch.
    void loadBorrowedBuild(const Borrowable& build, bool relaunchFirst);
    /// Whether the checkout's build moved on since it was borrowed (false when nothing is borrowed).
    bool borrowedBuildChanged();
    /// Waits (at most `limit` seconds, polling) for the checkout's build to leave a stamp, then
    /// moves to that build; does not launch. False when it stays on the borrowed build.
    bool moveToCheckoutBuild(double limit, double poll);
    /// A move that could not launch: back to the task's own settings, borrowing nothing.
    void dropBorrowed();
    /// Stops borrowing and puts the session's own settings back.
    void leaveBorrowed(const std::string& why);
    /// Before the task builds its own copy: the snapshots kept, the borrowed build left but
    /// remembered until the build ends (`ownBuildEnded`).
    void leaveBorrowedForOwnBuild(const std::string& why);
    /// A failed own build whose app is not there goes back to the checkout's build.
    void ownBuildEnded(bool ok);

    // --- Frozen interfaces ---

    /// Copies the products folder's module interfaces aside after a launch. Never fails.
    void freezeInterfaces();

private:
    SessionValues& values_;
    FileTable& files_;
    SourceSnapshots& snapshots_;
    BuildRecords& records_;
    ModuleImports& imports_;
    const std::shared_ptr<RunHandle> handle_;

    std::optional<XcodeBuild> xcodeBuild_;
    std::optional<Date> buildStarted_;
    std::optional<Borrowed> borrowed_;
    /// The borrowed build left for an own build still under way.
    std::optional<Borrowed> leftBorrowed_;
    /// A reborrow wait ended without a stamp; cleared once a stamp reads again.
    bool borrowedStampMissing_ = false;

    mutable std::mutex diagnosticsLock_;  // lastBuildDiagnostics_
    std::optional<std::string> lastBuildDiagnostics_;
};

}  // namespace pevra

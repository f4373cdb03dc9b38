#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "compile/DriverRun.h"
#include "livestate/RebuildSupport.h"
#include "livestate/SessionTypes.h"
#include "simulator/Simulator.h"
#include "source/FileSnapshot.h"
#include "support/Json.h"
#include "xcode/ModuleCompileInfo.h"
#include "xcode/XcodeBuild.h"
#include "xcode/XcodeContainer.h"

namespace pevra {

class FileTable;
class HotReload;
class RunHandle;
class Subprocess;

/// What hot reload sees of the session it serves: what it reads, the collaborators it shares,
/// and what it asks the session to do (rebuild, relaunch, queue, report). Hot reload includes
/// this and never the session itself, so a test hands it a fake.
class ReloadHost {
public:
    using Date = SessionTypes::Date;
    using State = SessionTypes::State;
    using ReloadRecord = SessionTypes::ReloadRecord;
    using SnapshotTable = std::map<std::string, FileSnapshot>;

    virtual ~ReloadHost() = default;

    // --- What it reads ---
    virtual SessionTypes::Config config() const = 0;
    virtual const SessionTypes::Limits& limits() const = 0;
    virtual State state() const = 0;
    virtual std::string stateDir() const = 0;
    virtual std::vector<ModuleCompileInfo> modules() const = 0;
    virtual std::optional<XcodeContainer> container() const = 0;
    virtual std::optional<SimDevice> device() const = 0;
    virtual std::optional<AppBuildSettings> settings() const = 0;
    virtual std::optional<std::string> appBundleIdentifier() const = 0;
    virtual std::optional<SessionTypes::Frozen> frozen() const = 0;
    virtual std::optional<SessionTypes::PendingRebuild> pendingRebuild() const = 0;
    virtual std::optional<SessionTypes::Held> held() const = 0;
    virtual std::optional<std::string> missingProject() const = 0;
    virtual std::optional<std::string> lastCrash() const = 0;
    virtual std::string pendingRebuildDetail() const = 0;
    /// Rewrites compiler arguments onto the frozen interfaces; nothing without them.
    virtual std::optional<RebuildSupport::ArgsRewrite> frozenRewrite(const std::string& dir) const = 0;
    virtual bool isStopped() const = 0;
    /// Whether a checkout's build this task borrowed was rebuilt since; when the build began.
    virtual bool borrowedBuildChanged() = 0;
    virtual std::optional<Date> buildStarted() const = 0;
    /// The modules the module imports, as its sources say.
    virtual std::set<std::string> imports(const ModuleCompileInfo& module) = 0;
    /// The launched app, and when it last exited.
    virtual std::shared_ptr<Subprocess> app() const = 0;
    virtual std::optional<Date> exitedAt() const = 0;
    virtual int32_t helloPid() const = 0;
    virtual std::shared_ptr<RunHandle> buildHandle() const = 0;
    /// Debug builds: the caller runs on the session's work queue (or the queue is idle).
    virtual void assertLocked() const = 0;

    // --- What it shares with the session ---
    /// What the session knows about each saved file.
    virtual FileTable& files() = 0;
    /// The build-time snapshots of the sources.
    virtual std::optional<FileSnapshot> snapshot(const std::string& path) = 0;
    virtual void putSnapshot(const std::string& path, FileSnapshot snapshot) = 0;
    virtual void readSnapshots(const std::function<void(const SnapshotTable&, int64_t generation)>& read) const = 0;

    // --- What it asks for ---
    /// Whether the app's runtime library is connected; a round trip to it (throws its failure).
    virtual bool appConnected() const = 0;
    virtual JSONValue sendToApp(JSONValue message, double timeout) = 0;
    virtual void send(const SessionTypes::Event& event) const = 0;
    /// Reports the missing part of the project (nothing: it is back) unless it was reported last.
    virtual void reportMissing(const std::optional<std::string>& missing) = 0;
    virtual void setState(State state) = 0;
    virtual void setPendingRebuild(std::optional<SessionTypes::PendingRebuild> pending) = 0;
    /// A new record with the next id; the id the next record will take.
    virtual ReloadRecord newRecord(Date date, std::vector<std::string> files) = 0;
    virtual int64_t nextReloadId() const = 0;
    virtual void appendHistory(ReloadRecord record) = 0;
    virtual void keepDiagnostics(const std::string& text, ReloadRecord& record) const = 0;
    virtual void clearConsoleErrors() = 0;
    /// Keeps the saves until the app is ready again; the replay hands them back.
    virtual void queueChanges(const std::vector<std::string>& files, bool forced, int settling) = 0;
    /// Counts `count` batches as handled and wakes whoever waits for that.
    virtual void countHandled(int count) = 0;
    /// Runs `work` on the work queue while the session lives (after `delay` seconds when given).
    virtual void onQueue(std::function<void(HotReload&)> work, double delay = 0) = 0;
    /// Takes the batch into an active hold; false when there is none.
    virtual bool holdSaves(const std::vector<std::string>& files) = 0;

    virtual void rebuildAndRelaunch(ReloadRecord& record, const std::string& reason,
                                    const std::vector<std::string>& files) = 0;
    virtual void installAndLaunch() = 0;
    virtual std::vector<std::string> replayEditsSinceBuild(const std::vector<std::string>& except) = 0;
    virtual bool reborrow(ReloadRecord& record) = 0;
    virtual void compileAhead() = 0;
    virtual void waitForQuietSaves(double limit) = 0;
};

}  // namespace pevra

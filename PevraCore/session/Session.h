#pragma once
#include <array>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "compile/DirectJobs.h"
#include "compile/DriverRecords.h"
#include "compile/DriverRun.h"
#include "rebuild/FastRebuild.h"
#include "livestate/AheadState.h"
#include "rebuild/RebuildSteps.h"
#include "session/AppInstaller.h"
#include "livestate/BuildSupport.h"
#include "session/ChangeCounts.h"
#include "session/CompilerWarmUp.h"
#include "session/FolderWatch.h"
#include "livestate/DeviceSupport.h"
#include "livestate/DriverSettling.h"
#include "livestate/FileTable.h"
#include "session/Holds.h"
#include "session/Launcher.h"
#include "session/ReloadHistory.h"
#include "livestate/RebuildSupport.h"
#include "link/RuntimeLink.h"
#include "livestate/SessionBasics.h"
#include "session/SessionRebuildHost.h"
#include "livestate/SessionTypes.h"
#include "livestate/SessionValues.h"
#include "livestate/SourceSnapshots.h"
#include "livestate/BuildRecords.h"
#include "livestate/ModuleImports.h"
#include "livestate/StepLog.h"
#include "session/Builder.h"
#include "session/DeviceControl.h"
#include "simulator/Flow.h"
#include "simulator/Simulator.h"
#include "simulator/SimulatorServices.h"
#include "simulator/SimulatorTools.h"
#include "source/EditPlan.h"
#include "source/FileSnapshot.h"
#include "source/SourceModel.h"
#include "support/Clock.h"
#include "support/Json.h"
#include "platform/RunHandle.h"
#include "support/SerialQueue.h"
#include "support/WaitGroup.h"
#include "xcode/BuildIssue.h"
#include "xcode/BuildLog.h"
#include "xcode/ModuleCompileInfo.h"
#include "xcode/XcodeBuild.h"
#include "xcode/XcodeContainer.h"

namespace pevra {

class FileWatcher;
class HotReload;
class SessionReloadHost;
class Subprocess;
// The simulator bridge's display, touch and accessibility objects; made on first use.
class PevraSimDisplay;
class PevraSimHID;
class PevraSimAccessibility;

/// The live session of one project folder: it builds the person's app (or reuses a build),
/// launches it on a simulator with the runtime library inserted, watches the folder and applies
/// saved edits to the running app. The session is the API and the owner; the work is done by its
/// collaborators, each handed what it needs at construction: `Builder` (building and currency),
/// `AppInstaller` and `Launcher` (the build on the device, the launch and the runtime link),
/// `CompilerWarmUp`, `FileTable` (what it knows of each saved file), `DeviceControl`, hot reload
/// (`HotReload`, served through a `ReloadHost`) and the direct rebuild (`FastRebuild` with its
/// parts, served through a `RebuildHost`). Its value types are `SessionTypes`', named here too.
///
/// Members whose names end in `Locked` run only on `workQueue`. Values that other threads read
/// (configuration, device, settings, ...) are copied out under a lock; `state` is atomic.
class Session : public std::enable_shared_from_this<Session> {
public:
    using Date = SessionTypes::Date;
    using Config = SessionTypes::Config;
    using Limits = SessionTypes::Limits;
    using State = SessionTypes::State;
    using ReloadRecord = SessionTypes::ReloadRecord;
    using PendingRebuild = SessionTypes::PendingRebuild;
    using Held = SessionTypes::Held;
    using Overlay = SessionTypes::Overlay;
    using LaunchImage = SessionTypes::LaunchImage;
    using Borrowed = SessionTypes::Borrowed;
    using Event = SessionTypes::Event;
    using Frozen = SessionTypes::Frozen;
    using EventHandler = SessionTypes::EventHandler;
    using Prepared = BuildSupport::Prepared;
    using ArgsRewrite = RebuildSupport::ArgsRewrite;
    using RebuildTimings = RebuildSupport::RebuildTimings;
    using NavLimits = RebuildSupport::NavLimits;
    using NavCapture = RebuildSupport::NavCapture;
    using FrameSurface = DeviceSupport::FrameSurface;
    using SystemElement = DeviceSupport::SystemElement;

    /// Makes the session and its `thunks` folder; touches nothing else. Never fails.
    static std::shared_ptr<Session> create(Config config);
    static std::shared_ptr<Session> create(Config config, Limits limits);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // --- Observable face ---

    /// The owner's callback; called synchronously on the thread that raises the event.
    void setOnEvent(EventHandler handler) { values_.setOnEvent(std::move(handler)); }
    void send(const Event& event) const { values_.send(event); }

    Config config() const { return values_.config(); }
    std::string folder() const { return values_.folder(); }
    void setConfig(Config config) { values_.setConfig(std::move(config)); }
    State state() const { return values_.state(); }
    /// A different value sends the state event, then replays the saves queued meanwhile.
    void setState(State state) { values_.setState(state); }

    std::optional<XcodeContainer> container() const { return values_.container(); }
    void setContainer(std::optional<XcodeContainer> container) { values_.setContainer(std::move(container)); }
    std::string scheme() const { return values_.scheme(); }
    void setScheme(std::string scheme) { values_.setScheme(std::move(scheme)); }
    std::optional<SimDevice> device() const { return values_.device(); }
    void setDevice(std::optional<SimDevice> device) { values_.setDevice(std::move(device)); }
    std::optional<AppBuildSettings> settings() const { return values_.settings(); }
    void setSettings(std::optional<AppBuildSettings> settings) { values_.setSettings(std::move(settings)); }
    std::optional<std::string> appBundleIdentifier() const { return values_.appBundleIdentifier(); }
    /// The one-shot device actions for the session's device and app (empty values while the
    /// session has none).
    SimulatorTools tools() const { return values_.tools(); }
    std::optional<PendingRebuild> pendingRebuild() const { return values_.pendingRebuild(); }
    void setPendingRebuild(std::optional<PendingRebuild> pending) { values_.setPendingRebuild(std::move(pending)); }
    std::optional<int64_t> lastRebuildMs() const { return values_.lastRebuildMs(); }
    void setLastRebuildMs(std::optional<int64_t> ms) { values_.setLastRebuildMs(ms); }
    std::optional<Frozen> frozen() const { return values_.frozen(); }
    std::optional<Held> held() const { return values_.held(); }
    void setHeld(std::optional<Held> held) { values_.setHeld(std::move(held)); }

    /// The first part of the project missing from disk: the folder, the container, or an
    /// .xcodeproj's project.pbxproj. Asked of the disk every time.
    std::optional<std::string> missingProject() const { return values_.missingProject(); }
    /// Reports the missing part (nothing: the project is back) unless it was the one last reported.
    void reportMissing(const std::optional<std::string>& missing) { values_.reportMissing(missing); }
    /// Hands the saves queued while the session could not reload to the work queue, once the
    /// state is ready, failed or app exited.
    void replayQueuedChanges();

    /// The reload history, oldest first (a locked copy).
    std::vector<ReloadRecord> history() const { return history_.records(); }
    /// The newest record and the count of records, without a copy of the rest.
    std::optional<ReloadRecord> lastReload() const { return history_.last(); }
    size_t historySize() const { return history_.size(); }
    /// The compile records of the current build (a locked copy).
    std::vector<ModuleCompileInfo> modules() const { return records_.modules(); }
    std::vector<std::string> moduleNames() const { return records_.moduleNames(); }
    /// Replaces the compile records and drops from the adopted files those a module now lists.
    void setModules(std::vector<ModuleCompileInfo> modules) { builder_.setModules(std::move(modules)); }

    /// Appends a closed record to the history. At 200 records the oldest 50 go first, so the
    /// history never holds more than 200 and is not trimmed on every append.
    void appendHistory(ReloadRecord record) { history_.append(std::move(record)); }

    /// The rebuild-speed report: rebuild and hot-reload times with their medians, step medians,
    /// the slowest module, its large @Observable classes, advice and a prompt for an agent.
    /// Never fails; reads and parses the slowest module's sources without holding the lock.
    JSONValue buildReport() const;

    // --- State folder ---

    const std::string& stateDir() const { return values_.stateDir(); }
    /// For a task's worktree, the matching folder of the project's own checkout.
    static std::optional<std::string> checkoutFolder(const std::string& folder) {
        return SessionValues::checkoutFolder(folder);
    }
    std::optional<std::string> checkoutFolder() const { return values_.checkoutFolder(); }
    /// The checkout folder's state folder as a one-element list, or nothing.
    std::vector<std::string> checkoutStateDirs() const { return values_.checkoutStateDirs(); }
    /// Stores diagnostics in a record, keeping the whole text in logs/ when it had to be clipped.
    void keepDiagnostics(const std::string& text, ReloadRecord& record) const;
    /// Removes build-stamp, so the recorded build no longer counts as current.
    void invalidateBuildStamp() const { builder_.invalidateBuildStamp(); }
    /// The last build's compiler output when it failed (any thread).
    std::optional<std::string> lastBuildDiagnostics() const { return builder_.lastBuildDiagnostics(); }
    /// Removes the build folder and the records a clean build must not reuse.
    void cleanBuildFolder() { builder_.cleanBuildFolder(); }
    std::string buildLogPath() const { return builder_.buildLogPath(); }
    std::string baselinesDir() const { return builder_.baselinesDir(); }

    // --- Project lock ---

    /// Refuses when another live Pevra process holds the project; otherwise writes the lock.
    void takeProjectLock();
    /// Removes the lock when this process holds it. Never fails.
    void releaseProjectLock();

    // --- Frozen interfaces, watching, booting ---

    /// Copies the products folder's module interfaces aside after a launch. Never fails.
    void freezeInterfaces() { builder_.freezeInterfaces(); }
    /// Watches the folders of the modules' sources and of the container.
    void startWatching();
    /// The watcher of the project's folders; none before `startWatching` or after `stop`.
    std::shared_ptr<FileWatcher> watcher() const { return watch_.current(); }
    /// Whether `path` lies in the project: its folder, or a folder the session watches. Paths
    /// callers name for a reload must pass this.
    bool ownsPath(const std::string& path) const;
    /// The launched app, now the session's; none once a stop took it.
    std::shared_ptr<Subprocess> currentApp() const { return launcher_.currentApp(); }
    /// Makes `process` the session's app, unless a stop came first: then it ends it and says so.
    bool keepApp(std::shared_ptr<Subprocess> process) { return launcher_.keepApp(std::move(process)); }
    /// Boots the device, first trimming the services of Pevra's own clone. Throws the boot's error.
    void bootSimulator(const SimDevice& device, const std::shared_ptr<RunHandle>& handle) {
        launcher_.bootSimulator(device, handle);
    }

    // --- Starting ---

    /// Runs the start on the work queue and returns when it is over; rethrows its error. Not on
    /// the work queue.
    void start();
    /// Reads the folder's container, its ranked schemes and the simulators.
    Prepared prepare();

    // --- Change handling and operations ---

    /// One batch of changed files, on the work queue. Counts `settling` as handled when done.
    void handleChanges(std::vector<std::string> files, bool forced, int settling);
    /// Queues a forced reload of the files (all dirty files when none are given).
    void reloadNow(std::optional<std::vector<std::string>> files);
    /// Ends everything the session runs. Any thread but the work queue; repeatable. With
    /// `waitForApp` false the app is terminated in the background.
    void stop(bool waitForApp);

    /// The time of the last watcher batch; the distant past before any.
    Date lastChangeDate() const { return changes_.lastChangeDate(); }
    int pendingChangeCount() const { return changes_.pending(); }
    int handledChangeCount() const { return changes_.handled(); }
    /// Waits until every batch taken in has been handled, or `seconds` pass. True when quiet.
    bool waitForHandled(double seconds) const { return changes_.waitForHandled(seconds); }
    /// The batches taken in and handled, and the saves queued while busy (any thread).
    ChangeCounts& changes() { return changes_; }

    // --- Session operations for the control server (SessionOps*.cpp) ---

    /// Whether handled changes are fewer than pending ones.
    bool changesInFlight() const { return changes_.inFlight(); }
    /// Waits while changes are in flight, at most `timeout` seconds (clamped to 0..24 h); the
    /// last history record then. Never throws.
    std::optional<ReloadRecord> waitForQuiet(double timeout);
    /// Whether a save of `path` reached the app live at or after `asOf`.
    bool isLive(const std::string& path, Date asOf) const { return files_.isLive(path, asOf); }
    /// Notes that a save of `path` reached the app live (hot reload calls it).
    void noteLive(const std::string& path, Date date) { files_.noteLive(path, date); }

    /// The reload console and its error lines (locked copies); the last crash text.
    std::vector<std::string> consoleLines() const { return launcher_.console.lines(); }
    std::vector<std::string> consoleErrors() const { return launcher_.console.errors(); }
    std::optional<std::string> lastCrash() const { return launcher_.console.crash(); }

    /// The sentence that explains a pending rebuild and how long the last one took.
    std::string pendingRebuildDetail() const;
    // --- The device and the app through the runtime link (DeviceControl) ---

    std::vector<std::string> osLog(int seconds, const std::optional<std::string>& filter, bool includeSystem) const {
        return device_.osLog(seconds, filter, includeSystem);
    }
    JSONValue runtimeCommand(JSONValue command, double timeout) { return device_.runtimeCommand(std::move(command), timeout); }
    void runtimePost(JSONValue message) { device_.runtimePost(std::move(message)); }
    void noteScreen(const JSONValue& reply) { device_.noteScreen(reply); }
    void noteRotation(const JSONValue& command, const JSONValue& reply) { device_.noteRotation(command, reply); }
    std::pair<double, double> screenSize() const { return device_.screenSize(); }
    std::string orientation() const { return device_.orientation(); }
    void setOrientation(std::string orientation) { device_.setOrientation(std::move(orientation)); }
    void startRecordingFlow(Flow flow) { device_.startRecordingFlow(std::move(flow)); }
    bool appendFlowStep(Flow::Step step) { return device_.appendFlowStep(std::move(step)); }
    std::optional<Flow> takeRecordingFlow() { return device_.takeRecordingFlow(); }
    std::optional<std::string> recordingFlowName() const { return device_.recordingFlowName(); }
    std::string flowsDir() const { return device_.flowsDir(); }
    std::vector<std::string> flows() const { return device_.flows(); }
    void saveFlow(const Flow& flow) const { device_.saveFlow(flow); }
    Flow loadFlow(const std::string& name) const { return device_.loadFlow(name); }
    void screenshot(const std::string& path, int maxHeight) { device_.screenshot(path, maxHeight); }
    std::string appearance() const { return device_.appearance(); }
    void setAppearance(bool dark) const { device_.setAppearance(dark); }
    void openURL(const std::string& url) const { device_.openURL(url); }
    void setSlowAnimations(bool on) const { device_.setSlowAnimations(on); }
    std::pair<std::optional<std::string>, std::vector<SystemElement>> systemElements(int limit) {
        return device_.systemElements(limit);
    }
    bool deviceTap(double x, double y, bool normalized) { return device_.deviceTap(x, y, normalized); }
    bool deviceTapFraction(double x, double y) { return device_.deviceTapFraction(x, y); }
    bool rotateDevice(const std::string& orientation) { return device_.rotateDevice(orientation); }
    std::optional<std::string> frontmostAppName() { return device_.frontmostAppName(); }
    std::optional<std::string> appDisplayName() const { return device_.appDisplayName(); }
    bool simulateMemoryWarning() const { return device_.simulateMemoryWarning(); }
    bool setRenderDebug(const std::string& option, bool on) const { return device_.setRenderDebug(option, on); }
    std::shared_ptr<PevraSimHID> deviceHID() { return device_.deviceHID(); }
    /// The recording of the device's screen.
    const std::shared_ptr<ScreenRecorder>& recorder() const { return device_.recorder(); }
    /// The device operations (any thread).
    DeviceControl& deviceControl() { return device_; }

    /// Where named types and functions are declared: "path:line", or the bare path when the line
    /// is not found. Names not declared anywhere have no entry. Never fails.
    std::map<std::string, std::string> definitions(const std::vector<std::string>& names) const;

    /// Counts a pending change, then on the work queue sets the one-time screen choice, rebuilds
    /// what waits and relaunches (`rebuildWaiting`), and counts the change handled. Returns at once.
    void rebuildAndRelaunch(std::optional<bool> returnToScreen);
    /// Relaunches without building, on the work queue, and waits for it.
    std::pair<bool, std::string> relaunchNow(std::optional<bool> returnToScreen);
    /// Hands the hold request to the work queue without counting a change.
    void hold();
    /// Counts a change, then on the work queue ends the hold, applies its files and rebuilds what
    /// waits when asked (`applyHeld`), and counts the change handled.
    void apply(bool rebuild, std::optional<bool> returnToScreen);
    /// The check a held save schedules: applies a hold through `applyHeld` when no save came since.
    static void holdCheck(const std::weak_ptr<Session>& weak, Date savedAt);
    /// Whether `stop` has run; work queued before it then refuses with "the session stopped".
    bool isStopped() const { return values_.isStopped(); }
    /// Throws "the session stopped" after `stop`; build, rebuild and install steps call it first.
    void refuseWhenStopped() const { values_.refuseWhenStopped(); }
    /// The return to the screen asked for the next rebuild alone; none: the configuration's.
    std::optional<bool> returnToScreenOnce() const { return returnToScreenOnce_; }

    /// Stand-ins for the work behind `hold`, `apply`, `rebuildAndRelaunch` and `relaunchNow`
    /// (tests); each one left empty is the session's own.
    struct Hooks {
        /// Starts a hold (`Holds`).
        std::function<void()> startHold;
        /// Ends the hold, applies its files and rebuilds what waits when asked (`Holds`).
        std::function<void(bool rebuild, std::optional<bool> returnToScreen)> applyHeld;
        /// Rebuilds what waits and relaunches (`rebuildWaitingLocked`).
        std::function<void()> rebuildWaiting;
        /// Relaunches without building (`relaunchLocked`).
        std::function<std::pair<bool, std::string>(std::optional<bool> returnToScreen)> relaunch;
    };
    Hooks hooks;

    // --- What the session's own files share ---

    /// What the session knows about each saved file (work queue only).
    FileTable& files() { return files_; }
    const FileTable& files() const { return files_; }
    /// The build-time snapshots of the sources.
    SourceSnapshots& snapshots() { return snapshots_; }
    /// The recorded build, the modules' imports and the steps of the rebuild or launch under way.
    BuildRecords& records() { return records_; }
    ModuleImports& moduleImports() { return imports_; }
    StepLog& stepLog() { return stepLog_; }
    /// Building and build currency.
    Builder& builder() { return builder_; }
    /// The driver runs a direct rebuild left going, and the build stamp they hold back.
    DriverSettling& drivers() { return drivers_; }
    /// What compile-ahead knows (its own lock).
    AheadState& ahead() { return fastRebuild_.ahead(); }
    /// Saves held until the change is complete.
    Holds& holds() { return holds_; }
    /// Reruns recorded build steps on `buildHandle`.
    const StepRunner& stepRunner() const { return fastRebuild_.steps(); }
    /// Putting the build on the device, and the earlier build shown while the first one runs.
    AppInstaller& installer() { return installer_; }
    /// Launching the app with the runtime link, its console and its process.
    Launcher& launcher() { return launcher_; }
    const Launcher& launcher() const { return launcher_; }
    /// Warming the compiler for the first hot reload.
    CompilerWarmUp& warmUp() { return warmUp_; }

    const Limits limits;
    const std::shared_ptr<RuntimeLink> link;
    const std::shared_ptr<SerialQueue> workQueue;      // "pevra.session"
    /// Debug builds: a `...Locked` member runs on the work queue, or (a test driving one step
    /// itself) while the queue runs nothing.
    void assertLocked() const { assert(workQueue->isCurrent() || !workQueue->isBusy()); }
    const std::shared_ptr<RunHandle> buildHandle;

    /// A new reload record with the next id, for the saved files. Work queue only.
    ReloadRecord newRecordLocked(Date date, std::vector<std::string> files) {
        assertLocked();
        return history_.open(date, std::move(files));
    }
    /// The id the next record will take. Work queue only.
    int64_t nextReloadId() const { return history_.nextId(); }

    /// Hot reload, which sees the session through its `ReloadHost` (work queue only).
    HotReload& reloader() { return *reload_; }

    // --- Rebuilding or relaunching (SessionRebuild.cpp, SessionRelaunch.cpp, QuietSaves.cpp) ---
    // Which way a rebuild goes (direct, else xcodebuild), then the install, the relaunch and the
    // way back to the screen. Work queue only.

    /// Rebuilds what waits (the pending rebuild, then the edits since the build) under a record of
    /// its own, and closes it. Never fails; the outcome is in the record.
    void rebuildWaitingLocked();
    /// Rebuilds (directly when it can, else with xcodebuild), installs, relaunches, returns to the
    /// screen when wanted, and fills the open record. Never fails; the caller closes the record.
    void rebuildAndRelaunchLocked(ReloadRecord& record, const std::string& reason, const std::vector<std::string>& files);
    /// Relaunches from the current build without building; `returnToScreen` empty follows the
    /// configuration. False only when installing or launching failed. Never throws.
    std::pair<bool, std::string> relaunchLocked(std::optional<bool> returnToScreen);
    /// A step of `relaunchLocked`: the saves no batch has taken in yet (one still in the watcher's
    /// quiet time, or queued behind the relaunch) reload into the running app first, so the values
    /// it reads as it starts have their early images. One pass; later saves wait for their batch.
    void takeInUnseenSavesLocked();
    /// Blocks until no save came for `quiet` seconds or `limit` passed; says how long it waited.
    void waitForQuietSaves(double limit);

    /// How long the app may take to name its screen and to walk back to it.
    NavLimits navLimits;
    /// The way to the app's screen, asked of it when `wanted`.
    NavCapture captureScreen(bool wanted);
    /// How long "nav_restore" may take for a way of `steps` steps.
    double restoreLimit(size_t steps) const { return double(steps) * navLimits.perStep + navLimits.restoreBase; }
    /// Sends "nav_restore" with the captured steps; nothing when there is nothing to replay or no
    /// reply came.
    std::optional<JSONValue> restoreScreen(const JSONValue& path);
    /// After a rebuild's install: the way back replayed (timed as a step) and reported; the text
    /// for the record's detail, or nothing when no return was wanted.
    std::optional<std::string> returnAfterRebuild(const NavCapture& capture);
    /// Hands the edits since the build, but for `except`, to the fresh process as one forced
    /// batch on the work queue (counted as a pending change); answers the files handed over.
    std::vector<std::string> replayEditsSinceBuild(const std::vector<std::string>& except);

    // --- Rebuilding directly (rebuild/), which sees the session through its `RebuildHost` ---

    /// Brings the recorded build up to date by replaying its steps (`FastRebuild`): true when done,
    /// false when it gave up (and said why). Throws FastRebuildError, or a step's error.
    bool fastRebuildLocked(const std::vector<std::string>& files) { return fastRebuild_.runLocked(files); }
    /// Starts a background compile-ahead pass, or asks the running one for another. Work queue only.
    void compileAhead() { fastRebuild_.compileAhead().start(); }
    /// Nothing without frozen interfaces; rewritten module maps go into `dir`.
    std::optional<ArgsRewrite> frozenRewrite(const std::string& dir) const {
        auto f = frozen();
        if (!f) return std::nullopt;
        return RebuildSupport::frozenRewriter(std::move(*f), dir);
    }
    /// "<rebuild folder>": rewritten file lists, output file maps and linker file lists.
    std::string rebuildDir() const { return rebuildHost_.rebuildDir(); }
    /// Waits and pauses of rebuilding; tests shorten them.
    RebuildTimings rebuildTimings;

    /// The replays of single recorded steps, the link phase, the compile jobs and compile-ahead.
    StepReplays& stepReplays() { return fastRebuild_.replays(); }
    LinkReplay& linkReplay() { return fastRebuild_.links(); }
    DriverJobs& driverJobs() { return fastRebuild_.jobs(); }
    CompileAhead& compilingAhead() { return fastRebuild_.compileAhead(); }

private:
    Session(Config config, Limits limits);

    /// A step of `start`: Swift files saved after the recorded build that it launches as current
    /// (`launchingCurrentBuild`) are built in directly before the first launch, so the old build
    /// never shows (a direct rebuild takes less than the first hot reload). The products it
    /// relinked; nothing when there was nothing to build in, or it could not (those files then
    /// reload into the launched app).
    std::optional<std::vector<std::string>> rebuildEditsBeforeLaunchLocked(bool launchingCurrentBuild);
    /// The hold's work: the stand-in when there is one, else the session's own.
    void startHoldLocked();
    void applyHeldLocked(bool rebuild, std::optional<bool> returnToScreen);
    void rebuildWaitingOrStandInLocked();

    SessionValues values_;
    ChangeCounts changes_;
    FileTable files_;
    SourceSnapshots snapshots_;
    BuildRecords records_;
    ModuleImports imports_;
    StepLog stepLog_;
    Builder builder_;
    DriverSettling drivers_;
    DeviceControl device_;
    AppInstaller installer_;
    Launcher launcher_;
    CompilerWarmUp warmUp_;
    std::unique_ptr<SessionReloadHost> reloadHost_;
    std::unique_ptr<HotReload> reload_;
    Holds holds_;
    SessionRebuildHost rebuildHost_;
    FastRebuild fastRebuild_;
    ReloadHistory history_;
    FolderWatch watch_;

    // Work queue only: the start under way and the return to the screen asked for the next
    // rebuild alone.
    bool starting_ = false;
    std::optional<bool> returnToScreenOnce_;
};

}  // namespace pevra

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
#include "session/BuildSupport.h"
#include "session/DeviceSupport.h"
#include "session/FileState.h"
#include "session/RebuildSupport.h"
#include "session/ReloadSupport.h"
#include "session/RuntimeLink.h"
#include "session/SessionBasics.h"
#include "session/SessionTypes.h"
#include "session/SessionWork.h"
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
class ScreenRecorder;
class Subprocess;
// The simulator bridge's display, touch and accessibility objects; made on first use.
class PevraSimDisplay;
class PevraSimHID;
class PevraSimAccessibility;

/// The live session of one project folder: it builds the person's app (or reuses a build),
/// launches it on a simulator with the runtime library inserted, watches the folder and applies
/// saved edits to the running app. One class whose members are spread over several files by
/// concern. This header lists what callers use; the value types and pure helpers come from the
/// bases, one header per concern; the work queue's state is `SessionWork`, what it knows of each
/// saved file a `FileState`; the work-queue members of building, launching, hot reload and
/// rebuilding are declared in one .inc file each.
///
/// Members whose names end in `Locked` run only on `workQueue`. Values that other threads read
/// (configuration, device, settings, ...) are copied out under a lock; `state` is atomic.
class Session : public std::enable_shared_from_this<Session>,
                public SessionTypes,
                public SessionBasics,
                public BuildSupport,
                public DeviceSupport,
                public RebuildSupport,
                public ReloadSupport,
                public SessionWork {
public:
    using Date = SessionTypes::Date;

    /// Makes the session and its `thunks` folder; touches nothing else. Never fails.
    static std::shared_ptr<Session> create(Config config);
    static std::shared_ptr<Session> create(Config config, Limits limits);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // --- Observable face ---

    /// The owner's callback; called synchronously on the thread that raises the event.
    void setOnEvent(EventHandler handler);
    void send(const Event& event) const;

    Config config() const;
    void setConfig(Config config);
    State state() const { return state_.load(); }
    /// A different value sends the state event, then replays the saves queued meanwhile.
    void setState(State state);

    std::optional<XcodeContainer> container() const;
    void setContainer(std::optional<XcodeContainer> container);
    std::string scheme() const;
    void setScheme(std::string scheme);
    std::optional<SimDevice> device() const;
    void setDevice(std::optional<SimDevice> device);
    std::optional<AppBuildSettings> settings() const;
    void setSettings(std::optional<AppBuildSettings> settings);
    std::optional<std::string> appBundleIdentifier() const;
    /// The one-shot device actions for the session's device and app (empty values while the
    /// session has none).
    SimulatorTools tools() const;
    std::optional<PendingRebuild> pendingRebuild() const;
    void setPendingRebuild(std::optional<PendingRebuild> pending);
    std::optional<int64_t> lastRebuildMs() const;
    void setLastRebuildMs(std::optional<int64_t> ms);
    std::optional<Frozen> frozen() const;
    std::optional<Held> held() const;
    void setHeld(std::optional<Held> held);

    /// The first part of the project missing from disk: the folder, the container, or an
    /// .xcodeproj's project.pbxproj. Asked of the disk every time.
    std::optional<std::string> missingProject() const;
    /// The canonical form of a path, remembered for the session's life. Work queue only.
    std::string canon(const std::string& path);
    /// Hands the saves queued while the session could not reload to the work queue, once the
    /// state is ready, failed or app exited.
    void replayQueuedChanges();

    /// The reload history, oldest first (a locked copy).
    std::vector<ReloadRecord> history() const;
    /// The compile records of the current build (a locked copy).
    std::vector<ModuleCompileInfo> modules() const;
    /// Replaces the compile records and drops from the adopted files those a module now lists.
    void setModules(std::vector<ModuleCompileInfo> modules);

    /// Appends a closed record to the history. At 200 records the oldest 50 go first, so the
    /// history never holds more than 200 and is not trimmed on every append.
    void appendHistory(ReloadRecord record);

    /// The rebuild-speed report: rebuild and hot-reload times with their medians, step medians,
    /// the slowest module, its large @Observable classes, advice and a prompt for an agent.
    /// Never fails; reads and parses the slowest module's sources without holding the lock.
    JSONValue buildReport() const;

    // --- State folder ---

    const std::string& stateDir() const { return stateDir_; }
    /// For a task's worktree, the matching folder of the project's own checkout.
    static std::optional<std::string> checkoutFolder(const std::string& folder);
    std::optional<std::string> checkoutFolder() const;
    /// The checkout folder's state folder as a one-element list, or nothing.
    std::vector<std::string> checkoutStateDirs() const;
    /// Stores diagnostics in a record, keeping the whole text in logs/ when it had to be clipped.
    void keepDiagnostics(const std::string& text, ReloadRecord& record) const;
    /// Removes build-stamp, so the recorded build no longer counts as current.
    void invalidateBuildStamp() const;

    // --- Project lock ---

    /// Refuses when another live Pevra process holds the project; otherwise writes the lock.
    void takeProjectLock();
    /// Removes the lock when this process holds it. Never fails.
    void releaseProjectLock();

    // --- Frozen interfaces, watching, booting ---

    /// Copies the products folder's module interfaces aside after a launch. Never fails.
    void freezeInterfaces();
    /// Watches the folders of the modules' sources and of the container.
    void startWatching();
    /// Whether `path` lies in the project: its folder, or a folder the session watches. Paths
    /// callers name for a reload must pass this.
    bool ownsPath(const std::string& path) const;
    /// The launched app, now the session's; none once a stop took it.
    std::shared_ptr<Subprocess> currentApp() const;
    /// Makes `process` the session's app, unless a stop came first: then it ends it and says so.
    bool keepApp(std::shared_ptr<Subprocess> process);
    /// Boots the device, first trimming the services of Pevra's own clone. Throws the boot's error.
    void bootSimulator(const SimDevice& device, const std::shared_ptr<RunHandle>& handle);

    // --- Change handling and operations ---

    /// One batch of changed files, on the work queue. Counts `settling` as handled when done.
    void handleChanges(std::vector<std::string> files, bool forced, int settling);
    /// Queues a forced reload of the files (all dirty files when none are given).
    void reloadNow(std::optional<std::vector<std::string>> files);
    /// Ends everything the session runs. Any thread but the work queue; repeatable. With
    /// `waitForApp` false the app is terminated in the background.
    void stop(bool waitForApp);

    /// The time of the last watcher batch; the distant past before any.
    Date lastChangeDate() const;
    int pendingChangeCount() const;
    int handledChangeCount() const;
    /// Waits until every batch taken in has been handled, or `seconds` pass. True when quiet.
    bool waitForHandled(double seconds) const;

    // --- Session operations for the control server (SessionOps*.cpp) ---

    /// Whether handled changes are fewer than pending ones.
    bool changesInFlight() const;
    /// Waits while changes are in flight, at most `timeout` seconds (clamped to 0..24 h); the
    /// last history record then. Never throws.
    std::optional<ReloadRecord> waitForQuiet(double timeout);
    /// Whether a save of `path` reached the app live at or after `asOf`.
    bool isLive(const std::string& path, Date asOf) const;
    /// Notes that a save of `path` reached the app live (hot reload calls it).
    void noteLive(const std::string& path, Date date);

    /// The reload console and its error lines (locked copies); the last crash text.
    std::vector<std::string> consoleLines() const;
    std::vector<std::string> consoleErrors() const;
    std::optional<std::string> lastCrash() const;

    /// The sentence that explains a pending rebuild and how long the last one took.
    std::string pendingRebuildDetail() const;
    /// The app's recent system-log lines. Throws when the tool cannot be started, or
    /// "no simulator yet" before the device and build settings exist.
    std::vector<std::string> osLog(int seconds, const std::optional<std::string>& filter, bool includeSystem) const;

    /// Sends a command to the runtime library and waits for its reply. When the app is not
    /// connected (never or any more), launches it once through simctl and sends again; a timed-out
    /// command is not sent again, since the app may still be running it.
    JSONValue runtimeCommand(JSONValue command, double timeout);
    /// Sends a message that needs no reply; dropped while no app is connected.
    void runtimePost(JSONValue message);
    /// Takes a "screen" reply's width and height (both positive numbers) as the screen size.
    void noteScreen(const JSONValue& reply);
    /// Takes a successful runtime "rotate" as the device's orientation, so pictures turn with the app.
    void noteRotation(const JSONValue& command, const JSONValue& reply);
    std::pair<double, double> screenSize() const;
    std::string orientation() const;
    void setOrientation(std::string orientation);

    /// The flow being recorded: start (replacing any), append a step, take it out.
    void startRecordingFlow(Flow flow);
    /// Appends when a flow is being recorded; false otherwise.
    bool appendFlowStep(Flow::Step step);
    std::optional<Flow> takeRecordingFlow();
    std::optional<std::string> recordingFlowName() const;

    /// "<folder>/.pevra/flows" and "<state folder>/baselines"; neither is created here.
    std::string flowsDir() const;
    /// The saved flow names, sorted; empty when the folder cannot be listed.
    std::vector<std::string> flows() const;
    /// Refuse names that are not plain file names; the write is atomic.
    void saveFlow(const Flow& flow) const;
    Flow loadFlow(const std::string& name) const;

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
    /// The hold and apply work of hot reload (`startHoldLocked`, `applyLocked` unless replaced).
    std::function<void()> startHold;
    std::function<void(bool rebuild, std::optional<bool> returnToScreen)> applyHeld;
    /// Whether `stop` has run; work queued before it then refuses with "the session stopped".
    bool isStopped() const { return stopCalled_.load(); }
    /// Throws "the session stopped" after `stop`; build, rebuild and install steps call it first.
    void refuseWhenStopped() const;
    /// Stand-ins for the rebuild of what waits and the relaunch (tests); empty: the real ones.
    std::function<void()> rebuildWaiting;
    std::function<std::pair<bool, std::string>(std::optional<bool> returnToScreen)> relaunch;

    /// Writes a PNG of the screen, turned for the device's orientation and fitted to `maxHeight`
    /// (full size when <= 0). Throws "no simulator yet" or the tool's error.
    void screenshot(const std::string& path, int maxHeight);

    /// The simulator's appearance as simctl prints it, trimmed; and setting it. Throw "no simulator
    /// yet" or the tool's error text.
    std::string appearance() const;
    void setAppearance(bool dark) const;
    void openURL(const std::string& url) const;
    void setSlowAnimations(bool on) const;

    // --- The simulator bridges: input, accessibility, display (SessionBridges.cpp) ---

    /// The frontmost application's name (none when unknown) and at most `limit` elements of the
    /// simulator's tree. Throws "no simulator yet", the missing bridge's sentence or its error.
    std::pair<std::optional<std::string>, std::vector<SystemElement>> systemElements(int limit);
    /// Taps the device through the input bridge; (x, y) in points, or fractions when `normalized`, of
    /// the screen as the person sees it (turned as the device is, origin top left).
    bool deviceTap(double x, double y, bool normalized);
    /// A touch's down and up at a point given in fractions of the upright device screen, as the input
    /// bridge takes them whichever way the device is turned.
    bool deviceTapFraction(double x, double y);
    /// Turns the device; on success stores the name and sends `rotated`. An unknown name turns nothing
    /// and gives false.
    bool rotateDevice(const std::string& orientation);
    /// The name of the simulator's frontmost application, through the accessibility bridge.
    std::optional<std::string> frontmostAppName();
    /// The built app's display name from its Info.plist (an empty one included).
    std::optional<std::string> appDisplayName() const;
    /// The simulator's memory warning and Core Animation debug colours; false when not taken.
    bool simulateMemoryWarning() const;
    bool setRenderDebug(const std::string& debugOption, bool on) const;
    /// The input bridge, made on first use and kept (a failure included); none without a device.
    std::shared_ptr<PevraSimHID> deviceHID();
    /// Seconds between a device tap's down and up; tests shorten it.
    std::atomic<double> tapHold{0.06};

    /// Guards screenPoints, deviceOrientation, liveSaves and recordingFlow, which request threads
    /// read and write beside the work queue.
    mutable std::mutex opsLock;
    /// The session's own relaunch with the runtime library and the replay of edits, for an app
    /// that has exited (a relaunch on the work queue, waited for up to 120 s); tests replace it.
    /// Empty: a plain simctl launch.
    std::function<void()> relaunchExitedApp;

    // --- What the session's own files share ---

    const Limits limits;
    const std::shared_ptr<RuntimeLink> link;
    const std::shared_ptr<SerialQueue> workQueue;      // "pevra.session"
    /// Debug builds: a `...Locked` member runs on the work queue, or (a test driving one step
    /// itself) while the queue runs nothing.
    void assertLocked() const { assert(workQueue->isCurrent() || !workQueue->isBusy()); }
    const std::shared_ptr<SerialQueue> snapshotQueue;  // "pevra.snapshots"
    const std::shared_ptr<RunHandle> buildHandle;
    const std::shared_ptr<RunHandle> previewHandle;
    const std::shared_ptr<ScreenRecorder> recorder;

    /// A new reload record with the next id, for the saved files. Work queue only.
    ReloadRecord newRecordLocked(Date date, std::vector<std::string> files);

    // The work-queue members of building, launching, hot reload (reload/) and rebuilding
    // (rebuild/), one file each; reload/ and rebuild/ include this header, never the reverse.
#include "session/BuildMembers.inc"
#include "session/LaunchMembers.inc"
#include "session/ReloadMembers.inc"
#include "session/RebuildMembers.inc"

private:
    Session(Config config, Limits limits);
    /// The screenshot straight from the display bridge; false sends it through simctl.
    bool framebufferShot(const std::string& path, int maxHeight, const std::string& orientation);

    std::string stateDir_;
    std::atomic<State> state_{State::idle};
    std::atomic<bool> stopCalled_{false};

    mutable std::mutex valuesLock_;  // everything below: read from any thread, copied out
    Config config_;
    EventHandler onEvent_;
    std::optional<XcodeContainer> container_;
    std::string scheme_;
    std::optional<SimDevice> device_;
    std::optional<AppBuildSettings> settings_;
    std::optional<PendingRebuild> pendingRebuild_;
    std::optional<int64_t> lastRebuildMs_;
    std::optional<Frozen> frozen_;
    std::optional<Held> held_;

    std::map<std::string, std::string> canonCache_;  // work queue only
    // The simulator's last answer for the installed bundle: device, bundle id, folder.
    mutable std::mutex installedLock_;
    mutable std::optional<std::array<std::string, 3>> installed_;
    std::vector<ReloadRecord> _history;
    std::vector<ModuleCompileInfo> _modules;
};

template <class F>
auto Session::timed(const std::string& name, F&& body) -> decltype(body()) {
    auto start = std::chrono::steady_clock::now();
    auto note = [&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        stepTimes.push_back({name, int64_t(ms)});
    };
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            note();
        } else {
            auto r = body();
            note();
            return r;
        }
    } catch (...) {
        note();
        throw;
    }
}

}  // namespace pevra

#pragma once
#include <array>
#include <atomic>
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
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "compile/DirectJobs.h"
#include "compile/DriverRecords.h"
#include "compile/DriverRun.h"
#include "session/RuntimeLink.h"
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
/// concern; this header is the one place that lists them.
///
/// Members whose names end in `Locked` run only on `workQueue`. Values that other threads read
/// (configuration, device, settings, ...) are copied out under a lock; `state` is atomic.
class Session : public std::enable_shared_from_this<Session> {
public:
    using Date = std::chrono::system_clock::time_point;

    /// The settings a session is made with.
    struct Config {
        std::string folder;
        std::optional<std::string> scheme;
        std::optional<std::string> device;
        std::string runtimeDylib;
        bool autoReload = true;
        bool autoRebuild = false;
        double testSnapshotDelay = 0;
        bool returnToScreen = false;
        bool tryOtherSchemes = false;
        bool lightSimulators = true;
        /// How the person asks for a rebuild where the session runs, as messages name it.
        std::string rebuildAction = "Rebuild (\u2318B)";

        Config(std::string folder, std::optional<std::string> scheme, std::optional<std::string> device,
               std::string runtimeDylib)
            : folder(std::move(folder)), scheme(std::move(scheme)), device(std::move(device)),
              runtimeDylib(std::move(runtimeDylib)) {}
        bool operator==(const Config&) const = default;
    };

    /// The fixed times of starting, building and launching; tests shorten them. Messages that
    /// name a limit print its value, so the defaults read as they always did.
    struct Limits {
        double launchHello = 25;        // the launched app's hello
        double launchCheck = 0.5;       // how often the launch looks for an exited app
        double earlyImagesGrace = 20;   // an app quitting sooner drops its early images
        double crashReportDelay = 2;    // before looking for a crash report
        double reborrow = 240;          // waiting for the checkout's build to finish
        double reborrowPoll = 1;
        double previewInstall = 120;    // showing an earlier build while the first one runs
        double previewLaunch = 60;
        double warmUp = 600;            // warming the thunk compiler
        double watchDebounce = 0.05;
        double stepLimit = 1200;        // one rerun build step (compiler, linker, asset tool)
        double injectSend = 10;         // a reload's inject command
        double injectResend = 15;       // sent again, after a relaunch or a relink
        double injectFileSend = 20;     // each send of a whole-file injection
        double driverCompile = 600;     // the compiler driver's fall-back build of a reload
        double holdCheck = 300;         // a hold without saves for this long is applied
        double quickExit = 20;          // an app dying this soon after its relaunch is rebuilt
        double crashRelaunch = 30;      // at most one relaunch after a crash during a reload this often
        double aliveCheck = 10;         // the app's answer after it loaded a reload
        RuntimeLink::Limits link;
    };

    enum class State { idle, preparing, building, launching, ready, reloading, rebuilding, failed, appExited, stopped };
    static std::string_view rawValue(State state);
    /// Nothing for a string that is not exactly one of the ten names.
    static std::optional<State> stateFrom(std::string_view raw);

    /// One reload or rebuild attempt: opened by change intake or a rebuild, filled in place, closed
    /// into the history.
    struct ReloadRecord {
        enum class Outcome { hot, rebuilt, relaunched, failed, nothing, needsRebuild };
        static std::string_view rawValue(Outcome outcome);
        /// Nothing for a string that is not exactly one of the six names.
        static std::optional<Outcome> outcomeFrom(std::string_view raw);

        /// One timed step ("xcodebuild", "compile App", "install").
        struct Step {
            std::string name;
            int64_t ms = 0;
            bool operator==(const Step&) const = default;
        };

        int64_t id = 0;
        Date date{};
        std::vector<std::string> files;
        Outcome outcome = Outcome::nothing;
        int64_t durationMs = 0;
        std::string detail;
        std::optional<std::string> diagnostics;
        std::optional<std::string> logPath;
        std::vector<std::string> replaced;
        std::vector<std::string> added;
        std::vector<std::string> reasons;
        std::vector<Step> steps;
        std::optional<Date> tookInSavesUntil;

        /// The step with the largest `ms`, the first of equals; nothing without steps.
        std::optional<Step> slowest() const;

        /// Dates as seconds since 2001-01-01 UTC; the three optional keys only when present.
        JSONValue toJSON() const;
        /// Throws PevraError when a required key is missing, a type is wrong or the outcome is
        /// not one of the six names.
        static ReloadRecord fromJSON(const JSONValue& json);

        bool operator==(const ReloadRecord&) const = default;
    };

    /// The changes that wait for a rebuild.
    struct PendingRebuild {
        std::map<std::string, std::vector<std::string>> byFile;
        Date since = std::chrono::system_clock::now();

        /// The waiting files in ascending order.
        std::vector<std::string> files() const;
        /// Each file's reasons in file order, a repeated text only at its first place.
        std::vector<std::string> reasons() const;
        JSONValue toJSON() const;
        /// Throws PevraError when `byFile` or `since` is missing or of the wrong type.
        static PendingRebuild fromJSON(const JSONValue& json);
        bool operator==(const PendingRebuild&) const = default;
    };

    /// A hold on saves: saves are collected and applied only when the hold ends.
    struct Held {
        Date since{};
        std::set<std::string> files;
        Date lastSave{};
        bool operator==(const Held&) const = default;
    };

    /// An overlay library built beside a whole-file injection.
    struct Overlay {
        std::string name;
        std::string dir;
        std::vector<std::string> sources;
        std::set<std::string> api;
        std::set<std::string> names;
        bool ready = false;
        bool load = true;
    };

    /// An injection library the app loads early at its next launch.
    struct LaunchImage {
        std::string dylib;
        std::vector<std::string> contexts;
        std::vector<std::string> hidden;
        std::vector<std::string> names;
        int64_t textHash = 0;
        std::set<std::string> keys;
        int64_t id = 0;
        /// The app's preload entry: path, contexts, hidden.
        JSONValue preloadEntry() const;
    };

    /// A build a task's worktree borrows from the project's own checkout.
    struct Borrowed {
        std::string stateDir;
        std::string stamp;
        AppBuildSettings ownSettings;
        Date built{};
        AppBuildSettings settings;
    };

    /// What a session reports to its owner.
    struct Event {
        enum class Kind {
            info, warning, error, appConsole, reload, state, progress, agentActivity, schemeChanged,
            xcodeBuildShown, rotated, rebuildNeeded, relaunchApplies, holding, projectMissing
        };
        Kind kind = Kind::info;
        /// The text of info, warning, error, appConsole, progress, agentActivity, schemeChanged,
        /// rotated, and of xcodeBuildShown (where the build came from).
        std::string text;
        std::optional<ReloadRecord> record;                     // reload
        State state = State::idle;                              // state
        Date date{};                                            // xcodeBuildShown
        std::optional<PendingRebuild> pending;                  // rebuildNeeded; none once nothing waits
        std::optional<std::vector<std::string>> files;          // relaunchApplies; none clears it
        std::optional<Held> held;                               // holding; none once no hold
        std::optional<std::string> path;                        // projectMissing; none once back

        static Event info(std::string text) { return textual(Kind::info, std::move(text)); }
        static Event warning(std::string text) { return textual(Kind::warning, std::move(text)); }
        static Event error(std::string text) { return textual(Kind::error, std::move(text)); }
        static Event appConsole(std::string text) { return textual(Kind::appConsole, std::move(text)); }
        static Event progress(std::string text) { return textual(Kind::progress, std::move(text)); }
        static Event agentActivity(std::string text) { return textual(Kind::agentActivity, std::move(text)); }
        static Event schemeChanged(std::string text) { return textual(Kind::schemeChanged, std::move(text)); }
        static Event rotated(std::string text) { return textual(Kind::rotated, std::move(text)); }
        static Event reload(ReloadRecord record);
        static Event stateChanged(State state);
        static Event xcodeBuildShown(Date built, std::string from);
        static Event rebuildNeeded(std::optional<PendingRebuild> pending);
        static Event relaunchApplies(std::optional<std::vector<std::string>> files);
        static Event holding(std::optional<Held> held);
        static Event projectMissing(std::optional<std::string> path);

    private:
        static Event textual(Kind kind, std::string text) {
            Event e;
            e.kind = kind;
            e.text = std::move(text);
            return e;
        }
    };

    /// The frozen copy of the module interfaces the running app was built with.
    struct Frozen {
        std::vector<std::string> products;  // the products folder as given and canonical, no repeats
        std::string copy;
        bool operator==(const Frozen&) const = default;
    };

    using EventHandler = std::function<void(const Event&)>;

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

    /// "<Application Support>/Pevra/<name>-<key>" of a project folder.
    static std::string stateDirFor(const std::string& folder);
    const std::string& stateDir() const { return stateDir_; }
    /// For a task's worktree, the matching folder of the project's own checkout.
    static std::optional<std::string> checkoutFolder(const std::string& folder);
    std::optional<std::string> checkoutFolder() const;
    /// The checkout folder's state folder as a one-element list, or nothing.
    std::vector<std::string> checkoutStateDirs() const;
    /// Stores diagnostics in a record, keeping the whole text in logs/ when it had to be clipped.
    void keepDiagnostics(const std::string& text, ReloadRecord& record) const;
    /// Diagnostics cut to `limit` UTF-8 bytes: error and warning lines first, then a line count.
    static std::string clipDiagnostics(std::string_view text, size_t limit);
    /// Removes build-stamp, so the recorded build no longer counts as current.
    void invalidateBuildStamp() const;

    // --- Project lock ---

    /// Refuses when another live Pevra process holds the project; otherwise writes the lock.
    void takeProjectLock();
    /// Removes the lock when this process holds it. Never fails.
    void releaseProjectLock();
    /// Who the lock file names as holder: "The pevra command line" or "Pevra.app".
    static std::string lockHolderName();

    // --- Frozen interfaces, watching, booting ---

    /// Copies the products folder's module interfaces aside after a launch. Never fails.
    void freezeInterfaces();
    /// Two module files that differ only in 32-digit lower-case hex runs at the same places.
    static bool sameInterface(std::string_view a, std::string_view b);
    /// Watches the folders of the modules' sources and of the container.
    void startWatching();
    /// The folders startWatching watches: source folders (not generated ones) and the
    /// container's folder, reduced to roots.
    static std::vector<std::string> watchRoots(const std::vector<ModuleCompileInfo>& modules,
                                               const std::optional<std::string>& containerPath,
                                               const std::string& stateDir);
    /// Why a changed file that is not a Swift source needs a rebuild.
    static std::string rebuildReason(const std::string& path, const std::string& name);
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

    // --- Compiler output and processes ---

    /// From compiler or linker output, the lines worth showing (see CompilerOutput).
    static std::string cleanDiagnostics(std::string_view output);
    static bool isMissingModuleFile(std::string_view output);
    static bool isCacheSetupError(std::string_view output);
    /// Whether an app console line looks like an error.
    static bool looksLikeError(std::string_view line);
    /// Whether an executable path is one of Pevra's programs by its own file name ("pevra" or
    /// "Pevra"); the folders it sits in do not count.
    static bool isPevraExecutable(std::string_view path);
    /// Whether the process is one of Pevra's: its executable is `recordedExecutable` when a file
    /// recorded one, else one of Pevra's programs by name. True when its executable cannot be read.
    static bool isPevraProcess(int32_t pid, std::string_view recordedExecutable = {});

    /// Dates in records are coded as seconds since 2001-01-01 00:00:00 UTC.
    static double secondsSince2001(Date date);
    static Date dateFrom2001(double seconds);

    // --- Rebuild: rerunning the recorded build steps (rebuild/) ---

    /// Exit status and the combined standard output and error of one rerun step.
    struct StepResult {
        int32_t status = 0;
        std::string output;
    };
    /// Runs a recorded step with this process's whole environment (plus DEVELOPER_DIR), attached to
    /// `buildHandle`. Throws FastRebuildError::notPossible when the handle is cancelled or the step
    /// outlives `limits.stepLimit`, and the start error when it cannot be started.
    StepResult runStep(const std::string& executable, const std::vector<std::string>& args, const std::string& cwd);
    /// Whether driver runs may finish a module's interface in the background.
    static bool driversGoOnEarly();
    /// The default compiler's path in the developer folder the rerun steps use.
    static std::string defaultCompiler();
    using ImportsOf = std::function<std::set<std::string>(const std::string&)>;
    /// Every module reachable from `from` over `imports`, never `from` itself.
    static std::set<std::string> reachable(const std::string& from, const ImportsOf& imports);
    /// Whether an error line of the compiler output names one of the declarations.
    static bool errorsMention(std::string_view output, const std::vector<std::string>& names);

    /// A module's driver arguments rewritten for moved and added files, and the added files' objects.
    struct DriverLine {
        std::vector<std::string> args;
        std::vector<std::string> objects;
    };
    static DriverLine driverLine(const ModuleCompileInfo& m, const std::vector<std::string>& adding,
                                 const std::map<std::string, std::string>& renaming, const std::string& dir);
    /// The driver may compare a source's modification time with its record only to the second, so
    /// a save in the second of the last compile would look unchanged to it. Removes the object of
    /// each saved file in the line's output file map that may predate the save; the driver then
    /// compiles that file (as it would have anyway had it seen the save).
    static void dropObjectsOlderThanSources(const std::vector<std::string>& args, const std::string& cwd,
                                            const std::vector<std::string>& saved);

    /// The saved files of the module when all of them changed only inside bodies; else nothing.
    std::optional<std::vector<std::string>> bodyOnlyChanges(const ModuleCompileInfo& m,
                                                            const std::vector<std::string>& files);
    /// Compiles the files over their recorded objects with the frontend alone. False when the
    /// driver has to do it; FastRebuildError::compile when the sources are wrong.
    bool compileInPlace(const std::vector<std::string>& files, const ModuleCompileInfo& m);
    /// The newest modification time of the files; the distant past when none can be read.
    static Date newestModification(const std::vector<std::string>& paths);
    /// Regenerates a string catalog's symbol sources and copies the changed Swift files over;
    /// nothing when the step's symbols cannot be regenerated this way.
    std::optional<std::vector<std::string>> newSymbols(const BuildLog::ResourceStep& step);

    /// The module's object files from its recorded output file map (a set; order not promised).
    static std::vector<std::string> objectPaths(const ModuleCompileInfo& m);
    /// Whether the link step links any of the (absolute) paths.
    static bool linkTakes(const BuildLog::LinkStep& step, const std::set<std::string>& paths);
    /// The step also linking `adding`, through a new file list in `dir` when it has one.
    static BuildLog::LinkStep linkStep(const BuildLog::LinkStep& step, const std::vector<std::string>& adding,
                                       const std::string& dir);
    /// The recorded step that prelinks the module into "<module>.o".
    std::optional<BuildLog::LinkStep> linkStepFor(const ModuleCompileInfo& m) const;
    /// Whether only apps of the scheme other than this one link the module's objects.
    bool onlyForOtherApps(const ModuleCompileInfo& m) const;
    /// What the link phase of a rebuild starts from.
    struct LinkInputs {
        std::vector<BuildLog::LinkStep> moduleSteps;
        std::set<std::string> changed;
        std::vector<std::string> appObjects;
        std::vector<std::string> placed;
        /// The rebuild's build order; the app module is the first named like the app target.
        std::vector<ModuleCompileInfo> order;
    };
    /// The recorded app link steps the link phase considers, in build-log order.
    std::vector<BuildLog::LinkStep> appLinkSteps() const;
    /// Reruns the link steps the changes need, sets `lastRelinked`, returns the steps run.
    std::vector<BuildLog::LinkStep> relink(LinkInputs inputs);

    /// What an asset-catalog replay wrote into the app and which generated Swift files changed.
    struct Replayed {
        std::vector<std::string> placed;
        std::vector<std::string> generated;
    };
    /// Reruns the recorded asset steps that cover the saved files; nothing when a generated file
    /// changed in a way a replay cannot carry.
    std::optional<Replayed> replayAssetSteps(const std::vector<std::string>& files);
    /// Redoes the recorded resource steps of the saved files into the app; nothing when a file
    /// goes through a step that cannot be redone (a new table or language, an unknown bundle).
    std::optional<Replayed> replayResourceSteps(const std::vector<std::string>& files);
    /// Whether a C-family source of the project may include the generated header.
    bool cImports(const std::string& header) const;
    /// "<rebuild folder>": rewritten file lists, output file maps and linker file lists.
    std::string rebuildDir() const { return stateDir_ + "/rebuild"; }
    /// Replaces `dest` through "<dest>.pevra-new", written by `write`.
    static void installThrough(const std::string& dest, const std::function<void(const std::string&)>& write);
    /// Size and modification time of a file; nothing when either cannot be read.
    struct FileFacts {
        int64_t size = 0;
        Date modified{};
        bool operator==(const FileFacts&) const = default;
    };
    static std::optional<FileFacts> fileFacts(const std::string& path);
    /// Regular files below a bundle folder by relative path, with their sizes.
    using BundleListing = std::map<std::string, int64_t>;
    static BundleListing bundleListing(const std::string& folder);
    /// One flag per built path (1 = copy it): missing or of another size in the installed bundle,
    /// else differing bytes. Sizes first; bytes compared on all cores.
    static std::vector<char> compareBundles(const std::vector<std::string>& paths, const BundleListing& built,
                                            const BundleListing& installed, const std::string& builtFolder,
                                            const std::string& installedFolder);
    /// The timing text of an in-place app update: "find 3ms, list 1ms, ...".
    class Laps {
    public:
        explicit Laps(const Clock& clock = Clock::current()) : clock_(clock), last_(clock.now()) {}
        void lap(const std::string& name);
        std::string text() const;

    private:
        const Clock& clock_;
        Clock::TimePoint last_;
        std::vector<std::string> laps_;
    };

    // --- end of rebuild ---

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
    /// The log predicate: the process, and a case-insensitive message filter with `\` and `"` escaped.
    static std::string osLogPredicate(const std::string& productName, const std::optional<std::string>& filter);
    /// The lines of `log show` worth keeping.
    static std::vector<std::string> osLogLines(const std::string& output, bool keepSystem);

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

    /// One frame of the simulated screen: 32-bit BGRA, premultiplied alpha, rows `bytesPerRow` apart.
    /// The pixels are `bytes`, or, when `view` is set, `viewSize` bytes read in place.
    struct FrameSurface {
        uint32_t format = 0;  // four-character code; 'BGRA' is the one taken
        int width = 0;
        int height = 0;
        size_t bytesPerRow = 0;
        std::vector<uint8_t> bytes;
        const uint8_t* view = nullptr;
        size_t viewSize = 0;
        const uint8_t* pixels() const { return view ? view : bytes.data(); }
        size_t size() const { return view ? viewSize : bytes.size(); }
    };
    static constexpr uint32_t bgraFormat = 0x42475241;  // 'BGRA'
    /// Replaces the display bridge's frame (tests); nothing sends screenshots through simctl.
    std::function<std::optional<FrameSurface>()> framebuffer;
    /// Writes a PNG of the screen, turned for the device's orientation and fitted to `maxHeight`
    /// (full size when <= 0). Throws "no simulator yet" or the tool's error.
    void screenshot(const std::string& path, int maxHeight);
    /// The pixel size of a capture: sides traded for the landscape names, shrunk to `maxHeight`
    /// with halves rounded away from zero, at least 1.
    static std::pair<int, int> captureSize(int width, int height, const std::string& orientation, int maxHeight);
    /// Draws the frame turned and scaled into a PNG file; false when the frame is not usable.
    static bool writeCapture(const FrameSurface& frame, const std::string& orientation, int maxHeight,
                             const std::string& path);

    /// The simulator's appearance as simctl prints it, trimmed; and setting it. Throw "no simulator
    /// yet" or the tool's error text.
    std::string appearance() const;
    void setAppearance(bool dark) const;
    void openURL(const std::string& url) const;
    void setSlowAnimations(bool on) const;

    // --- The simulator bridges: input, accessibility, display (SessionBridges.cpp) ---

    /// One element of the simulator's own accessibility tree (system alerts, the keyboard and
    /// SpringBoard included). The frame is in screen points.
    struct SystemElement {
        struct Rect {
            double x = 0, y = 0, width = 0, height = 0;
            bool operator==(const Rect&) const = default;
        };
        std::string role;  // without its "AX" prefix
        std::string label;
        std::string value;
        std::string identifier;
        Rect frame;
        bool enabled = true;
        int64_t depth = 0;  // 0 for the frontmost application's own element
        bool operator==(const SystemElement&) const = default;
        /// From the bridge's description; absent or mistyped keys take the defaults.
        static SystemElement from(const JSONValue& description);
    };
    /// The frontmost application's name (none when unknown) and at most `limit` elements of the
    /// simulator's tree. Throws "no simulator yet", the missing bridge's sentence or its error.
    std::pair<std::optional<std::string>, std::vector<SystemElement>> systemElements(int limit);
    /// The plain-text listing of a tree, one element a line.
    static std::string describe(const std::vector<SystemElement>& elements, const std::optional<std::string>& front);
    /// The enabled, visible element with that identifier, else the best match of that label
    /// (buttons first: exact, then ignoring case, then as a prefix).
    static std::optional<SystemElement> match(const std::vector<SystemElement>& elements,
                                              const std::optional<std::string>& label,
                                              const std::optional<std::string>& identifier);
    /// Taps the device through the input bridge; (x, y) in points, or fractions when `normalized`, of
    /// the screen as the person sees it (turned as the device is, origin top left).
    bool deviceTap(double x, double y, bool normalized);
    /// A touch's down and up at a point given in fractions of the upright device screen, as the input
    /// bridge takes them whichever way the device is turned.
    bool deviceTapFraction(double x, double y);
    /// A point of the screen as the person sees it, in points or fractions of it, as fractions of the
    /// upright device screen. `screen` is the size in points either way round; `orientation` a name.
    static std::pair<double, double> deviceFraction(double x, double y, bool normalized, std::pair<double, double> screen,
                                                    const std::string& orientation);
    /// A screen size in points as the device stands upright: the narrow side across.
    static std::pair<double, double> uprightSize(std::pair<double, double> screen);
    /// Turns the device; on success stores the name and sends `rotated`. Unknown names turn it upright.
    bool rotateDevice(const std::string& orientation);
    /// The input bridge's orientation value of a name: 1 portrait .. 4 landscape right.
    static int orientationValue(const std::string& orientation);
    /// The device orientation that shows the app's interface turned to `name` (the runtime's names,
    /// any case): the interface's landscape left is the device's landscape right. None when unknown.
    static std::optional<std::string> orientationShowing(const std::string& name);
    /// The name of the simulator's frontmost application, through the accessibility bridge.
    std::optional<std::string> frontmostAppName();
    /// The built app's display name from its Info.plist (an empty one included).
    std::optional<std::string> appDisplayName() const;
    /// The simulator's memory warning and Core Animation debug colours; false when not taken.
    bool simulateMemoryWarning() const;
    bool setRenderDebug(const std::string& debugOption, bool on) const;
    /// The input bridge, made on first use and kept (a failure included); none without a device.
    std::shared_ptr<PevraSimHID> deviceHID();
    /// The developer folder in use: the chosen one, else the active Xcode's (the bridges load the
    /// simulator's frameworks from it; the rerun steps compile with its toolchain).
    static std::string bridgeDeveloperDir();
    /// Serialises every use of an accessibility bridge in the process.
    static std::mutex& systemAXLock();
    /// Seconds between a device tap's down and up; tests shorten it.
    std::atomic<double> tapHold{0.06};

    /// Guards screenPoints, deviceOrientation, liveSaves and recordingFlow, which request threads
    /// read and write beside the work queue.
    mutable std::mutex opsLock;
    /// The session's own relaunch with the runtime library and the replay of edits, for an app
    /// that has exited (a relaunch on the work queue, waited for up to 120 s); tests replace it.
    /// Empty: a plain simctl launch.
    std::function<void()> relaunchExitedApp;

    // --- End of session operations ---

    // --- Fields other parts of the session work with ---

    const Limits limits;
    const std::shared_ptr<RuntimeLink> link;
    const std::shared_ptr<SerialQueue> workQueue;      // "pevra.session"
    const std::shared_ptr<SerialQueue> snapshotQueue;  // "pevra.snapshots"
    const std::shared_ptr<RunHandle> buildHandle;
    const std::shared_ptr<RunHandle> previewHandle;
    const std::shared_ptr<ScreenRecorder> recorder;

    /// Signalled by the runtime library's hello; the launch waits on it.
    struct Signal {
        std::mutex m;
        std::condition_variable cv;
        int count = 0;
        void signal();
        /// Takes one signal, waiting at most `seconds`.
        bool wait(double seconds);
        /// Drops every signal not yet taken, so an earlier app's hello cannot end a new wait.
        void reset();
    } connected;

    mutable std::mutex stateLock;  // _modules, _history, _consoleLines, _consoleErrors, _lastCrash
    std::vector<std::string> _consoleLines;
    std::vector<std::string> _consoleErrors;
    std::optional<std::string> _lastCrash;

    mutable std::mutex snapshotLock;  // snapshots, snapshotGeneration, borrowedDiffers
    std::map<std::string, FileSnapshot> snapshots;
    int64_t snapshotGeneration = 0;
    std::set<std::string> borrowedDiffers;

    /// Guards the change counts, lastChangeDate and the queued saves; waiters wait on it.
    mutable std::mutex changeLock;
    mutable std::condition_variable changeCondition;
    int pendingChanges = 0;
    int handledChanges = 0;
    Date lastChangeDate_{};  // the distant past
    std::set<std::string> queuedChanges;
    int queuedBatches = 0;
    bool queuedForced = false;

    std::mutex aheadLock;
    bool aheadRunning = false;
    bool aheadAgain = false;

    mutable std::mutex displayLock;  // display, displayMissedAt, displayUDID
    std::shared_ptr<PevraSimDisplay> display;
    std::optional<Date> displayMissedAt;
    std::optional<std::string> displayUDID;
    std::mutex bridgeLock;  // hid, hidMade, systemAX, systemAXMade
    std::shared_ptr<PevraSimHID> hid;
    bool hidMade = false;
    std::shared_ptr<PevraSimAccessibility> systemAX;
    bool systemAXMade = false;

    // Work-queue state of start, build, hot reload and rebuild.
    std::optional<std::string> reportedMissing;
    std::vector<std::string> lastRelinked;
    std::optional<Date> exitedAt;
    std::optional<Date> relaunchedAfterExit;
    std::vector<BuildLog::LinkStep> links;
    std::vector<BuildLog::AssetStep> assetSteps;
    std::vector<BuildLog::ResourceStep> resourceSteps;
    std::map<std::string, std::vector<std::string>> moduleCopies;
    std::map<std::string, std::set<std::string>> moduleImports;
    std::optional<std::string> lastBuildDiagnostics;
    Date launchDate;
    std::optional<Flow> recordingFlow;
    std::shared_ptr<FileWatcher> watcher;
    std::shared_ptr<Subprocess> appProcess;
    int64_t reloadCounter = 0;
    /// A new reload record with the next id, for the saved files. Work queue only.
    ReloadRecord newRecordLocked(Date date, std::vector<std::string> files);
    std::set<std::string> dirtyFiles;
    std::map<std::string, std::set<std::string>> liveReplaced;
    std::map<std::string, std::set<std::string>> liveRemoved;
    std::map<std::string, int64_t> lastReloadedText;
    /// The text hash of each file whose edit stopped the app during its reload: kept out of the
    /// replay into a relaunched app until the file is saved with other text or rebuilt.
    std::map<std::string, int64_t> crashedEdits;
    /// Set when the app, having loaded this batch's reload, no longer ran or answered.
    bool quitInReload = false;
    std::map<std::string, Date> liveSaves;
    std::set<std::string> injectedFiles;
    std::map<std::string, std::set<std::string>> injectedKeys;
    std::map<std::string, LaunchImage> launchImages;
    std::vector<std::string> preloaded;
    std::set<std::string> changedSinceLaunch;
    std::map<std::string, std::map<std::string, std::set<std::string>>> liveAdded;
    std::map<std::string, std::set<std::string>> sideKeys;
    std::map<std::string, std::map<std::string, std::string>> sideHashes;
    std::map<std::string, std::map<std::string, Overlay>> liveOverlays;
    std::set<std::string> ignoredFiles;
    std::map<std::string, std::vector<std::string>> adoptedFiles;
    std::map<std::string, std::string> movedFrom;
    std::optional<XcodeBuild> xcodeBuild;
    bool starting = false;
    std::optional<std::string> buildReason;
    std::optional<Borrowed> borrowed;
    std::optional<Borrowed> leftBorrowed;
    std::optional<Date> buildStarted;
    std::shared_ptr<DriverRecords> driverRecords;
    std::vector<std::string> carriedRecords;
    bool previewInstalled = false;
    std::optional<SimulatorServices::Plan> servicesPlan;
    int launchFailures = 0;
    bool restartedForCache = false;
    Date autoRelaunchedAt{};
    std::vector<ReloadRecord::Step> stepTimes;
    std::optional<bool> returnToScreenOnce;
    std::vector<PendingDriver> pendingDrivers;
    std::optional<Date> pendingStamp;
    std::vector<std::string> pendingFiles;
    std::set<std::string> forcedDrivers;
    std::vector<std::string> changedAfterAll;
    std::pair<double, double> screenPoints{402, 874};
    std::string deviceOrientation = "portrait";
    /// The orientation above came from the app's runtime turning its interface, not the device.
    bool orientationByRuntime = false;

    // ===== Build: source snapshots, build currency, xcodebuild builds and their records, settling
    // driver runs, the preview app. SessionSnapshots.cpp, SessionCurrency.cpp, SessionBuild.cpp,
    // SessionRecords.cpp, SessionSettle.cpp, SessionPreview.cpp.

    /// Waits and delays of building; tests shorten them.
    struct BuildLimits {
        double progressEvery = 0.4;         // at most one progress line this often
        double previewDelay = 8;            // before an earlier build goes on the device
        double previewDelayWorktree = 1;    // the same in a task's worktree
        double previewPoll = 0.25;
    };
    BuildLimits buildLimits;

    // Source snapshots.
    /// After a build is made or loaded: up to 60 snapshots now, the rest on `snapshotQueue`.
    /// `builtNow`: this session made the build (so saves after it were made while it ran).
    void refreshSnapshots(bool builtNow = true);
    /// The build-time snapshot of a file; waits for a refresh in progress.
    std::optional<FileSnapshot> snapshot(const std::string& path);
    /// Writes the snapshots plus the edits since the build, before leaving a borrowed build.
    void keepSnapshotsForOwnBuild();
    /// The files differing from the borrowed build (sorted), then the sources saved after the build
    /// started, in module order, then the saved files the session compiles live beside the build.
    std::vector<std::string> editsSinceBuild();

    // Build currency.
    /// The recorded build's date when it can be launched as it is; else nothing and `reason` set.
    std::optional<Date> currentBuild(std::optional<std::string>& reason);
    /// Loads the recorded build's records; throws PevraError "no recorded modules".
    void loadCachedBuild();
    /// Writes build-stamp with `date` (the start of the recorded build), then the resource digests.
    void stampBuild(Date date);
    /// Writes build-resources.json on the global pool; files saved after the stamp get no digest.
    void recordResourceDigests();
    /// "<byte count>:<lower-case SHA-256>", nothing when the file cannot be read.
    static std::optional<std::string> digest(const std::string& path);
    /// Entry names the project walks never enter.
    static const std::set<std::string>& skippedFolders();
    /// [from, to] pairs of equivalent spellings of the two paths, longest "from" first.
    static std::vector<std::vector<std::string>> pathPairs(const std::string& from, const std::string& to);
    /// The project's resource files (non-Swift build inputs), hidden and skipped folders left out.
    static std::vector<std::string> resourceFiles(const std::string& folder);
    static bool sameBytes(const std::string& a, const std::string& b);
    /// Marker in the state folder: compile-ahead wrote into the build's outputs.
    static constexpr const char* aheadDirtyName = "ahead-dirty";
    /// Busy while build-resources.json is being written.
    const std::shared_ptr<WaitGroup> digestsWriting = std::make_shared<WaitGroup>();
    /// Dates in the build records are coded as seconds since 1970.
    static double secondsSince1970(Date date);
    static Date dateFrom1970(double seconds);

    // Building with xcodebuild.
    /// Builds with xcodebuild and records what later direct rebuilds replay. Work queue only.
    void buildLocked(bool initial, bool record);
    /// The log's compile records for the simulator's architecture, with plain paths, in log order.
    static std::vector<ModuleCompileInfo> compileRecords(std::string_view log);
    static std::vector<ModuleCompileInfo> compileRecords(const BuildLog::Steps& found);
    /// The progress text of one build log line, or nothing.
    static std::optional<std::string> progressLine(std::string_view line);
    /// Sets the modification time of up to 201 Swift sources beside the container to now.
    void touchOneSourcePerTarget();
    /// Removes the build folder and the records a clean build must not reuse.
    void cleanBuildFolder();
    /// Puts an earlier build of the app on the device while a slow first build runs.
    void showXcodeBuild(std::shared_ptr<WaitGroup> after);
    std::string buildLogPath() const { return stateDir_ + "/build.log"; }
    std::string baselinesDir() const { return stateDir_ + "/baselines"; }
    std::optional<BuildIssue> lastIssue() const;
    /// The later of a file's modification and status-change times; the distant past when unknown.
    static Date savedDate(const std::string& path);
    /// The early images whose file still has the text they were made from.
    std::vector<std::string> preloadedCurrent() const;
    /// The hash of a file's text that `LaunchImage::textHash` records.
    static int64_t textHash(std::string_view text);
    WaitGroup aheadGroup;   // compile-ahead work
    WaitGroup previewing;   // an earlier build going on the device

    // Build step records.
    void recordAssetSteps(const std::vector<std::string>& logs);
    void recordResourceSteps(const std::vector<std::string>& logs);
    void recordModuleCopies(const std::vector<std::string>& logs);
    /// The same from a log's steps, read once for all of them.
    void recordFoundAssetSteps(const BuildLog::Steps& found);
    void recordFoundResourceSteps(const BuildLog::Steps& found);
    void recordFoundModuleCopies(const BuildLog::Steps& found);
    void storeAssetSteps(const std::vector<std::vector<BuildLog::AssetStep>>& parsed);
    void storeResourceSteps(const std::vector<std::vector<BuildLog::ResourceStep>>& parsed);
    void storeModuleCopies(const std::vector<BuildLog::ModuleCopies>& parsed);
    /// Copies a module's freshly emitted interface files to where the build put them; the count written.
    int copyEmittedInterface(const std::string& module, const std::string& modulePath,
                             const std::vector<std::string>& searchPaths);

    // Settling background driver runs.
    /// `driverRecords`, opened from driver-records.json on first use.
    DriverRecords& openDriverRecords();
    /// Settles pending driver runs; nothing when all completed as assumed, else the problems.
    std::optional<std::string> settlePendingDriversLocked(bool onlyFinished);

    // The preview app.
    struct PreviewCandidate {
        std::string path;
        Date built{};
        std::string source;
        bool operator==(const PreviewCandidate&) const = default;
    };
    /// The newest earlier build of the app on this machine, or nothing.
    std::optional<PreviewCandidate> previewApp(const AppBuildSettings& settings) const;

    // ===== End of build members.

    // ===== Start and launch: starting a session, installing and launching the app, keeping the
    // installed app current. SessionStart.cpp, SessionLaunch.cpp, SessionInstalled.cpp.

    /// Runs the start on the work queue and returns when it is over; rethrows its error. Not on
    /// the work queue.
    void start();
    struct Prepared {
        std::vector<std::string> schemes;
        std::vector<SimDevice> devices;
    };
    /// Reads the folder's container, its ranked schemes and the simulators.
    Prepared prepare();
    /// The shared package checkouts folder of the container (not created).
    std::string packagesDir(const XcodeContainer& container);
    static bool isNotAnAppScheme(std::string_view text);

    /// Puts the current build on the device, launches it with the runtime library and waits for
    /// its hello. Work queue only; `device` and `settings` set.
    void installAndLaunchLocked(const std::optional<std::vector<std::string>>& updatedProducts);
    /// The installed bundle's folder: an absolute ".app" path inside the device's folder that
    /// holds an Info.plist; else nothing.
    std::optional<std::string> installedBundle() const;
    /// Drops the remembered answer of `installedBundle`: the next call asks the simulator again.
    void forgetInstalledBundle() const;
    /// Copies rebuilt products inside the built bundle into the installed one; false to reinstall.
    bool updateInstalledApp(const std::vector<std::string>& products);
    /// Every file of the two bundles has the same path and size, none installed older than built.
    bool installedAppIsCurrent();
    struct Synced {
        int files = 0;
        std::string timing;
    };
    /// Makes the installed bundle's files equal to the built ones in place; nothing to install instead.
    std::optional<Synced> syncInstalledApp();
    // Borrowing the build of the project's own checkout from a task's worktree.
    struct Borrowable {
        std::vector<ModuleCompileInfo> modules;  // rewritten to this worktree
        std::string product;
        std::string state;
        std::string stamp;  // the checkout's build-stamp text as read
    };
    /// The checkout's finished, recorded build of this app, or nothing.
    std::optional<Borrowable> borrowableCheckoutBuild();
    /// Switches the session to the borrowed build; does not launch.
    void loadBorrowedBuild(const Borrowable& build, bool relaunchFirst);
    /// Whether the checkout's build moved on since it was borrowed.
    bool borrowedBuildChanged();
    /// Moves to the checkout's new build and relaunches; fills `record` when it did.
    bool reborrowLocked(ReloadRecord& record);
    /// Stops borrowing and puts the session's own settings back.
    void leaveBorrowed(const std::string& why);
    /// A reborrow wait ended without a stamp; cleared once a stamp reads again.
    bool borrowedStampMissing = false;

    /// Prepares the compiler for the first hot reload in the background, newest-edited modules first.
    void warmThunkCompiler();
    /// The compiler work of warming one module, and a call once warming is over; tests replace them.
    struct WarmUpSteps {
        std::function<void(const ModuleCompileInfo&)> listJobs;
        /// Missing interfaces built, or -1 when the module did not answer.
        std::function<int(const ModuleCompileInfo&)> buildMissingModules;
        std::function<void(const ModuleCompileInfo&)> refreshBaseline;
        std::function<bool(const ModuleCompileInfo&, const std::string& dir)> templateStored;
        /// Derives the module's template in `dir`; with `probe`, compiles its probe source there once.
        std::function<void(const ModuleCompileInfo&, const std::string& dir, bool probe)> derive;
        std::function<void()> finished;
    };
    static WarmUpSteps compilerWarmUpSteps();
    WarmUpSteps warmUpSteps = compilerWarmUpSteps();
    /// Starts the runtime link; every accepted hello is reported and signals `connected`.
    void startLink();
    /// The process id of the latest accepted hello; 0 before any.
    std::atomic<int32_t> helloPid{0};
    /// Whether `pid` is a live process, not a zombie.
    static bool processLives(int32_t pid);

    // ===== End of start and launch members.

    // ===== Hot reload: live-code state, reload records, module lookup, deferral, live additions.
    // reload/HotReloadState.cpp, HotReloadRecords.cpp, HotReloadModules.cpp, HotReloadDefer.cpp,
    // HotReloadAdded.cpp, HotReloadOverlays.cpp, HotReloadLayout.cpp, HotReloadInject.cpp. Work queue only
    // unless said otherwise.

    /// At every launch: empties the live-code tables, then records what the current launch images
    /// preload (their files injected, their keys). Sets `preloaded`; answers the preload entries.
    JSONValue resetLiveCodeForLaunchLocked();
    /// Empties the live-code tables and the live saves: a new process has none of the earlier code.
    void clearLiveCodeLocked();

    /// Closes a record: duration, history, occasional pruning, the reload event, compile-ahead.
    void finish(ReloadRecord& record, Date started);
    /// Runs the body and appends its whole milliseconds to `stepTimes`, also when it throws.
    template <class F>
    auto timed(const std::string& name, F&& body) -> decltype(body());
    /// The detail of a failed round trip to the runtime library.
    std::string failureDetail(const std::exception& error) const;
    /// Deletes all but the `keep` highest-numbered reload folders under thunks/, keeping those a
    /// launch image or a live overlay still uses.
    void pruneThunks(int keep);
    std::string thunksDir() const { return stateDir_ + "/thunks"; }

    /// The recorded module listing the file (or adopting it), with the path as it lists it.
    std::optional<std::pair<ModuleCompileInfo, std::string>> builtModule(const std::string& path);
    struct Inferred {
        ModuleCompileInfo module;
        int sameFolder = 0;
        int shared = 0;
    };
    /// The likeliest module of a new file: most files in its folder, then most shared folder names.
    std::optional<Inferred> inferModule(const std::string& path, const std::vector<ModuleCompileInfo>& modules);
    /// "the <name> extension" and the like when the module is built into a bundle inside the app.
    static std::optional<std::string> outsideApp(const ModuleCompileInfo& module, const std::optional<std::string>& app);
    /// Why a hot plan must become a whole-file injection, given the keys already live from one.
    static std::optional<std::string> reinjection(const EditPlan& plan, const SourceModel& model,
                                                  const std::set<std::string>& rebound);
    /// Whether the text names `name` as a whole word.
    static bool mentions(std::string_view text, const std::string& name);

    /// Rebuilds now (true) or remembers the change as a pending rebuild (false).
    bool rebuildOrDefer(ReloadRecord& record, const std::string& reason, const std::vector<std::string>& files,
                        const std::vector<std::string>& needing,
                        const std::optional<std::vector<std::string>>& reasons = std::nullopt);
    /// The deferring half: files get their reasons in the pending rebuild, the record says so.
    void deferRebuild(ReloadRecord& record, const std::string& reason, const std::vector<std::string>& files,
                      const std::vector<std::string>& needing, const std::optional<std::vector<std::string>>& reasons);
    void clearPendingRebuild(const std::string& path);
    /// The project's types that descend from UIKit view classes; cached per snapshot generation.
    std::set<std::string> uiKitTypes();
    /// Whether `isUI` holds for a name over a table of inheritance.
    static bool isUIType(const std::string& name, const std::map<std::string, std::vector<std::string>>& bases,
                         int depth = 0);
    /// Modules with new public interface first, then by name (a stable order).
    static bool reloadsBefore(const std::string& a, bool aHasAPI, const std::string& b, bool bHasAPI);
    std::optional<std::pair<int64_t, std::set<std::string>>> uiKitTypesCache;

    /// Records a file's live additions and side storage after its reload.
    void noteAdded(const std::string& path, const EditPlan& plan, const std::string& module);
    struct NameInFile {
        std::string name;
        std::string where;  // a file, or a module
        bool operator==(const NameInFile&) const = default;
    };
    std::optional<NameInFile> usesLiveAdded(std::string_view text, const std::string& module, const std::string& except) const;
    std::optional<NameInFile> liveAddedElsewhere(std::string_view diagnostics, const std::string& module) const;
    /// UIKit-derived classes whose designated initialisers the app defines: "Module.Type".
    std::vector<std::string> ownInitClasses();
    std::optional<std::pair<int64_t, std::vector<std::string>>> ownInitsCache;

    /// An overlay source to register for a file: the names it adds and the public ones among them.
    struct OverlayEntry {
        std::string file;
        std::string source;
        std::vector<std::string> names;
        std::vector<std::string> api;
    };
    /// Registers one overlay module "PevraOverlay<id>_<module>" for all the files, not ready.
    void registerLoadOverlays(const std::vector<OverlayEntry>& overlays, const std::string& module,
                              const std::string& dir, int64_t id);
    /// The overlay entry of a file adopted into the module live: its overlayable declarations when
    /// it declares no types; nothing otherwise.
    std::optional<OverlayEntry> adoptedOverlay(const std::string& path, const std::string& module);
    /// Substitute sources of the module's files whose new stored properties live beside their
    /// instances, written under `<dir>/stand-ins`: canonical path -> substitute path.
    std::map<std::string, std::string> standIns(const std::map<std::string, std::set<std::string>>& keys,
                                                const ModuleCompileInfo& module, const std::string& dir);
    /// Compiler arguments that make other modules' overlays visible to the texts about to be compiled.
    std::vector<std::string> overlayArguments(const std::vector<std::string>& texts, const std::string& module);
    /// The module's own overlays the texts use, except those of the files in `except`: (name, dir).
    std::vector<std::pair<std::string, std::string>> sameModuleOverlays(const std::vector<std::string>& texts,
                                                                        const std::string& module,
                                                                        const std::set<std::string>& except);
    /// Makes the overlay registered for `file` under `owner` usable by a compile of `importer`:
    /// builds and loads its library once, then emits its interface. Nothing on failure.
    std::optional<Overlay> readyOverlay(const std::string& owner, const std::string& file, const std::string& importer);
    /// Whether a line of the text imports the module (attributes and a declaration kind allowed).
    static bool importsModule(std::string_view text, const std::string& module);
    /// Adds to `files` every candidate that uses a type the files declare, until none is added;
    /// answers the declared type names. Candidates carry their text (none when unreadable).
    static std::vector<std::string> comeAlong(
        std::vector<std::string>& files, const std::vector<std::pair<std::string, std::optional<std::string>>>& candidates,
        const std::function<std::string(const std::string&)>& canonical);

    /// The plans again with new stored properties kept beside the live instances; nothing when a
    /// file cannot be re-planned that way.
    std::optional<std::vector<std::pair<std::string, EditPlan>>> keptBeside(
        const std::vector<std::pair<std::string, EditPlan>>& plans, const std::string& module);
    /// "fresh A, B instances can't be shown here: <why>" over layout entries "Module.Type".
    static std::string freshInstancesReason(const std::vector<std::string>& layout, const std::string& why);
    /// The runtime's reason when a `refreshable` reply says no; nothing when it says yes or is unclear.
    static std::optional<std::string> notRefreshable(const JSONValue& reply);

    /// The working lists of one whole-file injection.
    struct InjectLists {
        std::vector<std::string> files;
        std::vector<std::string> types;
        std::vector<std::string> contexts;
        std::vector<std::string> layout;
    };
    /// What the layout step decided.
    struct LayoutDecision {
        std::optional<std::vector<std::pair<std::string, EditPlan>>> replans;  // inject these instead
        bool deferred = false;
    };
    /// Fresh instances or kept beside; otherwise widens the lists with the files that use the
    /// changed types, empties the contexts and sets the layout to ["*"].
    LayoutDecision layoutStep(const std::vector<std::pair<std::string, EditPlan>>& plans, const ModuleCompileInfo& module,
                              ReloadRecord& record, InjectLists& lists);

    /// Applies the saved files of one module to the running app by compiling them whole into an
    /// injection library the runtime library loads; ends hot, failed or deferred to a rebuild.
    void injectReload(const std::vector<std::pair<std::string, EditPlan>>& plans, const ModuleCompileInfo& module,
                      ReloadRecord& record);

    // Saved files into the running app: dynamic replacement, change intake, holds, moved files,
    // driver settling. reload/HotReload.cpp, HotReloadIntake.cpp, HotReloadMoves.cpp,
    // HotReloadDrivers.cpp, HotReloadFresh.cpp.
    using FilePlans = std::vector<std::pair<std::string, EditPlan>>;
    /// Compiles the module's replacement sources into one library and has the app load it; the
    /// outcome goes into the open record. Falls back to whole-file injection when it cannot compile.
    void hotReload(const FilePlans& plans, const ModuleCompileInfo& module, ReloadRecord& record);
    /// A file's text when it reads as UTF-8; nothing otherwise.
    static std::optional<std::string> readSource(const std::string& path);
    /// The source with "@testable import <module>" lines right after its first line.
    static std::string withOverlayImports(const std::string& source, const std::vector<std::string>& modules);
    /// The first diagnostics line naming an error, cut to 300 characters; empty when none does.
    static std::string firstErrorLine(std::string_view diagnostics);
    /// The phases of one hot reload that its detail may name.
    struct HotTimes {
        std::optional<int64_t> linkMs;      // direct builds only
        std::optional<int64_t> templateMs;  // direct builds only
        int64_t replyMs = 0;
        int64_t loadMs = 0;
        int64_t rerenderMs = 0;
        std::optional<int64_t> relinkMs;    // after a relink and a second load
    };
    /// The notes of the slow phases, in their fixed order.
    static std::vector<std::string> hotNotes(const HotTimes& times);
    /// "plan …ms, compile …ms, load …ms, render …ms[, notes]; <runtime detail>".
    static std::string hotDetail(int64_t planMs, int64_t compileMs, const JSONValue& reply,
                                 const std::vector<std::string>& notes);
    /// The added names a hot plan's overlay must carry: its overlay and side-stored names it added.
    static std::set<std::string> liveOverlayNames(const EditPlan& plan);
    /// Whether the app's process is still there.
    bool appRuns();
    /// Marks the batch's edits as the ones that stopped the app and offers the rebuild that takes
    /// them in; the file names, for the record.
    std::vector<std::string> keepCrashedEditsOut(const std::vector<std::string>& files);
    /// Nothing when the app, having loaded a reload, still runs and answers once more; otherwise the
    /// failure's detail.
    std::optional<std::string> quitAfterLoading();
    /// For the benchmark: told "intake" when a batch reaches change intake, "early" when a compile
    /// begins during the quiet time and "inject" just before the inject command is written. Unset:
    /// nothing.
    std::function<void(std::string_view)> reloadTiming;

    /// A replacement library compiled during the watcher's quiet time, on the text the save left.
    struct EarlyCompile;
    /// The watcher's waiting set changed: ends the compile begun for an earlier text and plans a
    /// new one on the work queue. Any thread.
    void savesPending(const std::vector<std::string>& files);
    /// On the work queue: plans the one waiting file and starts compiling its replacement library
    /// in the background, unless a newer save came meanwhile or it would not be a plain body reload.
    void compileEarlyLocked(uint64_t generation, std::vector<std::string> files);
    /// The library for these inputs: the early compile's when it was given the same inputs and
    /// texts (waiting for it), else compiled now. Throws as `DirectJobs::buildLibrary`.
    DirectJobs::Built compileThunks(const std::vector<std::string>& texts, const std::vector<std::string>& sources,
                                    const ModuleCompileInfo& module, const std::string& moduleName,
                                    const std::string& library, const std::string& dir,
                                    const std::vector<std::string>& extra, const DirectJobs::Rewrite& rewrite);
    /// Ends an early compile nobody took and waits until its compiler has gone (bounded).
    void dropEarly();
    /// The early compiles begun and taken, for tests and the benchmark.
    std::atomic<int> earlyStarted{0}, earlyTaken{0};
    mutable std::mutex earlyLock;
    std::shared_ptr<EarlyCompile> earlyJob;  // under earlyLock
    uint64_t earlyGeneration = 0;         // under earlyLock

    /// The work-queue part of `hold()`: starts a hold, or reports the one there is.
    void startHoldLocked();
    /// Takes a batch into the active hold; false when there is none.
    bool holdSaves(const std::vector<std::string>& files);
    /// The work-queue part of `apply`: the held files as one forced batch, then the waiting rebuild.
    void applyLocked(bool rebuild, std::optional<bool> returnToScreen);
    /// Which saved paths a hold keeps: sources, asset and model catalogs, the project file and
    /// files whose change needs a rebuild.
    static bool holdKeeps(const std::string& path);
    /// Relaunches an app that quit on the current build, then replays the edits since it. Throws
    /// when the relaunch fails.
    void relaunchLocked(ReloadRecord& record);

    /// The module's plans with fresh copies of the views whose stored layout changed, plus plans for
    /// the other files that build or extend them; or the reason it cannot be done live.
    std::variant<FilePlans, std::string> freshViewPlans(const FilePlans& plans, const ModuleCompileInfo& module,
                                                        int64_t ids);
    /// The plan of one saved file against its build-time snapshot and what earlier reloads of this
    /// session did to it.
    EditPlan planFile(const SourceModel& model, const std::string& path, const std::string& module);
    /// New path to old path for each moved Swift file of the batch; moves the live tables along.
    std::map<std::string, std::string> pairMovedFiles(const std::vector<std::string>& files);
    /// Collects background driver runs (all of them with `waitAll`); a failed one rebuilds.
    void settleFinishedDrivers(bool waitAll);
    /// The modules the module's sources import (cached per build).
    std::set<std::string> imports(const ModuleCompileInfo& module);
    /// The module names a text imports.
    static std::set<std::string> importedModules(std::string_view text);


    // ===== End of hot reload members.

    // ===== Rebuild and relaunch: frozen interfaces for hot reloads, compile jobs of a direct rebuild,
    // quiet saves and the hold check. rebuild/FrozenRewrite.cpp, rebuild/DriverJobs.cpp,
    // rebuild/QuietSaves.cpp.

    /// Rewrites a compiler argument list to search the frozen interfaces before the products.
    using ArgsRewrite = std::function<std::vector<std::string>(const std::vector<std::string>&)>;
    /// Nothing without frozen interfaces; rewritten module maps go into `dir`.
    std::optional<ArgsRewrite> frozenRewrite(const std::string& dir) const;
    /// The rewrite for a given frozen copy (captured as it is now).
    static ArgsRewrite frozenRewriter(Frozen frozen, std::string dir);
    /// A rewritten copy of the module map pointing at the frozen copies; nothing when nothing
    /// could be rewritten or the copy cannot be written.
    static std::optional<std::string> frozenModuleMap(const std::string& path, const std::vector<std::string>& products,
                                                      const std::string& copy, const std::string& dir);

    /// Waits and pauses of rebuilding; tests shorten them or make them move a manual clock.
    struct RebuildTimings {
        double grace = 0.3;        // a driver's compiles done, before its later jobs go on alone
        double retryPause = 0.3;   // before compiling again after a file changed under the compiler
        double quiet = 1.0;        // no save for this long counts as quiet
        double quietPoll = 0.2;
        double quietReport = 0.3;  // a shorter wait is not worth a message
        /// Sleeps the work queue; the real sleep when unset.
        std::function<void(double)> sleep;
    };
    RebuildTimings rebuildTimings;
    void pauseFor(double seconds) const;

    /// One module's compile job in a direct rebuild.
    struct DriverJob {
        ModuleCompileInfo m;
        Date t{};
        DriverLine line;
        std::vector<std::string> objects;
        Date before{};
        std::optional<std::string> modulePath;
        std::optional<std::string> moduleBefore;
        std::string swiftc;
        std::vector<std::string> args;
        bool importedLater = false;
        bool onlyImportsChanged = false;
        StepResult r;
        std::shared_ptr<DriverRun> early;
        std::exception_ptr error;
        int64_t ms = 0;
    };
    /// Runs one compile, again (at most twice more) while the compiler reports a file modified
    /// under it. `run` may throw; `notice` is told before each repeat.
    StepResult runRetrying(const std::function<StepResult()>& run, const std::function<void()>& notice) const;
    /// Throws the error the level's results end in: the first failing job in list order decides.
    static void throwLevelFailure(const std::vector<DriverJob>& jobs);
    /// Runs the level's jobs in parallel through `run`, timing each and appending "compile <name>"
    /// steps in list order. `run` fills the job's result (or its error).
    void runLevel(std::vector<DriverJob>& jobs, const std::function<void(DriverJob&)>& run);
    /// Prepares a module's compile job: its driver line, the driver records, the notes about moved
    /// and new files, the objects the `saved` files may have outdated. Throws what the driver line throws.
    DriverJob prepareJob(const ModuleCompileInfo& m, const std::vector<std::string>& adding,
                         const std::map<std::string, std::string>& renaming, Date t,
                         const std::vector<std::string>& order, const ImportsOf& imports, bool onlyImportsChanged,
                         const std::vector<std::string>& saved = {});
    /// One job's compile: a driver run that may go on early, or a single run; retried on saves.
    void compileJob(DriverJob& job);
    /// Lists the runs left finishing in the background and has them settled once they exit.
    void leaveEarlyRuns(const std::vector<DriverJob>& jobs);
    /// What a level's results hand to the rest of the rebuild.
    struct LevelResults {
        std::set<std::string> recompiled;
        std::set<std::string> unchanged;
        std::optional<std::vector<std::string>> appObjects;
        std::vector<BuildLog::LinkStep> moduleSteps;
    };
    /// Reads the level's results in list order: messages, recompiled and unchanged modules, link
    /// steps. Throws at the first failing job.
    void handleLevelResults(const std::vector<DriverJob>& jobs, const std::set<std::string>& touched,
                            const std::string& appModule, LevelResults& out);
    /// The message of a finished job.
    static std::string jobMessage(const DriverJob& job, bool recompiled, bool unchanged);
    /// The first module of the order reached over the imports by a module after it.
    static bool importedLater(const std::string& name, const std::vector<std::string>& order, const ImportsOf& imports);
    /// The search paths of a driver line: the argument after every "-I".
    static std::vector<std::string> searchPathsOf(const std::vector<std::string>& args);
    /// The argument after the first "-emit-module-path", when there is one.
    static std::optional<std::string> emittedModulePath(const std::vector<std::string>& args);

    /// Blocks until no save came for `quiet` seconds or `limit` passed; says how long it waited.
    void waitForQuietSaves(double limit);
    /// Whether the check scheduled for the save at `savedAt` applies the hold: no later save came.
    static bool holdIsForgotten(const std::optional<Held>& held, Date savedAt);
    /// The check a held save schedules; applies a forgotten hold through `applyHeld`.
    static void holdCheck(const std::weak_ptr<Session>& weak, Date savedAt);


    // Compile ahead (rebuild/CompileAhead.cpp): compiling what a waiting rebuild will need.
    /// The last compile-ahead of a module.
    struct AheadRecord {
        Date started{};
        Date ended{};
        bool ok = false;
        std::vector<std::string> args;
        bool same = false;
    };
    std::map<std::string, std::string> aheadBefore;  // aheadLock
    std::map<std::string, AheadRecord> aheadDone;    // aheadLock
    /// The modules a pass compiles, in order, and what decides its skips.
    struct AheadPlan {
        std::set<std::string> changed;
        std::set<std::string> compileSet;
        std::vector<ModuleCompileInfo> order;
    };
    /// The changed modules of the files, the compile set (grown by importers with frozen
    /// interfaces) and its candidates in import order.
    static AheadPlan aheadPlan(const std::vector<ModuleCompileInfo>& modules, const std::set<std::string>& files,
                               const std::map<std::string, std::vector<std::string>>& adopted, bool frozen,
                               const ImportsOf& imports);
    /// Starts a background pass, or asks the running one for another. Work queue only.
    void compileAhead();
    /// The module file before the first compile-ahead since the last rebuild; nothing when none.
    std::optional<std::string> aheadInterface(const std::string& module);
    /// Whether the last compile-ahead of `m` may stand in for compiling it now with `line`.
    bool aheadStillGood(const ModuleCompileInfo& m, const std::vector<std::string>& line,
                        const std::vector<std::string>& files, const std::set<std::string>& upstream,
                        const std::set<std::string>& unchanged, const std::set<std::string>& taken);
    /// The modules a module's sources (and the files adopted into it) import; read once per build.
    std::set<std::string> importsOf(const std::string& module);
    /// The module names of a Swift text's import lines.
    static std::set<std::string> importedNames(std::string_view text);
    /// Runs one compile of a pass; `runStep` unless a test replaces it.
    std::function<StepResult(const std::string&, const std::vector<std::string>&, const std::string&)> aheadRunner;
    std::atomic<int> aheadPasses{0};  // passes started, for logs and tests


    // The record of a rebuild (rebuild/RebuildRecord.cpp).
    /// The record's detail after a successful rebuild: how it was rebuilt, why, then the carried
    /// driver records, the return to the screen and the slowest of two or more steps.
    static std::string rebuildDetail(bool direct, const std::string& reason, const std::vector<std::string>& carried,
                                     const std::optional<std::string>& returned,
                                     const std::vector<ReloadRecord::Step>& steps);
    /// "rebuild steps: ..." for two or more steps; nothing otherwise.
    static std::optional<std::string> rebuildStepsText(const std::vector<ReloadRecord::Step>& steps);
    /// The record's files plus the edits since the build, each at most once by canonical path;
    /// in order, the first spelling kept.
    static std::vector<std::string> withEdits(std::vector<std::string> files, const std::vector<std::string>& edits,
                                              const std::function<std::string(const std::string&)>& canonical);

    // The direct rebuild's choice of modules (rebuild/DirectRebuild.cpp).
    /// The touched modules, their importers and the levels to build them in; or why not.
    struct RebuildPlan {
        std::optional<std::string> skip;  // the reason to give up
        std::vector<std::string> touched;
        std::set<std::string> affected;
        std::vector<std::vector<ModuleCompileInfo>> levels;
    };
    /// `hasLinkStep` says whether a module has its own link step; the app module needs none.
    static RebuildPlan rebuildPlan(const std::vector<ModuleCompileInfo>& modules,
                                   const std::vector<std::string>& swiftFiles,
                                   const std::map<std::string, std::vector<std::string>>& adopted, bool hasLinks,
                                   const std::string& appModule, const ImportsOf& imports,
                                   const std::function<bool(const ModuleCompileInfo&)>& hasLinkStep);
    /// "direct rebuild ok in ..." at the end of a direct rebuild that compiled modules.
    static std::string rebuildOkMessage(double seconds, size_t modules, size_t linksRun, size_t linkSteps,
                                        const std::vector<std::string>& pending);

    // Rebuilding and relaunching (rebuild/RebuildRelaunch.cpp, rebuild/Relaunch.cpp,
    // rebuild/FastRebuild.cpp). Work queue only.
    /// Rebuilds what waits (the pending rebuild, then the edits since the build) under a record of
    /// its own, and closes it. Never fails; the outcome is in the record.
    void rebuildWaitingLocked();
    /// Rebuilds (directly when it can, else with xcodebuild), installs, relaunches, returns to the
    /// screen when wanted, and fills the open record. Never fails; the caller closes the record.
    void rebuildAndRelaunchLocked(ReloadRecord& record, const std::string& reason, const std::vector<std::string>& files);
    /// Relaunches from the current build without building; `returnToScreen` empty follows the
    /// configuration. False only when installing or launching failed. Never throws.
    std::pair<bool, std::string> relaunchLocked(std::optional<bool> returnToScreen);
    /// Brings the recorded build up to date by replaying its steps: true when done, false when it
    /// gave up (and said why). Throws FastRebuildError, or a step's error.
    bool fastRebuildLocked(const std::vector<std::string>& files);

    /// Time limits of the runtime library's way back to the screen; tests shorten them.
    struct NavLimits {
        double path = 5.0;       // "nav_path"
        double perStep = 20.0;   // "nav_restore": per recorded step,
        double restoreBase = 10.0;  // plus this
    };
    NavLimits navLimits;
    /// The way to the screen taken before the app is replaced: the "nav_path" reply when it has
    /// steps, and whether a return was wanted at all.
    struct NavCapture {
        std::optional<JSONValue> path;
        bool asked = false;
    };
    NavCapture captureScreen(bool wanted);
    /// How long "nav_restore" may take for a way of `steps` steps.
    double restoreLimit(size_t steps) const { return double(steps) * navLimits.perStep + navLimits.restoreBase; }
    /// Whether a "nav_path" reply is worth keeping: an object whose "steps" is a non-empty array.
    static bool capturable(const JSONValue& reply);
    /// Sends "nav_restore" with the captured steps; nothing when there is nothing to replay or no
    /// reply came.
    std::optional<JSONValue> restoreScreen(const JSONValue& path);
    /// After a rebuild's install: the way back replayed (timed as a step) and reported; the text
    /// for the record's detail, or nothing when no return was wanted.
    std::optional<std::string> returnAfterRebuild(const NavCapture& capture);
    /// The names a relaunch says it started with: every launch image's names, sorted, no repeats.
    static std::vector<std::string> launchNames(const std::map<std::string, LaunchImage>& images);
    /// Hands the edits since the build, but for `except`, to the fresh process as one forced
    /// batch on the work queue (counted as a pending change); answers the files handed over.
    std::vector<std::string> replayEditsSinceBuild(const std::vector<std::string>& except);

    // ===== End of rebuild and relaunch members.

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

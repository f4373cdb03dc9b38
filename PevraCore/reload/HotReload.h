#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "compile/DirectJobs.h"
#include "reload/ReloadHost.h"
#include "reload/ReloadSupport.h"
#include "livestate/DriverSettling.h"
#include "livestate/SessionTypes.h"
#include "source/EditPlan.h"
#include "source/SourceModel.h"
#include "support/Json.h"
#include "xcode/ModuleCompileInfo.h"

namespace pevra {

/// Hot reload: takes batches of saved files and puts them into the running app, or hands them
/// back to the session as a rebuild, a relaunch or a wait. It owns what only a reload changes
/// (the early compile, the caches of UIKit types and initialisers, the crash and exit marks) and
/// sees the session through `ReloadHost`, so it is tested with a fake host. Work queue only
/// unless a comment says otherwise.
class HotReload : public ReloadSupport {
public:

    /// `drivers`: the background driver runs rebuilding left, which a batch may have to settle.
    HotReload(ReloadHost& host, DriverSettling& drivers);
    ~HotReload();
    HotReload(const HotReload&) = delete;
    HotReload& operator=(const HotReload&) = delete;

    /// One batch of changed files. Counts `settling` as handled when done.
    void handleChanges(std::vector<std::string> files, bool forced, int settling);

    // ===== Hot reload: live-code state, reload records, module lookup, deferral, live additions.
    // reload/HotReloadState.cpp, HotReloadRecords.cpp, HotReloadModules.cpp, HotReloadDefer.cpp,
    // HotReloadAdded.cpp, HotReloadOverlays.cpp, HotReloadLayout.cpp, HotReloadInject.cpp. Work queue only
    // unless said otherwise.

    /// Closes a record: duration, history, occasional pruning, the reload event, compile-ahead.
    void finish(SessionTypes::ReloadRecord& record, Date started);
    /// The detail of a failed round trip to the runtime library.
    std::string failureDetail(const std::exception& error) const;
    /// Deletes all but the `keep` highest-numbered reload folders under thunks/, keeping those a
    /// launch image or a live overlay still uses.
    void pruneThunks(int keep);
    std::string thunksDir() const { return host_.stateDir() + "/thunks"; }

    /// The recorded module listing the file (or adopting it), with the path as it lists it.
    std::optional<std::pair<ModuleCompileInfo, std::string>> builtModule(const std::string& path);
    /// The likeliest module of a new file: most files in its folder, then most shared folder names.
    std::optional<Inferred> inferModule(const std::string& path, const std::vector<ModuleCompileInfo>& modules);

    /// Rebuilds now (true) or remembers the change as a pending rebuild (false).
    bool rebuildOrDefer(SessionTypes::ReloadRecord& record, const std::string& reason, const std::vector<std::string>& files,
                        const std::vector<std::string>& needing,
                        const std::optional<std::vector<std::string>>& reasons = std::nullopt);
    /// The deferring half: files get their reasons in the pending rebuild, the record says so.
    void deferRebuild(SessionTypes::ReloadRecord& record, const std::string& reason, const std::vector<std::string>& files,
                      const std::vector<std::string>& needing, const std::optional<std::vector<std::string>>& reasons);
    void clearPendingRebuild(const std::string& path);
    /// The project's types that descend from UIKit view classes; cached per snapshot generation.
    std::set<std::string> uiKitTypes();
    std::optional<std::pair<int64_t, std::set<std::string>>> uiKitTypesCache;

    /// Records a file's live additions and side storage after its reload.
    void noteAdded(const std::string& path, const EditPlan& plan, const std::string& module);
    std::optional<NameInFile> usesLiveAdded(std::string_view text, const std::string& module, const std::string& except) const;
    std::optional<NameInFile> liveAddedElsewhere(std::string_view diagnostics, const std::string& module) const;
    /// UIKit-derived classes whose designated initialisers the app defines: "Module.Type".
    std::vector<std::string> ownInitClasses();
    std::optional<std::pair<int64_t, std::vector<std::string>>> ownInitsCache;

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
    std::optional<SessionTypes::Overlay> readyOverlay(const std::string& owner, const std::string& file, const std::string& importer);

    /// The plans again with new stored properties kept beside the live instances; nothing when a
    /// file cannot be re-planned that way.
    std::optional<std::vector<std::pair<std::string, EditPlan>>> keptBeside(
        const std::vector<std::pair<std::string, EditPlan>>& plans, const std::string& module);

    /// Fresh instances or kept beside; otherwise widens the lists with the files that use the
    /// changed types, empties the contexts and sets the layout to ["*"].
    LayoutDecision layoutStep(const std::vector<std::pair<std::string, EditPlan>>& plans, const ModuleCompileInfo& module,
                              SessionTypes::ReloadRecord& record, InjectLists& lists);

    /// Applies the saved files of one module to the running app by compiling them whole into an
    /// injection library the runtime library loads; ends hot, failed or deferred to a rebuild.
    void injectReload(const std::vector<std::pair<std::string, EditPlan>>& plans, const ModuleCompileInfo& module,
                      SessionTypes::ReloadRecord& record);
    /// The working state of one whole-file injection, and its steps in order (HotReloadInject.cpp).
    /// A step answering false has ended the injection and filled the record.
    struct Injection;
    void gatherInjectLists(Injection& in);
    /// Stand-in sources for stored properties kept beside their instances and for re-run methods.
    void prepareSubstitutions(Injection& in);
    /// Compiles the injection library, once more after repairing a stale compilation cache.
    bool compileInjection(Injection& in);
    void repairCompileCache(Injection& in, const std::string& diagnostics);
    bool injectionCompileFailed(Injection& in, const std::exception& error);
    /// Has the app load the library, relinked against its libraries or with hidden symbols when
    /// the first load misses symbols.
    bool loadInjection(Injection& in);
    /// Records what went live, registers the overlays and writes the record's detail.
    void noteInjected(Injection& in);
    /// Keeps launch images for values read once at launch, so a relaunch starts with them.
    void keepLaunchImages(Injection& in);
    /// Sends an inject command. When the link fails while the app still runs, has simctl bring it
    /// to the front once and sends again with `resendLimit`; throws the failure that ends it.
    JSONValue sendInject(const JSONValue& message, double limit, double resendLimit);

    // Saved files into the running app: dynamic replacement, change intake, holds, moved files,
    // driver settling. reload/HotReload.cpp, HotReloadIntake.cpp, HotReloadMoves.cpp,
    // HotReloadDrivers.cpp, HotReloadFresh.cpp.
    /// Compiles the module's replacement sources into one library and has the app load it; the
    /// outcome goes into the open record. Falls back to whole-file injection when it cannot compile.
    void hotReload(const FilePlans& plans, const ModuleCompileInfo& module, SessionTypes::ReloadRecord& record);
    /// The thunk library built by the compiler driver when a direct compile cannot run: its compile
    /// milliseconds or its diagnostics; nothing when swiftc could not be started.
    std::optional<std::variant<int64_t, std::string>> driverThunkLibrary(
        const ModuleCompileInfo& module, const std::string& moduleName, const std::string& library,
        const std::vector<std::string>& sources, std::chrono::steady_clock::time_point compileStart);
    /// A thunk that did not compile: whole-file injection instead, unless a view's stored layout
    /// changed (its instances would lack the new properties).
    void thunkDidNotCompile(const FilePlans& plans, const ModuleCompileInfo& module, SessionTypes::ReloadRecord& record,
                            const std::string& diagnostics);
    /// Records what a hot reload put into the app: replaced keys, live additions, overlays.
    void noteHotReloaded(const FilePlans& plans, const std::string& M, const std::string& moduleName,
                         const std::string& dir, const std::vector<std::string>& sources, int64_t id);
    /// Whether the app's process is still there.
    bool appRuns();
    /// Marks the batch's edits as the ones that stopped the app and offers the rebuild that takes
    /// them in; the file names, for the record.
    std::vector<std::string> keepCrashedEditsOut(const std::vector<std::string>& files);
    /// Nothing when the app, having loaded a reload, still runs and answers once more; otherwise the
    /// failure's detail.
    std::optional<std::string> quitAfterLoading();
    /// For the benchmark: told "intake" when a batch reaches change intake, "read" when the quiet
    /// time's guess starts reading the saved file, "early" when it begins its compile, "compile" and "linked" when the replacement library's frontend
    /// started and its link ended (a compile begun early reports its own), and "inject" just before
    /// the inject command is written, each with its time. Unset: nothing.
    std::function<void(std::string_view, std::chrono::steady_clock::time_point)> reloadTiming;

    // reload/HotReloadEarly.cpp.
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
    /// Ends an early compile nobody took and waits until its compiler has gone (bounded). Any thread.
    void dropEarly();
    /// The early compiles begun and taken, for tests and the benchmark.
    std::atomic<int> earlyStarted{0}, earlyTaken{0};
    mutable std::mutex earlyLock;
    std::shared_ptr<EarlyCompile> earlyJob;  // earlyLock
    uint64_t earlyGeneration = 0;            // earlyLock

    /// Relaunches an app that quit on the current build, then replays the edits since it. Throws
    /// when the relaunch fails.
    void relaunchLocked(SessionTypes::ReloadRecord& record);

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

    // Change intake (HotReloadIntake.cpp): the working state of one batch and the steps of
    // `handleChanges`, in order. A step answering true has ended the batch.
    struct Intake;
    bool queueWhileBusy(const std::vector<std::string>& files, bool forced, int settling);
    /// Settles the background driver runs the saved files' modules may depend on.
    void settleDriversFor(const std::vector<std::string>& files);
    /// Reports a missing project folder (once) or its return; true while it is missing.
    bool projectIsMissing();
    /// Rebuilds first when a borrowed build moved on or the app is gone for good; notes an app
    /// that only quit, for a relaunch once the batch is planned.
    bool rebuiltBeforeReload(Intake& in, const std::vector<std::string>& files);
    /// The batch's paths, one entry per file as its module lists it, and the moved files.
    void listBatch(Intake& in, const std::vector<std::string>& files);
    /// Plans one path: current already, a rebuild reason, or a hot or injected plan of its module.
    void intakeFile(Intake& in, const std::string& path);
    std::optional<ModuleCompileInfo> intakeModule(Intake& in, const std::string& path);
    void intakeRemovedFile(Intake& in, const std::string& path);
    /// The one place the intake overrules the planner: a hot plan becomes a whole-file injection
    /// when the file went live whole before, or uses what another file added live.
    void reviseVerdict(EditPlan& plan, const SourceModel& model, const std::string& text, const std::string& path,
                       const std::string& M);
    bool rebuildBatch(Intake& in);
    bool relaunchOrNothing(Intake& in);
    /// The live reload, module by module, those with new public interface first.
    void reloadModules(Intake& in);
    /// Dirty files, reloaded texts, the record's last words and a relaunch after a crash.
    void endBatch(Intake& in);
    void relaunchAfterCrash(Intake& in);

    /// Set when the app, having loaded this batch's reload, no longer ran or answered.
    bool quitInReload = false;

private:
    ReloadHost& host_;
    DriverSettling& drivers_;
    std::optional<Date> relaunchedAfterExit;
    Date autoRelaunchedAt{};
};

}  // namespace pevra

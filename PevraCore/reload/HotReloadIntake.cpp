// The one entrance for saved files: gates, the busy queue, the record, planning each file, then
// exactly one of a live reload per module, a rebuild (now or later), a relaunch, or nothing.
// Holds collect saves until the change is complete.
#include <algorithm>

#include <fmt/format.h>

#include "platform/Paths.h"
#include "reload/HotReload.h"
#include "livestate/FileTable.h"
#include "livestate/SessionBasics.h"
#include "livestate/BuildSupport.h"
#include "livestate/RebuildSupport.h"
#include "source/EditPlanner.h"
#include "support/Clock.h"
#include "platform/FileWatcher.h"
#include "support/Files.h"
#include "platform/Subprocess.h"
#include "support/Text.h"
#include "xcode/XcodeProjectFile.h"

namespace pevra {

using namespace SessionTypes;

namespace {

// Keeps the order in which items were first seen, which a std::set would lose: b, a, b becomes b,
// a.
void appendUnique(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace

/// The working state of one batch of saved files, from its record to its end.
struct HotReload::Intake {
    // What a file looked like when it was read for planning. endBatch copies these values into the
    // file table only if the reload did not fail, so a failed batch leaves the earlier
    // reloadedText in place.
    struct Facts {
        int64_t hash = 0;
        Date saved{};
    };
    bool forced = false;
    Date started{};
    ReloadRecord record;
    // Set by rebuiltBeforeReload when the app had exited and no rebuild was chosen.
    // relaunchOrNothing then starts the app, and endBatch words the record to match.
    bool relaunchPending = false;
    std::vector<std::string> list;  // one entry per file, as its module lists it
    // Maps the new path of a moved file to its old one. movedAway holds the old paths, so that
    // intakeFile can skip them.
    std::map<std::string, std::string> moved;
    std::set<std::string> movedAway;
    std::map<std::string, FilePlans> planTable;
    // Module names. One entry sends the whole module through injectReload, even if its other files
    // have hot plans.
    std::set<std::string> needsInjection;
    // needsRebuild adds a reason and a path together, so a file with two reasons is in
    // rebuildFiles twice. handleChanges later drops repeated reasons only, after which the two
    // lists no longer match by index.
    std::vector<std::string> rebuildReasons, rebuildFiles, current, newInNoTarget;
    std::map<std::string, Facts> facts;

    void close(HotReload& s) { s.finish(record, started); }
    /// The file is in the app as saved: nothing to do but note it live.
    void markCurrent(HotReload& s, const std::string& path, Date saved) {
        current.push_back(path);
        s.host_.files().noteLive(path, saved);
    }
    void needsRebuild(const std::string& path, std::string reason) {
        rebuildReasons.push_back(std::move(reason));
        rebuildFiles.push_back(path);
    }
};

// Steps 1 to 4 run before a record exists, so a batch that ends there leaves none. From step 6 on,
// a step that returns true has ended the batch and the rest must not run. Every ending calls
// settle except the busy one, whose saves are queued along with their settling count.
void HotReload::handleChanges(std::vector<std::string> files, bool forced, int settling) {
    if (reloadTiming) reloadTiming("intake", std::chrono::steady_clock::now());
    auto settle = [&] {
        // A batch counts as handled only once no compile begun for it runs on.
        dropEarly();
        // With no saves to count, dropEarly has still run.
        if (settling < 1) return;
        host_.countHandled(settling);
    };

    // 1. Gates.
    if (!forced && (!host_.config().autoReload || host_.holdSaves(files))) return settle();
    // 2. Busy: the saves wait for the app; the replay settles them.
    if (queueWhileBusy(files, forced, settling)) return;
    // 3. Background driver runs the saved modules may depend on.
    if (!drivers_.pending.empty()) settleDriversFor(files);
    // 4. The project folder.
    if (projectIsMissing()) return settle();
    // 5. The record.
    Intake in;
    in.forced = forced;
    in.started = std::chrono::system_clock::now();
    in.record = host_.newRecord(in.started, files);
    // endBatch reads this flag to tell a crash from an ordinary failure, so a quit during an
    // earlier batch must not carry over.
    quitInReload = false;
    host_.clearConsoleErrors();
    // 6-7. A borrowed build that moved on, or no app to reload into.
    if (rebuiltBeforeReload(in, files)) return settle();
    // 8. The path list.
    listBatch(in, files);
    // 9. Each path.
    for (const auto& path : in.list) intakeFile(in, path);
    // 10. New files in no target.
    for (const auto& path : in.newInNoTarget) in.needsRebuild(path, Files::lastComponent(path) + " is new to the build");
    {
        // Several files can give the same reason, and rebuildBatch joins them all into one
        // message, so each text is kept once, in first-seen order.
        std::vector<std::string> unique;
        for (const auto& r : in.rebuildReasons) appendUnique(unique, r);
        in.rebuildReasons = unique;
    }
    // 11. A rebuild, now or later.
    if (rebuildBatch(in)) return settle();
    // 12-13. The app quit: relaunch it on the current build first; or nothing to reload.
    if (relaunchOrNothing(in)) return settle();
    // 14. The live reload, module by module.
    reloadModules(in);
    // 15. The end of the live reload.
    endBatch(in);
    settle();
}

bool HotReload::queueWhileBusy(const std::vector<std::string>& files, bool forced, int settling) {
    // Only these three states let a batch through. failed and appExited have no usable app, but
    // they go on because rebuiltBeforeReload is the step that brings one back.
    State s = host_.state();
    if (s == State::ready || s == State::failed || s == State::appExited) return false;
    host_.queueChanges(files, forced, settling);
    host_.send(Event::warning(fmt::format("busy ({}); {} change(s) queued until the app is ready", rawValue(s), files.size())));
    return true;
}

void HotReload::settleDriversFor(const std::vector<std::string>& files) {
    auto mods = host_.modules();
    // Collects the saved modules and all they import, directly or through others. If A imports B
    // and a run for B is pending, saving a file of A sets waitAll.
    std::set<std::string> wanted;
    bool unknown = false;
    for (const auto& path : files) {
        std::optional<ModuleCompileInfo> m;
        if (auto b = builtModule(path)) m = b->first;
        else if (auto i = inferModule(path, mods)) m = i->module;
        if (!m) {
            // A file whose module can't be determined might depend on any run, so it makes every
            // pending run count.
            unknown = true;
            continue;
        }
        wanted.insert(m->moduleName);
        auto more = RebuildSupport::reachable(m->moduleName, [&](const std::string& name) {
            for (const auto& x : mods)
                if (x.moduleName == name) return host_.imports(x);
            return std::set<std::string>{};
        });
        wanted.insert(more.begin(), more.end());
    }
    bool waitAll = false;
    for (const auto& run : drivers_.pending)
        if (unknown || wanted.count(run.module)) waitAll = true;
    settleFinishedDrivers(waitAll);
}

bool HotReload::projectIsMissing() {
    auto missing = host_.missingProject();
    host_.reportMissing(missing);
    return missing.has_value();
}

bool HotReload::rebuiltBeforeReload(Intake& in, const std::vector<std::string>& files) {
    // A true result means the batch is closed. False means that the app is running, or that
    // relaunchPending is set and the app is started later, once the files are planned.
    if (host_.borrowedBuildChanged()) {
        // The rebuild is the fallback, used only when reborrow returns false.
        if (!host_.reborrow(in.record))
            host_.rebuildAndRelaunch(in.record, "the checkout's build this task started from was rebuilt", files);
        in.close(*this);
        return true;
    }
    State now = host_.state();
    bool running = now != State::failed && now != State::appExited && host_.app() && host_.appConnected();
    if (running) return false;
    // An app that quits soon after relaunchOrNothing started it would probably quit again on the
    // same build, so it gets a rebuild instead. If quickExit were 10, an exit 4 seconds after the
    // relaunch would be quick and one after 60 seconds would not.
    bool quick = false;
    if (relaunchedAfterExit) {
        Date exit = host_.exitedAt().value_or(std::chrono::system_clock::now());
        quick = std::chrono::duration<double>(exit - *relaunchedAfterExit).count() < host_.limits().quickExit;
    }
    if (now != State::appExited || quick) {
        host_.rebuildAndRelaunch(in.record, "app is not running", files);
        in.close(*this);
        return true;
    }
    // The live state has to be cleared now and not at the relaunch, because planFile hands it to
    // the planner before the new process starts.
    in.relaunchPending = true;
    // A new process has none of the earlier live code.
    host_.files().clearLiveCode();
    return false;
}

void HotReload::listBatch(Intake& in, const std::vector<std::string>& files) {
    // Both sides of the prefix test go through canon, so they are compared in the same form. The
    // trailing slash keeps a sibling such as .pevra-old from matching.
    const std::string privateFolder = host_.files().canon(host_.config().folder) + "/.pevra/";
    std::vector<std::string> given;
    for (const auto& p : files)
        if (!Text::startsWith(host_.files().canon(p), privateFolder)) given.push_back(p);
    // Files left dirty by a failed batch join this one, although nobody saved them again.
    for (const auto& [path, file] : host_.files().records())
        if (file.dirty) given.push_back(path);
    std::sort(given.begin(), given.end());
    // Two spellings of one file share a canon form, so only the first is kept. Sorting beforehand
    // makes the choice independent of the order in which the saves arrived.
    std::set<std::string> seen;
    for (const auto& p : given) {
        std::string path = Paths::standardized(p);
        if (auto b = builtModule(path)) path = b->second;
        if (seen.insert(host_.files().canon(path)).second) in.list.push_back(path);
    }
    in.record.files = in.list;
    in.moved = pairMovedFiles(in.list);
    for (const auto& [_, old] : in.moved) in.movedAway.insert(old);
}

std::optional<ModuleCompileInfo> HotReload::intakeModule(Intake& in, const std::string& path) {
    // The built module is asked before the ignored mark, so a file that was ignored earlier is
    // taken up again once a build contains it. An empty result means the file gets no plan in this
    // batch.
    if (auto b = builtModule(path)) return b->first;
    if (auto known = host_.files().knownFile(path); known && known->ignored) return std::nullopt;
    auto inferred = inferModule(path, host_.modules());
    if (!inferred) {
        // No rebuild is requested here. rebuildBatch needs these files as a separate list, to find
        // the ones that a build did not pick up.
        in.newInNoTarget.push_back(path);
        return std::nullopt;
    }
    const std::string name = Files::lastComponent(path);
    const std::string& M = inferred->module.moduleName;
    // Adoption is what later tells intakeRemovedFile that the file was compiled live and never
    // built, so that deleting it needs no rebuild.
    host_.files().adopt(path, M);
    in.record.reasons.push_back(name + " is new, added to " + M);
    host_.send(Event::info(name + " is new: compiling it into " + M + " live"));
    if (auto c = host_.container())
        if (auto note = XcodeProjectFile::ensureInProject(path, *c)) host_.send(Event::info(*note));
    return inferred->module;
}

void HotReload::intakeRemovedFile(Intake& in, const std::string& path) {
    const std::string name = Files::lastComponent(path);
    // Cleared before any return; a missing file that stayed dirty would be added to the next batch
    // by listBatch.
    host_.files().fileState(path).dirty = false;
    auto b = builtModule(path);
    if (!b) return;
    // A file from the build has code in the app that only a rebuild takes out. An adopted file was
    // never built, so its table entry is reset instead.
    if (!host_.files().isAdopted(path, b->first.moduleName)) {
        in.needsRebuild(path, name + " was removed");
        return;
    }
    host_.files().unadopt(path);
    auto& file = host_.files().fileState(path);
    file.injected = false;
    file.injectedKeys.reset();
    in.record.reasons.push_back(name + " removed (it was only ever compiled live)");
    host_.send(Event::info(name + " removed; it was never in the build, so nothing to rebuild"));
}

void HotReload::intakeFile(Intake& in, const std::string& path) {
    const std::string name = Files::lastComponent(path);
    // The old path of a move is gone from disk, so without this line it would be handled as a
    // removed file and could force a rebuild.
    if (in.movedAway.count(path)) return;
    if (auto m = in.moved.find(path); m != in.moved.end()) {
        in.record.reasons.push_back(name + " is " + Files::lastComponent(m->second) + " moved");
        // A pure move: nothing was reloaded from the new path yet, and its text equals the
        // snapshot. A file that was moved and also edited fails the comparison and is planned like
        // any other.
        if (auto known = host_.files().knownFile(path); !known || !known->reloadedText) {
            auto text = readSource(path);
            auto snap = host_.snapshot(path);
            if (text && snap && snap->source == *text) return in.markCurrent(*this, path, BuildSupport::savedDate(path));
        }
    }
    // This comes before the existence test, so deleting a file that is not Swift asks for a
    // rebuild too.
    if (!Text::endsWith(path, ".swift")) return in.needsRebuild(path, SessionBasics::rebuildReason(path, name));
    if (!Files::exists(path)) return intakeRemovedFile(in, path);
    auto module = intakeModule(in, path);
    if (!module) return;
    const std::string& M = module->moduleName;
    const Date saved = BuildSupport::savedDate(path);
    auto text = readSource(path);
    if (!text) return;  // planned again at its next save
    const int64_t hash = BuildSupport::textHash(*text);
    const FileState* known = host_.files().knownFile(path);
    const bool dirty = known && known->dirty;
    // A save that leaves the text as it was last reloaded ends here. A forced batch or a dirty
    // file is planned again even if the hash is equal.
    if (!in.forced && !dirty && known && known->reloadedText == hash) return in.markCurrent(*this, path, saved);
    in.facts[path] = {hash, saved};
    // Noted before the verdict, so it is set even if the file ends up needing a rebuild;
    // reloadedText waits for endBatch.
    host_.files().fileState(path).takenText = hash;
    auto app = host_.settings();
    if (auto place = outsideApp(*module, app ? std::optional<std::string>(app->productPath) : std::nullopt))
        return in.needsRebuild(path, name + " is in " + *place + ", which runs outside the app");
    SourceModel model(*text, path);
    EditPlan plan = planFile(model, path, M);
    // The planner found no change and the file was saved before the build began, so the build
    // already has it. With a build started at 10:00, a save at 9:58 counts as current and one at
    // 10:01 goes on.
    if (!in.forced && plan.outcome == EditPlan::Outcome::nothing && host_.buildStarted() && saved < *host_.buildStarted() && !dirty)
        return in.markCurrent(*this, path, saved);
    reviseVerdict(plan, model, *text, path, M);
    using O = EditPlan::Outcome;
    switch (plan.outcome) {
        case O::hot:
            in.planTable[M].push_back({path, plan});
            break;
        case O::inject:
            in.planTable[M].push_back({path, plan});
            in.needsInjection.insert(M);
            break;
        case O::rebuild:
            for (const auto& r : plan.reasons) in.needsRebuild(path, name + ": " + r);
            return;
        case O::nothing:
            // No plan is stored, so this file alone causes no reload, but what the planner found
            // is still noted.
            noteAdded(path, plan, M);
            break;
    }
    // Reached by every verdict except rebuild: the new text no longer needs the rebuild that an
    // earlier save may have asked for.
    clearPendingRebuild(path);
    in.record.reasons.insert(in.record.reasons.end(), plan.reasons.begin(), plan.reasons.end());
}

void HotReload::reviseVerdict(EditPlan& plan, const SourceModel& model, const std::string& text, const std::string& path,
                            const std::string& M) {
    // The planner sees one file; what earlier reloads put into the app can make a hot plan
    // unsafe: a file injected whole, or a text that uses what another file added live.
    using O = EditPlan::Outcome;
    // Only a hot plan can change here, and only to inject. A file that was already injected
    // returns before the overlay checks further down.
    if (plan.outcome != O::hot) return;
    const std::string name = Files::lastComponent(path);
    const FileState* known = host_.files().knownFile(path);
    if (known && known->injected) {
        // If no keys were recorded, "*" is passed on; an empty set would look as if nothing had
        // been injected.
        auto keys = known->injectedKeys.value_or(std::set<std::string>{"*"});
        if (auto why = reinjection(plan, model, keys)) {
            plan.outcome = O::inject;
            plan.reasons.push_back(name + " " + *why);
        }
        return;
    }
    auto uses = usesLiveAdded(text, M, path);
    if (!uses) return;
    // Every other live-added declaration the text names, with the file that added it.
    std::vector<NameInFile> pairs;
    for (const auto& [file, names] : host_.files().liveAddedIn(M)) {
        if (file == path) continue;
        for (const auto& n : names)
            if (mentions(text, n)) pairs.push_back({n, file});
    }
    auto reason = [](const NameInFile& p) {
        return "uses " + p.name + ", which " + Files::lastComponent(p.where) + " added live";
    };
    // One name without an overlay decides for the whole file. If the text uses a from X.swift and
    // b from Y.swift, and only X.swift has an overlay listing its name, b is unserved and the file
    // is injected. With both listed, the plan stays hot.
    std::optional<NameInFile> unserved;
    for (const auto& p : pairs) {
        const Overlay* overlay = host_.files().overlay(p.where, M);
        if (!overlay || !overlay->names.count(p.name)) {
            unserved = p;
            break;
        }
    }
    // usesLiveAdded reported a use, but no name from another file matched, so there is no overlay
    // to rely on and the file is injected.
    if (pairs.empty()) {
        plan.outcome = O::inject;
        plan.reasons.push_back(reason(*uses));
    } else if (unserved) {
        plan.outcome = O::inject;
        plan.reasons.push_back(reason(*unserved));
    } else {
        plan.reasons.push_back(reason(*uses) + " (through its overlay)");
    }
}

bool HotReload::rebuildBatch(Intake& in) {
    // False has two meanings: no rebuild was needed, or it was put off while other files in the
    // batch have plans that can still go live. In both cases the record stays open for the later
    // steps.
    if (in.rebuildReasons.empty()) return false;
    bool rebuilt = rebuildOrDefer(in.record, Text::joined(in.rebuildReasons, "; "), in.list, in.rebuildFiles,
                                  in.rebuildReasons);
    if (rebuilt) {
        // Only after a build can this be told: a new Swift file that still has no built module
        // belongs to no target. Once it is marked ignored, intakeModule drops its later saves
        // without a message.
        for (const auto& path : in.newInNoTarget) {
            if (!Text::endsWith(path, ".swift") || builtModule(path)) continue;
            host_.files().fileState(path).ignored = true;
            const std::string name = Files::lastComponent(path);
            // A package manifest is not a member of a target, so the advice below would not fit
            // it. It is still marked ignored.
            if (name == "Package.swift") continue;
            host_.send(Event::warning(name + " is not a member of any target. Add it to the Xcode project (or use a "
                                       "synchronized folder); Pevra will ignore it until then."));
            in.record.reasons.push_back(name + " is not in the project");
        }
        in.close(*this);
        return true;
    }
    if (!in.planTable.empty()) return false;
    in.close(*this);
    return true;
}

bool HotReload::relaunchOrNothing(Intake& in) {
    // The relaunch waits until planning and the rebuild check are over, so the app is not started
    // on a build that is about to be replaced.
    if (in.relaunchPending) {
        try {
            relaunchLocked(in.record);
        } catch (const std::exception& e) {
            host_.rebuildAndRelaunch(in.record,
                                     std::string("app is not running and would not relaunch (") + e.what() + ")", in.list);
            in.close(*this);
            return true;
        }
        // Set only after a relaunch that did not throw. rebuiltBeforeReload measures the next exit
        // against it.
        relaunchedAfterExit = std::chrono::system_clock::now();
        if (!in.planTable.empty()) return false;
        in.close(*this);
        return true;
    }
    if (!in.planTable.empty()) return false;
    // Nothing to reload.
    bool allCurrent = !in.current.empty() && std::all_of(in.list.begin(), in.list.end(), [&](const std::string& p) {
        return std::find(in.current.begin(), in.current.end(), p) != in.current.end();
    });
    // Every listed file has to be current for this. With A and B listed and only A current, say
    // because B is ignored, the batch gets a closing detail below instead.
    if (allCurrent) return true;
    in.record.detail = in.moved.empty() ? "no executable code changed" : "moved; the app has this code already";
    in.close(*this);
    return true;
}

void HotReload::reloadModules(Intake& in) {
    // Those with new public interface first.
    host_.setState(State::reloading);
    std::vector<std::string> order;
    std::map<std::string, bool> hasAPI;
    for (const auto& [M, plans] : in.planTable) {
        order.push_back(M);
        hasAPI[M] = std::any_of(plans.begin(), plans.end(), [](auto& p) { return !p.second.newPublicAPI.empty(); });
    }
    // planTable is ordered by name and the sort is stable, so modules that reloadsBefore does not
    // rank run in name order.
    std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
        return reloadsBefore(a, hasAPI[a], b, hasAPI[b]);
    });
    const auto recorded = host_.modules();
    for (const auto& M : order) {
        auto info = std::find_if(recorded.begin(), recorded.end(), [&](auto& m) { return m.moduleName == M; });
        if (info == recorded.end()) continue;
        // A copy, because freshViewPlans may replace the plans of this module before they are
        // used.
        FilePlans plans = in.planTable[M];
        std::set<std::string> views;
        std::vector<std::string> paths;
        for (const auto& [path, plan] : plans) {
            views.insert(plan.freshViews.begin(), plan.freshViews.end());
            paths.push_back(path);
        }
        if (!views.empty()) {
            std::optional<std::string> refusal;
            // Views with a changed layout can't be combined with an injection in the same module.
            // Otherwise freshViewPlans answers with new plans, or with a string that is its
            // refusal.
            if (in.needsInjection.count(M)) {
                refusal = Text::joined(std::vector<std::string>(views.begin(), views.end()), ", ") +
                          " changed layout while another file needs whole-file injection";
            } else {
                auto fresh = freshViewPlans(plans, *info, in.record.id);
                if (auto* ok = std::get_if<FilePlans>(&fresh)) plans = *ok;
                else refusal = std::get<std::string>(fresh);
            }
            if (refusal) {
                // The return also skips the modules that come later in the order; those already
                // reloaded stay as they are.
                rebuildOrDefer(in.record, *refusal, in.list, paths);
                return;
            }
        }
        if (in.needsInjection.count(M)) injectReload(plans, *info, in.record);
        else hotReload(plans, *info, in.record);
        // Modules not yet reached are skipped. endBatch marks the whole list dirty, so their files
        // are tried again with the next batch.
        if (in.record.outcome == ReloadRecord::Outcome::failed) return;
    }
}

void HotReload::endBatch(Intake& in) {
    using RO = ReloadRecord::Outcome;
    auto& record = in.record;
    // A reload may have left another state, such as appExited, which must not be overwritten with
    // ready.
    if (host_.state() == State::reloading) host_.setState(State::ready);
    if (record.outcome == RO::rebuilt || record.outcome == RO::needsRebuild) return in.close(*this);
    if (record.outcome == RO::failed) {
        for (const auto& p : in.list) host_.files().fileState(p).dirty = true;
    } else {
        for (const auto& p : in.list) host_.files().fileState(p).dirty = false;
        for (const auto& [path, f] : in.facts) {
            host_.files().fileState(path).reloadedText = f.hash;
            host_.files().noteLive(path, f.saved);
        }
    }
    // relaunchLocked set the outcome to relaunched and the reload then replaced it with hot, so
    // both events are put together here.
    if (record.outcome == RO::hot && in.relaunchPending) {
        record.outcome = RO::relaunched;
        record.detail = "relaunched (the app had quit), then " + record.detail;
    } else if (record.outcome == RO::hot) {
        if (auto pending = host_.pendingRebuild())
            record.detail += "; still waiting for a rebuild: " + Text::joined(pending->reasons(), "; ");
    } else if (record.outcome == RO::failed && (quitInReload || !appRuns() || !host_.appConnected()) &&
               host_.state() != State::stopped) {
        // An ordinary failure, such as code that does not compile, leaves the app running and the
        // files dirty. Only a failure with the app gone gets this far.
        relaunchAfterCrash(in);
    }
    in.close(*this);
}

void HotReload::relaunchAfterCrash(Intake& in) {
    auto& record = in.record;
    // Done before the early return below, so the edit is kept out even when no relaunch is tried.
    const auto crashed = keepCrashedEditsOut(in.list);
    const std::string edit = crashed.empty() ? "this reload" : "the edit of " + Text::joined(crashed, ", ");
    host_.send(Event::warning("the app quit while taking " + edit + "; that edit stays out of the app until " +
                        host_.config().rebuildAction + " or a new save of it"));
    // Two guards against a relaunch loop: this batch has already relaunched the app, or the last
    // automatic relaunch was too recent. If crashRelaunch were 30, a crash after exactly 30
    // seconds would still return here.
    if (in.relaunchPending ||
        std::chrono::duration<double>(std::chrono::system_clock::now() - autoRelaunchedAt).count() <= host_.limits().crashRelaunch)
        return;
    // Stamped before the attempt, so a launch that throws counts towards the limit as well.
    autoRelaunchedAt = std::chrono::system_clock::now();
    try {
        host_.installAndLaunch();
        host_.setState(State::ready);
        record.outcome = ReloadRecord::Outcome::relaunched;
        record.detail = "the app quit while taking " + edit + "; relaunched it without that edit (the other " +
                        "changes since the build reload into it). " + host_.config().rebuildAction + " takes it in";
        host_.replayEditsSinceBuild(host_.files().preloadedCurrent());
    } catch (const std::exception& e) {
        record.detail += std::string("; relaunching failed: ") + e.what();
    }
}

std::vector<std::string> HotReload::keepCrashedEditsOut(const std::vector<std::string>& files) {
    std::vector<std::string> names;
    // Starts from the rebuild already pending, so that storing it again keeps the reasons of other
    // files.
    PendingRebuild pending = host_.pendingRebuild().value_or(PendingRebuild{{}, std::chrono::system_clock::now()});
    for (const auto& path : files) {
        auto text = readSource(path);
        if (!text) continue;
        auto& file = host_.files().fileState(path);
        // The hash ties the mark to this exact text; a later save with other content has a
        // different one.
        file.crashedEdit = BuildSupport::textHash(*text);
        file.dirty = false;  // not carried into the next batch either
        names.push_back(Files::lastComponent(path));
        auto& reasons = pending.byFile[Paths::standardized(path)];
        const std::string reason = Files::lastComponent(path) + ": its edit stopped the app during the reload";
        // The same file can stop the app more than once, and its reason is still listed only once.
        if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(reason);
    }
    if (names.empty()) return names;
    host_.setPendingRebuild(pending);
    host_.send(Event::rebuildNeeded(pending));
    return names;
}

EditPlan HotReload::planFile(const SourceModel& model, const std::string& path, const std::string& module) {
    // The planner compares the text with the snapshot, or with null if there is none, and with
    // what is already live. The final false asks for the normal plan; keptBeside passes true to
    // have new stored properties kept beside existing instances.
    auto snap = host_.snapshot(path);
    auto known = host_.files().knownFile(path);
    return EditPlanner::plan(model, snap ? &*snap : nullptr, module, known ? known->live : LiveFile{}, uiKitTypes(),
                             false);
}

void HotReload::relaunchLocked(ReloadRecord& record) {
    // The caller must hold the session lock. An exception from the launch passes through to
    // relaunchOrNothing, which rebuilds instead.
    host_.assertLocked();
    host_.send(Event::info("the app is not running: relaunching it, the build is current"));
    record.reasons.push_back("the app had quit");
    auto currentImages = host_.files().preloadedCurrent();
    host_.installAndLaunch();
    host_.setState(State::ready);
    record.outcome = ReloadRecord::Outcome::relaunched;
    record.detail = "relaunched (the app had quit)";
    // The files of this batch are left out of the replay because the batch plans them itself. The
    // images that were current before the launch are left out too.
    std::vector<std::string> except = record.files;
    except.insert(except.end(), currentImages.begin(), currentImages.end());
    host_.replayEditsSinceBuild(except);
}

// --- Holds ---

bool ReloadSupport::holdKeeps(const std::string& path) {
    // Asset catalogs and data models are folders, so the files inside are matched by a part of
    // their path. Anything else is matched by its lowercased extension, which makes PNG and png
    // the same.
    if (Text::endsWith(path, ".swift") || Text::contains(path, ".xcassets/") || Text::contains(path, ".xcdatamodeld/") ||
        Text::contains(path, ".xcodeproj/project.pbxproj"))
        return true;
    return FileWatcher::rebuildExtensions().count(Text::lowercased(Files::extension(path))) > 0;
}

}  // namespace pevra

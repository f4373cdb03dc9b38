// The direct rebuild: the recorded build brought up to date by replaying its own steps, only for
// what changed, so most rebuilds never start xcodebuild.
#include "rebuild/FastRebuild.h"

#include "compile/DriverRun.h"
#include "platform/Paths.h"
#include "rebuild/CompileAhead.h"
#include "rebuild/DriverJobs.h"
#include "rebuild/LinkReplay.h"
#include "rebuild/RebuildHost.h"
#include "rebuild/RebuildSteps.h"
#include "rebuild/StepReplays.h"
#include "reload/HotReload.h"
#include "livestate/AheadState.h"
#include "livestate/BuildRecords.h"
#include "rebuild/RecordedBuild.h"
#include "livestate/DriverSettling.h"
#include "livestate/FileTable.h"
#include "livestate/ModuleImports.h"
#include "link/RuntimeLink.h"
#include "livestate/StepLog.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "support/Text.h"

#include <algorithm>

#include <fmt/format.h>

namespace pevra {

namespace R = RebuildSupport;

namespace {

// Runs one direct rebuild from changed paths to linked products. It ends in one of three ways:
// true when done, false after a logged reason to skip, or an exception when it has to stop midway.
// Asset and resource steps are replayed first because they can generate Swift sources, then the
// modules are planned, compiled level by level and linked once at the end. `Run` carries the state
// between these steps. Its `results.unchanged` set matters most: each level adds to it, and later
// levels skip modules whose imports are all in it.
bool endsWith(const std::string& s, std::string_view tail) {
    // The size test has to come first, as the subtraction would wrap around for a string shorter
    // than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool within(const std::set<std::string>& part, const std::set<std::string>& whole) {
    // Relies on both sets being sorted, which std::set ensures. An empty `part` is within
    // everything, so callers that need at least one member test for that themselves.
    return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

std::set<std::string> intersect(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::set<std::string> out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

}  // namespace

// The helpers share this object's step runner, log, link replay and compile-ahead state.
// DriverJobs keeps references to what it is given, the timings included, so all of it has to
// outlive this object.
FastRebuild::FastRebuild(const Parts& p)
    : host_(p.host), build_(p.build), files_(p.files), records_(p.records), imports_(p.imports),
      stepLog_(p.stepLog), drivers_(p.drivers), reload_(p.reload),
      steps_(p.handle, p.stepLimit),
      replays_(host_, steps_, records_, p.snapshots, stepLog_),
      links_(host_, steps_, records_, stepLog_),
      jobs_(host_, steps_, records_, stepLog_, drivers_, ahead_, links_, p.timings, p.handle),
      compileAhead_(host_, steps_, records_, files_, imports_, build_, drivers_, ahead_, p.handle) {}

// State of a single rebuild, made fresh in each runLocked call so that nothing from an earlier
// attempt carries over.
struct FastRebuild::Run {
    const Clock& clock = Clock::current();
    // `startTick` measures elapsed time, while `start` is the date the build is stamped with.
    Clock::TimePoint startTick = clock.now();
    Date start = clock.date();
    std::string appModule;
    std::vector<std::string> assetFiles, resourceFiles;
    Replayed replayed;
    R::ImportsOf imports;
    R::RebuildPlan plan;
    std::set<std::string> touched;
    std::vector<std::string> orderNames;
    std::vector<ModuleCompileInfo> order;
    std::vector<std::string> swiftFiles;
    R::LevelResults results;  // unchanged, recompiled, app objects, module link steps across levels
    // Modules whose compile ahead was accepted in this rebuild; stillGood is given the set when it
    // judges later modules.
    std::set<std::string> taken;

    double seconds() const { return std::chrono::duration<double>(clock.now() - startTick).count(); }
};

// Needs the host's lock to be held. Until replayNonSwift or beginRebuild, a skip leaves the build
// stamp valid.
bool FastRebuild::runLocked(const std::vector<std::string>& files) {
    host_.assertLocked();
    refuseWhenStopped();
    // Work from before may still be writing the same objects and interfaces, so it has to end
    // before anything here reads or compiles them.
    finishWorkLeftRunning();
    auto built = host_.settings();
    if (!built) return skip("no build settings yet");

    // The start is taken before the edits are collected. A file saved during the rebuild is
    // therefore newer than the stamp set at the end.
    Run run;
    run.appModule = built->targetName;
    const auto changed = changedFiles(files);
    build_.setBuildStarted(run.start);
    if (auto why = sortChanges(run, changed)) return skip(*why);
    // Has to come before the test for Swift files: replaying an asset or resource step can add
    // generated Swift files to the list.
    if (auto why = replayNonSwift(run.assetFiles, run.resourceFiles, run.swiftFiles, run.replayed)) return skip(*why);
    if (run.swiftFiles.empty()) return finishResourcesOnly(run);
    if (auto why = planModules(run)) return skip(*why);
    beginRebuild(run);
    compileLevels(run);
    // Compiling can take long, so a stop is looked for again before products are linked.
    refuseWhenStopped();
    linkAndFinish(run, files);
    return true;
}

bool FastRebuild::skip(const std::string& reason) const {
    host_.send(Event::info("direct rebuild skipped: " + reason));
    return false;
}

void FastRebuild::refuseWhenStopped() const {
    if (host_.isStopped()) throw FastRebuildError::notPossible(RuntimeLink::stoppedText);
}

void FastRebuild::finishWorkLeftRunning() {
    // A zero wait only asks whether the group is done, so the progress text appears just when
    // there is something to wait for.
    if (!compileAhead_.group.wait(0)) {
        host_.send(Event::progress("finishing what compiled ahead…"));
        compileAhead_.group.wait();
    }
    // Background driver runs left by an earlier rebuild are settled here; a message from them ends
    // this attempt.
    if (auto message = drivers_.settle(false)) throw FastRebuildError::notPossible(*message);
}

// Joins the files handed in with the edits since the last build, handed-in files first. A path the
// reload knows as a built module's is replaced by the path recorded there, so the planner sees
// names it can match.
std::vector<std::string> FastRebuild::changedFiles(const std::vector<std::string>& files) {
    std::vector<std::string> changed;
    std::set<std::string> seen;
    std::vector<std::string> all = files;
    auto edits = build_.editsSinceBuild();
    all.insert(all.end(), edits.begin(), edits.end());
    for (auto path : all) {
        if (auto owner = reload_.builtModule(path)) path = owner->second;
        // Duplicates are found by canonical path, but the path kept is the one first met.
        if (seen.insert(files_.canon(path)).second) changed.push_back(path);
    }
    return changed;
}

// One path that is neither Swift nor covered by a recorded step refuses the whole rebuild. If both
// an asset step and a resource step cover a path, the asset step gets it.
std::optional<std::string> FastRebuild::sortChanges(Run& run, const std::vector<std::string>& changed) const {
    for (const auto& path : changed) {
        if (endsWith(path, ".swift")) {
            run.swiftFiles.push_back(path);
        } else if (std::any_of(records_.assetSteps.begin(), records_.assetSteps.end(), [&](auto& s) { return s.covers(path); })) {
            run.assetFiles.push_back(path);
        } else if (std::any_of(records_.resourceSteps.begin(), records_.resourceSteps.end(), [&](auto& s) { return s.covers(path); })) {
            run.resourceFiles.push_back(path);
        } else {
            return "a non-Swift file changed";
        }
    }
    return std::nullopt;
}

bool FastRebuild::finishResourcesOnly(const Run& run) {
    links_.lastRelinked = run.replayed.placed;
    build_.setLastBuildDiagnostics(std::nullopt);
    // Stamped at once, unlike in linkAndFinish: no driver was started here, so there is nothing to
    // settle first.
    build_.stampBuild(run.start);
    const char* what = run.assetFiles.empty()      ? "resources"
                       : run.resourceFiles.empty() ? "asset catalogs"
                                                   : "resources and asset catalogs";
    host_.send(Event::info(fmt::format("direct rebuild ok in {:.1f}s ({} only)", run.seconds(), what)));
    return true;
}

std::optional<std::string> FastRebuild::planModules(Run& run) {
    imports_.forget();  // an edit may have added an import since the build
    run.imports = [this](const std::string& name) { return imports_.importsOf(name); };
    // Planned from the Swift files including generated ones. The link test is passed in as a
    // function, which keeps the planner free of the link records.
    run.plan = R::rebuildPlan(records_.modules(), run.swiftFiles, files_.adopted(), !records_.links.empty(), run.appModule,
                              run.imports, [this](const ModuleCompileInfo& m) { return links_.linkStepFor(m).has_value(); });
    if (run.plan.skip) return run.plan.skip;
    run.touched = std::set<std::string>(run.plan.touched.begin(), run.plan.touched.end());
    // Flattens the levels into one build order, used to tell whether a later module imports an
    // earlier one and to order the links.
    for (const auto& level : run.plan.levels)
        for (const auto& m : level) {
            run.orderNames.push_back(m.moduleName);
            run.order.push_back(m);
        }
    return std::nullopt;
}

void FastRebuild::beginRebuild(const Run& run) {
    (void)R::defaultCompiler();
    host_.setState(State::rebuilding);
    // From here objects and products may be half updated, so the old stamp must not vouch for them
    // if the rebuild fails.
    build_.invalidateBuildStamp();
    host_.send(Event::info("rebuilding directly: " + Text::joined(run.orderNames, ", ")));
}

void FastRebuild::compileLevels(Run& run) {
    for (const auto& level : run.plan.levels) {
        // Jobs are chosen when their level is reached and not up front, because moduleRebuild
        // needs the unchanged set of the levels before. Modules skipped or handled on the spot
        // give no job.
        std::vector<DriverJob> jobs;
        for (const auto& m : level)
            if (auto job = moduleRebuild(run, m)) jobs.push_back(std::move(*job));
        if (jobs.empty()) continue;
        jobs_.runLevel(jobs, [this](DriverJob& job) { jobs_.compileJob(job); });
        // Comes before the results are read: reading them can throw, and the early runs would then
        // be left without anyone settling them.
        jobs_.leaveEarlyRuns(jobs);
        jobs_.handleLevelResults(jobs, run.touched, run.appModule, run.results);
    }
}

void FastRebuild::linkAndFinish(Run& run, const std::vector<std::string>& files) {
    R::LinkInputs inputs;
    inputs.moduleSteps = run.results.moduleSteps;
    for (const auto& step : run.results.moduleSteps) inputs.changed.insert(step.output);
    // Collects the objects that may differ from what was last linked. A module is left out only if
    // it is untouched, not recompiled and known to be unchanged; a touched one counts even when
    // its interface stayed the same, as its code did not.
    for (const auto& m : run.order)
        if (run.touched.count(m.moduleName) || run.results.recompiled.count(m.moduleName) ||
            !run.results.unchanged.count(m.moduleName))
            for (const auto& o : R::objectPaths(m)) inputs.changed.insert(o);
    if (run.results.appObjects) inputs.appObjects = *run.results.appObjects;
    inputs.placed = run.replayed.placed;
    inputs.order = run.order;
    // Counted before the inputs are handed over: the module steps of this rebuild plus the app's
    // own link steps. The message sets it against the number that really ran.
    const size_t considered = run.results.moduleSteps.size() + links_.appLinkSteps().size();
    auto ran = links_.relink(std::move(inputs));

    // The stamp waits for driver runs still settling.
    host_.send(Event::progress(""));
    build_.setLastBuildDiagnostics(std::nullopt);
    const std::vector<std::string> pendingNames = drivers_.pendingModules();
    // Passes the start date, not the present time, so that saves made during the compile still
    // count as later edits.
    drivers_.stampWhenSettled(run.start, files);
    host_.send(Event::info(R::rebuildOkMessage(run.seconds(), run.order.size(), ran.size(), considered, pendingNames)));
    build_.refreshSnapshots();
}

std::optional<std::string> FastRebuild::replayNonSwift(const std::vector<std::string>& assetFiles,
                                                      const std::vector<std::string>& resourceFiles,
                                                      std::vector<std::string>& swiftFiles, Replayed& replayed) {
    if (!assetFiles.empty()) {
        // Done only once a step is about to run. A rebuild of Swift files alone waits for
        // beginRebuild, so a refused plan leaves its stamp intact.
        host_.setState(State::rebuilding);
        build_.invalidateBuildStamp();
        auto r = replays_.replayAssetSteps(assetFiles);
        if (!r) return "the asset catalog changed a generated file that isn't Swift";
        replayed = *r;
    }
    if (!resourceFiles.empty()) {
        // With asset files present, the state and stamp were already dealt with above.
        if (assetFiles.empty()) {
            host_.setState(State::rebuilding);
            build_.invalidateBuildStamp();
        }
        auto r = replays_.replayResourceSteps(resourceFiles);
        if (!r)
            return "the resource goes through a step Pevra can't redo (a new table or language, a bundle it has "
                   "no copy step for)";
        // Added to the asset results, so the link step and the list of relinked files see what
        // both kinds of step placed.
        replayed.placed.insert(replayed.placed.end(), r->placed.begin(), r->placed.end());
        replayed.generated.insert(replayed.generated.end(), r->generated.begin(), r->generated.end());
    }
    // Generated sources join the Swift files under the path their module knows, and just once if
    // the user's changes already named them.
    for (const auto& generated : replayed.generated) {
        std::string path = generated;
        if (auto owner = reload_.builtModule(generated)) path = owner->second;
        if (std::find(swiftFiles.begin(), swiftFiles.end(), path) == swiftFiles.end()) swiftFiles.push_back(path);
        host_.send(Event::info("  " + Files::lastComponent(generated) + ": new names, compiled with its module"));
    }
    return std::nullopt;
}

// Queues the module's own link step when it was compiled without a driver job, since
// handleLevelResults will not see it. `rewrite` puts the added objects into the step; without it
// the recorded step is used as it is. The app module returns early, as its objects go to the app's
// link steps.
void FastRebuild::ownLinkStep(Run& run, const ModuleCompileInfo& m, const std::vector<std::string>& adding,
                              bool rewrite) {
    if (m.moduleName == run.appModule) return;
    auto step = links_.linkStepFor(m);
    if (!step) throw FastRebuildError::notPossible("no link step recorded for " + m.moduleName);
    run.results.moduleSteps.push_back(rewrite ? R::linkStep(*step, adding, host_.rebuildDir()) : *step);
}

// Returns a job only when the compiler driver has to run; an empty result means the outcome is
// already in `run.results`. The tries go from cheap to costly: skip the module, take a compile
// made ahead, compile changed bodies in place, and at last the driver.
std::optional<FastRebuild::DriverJob> FastRebuild::moduleRebuild(Run& run, const ModuleCompileInfo& m) {
    auto& clock = Clock::current();
    auto& results = run.results;
    const auto& name = m.moduleName;
    const auto moduleTick = clock.now();
    const Date moduleStart = clock.date();
    const bool isTouched = run.touched.count(name) > 0;

    // A module only another app of the scheme uses.
    if (!isTouched && links_.onlyForOtherApps(m)) {
        host_.send(Event::info("  " + name + ": skipped (only another app in the scheme uses it)"));
        // Recorded as unchanged so that importers in later levels do not see it as a reason to
        // compile.
        results.unchanged.insert(name);
        return std::nullopt;
    }
    // Nothing it imports changed its interface.
    const auto direct = intersect(run.plan.affected, run.imports(name));
    // Both the direct and the indirect imports must be unchanged. If Core changed only inside
    // bodies, UI importing it is skipped and recorded as unchanged, which in turn lets App be
    // skipped. A module in `forced` is not skipped this way.
    const auto whole = intersect(run.plan.affected, R::reachable(name, run.imports));
    const bool upstreamUnchanged = within(direct, results.unchanged) && within(whole, results.unchanged);
    if (!drivers_.forced.count(name) && !isTouched && !direct.empty() && upstreamUnchanged) {
        host_.send(Event::info("  " + name + ": skipped (its imports' interfaces are unchanged)"));
        results.unchanged.insert(name);
        return std::nullopt;
    }
    // Files added to the module since the build, less those moved into it.
    std::set<std::string> movedTo;
    // `renames` maps old paths to new ones and `movedTo` holds the new ones. Without taking these
    // out of the adopted files, a moved file would be on the compile line twice.
    const auto renames = files_.movedInto(m, &movedTo);
    std::vector<std::string> added;
    for (const auto& f : files_.adoptedIn(name))
        if (Files::exists(f) && !Files::isDirectory(f) && !movedTo.count(f)) added.push_back(f);

    // Compiled ahead while the rebuild waited, and still good.
    std::optional<R::DriverLine> line;
    try {
        // The same rewriting prepareJob would do, so a compile ahead can be judged against the
        // arguments a compile now would use.
        line = R::driverLine(m, added, renames, host_.rebuildDir());
    } catch (const std::exception&) {
        // No line to compare with: the module is compiled below, and its own error shows there.
    }
    // A moved file is checked under its new path: the recorded one is gone and looks ancient.
    std::vector<std::string> checked = added;
    for (const auto& [was, now] : renames) checked.push_back(now);
    if (line && compileAhead_.stillGood(m, line->args, checked, whole, results.unchanged, run.taken)) {
        results.recompiled.insert(name);
        run.taken.insert(name);
        if (auto modulePath = R::emittedModulePath(m.driverArgs)) {
            // The disk already holds what the compile ahead wrote, so the comparison needs the
            // bytes remembered from before it. Without them the interface counts as changed and is
            // copied.
            auto now = Files::read(*modulePath);
            auto before = ahead_.interfaceBefore(name);
            if (now && before && *now == *before) {
                results.unchanged.insert(name);
            } else {
                int n = records_.copyEmittedInterface(name, *modulePath, R::searchPathsOf(m.driverArgs));
                if (n >= 1)
                    host_.send(Event::info(fmt::format("  {}: interface copied for importers ({} file{})", name, n,
                                                 n == 1 ? "" : "s")));
            }
        }
        host_.send(Event::info("  " + name + ": compiled ahead while the rebuild waited"));
        stepLog_.add("compile " + name + " (ahead)", 0);
        // Does for this module what handleLevelResults does for a job: the app's objects are kept
        // for its link, and another module queues its own step.
        if (name == run.appModule)
            results.appObjects = line->objects;
        else
            ownLinkStep(run, m, line->objects, true);
        return std::nullopt;
    }
    // Changes inside bodies only: compiled in place, the interface unchanged.
    if (isTouched && added.empty() && renames.empty() && upstreamUnchanged) {
        // Falls through to the driver when the changes reach beyond bodies or when compiling in
        // place fails. Nothing has been recorded in the results by then, so the driver starts from
        // the same state.
        if (auto bodies = replays_.bodyOnlyChanges(m, run.swiftFiles)) {
            host_.send(Event::progress("compiling " + name + "…"));
            bool compiled = stepLog_.timed("compile " + name, [&] { return replays_.compileInPlace(*bodies, m); });
            if (compiled) {
                double secs = std::chrono::duration<double>(clock.now() - moduleTick).count();
                size_t n = bodies->size();
                host_.send(Event::info(fmt::format(
                    "  {}: {:.1f}s ({} file{} with changes inside bodies only; the interface is unchanged)", name, secs,
                    n, n == 1 ? "" : "s")));
                // Importers can be skipped, while the module's objects still reach the link
                // because it is touched. No file was added, so the recorded link step fits as it
                // is.
                results.unchanged.insert(name);
                ownLinkStep(run, m, {}, false);
                return std::nullopt;
            }
        }
    }
    // Otherwise the compiler driver, as the build ran it.
    return jobs_.prepareJob(m, added, renames, moduleStart, run.orderNames, run.imports, added.empty() && !isTouched,
                      run.swiftFiles);
}

}  // namespace pevra

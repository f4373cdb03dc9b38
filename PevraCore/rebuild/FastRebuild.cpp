// The direct rebuild: the recorded build brought up to date by replaying its own steps, only for
// what changed, so most rebuilds never start xcodebuild.
#include "compile/DriverRun.h"
#include "platform/Paths.h"
#include "session/RuntimeLink.h"
#include "session/Session.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "support/Text.h"

#include <algorithm>

#include <fmt/format.h>

namespace pevra {

namespace {

bool endsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool within(const std::set<std::string>& part, const std::set<std::string>& whole) {
    return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

std::set<std::string> intersect(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::set<std::string> out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

}  // namespace

bool Session::fastRebuildLocked(const std::vector<std::string>& files) {
    auto skip = [&](const std::string& reason) {
        send(Event::info("direct rebuild skipped: " + reason));
        return false;
    };
    auto refuseStopped = [&] {
        if (isStopped()) throw FastRebuildError::notPossible(RuntimeLink::stoppedText);
    };
    refuseStopped();

    // 1-2: what compiled ahead, and driver runs an earlier rebuild left going.
    if (!aheadGroup.wait(0)) {
        send(Event::progress("finishing what compiled ahead…"));
        aheadGroup.wait();
    }
    if (auto message = settlePendingDriversLocked(false)) throw FastRebuildError::notPossible(*message);

    auto built = settings();
    if (!built) return skip("no build settings yet");

    auto& clock = Clock::current();
    const auto startTick = clock.now();
    const Date start = clock.date();
    auto seconds = [&] { return std::chrono::duration<double>(clock.now() - startTick).count(); };

    std::vector<std::string> changed;
    {
        std::set<std::string> seen;
        std::vector<std::string> all = files;
        auto edits = editsSinceBuild();
        all.insert(all.end(), edits.begin(), edits.end());
        for (auto path : all) {
            if (auto owner = builtModule(path)) path = owner->second;
            if (seen.insert(canon(path)).second) changed.push_back(path);
        }
    }
    buildStarted = start;

    // 5-7: assets, resources, Swift.
    std::vector<std::string> assetFiles, resourceFiles, swiftFiles;
    for (const auto& path : changed) {
        if (endsWith(path, ".swift")) {
            swiftFiles.push_back(path);
        } else if (std::any_of(assetSteps.begin(), assetSteps.end(), [&](auto& s) { return s.covers(path); })) {
            assetFiles.push_back(path);
        } else if (std::any_of(resourceSteps.begin(), resourceSteps.end(), [&](auto& s) { return s.covers(path); })) {
            resourceFiles.push_back(path);
        } else {
            return skip("a non-Swift file changed");
        }
    }

    // 8-10: replays.
    Replayed replayed;
    if (!assetFiles.empty()) {
        setState(State::rebuilding);
        invalidateBuildStamp();
        auto r = replayAssetSteps(assetFiles);
        if (!r) return skip("the asset catalog changed a generated file that isn't Swift");
        replayed = *r;
    }
    if (!resourceFiles.empty()) {
        if (assetFiles.empty()) {
            setState(State::rebuilding);
            invalidateBuildStamp();
        }
        auto r = replayResourceSteps(resourceFiles);
        if (!r)
            return skip("the resource goes through a step Pevra can't redo (a new table or language, a bundle it has "
                        "no copy step for)");
        replayed.placed.insert(replayed.placed.end(), r->placed.begin(), r->placed.end());
        replayed.generated.insert(replayed.generated.end(), r->generated.begin(), r->generated.end());
    }
    for (const auto& generated : replayed.generated) {
        std::string path = generated;
        if (auto owner = builtModule(generated)) path = owner->second;
        if (std::find(swiftFiles.begin(), swiftFiles.end(), path) == swiftFiles.end()) swiftFiles.push_back(path);
        send(Event::info("  " + Files::lastComponent(generated) + ": new names, compiled with its module"));
    }

    // 11: resources alone.
    if (swiftFiles.empty()) {
        lastRelinked = replayed.placed;
        lastBuildDiagnostics.reset();
        stampBuild(start);
        const char* what = assetFiles.empty() ? "resources" : resourceFiles.empty() ? "asset catalogs"
                                                                                    : "resources and asset catalogs";
        send(Event::info(fmt::format("direct rebuild ok in {:.1f}s ({} only)", seconds(), what)));
        return true;
    }

    // 12-16: the modules and their levels.
    const std::string appModule = built->targetName;
    moduleImports.clear();  // an edit may have added an import since the build
    ImportsOf imports = [this](const std::string& name) { return importsOf(name); };
    auto plan = rebuildPlan(modules(), swiftFiles, adoptedFiles, !links.empty(), appModule, imports,
                            [this](const ModuleCompileInfo& m) { return linkStepFor(m).has_value(); });
    if (plan.skip) return skip(*plan.skip);
    const std::set<std::string> touched(plan.touched.begin(), plan.touched.end());
    std::vector<std::string> orderNames;
    std::vector<ModuleCompileInfo> order;
    for (const auto& level : plan.levels)
        for (const auto& m : level) {
            orderNames.push_back(m.moduleName);
            order.push_back(m);
        }

    // 17-18.
    (void)defaultCompiler();
    setState(State::rebuilding);
    invalidateBuildStamp();
    send(Event::info("rebuilding directly: " + Text::joined(orderNames, ", ")));

    LevelResults results;  // unchanged, recompiled, app objects, module link steps across levels
    std::set<std::string> taken;
    auto ownStep = [&](const ModuleCompileInfo& m, const std::vector<std::string>& adding, bool rewrite) {
        if (m.moduleName == appModule) return;
        auto step = linkStepFor(m);
        if (!step) throw FastRebuildError::notPossible("no link step recorded for " + m.moduleName);
        results.moduleSteps.push_back(rewrite ? linkStep(*step, adding, rebuildDir()) : *step);
    };

    for (const auto& level : plan.levels) {
        std::vector<DriverJob> jobs;
        for (const auto& m : level) {
            const auto& name = m.moduleName;
            const auto moduleTick = clock.now();
            const Date moduleStart = clock.date();
            const bool isTouched = touched.count(name) > 0;

            // 19.
            if (!isTouched && onlyForOtherApps(m)) {
                send(Event::info("  " + name + ": skipped (only another app in the scheme uses it)"));
                results.unchanged.insert(name);
                continue;
            }
            // 20-21.
            const auto direct = intersect(plan.affected, imports(name));
            const auto whole = intersect(plan.affected, reachable(name, imports));
            const bool upstreamUnchanged = within(direct, results.unchanged) && within(whole, results.unchanged);
            if (!forcedDrivers.count(name) && !isTouched && !direct.empty() && upstreamUnchanged) {
                send(Event::info("  " + name + ": skipped (its imports' interfaces are unchanged)"));
                results.unchanged.insert(name);
                continue;
            }
            // 22: a map walks its new paths in ascending order, so the same entry wins every time.
            std::map<std::string, std::string> renames;
            std::set<std::string> movedTo;
            for (const auto& [now, file] : fileStates) {
                if (!file.movedFrom) continue;
                const std::string& was = *file.movedFrom;
                movedTo.insert(now);
                if (!Files::exists(now) || Files::isDirectory(now)) continue;
                if (std::find(m.sourceFiles.begin(), m.sourceFiles.end(), was) == m.sourceFiles.end()) continue;
                renames.emplace(was, now);
            }
            std::vector<std::string> added;
            if (auto a = adoptedFiles.find(name); a != adoptedFiles.end())
                for (const auto& f : a->second)
                    if (Files::exists(f) && !Files::isDirectory(f) && !movedTo.count(f)) added.push_back(f);

            // 23: compiled ahead while the rebuild waited.
            std::optional<DriverLine> line;
            try {
                line = driverLine(m, added, renames, rebuildDir());
            } catch (const std::exception&) {
            }
            // A moved file is checked under its new path: the recorded one is gone and looks ancient.
            std::vector<std::string> checked = added;
            for (const auto& [was, now] : renames) checked.push_back(now);
            if (line && aheadStillGood(m, line->args, checked, whole, results.unchanged, taken)) {
                results.recompiled.insert(name);
                taken.insert(name);
                if (auto modulePath = emittedModulePath(m.driverArgs)) {
                    auto now = Files::read(*modulePath);
                    auto before = aheadInterface(name);
                    if (now && before && *now == *before) {
                        results.unchanged.insert(name);
                    } else {
                        int n = copyEmittedInterface(name, *modulePath, searchPathsOf(m.driverArgs));
                        if (n >= 1)
                            send(Event::info(fmt::format("  {}: interface copied for importers ({} file{})", name, n,
                                                         n == 1 ? "" : "s")));
                    }
                }
                send(Event::info("  " + name + ": compiled ahead while the rebuild waited"));
                stepTimes.push_back({"compile " + name + " (ahead)", 0});
                if (name == appModule)
                    results.appObjects = line->objects;
                else
                    ownStep(m, line->objects, true);
                continue;
            }
            // 24: changes inside bodies only.
            if (isTouched && added.empty() && renames.empty() && upstreamUnchanged) {
                if (auto bodies = bodyOnlyChanges(m, swiftFiles)) {
                    send(Event::progress("compiling " + name + "…"));
                    bool compiled = timed("compile " + name, [&] { return compileInPlace(*bodies, m); });
                    if (compiled) {
                        double secs = std::chrono::duration<double>(clock.now() - moduleTick).count();
                        size_t n = bodies->size();
                        send(Event::info(fmt::format(
                            "  {}: {:.1f}s ({} file{} with changes inside bodies only; the interface is unchanged)",
                            name, secs, n, n == 1 ? "" : "s")));
                        results.unchanged.insert(name);
                        ownStep(m, {}, false);
                        continue;
                    }
                }
            }
            // 25: the compiler driver.
            jobs.push_back(prepareJob(m, added, renames, moduleStart, orderNames, imports,
                                      added.empty() && !isTouched, swiftFiles));
        }
        if (jobs.empty()) continue;
        runLevel(jobs, [this](DriverJob& job) { compileJob(job); });
        leaveEarlyRuns(jobs);
        handleLevelResults(jobs, touched, appModule, results);
    }

    // The link phase.
    refuseStopped();
    LinkInputs inputs;
    inputs.moduleSteps = results.moduleSteps;
    for (const auto& step : results.moduleSteps) inputs.changed.insert(step.output);
    for (const auto& m : order)
        if (touched.count(m.moduleName) || results.recompiled.count(m.moduleName) ||
            !results.unchanged.count(m.moduleName))
            for (const auto& o : objectPaths(m)) inputs.changed.insert(o);
    if (results.appObjects) inputs.appObjects = *results.appObjects;
    inputs.placed = replayed.placed;
    inputs.order = order;
    const size_t considered = results.moduleSteps.size() + appLinkSteps().size();
    auto ran = relink(std::move(inputs));

    // 26-29.
    send(Event::progress(""));
    lastBuildDiagnostics.reset();
    std::vector<std::string> pendingNames;
    for (const auto& p : pendingDrivers) pendingNames.push_back(p.module);
    if (!pendingDrivers.empty()) {
        pendingStamp = start;
        pendingFiles = files;
    } else {
        stampBuild(start);
    }
    send(Event::info(rebuildOkMessage(seconds(), order.size(), ran.size(), considered, pendingNames)));
    refreshSnapshots();
    return true;
}

}  // namespace pevra

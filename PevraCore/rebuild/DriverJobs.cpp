// The compile jobs of one build-order level: run side by side, a compile that collided with a
// save run again, and the level's outcome decided by the first failing job in list order.
#include "rebuild/DriverJobs.h"

#include "platform/RunHandle.h"
#include "rebuild/LinkReplay.h"
#include "rebuild/RebuildHost.h"
#include "rebuild/RebuildSteps.h"
#include "rebuild/StepRunner.h"
#include "livestate/AheadState.h"
#include "livestate/BuildRecords.h"
#include "livestate/DriverSettling.h"
#include "livestate/StepLog.h"
#include "support/Text.h"
#include "support/Parallel.h"
#include "support/Files.h"
#include "platform/Shell.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

// Carries one level of modules from prepared job to recorded outcome. prepareJob notes the object
// times and interface bytes as they are before the compile, compileJob fills in the result, and
// handleLevelResults compares the two states to sort modules into recompiled and unchanged. A
// driver whose compiles are done but which is still running travels in `job.early`, and
// leaveEarlyRuns passes it to settling. The "before" values must be taken ahead of the compile,
// since the compile overwrites what they describe.
extern char** environ;

namespace pevra {

DriverJobs::StepResult DriverJobs::runRetrying(const std::function<StepResult()>& run,
                                         const std::function<void()>& notice) const {
    StepResult r = run();
    // Three runs at most. If the first two collide, the third result is returned whatever it says;
    // a failure without the collision text is returned at once.
    for (int retries = 0; retries < 2; ++retries) {
        if (r.status == 0 || r.output.find("was modified during the build") == std::string::npos) break;
        if (notice) notice();
        timings_.pause(timings_.retryPause);
        r = run();
    }
    return r;
}

// Picks the failure by place in the list, not by which job failed first in time. An exception
// caught while running outranks the job's status, and a list without failures returns normally.
void RebuildSupport::throwLevelFailure(const std::vector<DriverJob>& jobs) {
    for (const auto& job : jobs) {
        if (job.error) std::rethrow_exception(job.error);
        if (job.r.status == 0) continue;
        const auto& out = job.r.output;
        // Tested before the plain "error:" search, because compiler output about a missing input
        // can contain that word too and would then be reported as a mistake in the user's code.
        if (out.find("error opening input file") != std::string::npos || out.find("no such file") != std::string::npos)
            throw FastRebuildError::notPossible("the build's file list is stale");
        if (out.find("error:") != std::string::npos) throw FastRebuildError::compile(out);
        // A failed run that printed no "error:" is not a compile error to show; the rebuild is
        // given up with the first 300 characters of output.
        throw FastRebuildError::notPossible("compile of " + job.m.moduleName + " failed: " + Text::prefixCharacters(out, 300));
    }
}

// Returns normally even when jobs fail: the failures stay in the jobs for handleLevelResults to
// raise. Only a stop noticed before the start throws from here directly.
void DriverJobs::runLevel(std::vector<DriverJob>& jobs, const std::function<void(DriverJob&)>& run) {
    if (jobs.empty()) return;
    if (handle_->cancelled()) throw FastRebuildError::notPossible("the session stopped");
    std::string names;
    for (const auto& job : jobs) names += (names.empty() ? "" : ", ") + job.m.moduleName;
    host_.send(SessionTypes::Event::progress("compiling " + names + "…"));

    // Guards the list just while a job is copied out and moved back. Each worker compiles on its
    // own copy, so holding the lock during `run` is not needed and would make the jobs run one by
    // one.
    std::mutex listLock;
    Parallel::forEach(int(jobs.size()), [&](int i) {
        DriverJob job;
        {
            std::lock_guard<std::mutex> lock(listLock);
            job = jobs[size_t(i)];
        }
        auto start = std::chrono::steady_clock::now();
        try {
            run(job);
        } catch (...) {
            // Kept instead of thrown, so the other jobs still finish and the list order decides
            // which failure is reported.
            job.error = std::current_exception();
        }
        job.ms = int64_t(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1000);
        std::lock_guard<std::mutex> lock(listLock);
        jobs[size_t(i)] = std::move(job);
    });
    // Logged after all jobs are back, which gives the log the list's order and not the order of
    // finishing.
    for (const auto& job : jobs) stepLog_.add("compile " + job.m.moduleName, job.ms);
}

// Looks past `name` in the build order for a module that reaches it, directly or through other
// imports. A name not in the order gives false.
bool RebuildSupport::importedLater(const std::string& name, const std::vector<std::string>& order, const ImportsOf& imports) {
    auto first = std::find(order.begin(), order.end(), name);
    if (first == order.end()) return false;
    for (auto it = first + 1; it != order.end(); ++it)
        if (reachable(*it, imports).count(name)) return true;
    return false;
}

std::vector<std::string> RebuildSupport::searchPathsOf(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    // Takes the two-argument form alone: "-I", "/a", "-I", "/b" gives /a and /b. The bound drops a
    // trailing "-I" without a value and also copes with an empty list.
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-I") out.push_back(args[i + 1]);
    return out;
}

std::optional<std::string> RebuildSupport::emittedModulePath(const std::vector<std::string>& args) {
    // The first flag decides; if nothing follows it, the result is empty and no later flag is
    // tried.
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] == "-emit-module-path") {
            if (i + 1 < args.size()) return args[i + 1];
            return std::nullopt;
        }
    return std::nullopt;
}

}  // namespace pevra


namespace pevra {

namespace {

std::string lastComponents(std::vector<std::string> paths, bool sorted) {
    for (auto& p : paths) p = Files::lastComponent(p);
    if (sorted) std::sort(paths.begin(), paths.end());
    std::string out;
    for (const auto& p : paths) out += (out.empty() ? "" : ", ") + p;
    return out;
}

// Splits at the first "=", so "A=b=c" gives A the value "b=c". Entries without "=" are dropped,
// and of duplicates the first is kept. A known developer directory replaces an inherited
// DEVELOPER_DIR.
std::map<std::string, std::string> driverEnvironment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string_view::npos) env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    if (auto dir = Shell::developerDir()) env["DEVELOPER_DIR"] = *dir;
    return env;
}

}  // namespace

// The steps depend on their order: the line is rewritten first, stale objects are then dropped
// through the output file map that line names, and only after that are the object times read.
DriverJobs::DriverJob DriverJobs::prepareJob(const ModuleCompileInfo& m, const std::vector<std::string>& adding,
                                             const std::map<std::string, std::string>& renaming, Date t,
                                             const std::vector<std::string>& order, const ImportsOf& imports,
                                             bool onlyImportsChanged, const std::vector<std::string>& saved) {
    using Event = SessionTypes::Event;
    const auto& name = m.moduleName;
    auto line = RebuildSupport::driverLine(m, adding, renaming, host_.rebuildDir());
    // The records are handed the rewritten arguments, the ones the driver will really run with.
    // Setting the variable to any value, even an empty one, leaves this step out.
    if (!std::getenv("PEVRA_NO_DRIVER_RECORDS") && records_.driverRecords().beforeDriver(m, line.args)) {
        carriedRecords.push_back(name);
        host_.send(Event::info("  " + name + ": picks up where xcodebuild's build left off"));
    }
    if (!renaming.empty()) {
        std::vector<std::string> to;
        for (const auto& [from, path] : renaming) to.push_back(path);
        host_.send(Event::info(fmt::format("  {} has {} file(s) where they were moved: {}", name, renaming.size(),
                                     lastComponents(to, true))));
    }
    if (!adding.empty())
        host_.send(Event::info(fmt::format("  {} takes {} file(s) the build never saw: {}", name, adding.size(),
                                     lastComponents(adding, false))));
    DriverJob job;
    job.m = m;
    job.t = t;
    RebuildSupport::dropObjectsOlderThanSources(line.args, m.workingDirectory, saved);
    job.objects = RebuildSupport::objectPaths(m);
    job.objects.insert(job.objects.end(), line.objects.begin(), line.objects.end());
    // Read after the drop above, so a removed object does not count. handleLevelResults calls the
    // module recompiled when the newest time has moved past this one.
    job.before = RebuildSupport::newestModification(job.objects);
    job.modulePath = RebuildSupport::emittedModulePath(m.driverArgs);
    // A compile ahead may already have replaced the module on disk, so the bytes remembered from
    // before it come first. The disk is read only when none are remembered.
    job.moduleBefore = ahead_.interfaceBefore(name);
    if (!job.moduleBefore && job.modulePath) job.moduleBefore = Files::read(*job.modulePath);
    job.swiftc = m.swiftc.value_or(RebuildSupport::defaultCompiler());
    job.args = line.args;
    // Moved last, after `args` and the objects were copied from it. The line's objects are still
    // needed when the link step is put together.
    job.line = std::move(line);
    job.importedLater = RebuildSupport::importedLater(name, order, imports);
    job.onlyImportsChanged = onlyImportsChanged;
    return job;
}

void DriverJobs::compileJob(DriverJob& job) {
    const auto& cwd = job.m.workingDirectory;
    // Going on early means importers could start before the interface is written. That is allowed
    // when no later module imports this one, or when its own sources did not change; otherwise the
    // job waits for the whole driver run.
    if (RebuildSupport::driversGoOnEarly() && (!job.importedLater || job.onlyImportsChanged)) {
        auto run = std::make_shared<DriverRun>(job.swiftc, job.args, cwd, driverEnvironment());
        run->start();
        // Attached so that a stop reaches the process. A run that goes on early stays attached,
        // while one that ended is detached below.
        if (run->process()) handle_->attach(run->process());
        auto p = run->waitForCompiles(timings_.grace);
        if (p.state == DriverRun::Progress::State::compilesDone) {
            // Status 0 stands for the finished compiles; the process itself may still be running
            // and has no exit status yet.
            job.r = {0, p.output};
            job.early = run;
            return;
        }
        job.r = {p.status, p.output};
        if (run->process()) handle_->detach(run->process().get());
        // Success and ordinary failures end here. A collision with a save falls through to the
        // retry, which uses plain runs that wait for the end.
        if (job.r.status == 0 || job.r.output.find("was modified during the build") == std::string::npos) return;
    } else {
        job.r = steps_.run(job.swiftc, job.args, cwd);
    }
    // The first run already happened; a collision with a save gets at most two more.
    bool first = true;
    auto name = job.m.moduleName;
    // The first call hands back the result already at hand, so runRetrying's two repeats are the
    // only new compiles.
    job.r = runRetrying(
        [&] {
            if (first) {
                first = false;
                return job.r;
            }
            return steps_.run(job.swiftc, job.args, cwd);
        },
        [&] { host_.send(SessionTypes::Event::info("  a file changed while " + name + " compiled; compiling it again")); });
}

void DriverJobs::leaveEarlyRuns(const std::vector<DriverJob>& jobs) {
    for (const auto& job : jobs) {
        if (!job.early) continue;
        // The run may exit after the session ended: the host and settling are reached only while it lives.
        job.early->whenExited([owner = host_.owner(), host = &host_, drivers = &drivers_] {
            auto alive = owner.lock();
            if (!alive) return;
            // Settling is passed to the host's `later` and not done inside the exit callback.
            host->later([drivers] { drivers->settle(true); });
        });
        PendingDriver pending;
        pending.run = job.early;
        pending.module = job.m.moduleName;
        pending.modulePath = job.modulePath;
        pending.moduleBefore = job.moduleBefore;
        // True when a later module imports this one. handleLevelResults has then counted its
        // interface as unchanged before it was written, and `moduleBefore` is what the finished
        // one can be compared with.
        pending.verify = job.importedLater;
        pending.searchPaths = RebuildSupport::searchPathsOf(job.m.driverArgs);
        drivers_.leave(std::move(pending));
    }
}

std::string RebuildSupport::jobMessage(const DriverJob& job, bool recompiled, bool unchanged) {
    double secs = double(job.ms) / 1000;
    if (job.early) return fmt::format("  {}: {:.1f}s (compiled; its interface finishes in the background)", job.m.moduleName, secs);
    // "Nothing to recompile" wins over "interface unchanged" when both hold. A job of 1540 ms is
    // shown as 1.5s.
    const char* suffix = !recompiled ? " (nothing to recompile)" : unchanged ? " (interface unchanged)" : "";
    return fmt::format("  {}: {:.1f}s{}", job.m.moduleName, secs, suffix);
}

void DriverJobs::handleLevelResults(const std::vector<DriverJob>& jobs, const std::set<std::string>& touched,
                                    const std::string& appModule, LevelResults& out) {
    using Event = SessionTypes::Event;
    for (const auto& job : jobs) {
        // Checking one job at a time lets the jobs before a failing one still report their
        // messages and results.
        RebuildSupport::throwLevelFailure({job});
        const auto& name = job.m.moduleName;
        // A touched module counts as recompiled without looking at times. For an importer, at
        // least one object must be newer than before the compile.
        bool recompiled = touched.count(name) || RebuildSupport::newestModification(job.objects) > job.before;
        if (recompiled) out.recompiled.insert(name);
        if (job.early) {
            if (job.importedLater) out.unchanged.insert(name);
        } else if (job.modulePath) {
            auto now = Files::read(*job.modulePath);
            // Compares whole contents, not times. If either side is missing the interface counts
            // as changed and is copied for importers, the cautious choice.
            if (now && job.moduleBefore && *now == *job.moduleBefore) {
                out.unchanged.insert(name);
            } else {
                int n = records_.copyEmittedInterface(name, *job.modulePath,
                                                      RebuildSupport::searchPathsOf(job.m.driverArgs));
                if (n >= 1)
                    host_.send(Event::info(fmt::format("  {}: interface copied for importers ({} file{})", name, n,
                                                 n == 1 ? "" : "s")));
            }
        }
        host_.send(Event::info(RebuildSupport::jobMessage(job, recompiled, out.unchanged.count(name) > 0)));
        // Without a recompile the interface cannot have moved, so importers may be skipped even
        // when no module path was recorded.
        if (!recompiled) out.unchanged.insert(name);
        if (name == appModule) {
            out.appObjects = job.line.objects;
        } else if (recompiled) {
            // rebuildPlan checked the link steps of touched modules; a recompiled importer is
            // checked here for the first time.
            auto step = links_.linkStepFor(job.m);
            if (!step) throw FastRebuildError::notPossible("no link step recorded for " + name);
            out.moduleSteps.push_back(RebuildSupport::linkStep(*step, job.line.objects, host_.rebuildDir()));
        }
    }
}

}  // namespace pevra

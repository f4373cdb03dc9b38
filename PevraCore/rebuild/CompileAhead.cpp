// While a rebuild waits, compile the modules it will need in the background with the very
// command lines the rebuild uses, so it can take the results instead of compiling again.
#include "rebuild/CompileAhead.h"

#include "platform/RunHandle.h"
#include "rebuild/RebuildHost.h"
#include "rebuild/RebuildSteps.h"
#include "rebuild/StepRunner.h"
#include "livestate/AheadState.h"
#include "livestate/BuildRecords.h"
#include "livestate/BuildSupport.h"
#include "rebuild/RecordedBuild.h"
#include "livestate/DriverSettling.h"
#include "livestate/FileTable.h"
#include "livestate/ModuleImports.h"
#include "support/Files.h"
#include "support/Text.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pevra {

namespace {

SessionTypes::Date modified(const std::string& path) {
    auto t = Files::modificationTime(path);
    if (!t) return SessionTypes::Date{};
    return BuildSupport::dateFrom1970(*t);
}

bool intersects(const std::set<std::string>& a, const std::set<std::string>& b) {
    for (const auto& x : a)
        if (b.count(x)) return true;
    return false;
}

}  // namespace

// Picks the changed modules, widens that to the compile set, then orders it so imports come first.
// Say App imports Core and only Core was edited: with frozen interfaces the order is Core, App;
// without them it is Core alone. If both were edited and nothing is frozen, App is still left out,
// because it reaches a changed module.
RebuildSupport::AheadPlan RebuildSupport::aheadPlan(const std::vector<ModuleCompileInfo>& modules, const std::set<std::string>& files,
                                      const std::map<std::string, std::vector<std::string>>& adopted, bool frozen,
                                      const ImportsOf& imports) {
    AheadPlan plan;
    for (const auto& m : modules) {
        bool hit = std::any_of(m.sourceFiles.begin(), m.sourceFiles.end(), [&](auto& f) { return files.count(f); });
        // Adopted files are looked up by module name as well, so an edit to one marks its module
        // even when the recorded sources don't list it.
        if (auto a = adopted.find(m.moduleName); !hit && a != adopted.end())
            hit = std::any_of(a->second.begin(), a->second.end(), [&](auto& f) { return files.count(f); });
        if (hit) plan.changed.insert(m.moduleName);
    }
    if (plan.changed.empty()) return plan;
    plan.compileSet = plan.changed;
    if (frozen) {
        // Repeats until a round adds nothing, because modules may be listed before their imports.
        // With App importing Kit, Kit importing Core, and the list App, Kit, Core, an edit to Core
        // adds Kit in the first round and App in the second; the third ends the loop.
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& m : modules) {
                if (plan.compileSet.count(m.moduleName)) continue;
                if (intersects(imports(m.moduleName), plan.compileSet)) {
                    plan.compileSet.insert(m.moduleName);
                    grew = true;
                }
            }
        }
    }
    std::vector<ModuleCompileInfo> remaining;
    for (const auto& m : modules) {
        if (!plan.compileSet.count(m.moduleName)) continue;
        // Without frozen interfaces a hot reload would see a fresh upstream interface: leave importers.
        if (!frozen && intersects(reachable(m.moduleName, imports), plan.changed)) continue;
        remaining.push_back(m);
    }
    // Each round takes the modules whose imports are finished or outside the compile set. The
    // cycle fallback guarantees that every round removes at least one module, so the loop ends.
    std::set<std::string> done;
    while (!remaining.empty()) {
        std::vector<ModuleCompileInfo> ready;
        for (const auto& m : remaining) {
            auto deps = imports(m.moduleName);
            bool ok = std::all_of(deps.begin(), deps.end(),
                                  [&](auto& d) { return !plan.compileSet.count(d) || done.count(d); });
            if (ok) ready.push_back(m);
        }
        if (ready.empty()) ready.push_back(remaining.front());  // a cycle: take its first module
        std::set<std::string> names;
        for (auto& m : ready) {
            // The name is stored before the move below empties `m`; the erase then matches by
            // name.
            names.insert(m.moduleName);
            done.insert(m.moduleName);
            plan.order.push_back(std::move(m));
        }
        remaining.erase(std::remove_if(remaining.begin(), remaining.end(),
                                       [&](auto& m) { return names.count(m.moduleName) > 0; }),
                        remaining.end());
    }
    return plan;
}

CompileAhead::~CompileAhead() {
    // A pass holds the session only while it compiles, so here it is between compiles and ends at
    // once; or its thread let go of the last owner, and ends on its own after this.
    if (!thread_.joinable()) return;
    // A thread can't join itself, and destroying a std::thread that is still joinable ends the
    // process, so one of the two must happen.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

// True only if the recorded compile succeeded with this exact line, no upstream module was
// compiled after it began, and no source is newer. The record is copied under the lock, so the
// file checks run without holding up the pass.
bool CompileAhead::stillGood(const ModuleCompileInfo& m, const std::vector<std::string>& line,
                             const std::vector<std::string>& files, const std::set<std::string>& upstream,
                             const std::set<std::string>& unchanged, const std::set<std::string>& taken) const {
    RebuildSupport::AheadRecord entry;
    {
        std::lock_guard<std::mutex> lock(ahead_.lock);
        auto it = ahead_.done.find(m.moduleName);
        if (it == ahead_.done.end()) return false;
        entry = it->second;
        if (!entry.ok || entry.args != line) return false;
        for (const auto& u : upstream) {
            auto up = ahead_.done.find(u);
            // An upstream that ended after this module started may have emitted an interface this
            // compile never read: started at second 5, upstream ended at second 7, so the result
            // is refused.
            if (up != ahead_.done.end() && up->second.ended > entry.started) return false;
            // An upstream in neither set vouches for nothing, so the importer has to be compiled
            // again.
            if (!unchanged.count(u) && !taken.count(u)) return false;
        }
    }
    // The comparison is strict: a file stamped at the very moment the compile started counts as
    // edited.
    for (const auto& list : {m.sourceFiles, files})
        for (const auto& path : list)
            if (!(modified(path) < entry.started)) return false;
    return true;
}

// One background pass over the jobs, in import order: a module whose upstream came out unchanged
// is skipped, one compiled before with the same line and older sources is taken as it is.
void CompileAhead::run(const std::weak_ptr<const void>& owner, const Pass& pass) {
    using Date = SessionTypes::Date;
    using Event = SessionTypes::Event;
    const auto& plan = pass.plan;
    ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 10);  // this thread only
    // Holds modules whose importers needn't recompile on their account: interface unchanged, or
    // not compiled because nothing upstream changed.
    std::set<std::string> skipped;
    for (const auto& job : pass.jobs) {
        // Locked afresh for each job and released at its end, so the session can go away between
        // compiles. It is tested before handle_, which belongs to an object that may be gone with
        // the owner.
        auto alive = owner.lock();
        if (!alive || handle_->cancelled()) break;
        const auto& name = job.m.moduleName;
        std::set<std::string> upstream;
        for (const auto& u : RebuildSupport::reachable(name, pass.imports))
            if (plan.compileSet.count(u)) upstream.insert(u);
        // An edit inside a Core function that leaves Core's module file identical puts Core in
        // `skipped`; App, unedited and depending only on Core, is then skipped too. Edited modules
        // never take this way out.
        if (!plan.changed.count(name) &&
            std::all_of(upstream.begin(), upstream.end(), [&](auto& u) { return skipped.count(u) > 0; })) {
            skipped.insert(name);
            continue;
        }
        std::string before;
        bool reuse = false;
        {
            std::lock_guard<std::mutex> lock(ahead_.lock);
            auto done = ahead_.done.find(name);
            if (done != ahead_.done.end() && done->second.ok && done->second.args == job.args) {
                const auto& e = done->second;
                reuse = std::all_of(upstream.begin(), upstream.end(), [&](auto& u) {
                    auto up = ahead_.done.find(u);
                    return up == ahead_.done.end() || !(up->second.ended > e.started);
                });
                if (reuse)
                    reuse = std::all_of(job.m.sourceFiles.begin(), job.m.sourceFiles.end(),
                                        [&](auto& f) { return modified(f) < e.started; });
                // A reused result still tells importers whether the interface had changed when it
                // was compiled.
                if (reuse && e.same) skipped.insert(name);
            }
            if (!reuse) {
                // Saved only when no bytes are held yet, so later passes compare with the module
                // from before the first compile, not with the previous pass's output. An interface
                // edited and then put back can therefore count as unchanged.
                if (!ahead_.before.count(name)) {
                    std::string bytes;
                    if (job.modulePath)
                        if (auto b = Files::read(*job.modulePath)) bytes = std::move(*b);
                    ahead_.before[name] = std::move(bytes);
                }
                before = ahead_.before[name];
            }
        }
        if (reuse) continue;

        auto steady = std::chrono::steady_clock::now();
        // Taken before the compiler runs and from the system clock, to be comparable with file
        // times: a source saved during the compile is then not older than `started`, and the
        // result won't be reused. The steady clock serves only for the reported duration.
        Date started = std::chrono::system_clock::now();
        StepResult r;
        try {
            RebuildSupport::dropObjectsOlderThanSources(job.args, job.m.workingDirectory, pass.saved);
            auto exe = job.m.swiftc.value_or(pass.compiler);
            r = runner ? runner(exe, job.args, job.m.workingDirectory) : steps_.run(exe, job.args, job.m.workingDirectory);
        } catch (const std::exception&) {
            break;
        }
        Date ended = std::chrono::system_clock::now();
        if (r.status != 0) {
            {
                // Recorded as not ok, so neither a later pass nor stillGood() takes it. The pass
                // stops here because the jobs that follow may import this module.
                std::lock_guard<std::mutex> lock(ahead_.lock);
                ahead_.done[name] = {started, ended, false, job.args, false};
            }
            host_.send(Event::info(name + " didn't compile ahead yet (the change may not be complete); "
                                          "the rebuild compiles it"));
            break;
        }
        bool same = false;
        if (job.modulePath)
            if (auto now = Files::read(*job.modulePath)) same = *now == before;
        {
            std::lock_guard<std::mutex> lock(ahead_.lock);
            ahead_.done[name] = {started, ended, true, job.args, same};
        }
        std::string suffix;
        if (same) {
            skipped.insert(name);
        } else if (pass.hasFrozen && job.modulePath) {
            // The marker is written before the copy, so a process that ends between the two leaves
            // the marker behind rather than an unannounced change.
            try {
                Files::writeAtomically(pass.marker, "");
            } catch (const std::exception&) {
                // Without the marker a session started later may trust outputs this pass changed;
                // the copy below still reaches the importers now.
            }
            if (records_.copyEmittedInterface(name, *job.modulePath, RebuildSupport::searchPathsOf(job.m.driverArgs)) >= 1)
                suffix = ", interface out for its importers";
        }
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - steady).count();
        host_.send(Event::info(fmt::format("compiled {} ahead while the rebuild waits ({:.1f}s{})", name, secs, suffix)));
    }
    // Once the owner is gone, this object may be too, so its members are left alone. A requested
    // further pass goes through the host's queue, since start() joins thread_, which is the thread
    // running this.
    if (auto alive = owner.lock()) {
        if (ahead_.endPass()) host_.later([this] { start(); });
        group.leave();
    }
}

void CompileAhead::start() {
    if (std::getenv("PEVRA_NO_COMPILE_AHEAD")) return;
    if (build_.borrowed() || records_.links.empty() || !drivers_.pending.empty()) return;

    auto mods = records_.modules();
    std::set<std::string> files;
    std::vector<std::string> changedFiles;
    if (auto pending = host_.pendingRebuild())
        for (const auto& [file, reasons] : pending->byFile) changedFiles.push_back(file);
    for (auto& f : build_.editsSinceBuild()) changedFiles.push_back(std::move(f));
    for (const auto& f : changedFiles) {
        if (f.size() < 6 || f.compare(f.size() - 6, 6, ".swift") != 0) continue;
        // aheadPlan() compares paths as plain strings, so an edit is translated to the spelling
        // the module recorded when both have the same canonical form. A file no module lists keeps
        // its own spelling and can still match an adopted one.
        std::string recorded = f;
        for (const auto& m : mods) {
            auto it = std::find_if(m.sourceFiles.begin(), m.sourceFiles.end(),
                                   [&](auto& s) { return s == f || files_.canon(s) == files_.canon(f); });
            if (it != m.sourceFiles.end()) {
                recorded = *it;
                break;
            }
        }
        files.insert(recorded);
    }

    bool hasFrozen = host_.frozen().has_value();
    imports_.forget();
    imports_.importsOf("");  // read afresh: the pass takes the table with it
    // The pass gets its own copy, so its thread never reads imports_ while the work queue changes
    // it.
    auto importsCopy = imports_.table();
    ImportsOf imports = [importsCopy](const std::string& name) {
        auto it = importsCopy.find(name);
        return it == importsCopy.end() ? std::set<std::string>{} : it->second;
    };
    auto plan = RebuildSupport::aheadPlan(mods, files, files_.adopted(), hasFrozen, imports);
    // Checked before startPass(), because only the end of run() calls endPass(); a pass marked as
    // started with no thread behind it would stay open.
    if (plan.order.empty()) return;
    if (!ahead_.startPass()) return;

    // Moved files in ascending new-path order, so the first met is the same on every run.
    std::vector<Job> jobs;
    for (const auto& m : plan.order) {
        const auto renaming = files_.movedInto(m);
        std::vector<std::string> adding;
        // Files known to have been moved are left out of the additions, as are files no longer on
        // disk.
        for (const auto& f : files_.adoptedIn(m.moduleName))
            if (auto known = files_.knownFile(f); Files::exists(f) && !(known && known->movedFrom)) adding.push_back(f);
        // A module whose line can't be built gets no job but stays in the plan. It never enters
        // `skipped`, so importers don't mistake it for unchanged.
        try {
            auto line = RebuildSupport::driverLine(m, adding, renaming, host_.rebuildDir());
            jobs.push_back({m, std::move(line.args), RebuildSupport::emittedModulePath(m.driverArgs)});
        } catch (const std::exception&) {
            // Left to the rebuild.
        }
    }

    Pass pass{std::move(jobs), std::move(plan), imports, RebuildSupport::defaultCompiler(),
              host_.stateDir() + "/" + BuildSupport::aheadDirtyName, hasFrozen,
              std::vector<std::string>(files.begin(), files.end())};
    // Entered before the thread exists, so a rebuild that waits right after start() can't slip
    // past the pass.
    group.enter();
    ++passes;
    // A thread of its own, not the shared pool's: the pass lowers its thread's priority for good.
    // The last pass has ended (no pass was running), so the join waits only for its last lines.
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread([this, owner = host_.owner(), pass = std::move(pass)] { run(owner, pass); });
}

}  // namespace pevra

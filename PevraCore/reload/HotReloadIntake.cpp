// The one entrance for saved files: gates, the busy queue, the record, planning each file, then
// exactly one of a live reload per module, a rebuild (now or later), a relaunch, or nothing.
// Holds collect saves until the change is complete.
#include <algorithm>

#include <fmt/format.h>

#include "platform/Paths.h"
#include "session/Session.h"
#include "source/EditPlanner.h"
#include "support/Clock.h"
#include "platform/FileWatcher.h"
#include "support/Files.h"
#include "platform/Subprocess.h"
#include "support/Text.h"
#include "xcode/XcodeProjectFile.h"

namespace pevra {

namespace {

void appendUnique(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace

void Session::reloadNow(std::optional<std::vector<std::string>> files) {
    {
        std::lock_guard g(changeLock);
        pendingChanges += 1;
    }
    std::weak_ptr<Session> weak = weak_from_this();
    workQueue->async([weak, files = std::move(files)] {
        auto self = weak.lock();
        if (!self) return;
        std::vector<std::string> list;
        if (files) {
            list = *files;
        } else {
            for (const auto& m : self->modules()) list.insert(list.end(), m.sourceFiles.begin(), m.sourceFiles.end());
        }
        self->handleChanges(std::move(list), /*forced=*/true, 1);
    });
}

void Session::handleChanges(std::vector<std::string> files, bool forced, int settling) {
    if (reloadTiming) reloadTiming("intake");
    auto settle = [&] {
        if (settling < 1) return;
        {
            std::lock_guard g(changeLock);
            handledChanges += settling;
        }
        changeCondition.notify_all();
    };

    // 1. Gates.
    if (!forced) {
        if (!config().autoReload || holdSaves(files)) return settle();
    }
    // 2. Busy: the saves wait for the app; the replay settles them.
    State s = state();
    if (s != State::ready && s != State::failed && s != State::appExited) {
        {
            std::lock_guard g(changeLock);
            queuedChanges.insert(files.begin(), files.end());
            queuedBatches += settling;
            queuedForced = queuedForced || forced;
        }
        send(Event::warning(fmt::format("busy ({}); {} change(s) queued until the app is ready", rawValue(s),
                                        files.size())));
        return;
    }
    // 3. Background driver runs the saved modules may depend on.
    if (!pendingDrivers.empty()) {
        auto mods = modules();
        std::set<std::string> wanted;
        bool unknown = false;
        for (const auto& path : files) {
            std::optional<ModuleCompileInfo> m;
            if (auto b = builtModule(path)) m = b->first;
            else if (auto i = inferModule(path, mods)) m = i->module;
            if (!m) {
                unknown = true;
                continue;
            }
            wanted.insert(m->moduleName);
            auto more = reachable(m->moduleName, [&](const std::string& name) {
                for (const auto& x : mods)
                    if (x.moduleName == name) return imports(x);
                return std::set<std::string>{};
            });
            wanted.insert(more.begin(), more.end());
        }
        bool waitAll = false;
        for (const auto& run : pendingDrivers)
            if (unknown || wanted.count(run.module)) waitAll = true;
        settleFinishedDrivers(waitAll);
    }
    // 4. The project folder.
    if (auto missing = missingProject()) {
        if (missing == reportedMissing) return settle();
        reportedMissing = missing;
        send(Event::projectMissing(missing));
        return settle();
    }
    if (reportedMissing) {
        reportedMissing.reset();
        send(Event::projectMissing(std::nullopt));
    }

    // 5. The record.
    const Date started = std::chrono::system_clock::now();
    ReloadRecord record = newRecordLocked(started, files);
    quitInReload = false;
    {
        std::lock_guard g(stateLock);
        _consoleErrors.clear();
    }
    auto close = [&] { finish(record, started); };

    // 6. A borrowed build that moved on.
    if (borrowed && borrowedBuildChanged()) {
        if (!reborrowLocked(record))
            rebuildAndRelaunchLocked(record, "the checkout's build this task started from was rebuilt", files);
        close();
        return settle();
    }

    // 7. Is the app there to reload into?
    bool relaunchPending = false;
    {
        State now = state();
        bool running = now != State::failed && now != State::appExited && appProcess && link->isConnected();
        if (!running) {
            bool quick = false;
            if (relaunchedAfterExit) {
                Date exit = exitedAt.value_or(std::chrono::system_clock::now());
                quick = std::chrono::duration<double>(exit - *relaunchedAfterExit).count() < limits.quickExit;
            }
            if (now != State::appExited || quick) {
                rebuildAndRelaunchLocked(record, "app is not running", files);
                close();
                return settle();
            }
            relaunchPending = true;
            // A new process has none of the earlier live code.
            clearLiveCodeLocked();
        }
    }

    // 8. The path list: one entry per file, as its module lists it.
    const std::string privateFolder = canon(config().folder) + "/.pevra/";
    std::vector<std::string> given;
    for (const auto& p : files)
        if (!Text::startsWith(canon(p), privateFolder)) given.push_back(p);
    for (const auto& [path, file] : fileStates)
        if (file.dirty) given.push_back(path);
    std::sort(given.begin(), given.end());
    std::vector<std::string> list;
    std::set<std::string> seen;
    for (const auto& p : given) {
        std::string path = Paths::standardized(p);
        if (auto b = builtModule(path)) path = b->second;
        if (seen.insert(canon(path)).second) list.push_back(path);
    }
    record.files = list;
    const auto moved = pairMovedFiles(list);
    std::set<std::string> movedAway;
    for (const auto& [_, old] : moved) movedAway.insert(old);

    // 9. Each path.
    std::map<std::string, FilePlans> planTable;
    std::set<std::string> needsInjection;
    std::vector<std::string> rebuildReasons, rebuildFiles, current, newInNoTarget;
    struct Facts {
        int64_t hash = 0;
        Date saved{};
    };
    std::map<std::string, Facts> facts;
    auto markCurrent = [&](const std::string& path, Date saved) {
        current.push_back(path);
        noteLive(path, saved);
    };
    for (const auto& path : list) {
        const std::string name = Files::lastComponent(path);
        if (movedAway.count(path)) continue;
        if (auto m = moved.find(path); m != moved.end()) {
            record.reasons.push_back(name + " is " + Files::lastComponent(m->second) + " moved");
            if (auto known = knownFile(path); !known || !known->reloadedText) {
                auto text = readSource(path);
                auto snap = snapshot(path);
                if (text && snap && snap->source == *text) {
                    markCurrent(path, savedDate(path));
                    continue;
                }
            }
        }
        if (!Text::endsWith(path, ".swift")) {
            rebuildReasons.push_back(rebuildReason(path, name));
            rebuildFiles.push_back(path);
            continue;
        }
        if (!Files::exists(path)) {
            fileState(path).dirty = false;
            auto b = builtModule(path);
            if (!b) continue;
            auto& adopted = adoptedFiles[b->first.moduleName];
            if (auto it = std::find(adopted.begin(), adopted.end(), path); it != adopted.end()) {
                adopted.erase(std::remove(adopted.begin(), adopted.end(), path), adopted.end());
                auto& file = fileState(path);
                file.injected = false;
                file.injectedKeys.reset();
                record.reasons.push_back(name + " removed (it was only ever compiled live)");
                send(Event::info(name + " removed; it was never in the build, so nothing to rebuild"));
            } else {
                rebuildReasons.push_back(name + " was removed");
                rebuildFiles.push_back(path);
            }
            continue;
        }
        std::optional<ModuleCompileInfo> module;
        if (auto b = builtModule(path)) {
            module = b->first;
        } else {
            if (auto known = knownFile(path); known && known->ignored) continue;
            auto inferred = inferModule(path, modules());
            if (!inferred) {
                newInNoTarget.push_back(path);
                continue;
            }
            module = inferred->module;
            const std::string& M = module->moduleName;
            appendUnique(adoptedFiles[M], path);
            record.reasons.push_back(name + " is new, added to " + M);
            send(Event::info(name + " is new: compiling it into " + M + " live"));
            if (auto c = container())
                if (auto note = XcodeProjectFile::ensureInProject(path, *c)) send(Event::info(*note));
        }
        const std::string& M = module->moduleName;
        const Date saved = savedDate(path);
        auto text = readSource(path);
        if (!text) continue;  // planned again at its next save
        const int64_t hash = textHash(*text);
        const FileState* known = knownFile(path);
        const bool dirty = known && known->dirty;
        if (!forced && !dirty) {
            if (known && known->reloadedText == hash) {
                markCurrent(path, saved);
                continue;
            }
        }
        facts[path] = {hash, saved};
        auto app = settings();
        if (auto place = outsideApp(*module, app ? std::optional<std::string>(app->productPath) : std::nullopt)) {
            rebuildReasons.push_back(name + " is in " + *place + ", which runs outside the app");
            rebuildFiles.push_back(path);
            continue;
        }
        SourceModel model(*text, path);
        EditPlan plan = planFile(model, path, M);
        if (!forced && plan.outcome == EditPlan::Outcome::nothing && buildStarted && saved < *buildStarted && !dirty) {
            markCurrent(path, saved);
            continue;
        }
        using O = EditPlan::Outcome;
        if (plan.outcome == O::hot) {
            if (known && known->injected) {
                auto keys = known->injectedKeys.value_or(std::set<std::string>{"*"});
                if (auto why = reinjection(plan, model, keys)) {
                    plan.outcome = O::inject;
                    plan.reasons.push_back(name + " " + *why);
                }
            } else if (auto uses = usesLiveAdded(*text, M, path)) {
                // Every other live-added declaration the text names, with the file that added it.
                std::vector<NameInFile> pairs;
                if (auto added = liveAdded.find(M); added != liveAdded.end())
                    for (const auto& [file, names] : added->second) {
                        if (file == path) continue;
                        for (const auto& n : names)
                            if (mentions(*text, n)) pairs.push_back({n, file});
                    }
                auto reason = [](const NameInFile& p) {
                    return "uses " + p.name + ", which " + Files::lastComponent(p.where) + " added live";
                };
                std::optional<NameInFile> unserved;
                for (const auto& p : pairs) {
                    auto table = liveOverlays.find(M);
                    const Overlay* overlay = nullptr;
                    if (table != liveOverlays.end())
                        if (auto o = table->second.find(p.where); o != table->second.end()) overlay = &o->second;
                    if (!overlay || !overlay->names.count(p.name)) {
                        unserved = p;
                        break;
                    }
                }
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
        }
        switch (plan.outcome) {
            case O::hot:
                planTable[M].push_back({path, plan});
                break;
            case O::inject:
                planTable[M].push_back({path, plan});
                needsInjection.insert(M);
                break;
            case O::rebuild:
                for (const auto& r : plan.reasons) rebuildReasons.push_back(name + ": " + r);
                rebuildFiles.push_back(path);
                continue;
            case O::nothing:
                noteAdded(path, plan, M);
                break;
        }
        clearPendingRebuild(path);
        record.reasons.insert(record.reasons.end(), plan.reasons.begin(), plan.reasons.end());
    }

    // 10. New files in no target.
    for (const auto& path : newInNoTarget) {
        rebuildReasons.push_back(Files::lastComponent(path) + " is new to the build");
        rebuildFiles.push_back(path);
    }
    {
        std::vector<std::string> unique;
        for (const auto& r : rebuildReasons) appendUnique(unique, r);
        rebuildReasons = unique;
    }

    // 11. A rebuild, now or later.
    if (!rebuildReasons.empty()) {
        bool rebuilt = rebuildOrDefer(record, Text::joined(rebuildReasons, "; "), list, rebuildFiles, rebuildReasons);
        if (rebuilt) {
            for (const auto& path : newInNoTarget) {
                if (!Text::endsWith(path, ".swift") || builtModule(path)) continue;
                fileState(path).ignored = true;
                const std::string name = Files::lastComponent(path);
                if (name == "Package.swift") continue;
                send(Event::warning(name + " is not a member of any target. Add it to the Xcode project (or use a "
                                           "synchronized folder); Pevra will ignore it until then."));
                record.reasons.push_back(name + " is not in the project");
            }
            close();
            return settle();
        }
        if (planTable.empty()) {
            close();
            return settle();
        }
    }

    // 12. The app quit: relaunch it on the current build first.
    if (relaunchPending) {
        try {
            relaunchLocked(record);
        } catch (const std::exception& e) {
            rebuildAndRelaunchLocked(record, std::string("app is not running and would not relaunch (") + e.what() + ")",
                                     list);
            close();
            return settle();
        }
        relaunchedAfterExit = std::chrono::system_clock::now();
        if (planTable.empty()) {
            close();
            return settle();
        }
    } else if (planTable.empty()) {
        // 13. Nothing to reload.
        bool allCurrent = !current.empty() && std::all_of(list.begin(), list.end(), [&](const std::string& p) {
            return std::find(current.begin(), current.end(), p) != current.end();
        });
        if (allCurrent) return settle();
        record.detail = moved.empty() ? "no executable code changed" : "moved; the app has this code already";
        close();
        return settle();
    }

    // 14. The live reload, module by module, those with new public interface first.
    setState(State::reloading);
    std::vector<std::string> order;
    std::map<std::string, bool> hasAPI;
    for (const auto& [M, plans] : planTable) {
        order.push_back(M);
        hasAPI[M] = std::any_of(plans.begin(), plans.end(), [](auto& p) { return !p.second.newPublicAPI.empty(); });
    }
    std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
        return reloadsBefore(a, hasAPI[a], b, hasAPI[b]);
    });
    const auto recorded = modules();
    bool stopped = false;
    for (const auto& M : order) {
        auto info = std::find_if(recorded.begin(), recorded.end(), [&](auto& m) { return m.moduleName == M; });
        if (info == recorded.end()) continue;
        FilePlans plans = planTable[M];
        std::set<std::string> views;
        std::vector<std::string> paths;
        for (const auto& [path, plan] : plans) {
            views.insert(plan.freshViews.begin(), plan.freshViews.end());
            paths.push_back(path);
        }
        if (!views.empty()) {
            std::optional<std::string> refusal;
            if (needsInjection.count(M)) {
                refusal = Text::joined(std::vector<std::string>(views.begin(), views.end()), ", ") +
                          " changed layout while another file needs whole-file injection";
            } else {
                auto fresh = freshViewPlans(plans, *info, record.id);
                if (auto* ok = std::get_if<FilePlans>(&fresh)) plans = *ok;
                else refusal = std::get<std::string>(fresh);
            }
            if (refusal) {
                rebuildOrDefer(record, *refusal, list, paths);
                stopped = true;
                break;
            }
        }
        if (needsInjection.count(M)) injectReload(plans, *info, record);
        else hotReload(plans, *info, record);
        if (record.outcome == ReloadRecord::Outcome::failed) break;
    }
    (void)stopped;

    // 15. The end of the live reload.
    using RO = ReloadRecord::Outcome;
    if (record.outcome == RO::rebuilt || record.outcome == RO::needsRebuild) {
        if (state() == State::reloading) setState(State::ready);
        close();
        return settle();
    }
    if (state() == State::reloading) setState(State::ready);
    if (record.outcome == RO::failed) {
        for (const auto& p : list) fileState(p).dirty = true;
    } else {
        for (const auto& p : list) fileState(p).dirty = false;
        for (const auto& [path, f] : facts) {
            fileState(path).reloadedText = f.hash;
            noteLive(path, f.saved);
        }
    }
    if (record.outcome == RO::hot && relaunchPending) {
        record.outcome = RO::relaunched;
        record.detail = "relaunched (the app had quit), then " + record.detail;
    } else if (record.outcome == RO::hot) {
        if (auto pending = pendingRebuild())
            record.detail += "; still waiting for a rebuild: " + Text::joined(pending->reasons(), "; ");
    } else if (record.outcome == RO::failed && (quitInReload || !appRuns() || !link->isConnected()) &&
               state() != State::stopped) {
        const auto crashed = keepCrashedEditsOut(list);
        const std::string edit = crashed.empty() ? "this reload" : "the edit of " + Text::joined(crashed, ", ");
        send(Event::warning("the app quit while taking " + edit + "; that edit stays out of the app until " +
                            config().rebuildAction + " or a new save of it"));
        if (!relaunchPending && std::chrono::duration<double>(std::chrono::system_clock::now() - autoRelaunchedAt).count() >
                                    limits.crashRelaunch) {
            autoRelaunchedAt = std::chrono::system_clock::now();
            try {
                installAndLaunchLocked(std::nullopt);
                setState(State::ready);
                record.outcome = RO::relaunched;
                record.detail = "the app quit while taking " + edit + "; relaunched it without that edit (the other " +
                                "changes since the build reload into it). " + config().rebuildAction + " takes it in";
                replayEditsSinceBuild(preloadedCurrent());
            } catch (const std::exception& e) {
                record.detail += std::string("; relaunching failed: ") + e.what();
            }
        }
    }
    close();
    settle();
}

std::vector<std::string> Session::keepCrashedEditsOut(const std::vector<std::string>& files) {
    std::vector<std::string> names;
    PendingRebuild pending = pendingRebuild().value_or(PendingRebuild{{}, std::chrono::system_clock::now()});
    for (const auto& path : files) {
        auto text = readSource(path);
        if (!text) continue;
        auto& file = fileState(path);
        file.crashedEdit = textHash(*text);
        file.dirty = false;  // not carried into the next batch either
        names.push_back(Files::lastComponent(path));
        auto& reasons = pending.byFile[Paths::standardized(path)];
        const std::string reason = Files::lastComponent(path) + ": its edit stopped the app during the reload";
        if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(reason);
    }
    if (names.empty()) return names;
    setPendingRebuild(pending);
    send(Event::rebuildNeeded(pending));
    return names;
}

EditPlan Session::planFile(const SourceModel& model, const std::string& path, const std::string& module) {
    auto snap = snapshot(path);
    auto known = knownFile(path);
    return EditPlanner::plan(model, snap ? &*snap : nullptr, module, known ? known->live : LiveFile{}, uiKitTypes(),
                             false);
}

void Session::relaunchLocked(ReloadRecord& record) {
    send(Event::info("the app is not running: relaunching it, the build is current"));
    record.reasons.push_back("the app had quit");
    auto currentImages = preloadedCurrent();
    installAndLaunchLocked(std::nullopt);
    setState(State::ready);
    record.outcome = ReloadRecord::Outcome::relaunched;
    record.detail = "relaunched (the app had quit)";
    std::vector<std::string> except = record.files;
    except.insert(except.end(), currentImages.begin(), currentImages.end());
    replayEditsSinceBuild(except);
}

// --- Holds ---

bool ReloadSupport::holdKeeps(const std::string& path) {
    if (Text::endsWith(path, ".swift") || Text::contains(path, ".xcassets/") || Text::contains(path, ".xcdatamodeld/") ||
        Text::contains(path, ".xcodeproj/project.pbxproj"))
        return true;
    return FileWatcher::rebuildExtensions().count(Text::lowercased(Files::extension(path))) > 0;
}

void Session::startHoldLocked() {
    auto h = held();
    if (!h) {
        Date now = Clock::current().date();
        h = Held{now, {}, now};
        setHeld(h);
        send(Event::info("holding saves until the change is complete"));
    }
    send(Event::holding(h));
}

bool Session::holdSaves(const std::vector<std::string>& files) {
    auto h = held();
    if (!h) return false;
    const Date now = Clock::current().date();
    for (const auto& f : files)
        if (holdKeeps(f)) h->files.insert(f);
    h->lastSave = now;
    setHeld(h);
    send(Event::holding(h));
    std::weak_ptr<Session> weak = weak_from_this();
    workQueue->asyncAfter(limits.holdCheck, [weak, now] { holdCheck(weak, now); });
    return true;
}

void Session::applyLocked(bool rebuild, std::optional<bool> returnToScreen) {
    returnToScreenOnce = returnToScreen;
    if (auto h = held()) {
        setHeld(std::nullopt);
        send(Event::holding(std::nullopt));
        send(Event::info(fmt::format("applying {} held file(s) together", h->files.size())));
        handleChanges(std::vector<std::string>(h->files.begin(), h->files.end()), /*forced=*/true, 0);
    }
    State s = state();
    if (rebuild && pendingRebuild() && (s == State::ready || s == State::appExited)) {
        send(Event::info("the change is complete; rebuilding once for what was waiting"));
        if (rebuildWaiting)
            rebuildWaiting();
        else
            rebuildWaitingLocked();
    }
}

}  // namespace pevra

// The watcher's quiet time is not dead time: as soon as a save is seen, its replacement library is
// planned and compiled on the text the save left, while the quiet time runs out as before. The
// reload then takes that library only when it was compiled from the very inputs and texts the
// reload would compile; a further save ends the early compiler and starts again. Nothing here
// writes a record or sends an event.
#include <condition_variable>

#include "compile/DirectJobs.h"
#include "platform/Paths.h"
#include "reload/HotReload.h"
#include "livestate/FileTable.h"
#include "livestate/SessionBasics.h"
#include "livestate/BuildSupport.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "support/SerialQueue.h"
#include "support/Text.h"

namespace pevra {

using namespace SessionTypes;

struct HotReload::EarlyCompile {
    std::string key;
    std::shared_ptr<RunHandle> handle = RunHandle::make();
    std::mutex lock;
    std::condition_variable ended;
    bool finished = false;
    std::optional<DirectJobs::Built> built;
    std::exception_ptr error;

    void finish(std::optional<DirectJobs::Built> result, std::exception_ptr failure) {
        {
            std::lock_guard g(lock);
            built = std::move(result);
            error = failure;
            finished = true;
        }
        ended.notify_all();
    }
    /// True once the compile has ended; waits at most `seconds`.
    bool wait(double seconds) {
        std::unique_lock g(lock);
        return ended.wait_for(g, std::chrono::duration<double>(seconds), [&] { return finished; });
    }
};

namespace {

std::string thunkName(const std::string& path) {
    std::string base = Files::lastComponent(path);
    if (auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
    return base + ".thunk.swift";
}

/// Everything the compiled library depends on, as one text: equal keys compile to equal libraries.
std::string earlyKey(const std::vector<std::string>& texts, const std::vector<std::string>& sources,
                     const ModuleCompileInfo& module, const std::string& moduleName, const std::string& library,
                     const std::vector<std::string>& extra, const std::optional<Frozen>& frozen, bool rewrite) {
    std::string key = DirectJobs::key(module) + '\x01' + moduleName + '\x01' + library + '\x01' +
                      Text::joined(extra, "\x02") + '\x01' + (rewrite ? "rewrite" : "") + '\x01';
    if (frozen) key += Text::joined(frozen->products, "\x02") + '\x02' + frozen->copy;
    for (const auto& text : texts) key += '\x03' + std::to_string(text.size()) + '\x04' + text;
    for (const auto& source : sources) key += '\x05' + source + '\x04' + Files::read(source).value_or("");
    return key;
}

/// A file whose last reload failed goes into the next batch whatever its text: not one file's guess.
bool anyDirty(const std::map<std::string, FileState>& files) {
    for (const auto& [_, file] : files)
        if (file.dirty) return true;
    return false;
}

}  // namespace

void HotReload::savesPending(const std::vector<std::string>& files) {
    std::shared_ptr<EarlyCompile> old;
    uint64_t generation;
    {
        std::lock_guard g(earlyLock);
        old = earlyJob;
        generation = ++earlyGeneration;
    }
    // The text it compiled is no longer the last one: its compiler ends now, not after the quiet time.
    if (old) old->handle->cancel();
    if (host_.isStopped()) return;
    host_.onQueue([generation, files](HotReload& reload) { reload.compileEarlyLocked(generation, files); });
}

void HotReload::compileEarlyLocked(uint64_t generation, std::vector<std::string> files) {
    host_.assertLocked();
    {
        std::lock_guard g(earlyLock);
        if (generation != earlyGeneration) return;
    }
    // Only a plain body reload of one file into a running app is worth guessing.
    if (files.size() != 1 || host_.isStopped() || host_.state() != State::ready || !host_.config().autoReload || host_.held()) return;
    if (!drivers_.pending.empty() || anyDirty(host_.files().records()) || host_.files().anyOverlay()) return;
    if (!host_.app() || !host_.appConnected()) return;
    if (reloadTiming) reloadTiming("read", std::chrono::steady_clock::now());
    std::string path = Paths::standardized(files.front());
    if (!Text::endsWith(path, ".swift")) return;
    auto built = builtModule(path);
    if (!built) return;
    path = built->second;
    const ModuleCompileInfo module = built->first;
    if (const auto* known = host_.files().knownFile(path); known && known->injected) return;
    auto text = readSource(path);
    if (!text) return;
    SourceModel model(*text, path);
    EditPlan plan = planFile(model, path, module.moduleName);
    if (plan.outcome != EditPlan::Outcome::hot || !plan.thunkSource || !plan.freshViews.empty()) return;

    // The names and places the reload will use: its record takes the next id.
    const std::string id = std::to_string(host_.nextReloadId());
    const std::string& M = module.moduleName;
    const std::string dir = thunksDir() + "/" + id;
    const std::string source = dir + "/" + thunkName(path);
    const std::string library = dir + "/PevraThunk" + id + "-" + M + ".dylib";
    const std::string moduleName = "PevraThunk" + id + "_" + M;
    const std::vector<std::string> extra = {"-enable-testing"};
    DirectJobs::Rewrite rewrite;
    if (auto r = host_.frozenRewrite(dir)) rewrite = [r = *r](std::vector<std::string> args) { return r(args); };

    // An ended compile of an earlier text may still be writing into the same folder.
    std::shared_ptr<EarlyCompile> previous;
    {
        std::lock_guard g(earlyLock);
        previous = std::exchange(earlyJob, nullptr);
    }
    if (previous) {
        previous->handle->cancel();
        previous->wait(10);
    }
    try {
        Files::createDirectories(dir);
        Files::writeAtomically(source, withOverlayImports(*plan.thunkSource, {}));
    } catch (...) {
        return;  // the reload writes and compiles it itself
    }
    auto job = std::make_shared<EarlyCompile>();
    job->key = earlyKey({*text}, {source}, module, moduleName, library, extra, host_.frozen(), bool(rewrite));
    {
        std::lock_guard g(earlyLock);
        if (generation != earlyGeneration) return;
        earlyJob = job;
    }
    earlyStarted += 1;
    if (reloadTiming) reloadTiming("early", std::chrono::steady_clock::now());
    GlobalPool::async([job, source, module, moduleName, library, dir, warm = thunksDir() + "/warmup", extra, rewrite] {
        try {
            job->finish(DirectJobs::buildLibrary({source}, module, moduleName, library, dir, warm, extra, rewrite,
                                                 job->handle),
                        nullptr);
        } catch (...) {
            job->finish(std::nullopt, std::current_exception());
        }
    });
}

DirectJobs::Built HotReload::compileThunks(const std::vector<std::string>& texts, const std::vector<std::string>& sources,
                                         const ModuleCompileInfo& module, const std::string& moduleName,
                                         const std::string& library, const std::string& dir,
                                         const std::vector<std::string>& extra, const DirectJobs::Rewrite& rewrite) {
    std::shared_ptr<EarlyCompile> job;
    {
        std::lock_guard g(earlyLock);
        job = std::exchange(earlyJob, nullptr);
    }
    if (job) {
        const std::string key = earlyKey(texts, sources, module, moduleName, library, extra, host_.frozen(), bool(rewrite));
        if (job->key == key && !job->handle->cancelled()) {
            job->wait(host_.limits().stepLimit);
            std::lock_guard g(job->lock);
            if (job->finished && job->built) {
                earlyTaken += 1;
                return *job->built;
            }
            // The same inputs fail the same way; only an ended compile is done again.
            if (job->finished && job->error && !job->handle->cancelled()) {
                earlyTaken += 1;
                std::rethrow_exception(job->error);
            }
        }
        job->handle->cancel();
        job->wait(10);
    }
    return DirectJobs::buildLibrary(sources, module, moduleName, library, dir, thunksDir() + "/warmup", extra, rewrite);
}

void HotReload::dropEarly() {
    std::shared_ptr<EarlyCompile> job;
    {
        std::lock_guard g(earlyLock);
        job = std::exchange(earlyJob, nullptr);
        // After a stop, early compiles still queued must not start.
        if (host_.isStopped()) ++earlyGeneration;
    }
    if (!job) return;
    job->handle->cancel();
    job->wait(10);
}

}  // namespace pevra

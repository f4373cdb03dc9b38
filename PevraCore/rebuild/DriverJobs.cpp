// The compile jobs of one build-order level: run side by side, a compile that collided with a
// save run again, and the level's outcome decided by the first failing job in list order.
#include "session/Session.h"
#include "support/Parallel.h"
#include "support/Shell.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

namespace pevra {

void Session::pauseFor(double seconds) const {
    if (seconds <= 0) return;
    if (rebuildTimings.sleep) {
        rebuildTimings.sleep(seconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

Session::StepResult Session::runRetrying(const std::function<StepResult()>& run,
                                         const std::function<void()>& notice) const {
    StepResult r = run();
    for (int retries = 0; retries < 2; ++retries) {
        if (r.status == 0 || r.output.find("was modified during the build") == std::string::npos) break;
        if (notice) notice();
        pauseFor(rebuildTimings.retryPause);
        r = run();
    }
    return r;
}

void Session::throwLevelFailure(const std::vector<DriverJob>& jobs) {
    for (const auto& job : jobs) {
        if (job.error) std::rethrow_exception(job.error);
        if (job.r.status == 0) continue;
        const auto& out = job.r.output;
        if (out.find("error opening input file") != std::string::npos || out.find("no such file") != std::string::npos)
            throw FastRebuildError::notPossible("the build's file list is stale");
        if (out.find("error:") != std::string::npos) throw FastRebuildError::compile(out);
        throw FastRebuildError::notPossible("compile of " + job.m.moduleName + " failed: " + out.substr(0, 300));
    }
}

void Session::runLevel(std::vector<DriverJob>& jobs, const std::function<void(DriverJob&)>& run) {
    if (jobs.empty()) return;
    if (buildHandle->cancelled()) throw FastRebuildError::notPossible("the session stopped");
    std::string names;
    for (const auto& job : jobs) names += (names.empty() ? "" : ", ") + job.m.moduleName;
    send(Event::progress("compiling " + names + "…"));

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
            job.error = std::current_exception();
        }
        job.ms = int64_t(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1000);
        std::lock_guard<std::mutex> lock(listLock);
        jobs[size_t(i)] = std::move(job);
    });
    for (const auto& job : jobs) stepTimes.push_back({"compile " + job.m.moduleName, job.ms});
}

bool Session::importedLater(const std::string& name, const std::vector<std::string>& order, const ImportsOf& imports) {
    auto first = std::find(order.begin(), order.end(), name);
    if (first == order.end()) return false;
    for (auto it = first + 1; it != order.end(); ++it)
        if (reachable(*it, imports).count(name)) return true;
    return false;
}

std::vector<std::string> Session::searchPathsOf(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-I") out.push_back(args[i + 1]);
    return out;
}

std::optional<std::string> Session::emittedModulePath(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] == "-emit-module-path") {
            if (i + 1 < args.size()) return args[i + 1];
            return std::nullopt;
        }
    return std::nullopt;
}

}  // namespace pevra

#include "session/CompilerWarmUp.h"

#include <algorithm>

#include "compile/Autolink.h"
#include "compile/DirectJobs.h"
#include "compile/FileInjection.h"
#include "compile/JobStore.h"
#include "support/Files.h"
#include "platform/Shell.h"
#include "support/SerialQueue.h"

namespace pevra {

CompilerWarmUp::CompilerWarmUp(SessionValues& values, BuildRecords& records, std::shared_ptr<RunHandle> handle,
                               double limit)
    : values_(values), records_(records), handle_(std::move(handle)), limit_(limit) {}

CompilerWarmUp::Steps CompilerWarmUp::compilerSteps() {
    Steps steps;
    steps.listJobs = [](const ModuleCompileInfo& m) { FileInjection::jobs(m); };
    steps.buildMissingModules = [](const ModuleCompileInfo& m) { return FileInjection::buildMissingModules(m, false); };
    steps.refreshBaseline = [](const ModuleCompileInfo& m) { Autolink::refreshBaseline(m); };
    steps.templateStored = [](const ModuleCompileInfo& m, const std::string& dir) {
        return JobStore::templateFor(DirectJobs::key(m), dir).has_value();
    };
    steps.derive = nullptr;  // needs the session's handle and limit; filled in by start
    return steps;
}

// The first hot reload would otherwise pay for the job listing, missing interfaces and cold
// compiler caches; this pays for them in the background while the app installs and launches.
void CompilerWarmUp::start() {
    std::string dir = values_.stateDir() + "/thunks/warmup";
    // The task touches this object only while it holds the session, which owns it.
    std::weak_ptr<const void> owner = values_.owner;
    Steps copy = steps;
    if (!copy.derive) {
        auto handle = handle_;
        double limit = limit_;
        copy.derive = [handle, limit](const ModuleCompileInfo& m, const std::string& dir, bool probe) {
            auto t = DirectJobs::templateFor(m, dir);
            if (!probe) return;
            auto command =
                DirectJobs::frontendArguments(t, {t.probeSource}, {dir + "/probe-" + m.moduleName + ".o"}, "PevraWarm");
            Shell::Options o;
            o.cwd = m.workingDirectory;
            o.timeout = limit;
            o.handle = handle;  // a stop ends the compile
            Shell::run(command.executable, command.arguments, o);
        };
    }
    GlobalPool::async([this, owner, dir, steps = std::move(copy)] {
        struct Finish {
            const Steps& steps;
            ~Finish() {
                if (steps.finished) steps.finished();
            }
        } finish{steps};
        std::vector<ModuleCompileInfo> list;
        std::shared_ptr<RunHandle> handle;
        {
            auto keep = owner.lock();
            if (!keep) return;
            list = records_.modules();
            handle = handle_;
        }
        try {
            Files::createDirectories(dir);
        } catch (...) {
            // Each step below reports nothing; the first reload compiles cold instead.
        }
        // The modules edited last first: the next edit most likely lands there.
        std::vector<std::pair<double, ModuleCompileInfo>> order;
        for (auto& m : list) {
            double newest = 0;
            for (const auto& f : m.sourceFiles) newest = std::max(newest, Files::modificationTime(f).value_or(0));
            order.emplace_back(newest, std::move(m));
        }
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        int interfaceBuilds = 0;
        for (const auto& [time, m] : order) {
            {
                auto keep = owner.lock();
                if (!keep || values_.state() == SessionTypes::State::stopped || handle->cancelled()) return;
            }
            try {
                steps.listJobs(m);
            } catch (...) {
                // Warming is an optimisation: a step that fails leaves that work to the first reload.
            }
            if (interfaceBuilds <= 3) {
                try {
                    if (steps.buildMissingModules(m) >= 0) ++interfaceBuilds;
                } catch (...) {
                    // As above: the first reload builds what is missing.
                }
            }
            try {
                steps.refreshBaseline(m);
            } catch (...) {
                // As above: the first reload reads the baseline itself.
            }
            // A stored template is derived again only to load it; the probe compile is for new ones.
            bool stored = false;
            try {
                stored = steps.templateStored(m, dir);
            } catch (...) {
                // Taken as not stored: the template is derived afresh.
            }
            try {
                steps.derive(m, dir, !stored);
            } catch (...) {
                // As above: the first reload derives the template.
            }
        }
    });
}

}  // namespace pevra

#include "session/Session.h"

#include <algorithm>

#include "compile/Autolink.h"
#include "compile/DirectJobs.h"
#include "compile/FileInjection.h"
#include "compile/JobStore.h"
#include "support/Files.h"
#include "platform/Shell.h"

namespace pevra {

Session::WarmUpSteps Session::compilerWarmUpSteps() {
    WarmUpSteps steps;
    steps.listJobs = [](const ModuleCompileInfo& m) { FileInjection::jobs(m); };
    steps.buildMissingModules = [](const ModuleCompileInfo& m) { return FileInjection::buildMissingModules(m, false); };
    steps.refreshBaseline = [](const ModuleCompileInfo& m) { Autolink::refreshBaseline(m); };
    steps.templateStored = [](const ModuleCompileInfo& m, const std::string& dir) {
        return JobStore::templateFor(DirectJobs::key(m), dir).has_value();
    };
    steps.derive = nullptr;  // needs the session's handle and limit; filled in by warmThunkCompiler
    return steps;
}

// The first hot reload would otherwise pay for the job listing, missing interfaces and cold
// compiler caches; this pays for them in the background while the app installs and launches.
void Session::warmThunkCompiler() {
    std::string dir = stateDir() + "/thunks/warmup";
    std::weak_ptr<Session> weak = weak_from_this();
    WarmUpSteps steps = warmUpSteps;
    if (!steps.derive) {
        auto handle = buildHandle;
        double limit = limits.warmUp;
        steps.derive = [handle, limit](const ModuleCompileInfo& m, const std::string& dir, bool probe) {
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
    GlobalPool::async([weak, dir, steps] {
        struct Finish {
            const WarmUpSteps& steps;
            ~Finish() {
                if (steps.finished) steps.finished();
            }
        } finish{steps};
        std::vector<ModuleCompileInfo> list;
        std::shared_ptr<RunHandle> handle;
        {
            auto self = weak.lock();
            if (!self) return;
            list = self->modules();
            handle = self->buildHandle;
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
                auto self = weak.lock();
                if (!self || self->state() == State::stopped || handle->cancelled()) return;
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

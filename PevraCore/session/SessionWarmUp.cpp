#include "session/Session.h"

#include <algorithm>

#include "compile/Autolink.h"
#include "compile/DirectJobs.h"
#include "compile/FileInjection.h"
#include "compile/JobStore.h"
#include "support/Files.h"
#include "support/Shell.h"

namespace pevra {

// The first hot reload would otherwise pay for the job listing, missing interfaces and cold
// compiler caches; this pays for them in the background while the app installs and launches.
void Session::warmThunkCompiler() {
    std::string dir = stateDir_ + "/thunks/warmup";
    std::weak_ptr<Session> weak = weak_from_this();
    GlobalPool::async([weak, dir] {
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
                FileInjection::jobs(m);
            } catch (...) {
            }
            if (interfaceBuilds <= 3) {
                try {
                    if (FileInjection::buildMissingModules(m, false) >= 0) ++interfaceBuilds;
                } catch (...) {
                }
            }
            try {
                Autolink::refreshBaseline(m);
            } catch (...) {
            }
            bool stored = JobStore::templateFor(DirectJobs::key(m), dir).has_value();
            try {
                auto t = DirectJobs::templateFor(m, dir);
                if (stored) continue;
                auto command = DirectJobs::frontendArguments(t, {t.probeSource}, {dir + "/probe-" + m.moduleName + ".o"},
                                                             "PevraWarm");
                Shell::Options o;
                o.cwd = m.workingDirectory;
                o.timeout = 600;
                o.handle = handle;  // a stop ends the compile
                Shell::run(command.executable, command.arguments, o);
            } catch (...) {
            }
        }
    });
}

}  // namespace pevra

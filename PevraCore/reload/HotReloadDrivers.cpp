// Collecting compiler-driver runs a direct rebuild left finishing in the background, and the
// import relation between the recorded modules that the walks over modules follow.
#include <regex>

#include "reload/HotReload.h"
#include "session/FileTable.h"
#include "session/SessionBasics.h"
#include "session/BuildSupport.h"
#include "session/RebuildSupport.h"
#include "support/Text.h"

namespace pevra {

void HotReload::settleFinishedDrivers(bool waitAll) {
    if (host_.pendingDrivers().empty()) return;
    if (host_.state() == State::stopped) {
        std::erase_if(host_.pendingDrivers(), [](const PendingDriver& p) { return !p.run || p.run->hasExited(); });
        return;
    }
    const bool stampUnset = !host_.pendingStamp();
    host_.changedAfterAll().clear();
    auto failure = host_.settlePendingDrivers(!waitAll);
    if (!failure || stampUnset) return;

    bool force = false;
    if (!host_.changedAfterAll().empty() && !Text::contains(*failure, "failed") && !Text::contains(*failure, "compiled more")) {
        const auto mods = host_.modules();
        auto importsOfName = [&](const std::string& name) {
            for (const auto& m : mods)
                if (m.moduleName == name) return host_.imports(m);
            return std::set<std::string>{};
        };
        std::set<std::string> changed(host_.changedAfterAll().begin(), host_.changedAfterAll().end());
        std::set<std::string> names;
        for (const auto& m : mods) {
            auto reach = RebuildSupport::reachable(m.moduleName, importsOfName);
            for (const auto& c : changed)
                if (reach.count(c)) {
                    names.insert(m.moduleName);
                    break;
                }
        }
        host_.forcedDrivers() = names;
        force = true;
    }
    const Date started = std::chrono::system_clock::now();
    ReloadRecord record = host_.newRecord(started, host_.pendingFiles());
    host_.rebuildAndRelaunch(record, *failure, force ? host_.pendingFiles() : std::vector<std::string>{});
    host_.forcedDrivers().clear();
    finish(record, started);
}

}  // namespace pevra

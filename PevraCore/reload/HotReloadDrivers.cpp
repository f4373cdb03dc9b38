// Collecting compiler-driver runs a direct rebuild left finishing in the background, and the
// import relation between the recorded modules that the walks over modules follow.
#include <regex>

#include "session/Session.h"
#include "support/Text.h"

namespace pevra {

void Session::settleFinishedDrivers(bool waitAll) {
    if (pendingDrivers.empty()) return;
    if (state() == State::stopped) {
        std::erase_if(pendingDrivers, [](const PendingDriver& p) { return !p.run || p.run->hasExited(); });
        return;
    }
    const bool stampUnset = !pendingStamp;
    changedAfterAll.clear();
    auto failure = settlePendingDriversLocked(!waitAll);
    if (!failure || stampUnset) return;

    bool force = false;
    if (!changedAfterAll.empty() && !Text::contains(*failure, "failed") && !Text::contains(*failure, "compiled more")) {
        const auto mods = modules();
        auto importsOfName = [&](const std::string& name) {
            for (const auto& m : mods)
                if (m.moduleName == name) return imports_.imports(m);
            return std::set<std::string>{};
        };
        std::set<std::string> changed(changedAfterAll.begin(), changedAfterAll.end());
        std::set<std::string> names;
        for (const auto& m : mods) {
            auto reach = reachable(m.moduleName, importsOfName);
            for (const auto& c : changed)
                if (reach.count(c)) {
                    names.insert(m.moduleName);
                    break;
                }
        }
        forcedDrivers = names;
        force = true;
    }
    const Date started = std::chrono::system_clock::now();
    ReloadRecord record = newRecordLocked(started, pendingFiles);
    rebuildAndRelaunchLocked(record, *failure, force ? pendingFiles : std::vector<std::string>{});
    forcedDrivers.clear();
    finish(record, started);
}

}  // namespace pevra

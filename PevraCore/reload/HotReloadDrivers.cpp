// Collecting compiler-driver runs a direct rebuild left finishing in the background, and the
// import relation between the recorded modules that the walks over modules follow.
#include <regex>

#include "reload/HotReload.h"
#include "livestate/FileTable.h"
#include "livestate/SessionBasics.h"
#include "livestate/BuildSupport.h"
#include "livestate/RebuildSupport.h"
#include "support/Text.h"

namespace pevra {

using namespace SessionTypes;

// A failure reported by settle leads to a rebuild with its own record, unless no stamp was set
// beforehand. After a stop, exited drivers are dropped and no rebuild follows.
void HotReload::settleFinishedDrivers(bool waitAll) {
    if (drivers_.pending.empty()) return;
    if (host_.state() == State::stopped) {
        drivers_.dropExited();
        return;
    }
    const bool stampUnset = !drivers_.stamp;
    // Emptied first, so that what is read below comes from this settle.
    drivers_.changedAfterAll.clear();
    auto failure = drivers_.settle(!waitAll);
    if (!failure || stampUnset) return;

    bool force = false;
    if (!drivers_.changedAfterAll.empty() && !Text::contains(*failure, "failed") && !Text::contains(*failure, "compiled more")) {
        const auto mods = host_.modules();
        auto importsOfName = [&](const std::string& name) {
            for (const auto& m : mods)
                if (m.moduleName == name) return host_.imports(m);
            // A name outside the recorded modules has no imports here, which ends the walk there.
            return std::set<std::string>{};
        };
        std::set<std::string> changed(drivers_.changedAfterAll.begin(), drivers_.changedAfterAll.end());
        std::set<std::string> names;
        for (const auto& m : mods) {
            // If App imports Core and Core changed, App is put among the forced modules.
            auto reach = RebuildSupport::reachable(m.moduleName, importsOfName);
            for (const auto& c : changed)
                if (reach.count(c)) {
                    names.insert(m.moduleName);
                    break;
                }
        }
        // rebuildAndRelaunch takes no such set as an argument: it is left in drivers_ for the
        // length of the call and emptied after.
        drivers_.forced = names;
        force = true;
    }
    const Date started = std::chrono::system_clock::now();
    ReloadRecord record = host_.newRecord(started, drivers_.stampFiles);
    host_.rebuildAndRelaunch(record, *failure, force ? drivers_.stampFiles : std::vector<std::string>{});
    drivers_.forced.clear();
    finish(record, started);
}

}  // namespace pevra

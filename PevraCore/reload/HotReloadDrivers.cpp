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
                if (m.moduleName == name) return imports(m);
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

std::set<std::string> ReloadSupport::importedModules(std::string_view text) {
    // std::regex has no multi-line anchors: match line by line.
    static const std::regex line(
        R"(^\s*(?:@testable\s+|@_exported\s+|@_implementationOnly\s+)*import\s+(?:struct\s+|class\s+|enum\s+|func\s+|var\s+)?([A-Za-z_][A-Za-z0-9_]*))");
    std::set<std::string> out;
    for (const auto& l : Text::split(text, '\n')) {
        if (!Text::contains(l, "import")) continue;
        std::smatch m;
        if (std::regex_search(l, m, line)) out.insert(m[1].str());
    }
    return out;
}

std::set<std::string> Session::imports(const ModuleCompileInfo& module) {
    if (auto it = moduleImports.find(module.moduleName); it != moduleImports.end()) return it->second;
    std::set<std::string> out;
    for (const auto& file : module.sourceFiles) {
        std::optional<std::string> text;
        {
            std::lock_guard g(snapshotLock);
            if (auto s = snapshots.find(file); s != snapshots.end()) text = s->second.source;
        }
        if (!text) text = readSource(file);
        if (!text) continue;
        auto found = importedModules(*text);
        out.insert(found.begin(), found.end());
    }
    moduleImports[module.moduleName] = out;
    return out;
}

}  // namespace pevra

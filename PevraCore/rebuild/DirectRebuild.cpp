// Which modules a direct rebuild compiles and in which levels, and how it reports its end.
#include "livestate/RebuildSupport.h"
#include "rebuild/RebuildSteps.h"

#include <algorithm>

#include <fmt/format.h>

namespace pevra {

// Decides whether a direct rebuild can happen and, if so, what it compiles. The changed files pick
// the touched modules, the import graph widens these to the affected ones, and those are sorted
// into levels whose modules need nothing from each other unless imports form a cycle. A plan with
// `skip` set is a refusal, even when its levels are already filled in. The closing message is
// built here too, from counts the caller gathers.
RebuildSupport::RebuildPlan RebuildSupport::rebuildPlan(const std::vector<ModuleCompileInfo>& modules,
                                          const std::vector<std::string>& swiftFiles,
                                          const std::map<std::string, std::vector<std::string>>& adopted,
                                          bool hasLinks, const std::string& appModule, const ImportsOf& imports,
                                          const std::function<bool(const ModuleCompileInfo&)>& hasLinkStep) {
    RebuildPlan plan;
    if (!hasLinks) {
        plan.skip = "no link steps recorded yet";
        return plan;
    }
    std::set<std::string> owned;
    std::vector<const ModuleCompileInfo*> touched;
    // A file counts for a module through its recorded sources or its adopted files. One listed by
    // two modules makes both touched.
    for (const auto& m : modules) {
        auto a = adopted.find(m.moduleName);
        bool hit = false;
        for (const auto& f : swiftFiles) {
            bool in = std::find(m.sourceFiles.begin(), m.sourceFiles.end(), f) != m.sourceFiles.end() ||
                      (a != adopted.end() && std::find(a->second.begin(), a->second.end(), f) != a->second.end());
            if (in) {
                owned.insert(f);
                hit = true;
            }
        }
        if (hit) touched.push_back(&m);
    }
    if (touched.empty()) {
        plan.skip = "no module owns the changed files";
        return plan;
    }
    for (const auto& f : swiftFiles)
        if (!owned.count(f)) {
            plan.skip = "a changed file is outside the recorded modules";
            return plan;
        }
    for (const auto* m : touched) {
        plan.touched.push_back(m->moduleName);
        plan.affected.insert(m->moduleName);
    }
    // Widens by waves: each round looks for importers of the modules the last round added. With
    // App importing UI and UI importing Core, a change in Core adds UI, then App, then nothing,
    // which ends the loop.
    std::set<std::string> frontier = plan.affected;
    while (!frontier.empty()) {
        std::set<std::string> added;
        for (const auto& m : modules) {
            if (plan.affected.count(m.moduleName) || added.count(m.moduleName)) continue;
            auto deps = imports(m.moduleName);
            if (std::any_of(deps.begin(), deps.end(), [&](auto& d) { return frontier.count(d) > 0; }))
                added.insert(m.moduleName);
        }
        plan.affected.insert(added.begin(), added.end());
        frontier = std::move(added);
    }
    std::vector<ModuleCompileInfo> remaining;
    for (const auto& m : modules)
        if (plan.affected.count(m.moduleName)) remaining.push_back(m);
    std::set<std::string> placed;
    // Imports outside `affected` are not rebuilt, so they hold nobody back. `placed` grows after
    // the sweep, which keeps a module and its importer out of one level: Core, UI and App above
    // give three levels.
    while (!remaining.empty()) {
        std::vector<ModuleCompileInfo> level;
        for (const auto& m : remaining) {
            auto deps = imports(m.moduleName);
            if (std::all_of(deps.begin(), deps.end(), [&](auto& d) { return !plan.affected.count(d) || placed.count(d); }))
                level.push_back(m);
        }
        if (level.empty()) level.push_back(remaining.front());  // a cycle: its first module alone
        std::set<std::string> names;
        for (const auto& m : level) names.insert(m.moduleName);
        remaining.erase(std::remove_if(remaining.begin(), remaining.end(),
                                       [&](auto& m) { return names.count(m.moduleName) > 0; }),
                        remaining.end());
        placed.insert(names.begin(), names.end());
        plan.levels.push_back(std::move(level));
    }
    // Checks touched modules alone; an importer that turns out recompiled has its link step looked
    // up after its compile. The app module is linked by its own steps.
    for (const auto* m : touched)
        if (m->moduleName != appModule && !hasLinkStep(*m)) {
            plan.skip = "no link step recorded for " + m->moduleName + " yet";
            return plan;
        }
    return plan;
}

std::string RebuildSupport::rebuildOkMessage(double seconds, size_t modules, size_t linksRun, size_t linkSteps,
                                      const std::vector<std::string>& pending) {
    std::string suffix;
    // One pending module Core ends the message with "; Core finishing its interface in the
    // background"; two switch to the plural form.
    if (!pending.empty()) {
        suffix = "; ";
        for (size_t i = 0; i < pending.size(); ++i) suffix += (i ? ", " : "") + pending[i];
        suffix += pending.size() == 1 ? " finishing its interface in the background"
                                      : " finishing their interfaces in the background";
    }
    return fmt::format("direct rebuild ok in {:.1f}s ({} module(s), {} of {} link step(s)){}", seconds, modules,
                       linksRun, linkSteps, suffix);
}

}  // namespace pevra

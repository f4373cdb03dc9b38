/*
 * Places source files in modules and judges whether an edit touches code that is already live from
 * an injection. A file the build lists, or one adopted since, gets its module from builtModule; a
 * new file gets one from inferModule, which compares folders. The reinjection check compares an
 * edit plan's keys with the rebound ones, then uses the word search in mentions to look for uses
 * between the two sets of declarations. Modules and adopted files come from the host on each call,
 * so answers follow its current tables.
 */
#include <regex>

#include "platform/Paths.h"
#include "reload/HotReload.h"
#include "livestate/FileTable.h"
#include "livestate/SessionBasics.h"
#include "livestate/BuildSupport.h"
#include "support/Files.h"
#include "support/PropertyList.h"
#include "support/Text.h"

namespace pevra {

using namespace SessionTypes;

// Searches a module's own source list, then the files adopted into it, before going on to the next
// module, so the first module that matches wins. The returned path is spelled as the list has it,
// which can differ from the spelling asked for.
std::optional<std::pair<ModuleCompileInfo, std::string>> HotReload::builtModule(const std::string& path) {
    const std::string wanted = host_.files().canon(path);
    auto mods = host_.modules();
    auto matches = [&](const std::string& listed) { return listed == path || host_.files().canon(listed) == wanted; };
    for (const auto& m : mods) {
        for (const auto& source : m.sourceFiles)
            if (matches(source)) return std::make_pair(m, source);
        for (const auto& file : host_.files().adoptedIn(m.moduleName))
            if (matches(file)) return std::make_pair(m, file);
    }
    return std::nullopt;
}

namespace {
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> out;
    for (auto& piece : Text::split(path, '/'))
        if (!piece.empty()) out.push_back(piece);
    return out;
}
}  // namespace

// Guesses a module from where its sources lie. More files in the very same folder win first, then
// the longer common leading path; on a full tie the earlier module stays, because both comparisons
// are strict.
std::optional<HotReload::Inferred> HotReload::inferModule(const std::string& path,
                                                      const std::vector<ModuleCompileInfo>& modules) {
    const std::string dir = Files::deletingLastComponent(host_.files().canon(path));
    const auto dirParts = components(dir);
    std::optional<Inferred> best;
    for (const auto& m : modules) {
        std::map<std::string, int> folders;
        for (const auto& source : m.sourceFiles) folders[Files::deletingLastComponent(source)] += 1;
        int sameFolder = 0, shared = 0;
        for (const auto& [folder, count] : folders) {
            if (folder == dir) sameFolder += count;
            auto parts = components(folder);
            int n = 0;
            while (n < int(parts.size()) && n < int(dirParts.size()) && parts[n] == dirParts[n]) ++n;
            shared = std::max(shared, n);
        }
        // One common leading component is too weak a hint. For a file in /work/App/Views, a source
        // folder /work/App/Models shares two and qualifies, while /work/Lib shares one and does
        // not.
        if (shared < 2) continue;
        if (!best || best->sameFolder < sameFolder || (best->sameFolder == sameFolder && best->shared < shared))
            best = Inferred{m, sameFolder, shared};
    }
    return best;
}

// Looks in the app's bundle for an embedded product built from this module, and returns a phrase
// such as "the Widget extension". Without an app path or a target name there is nothing to
// compare, and a folder that can't be listed counts as empty.
std::optional<std::string> ReloadSupport::outsideApp(const ModuleCompileInfo& module, const std::optional<std::string>& app) {
    auto target = module.targetName();
    if (!app || !target) return std::nullopt;
    static const std::pair<const char*, const char*> bundles[] = {
        {"PlugIns", "extension"}, {"Extensions", "extension"}, {"AppClips", "App Clip"}, {"Watch", "watch app"}};
    for (const auto& [folder, kind] : bundles) {
        const std::string inside = *app + "/" + folder;
        auto entries = Files::list(inside).value_or(std::vector<std::string>{});
        for (const auto& entry : entries) {
            auto dot = entry.rfind('.');
            std::string name = dot == std::string::npos || dot == 0 ? entry : entry.substr(0, dot);
            std::string executable = name;
            // The executable can be named differently from its bundle, so Info.plist has the last
            // word; without a usable entry the bundle's name stands in.
            if (auto info = PropertyList::read(inside + "/" + entry + "/Info.plist");
                info && info->is_object() && info->contains("CFBundleExecutable") &&
                (*info)["CFBundleExecutable"].is_string())
                executable = (*info)["CFBundleExecutable"].get<std::string>();
            if (name == *target || executable == *target || executable == module.moduleName)
                return "the " + name + " " + kind;
        }
    }
    return std::nullopt;
}

// Matches whole words only: "count" is found in "count + 1" but not in "counter". The plain search
// first avoids building a regex for texts that can't match, and the name is escaped so its
// characters are taken literally.
bool ReloadSupport::mentions(std::string_view text, const std::string& name) {
    if (name.empty() || !Text::contains(text, name)) return false;
    static const std::regex special(R"([.^$|()\[\]{}*+?\\/-])");
    try {
        std::regex word("\\b" + std::regex_replace(name, special, "\\$&") + "\\b");
        return std::regex_search(text.begin(), text.end(), word);
    } catch (const std::regex_error&) {
        return false;
    }
}

// Returns the reason as the end of a sentence, or nothing when the edit and the injected code
// don't meet. The checks run from certain to textual: a wildcard, a shared key, then names found
// in declaration text, where a word in a comment counts as a use too.
std::optional<std::string> ReloadSupport::reinjection(const EditPlan& plan, const SourceModel& model,
                                                const std::set<std::string>& rebound) {
    if (rebound.count("*")) return "is live from a fresh-world injection";
    for (const auto& key : plan.replacedKeys)
        if (rebound.count(key)) return "changes what runs from an injection";
    const std::set<std::string> replacedKeys(plan.replacedKeys.begin(), plan.replacedKeys.end());
    std::vector<const DeclInfo*> injected, replaced;
    for (const auto& d : model.decls) {
        if (rebound.count(d.key)) injected.push_back(&d);
        if (replacedKeys.count(d.key)) replaced.push_back(&d);
    }
    // Both directions matter: injected code may call what is being replaced, and the replacement
    // may call what was injected.
    for (const auto* in : injected) {
        auto text = in->node.text();
        for (const auto* r : replaced)
            if (mentions(text, r->name))
                return "is called from what runs from an injection (" + in->name + " uses " + r->name + ")";
    }
    for (const auto* r : replaced) {
        auto text = r->node.text();
        for (const auto* in : injected)
            if (mentions(text, in->name)) return "uses what runs from an injection (" + in->name + ")";
    }
    return std::nullopt;
}

}  // namespace pevra

/*
 * Records which names a reload added to a file, and looks those names up again in source text and
 * in compiler errors. noteAdded writes them into the host's file table by module and file; the two
 * lookups read them back, one within a module and one across the other modules. Separately, the
 * types found both in a snapshot's ownInits and in uiKitTypes are gathered into a list that is
 * kept until the snapshot generation changes.
 */
#include <algorithm>

#include "reload/HotReload.h"
#include "livestate/FileTable.h"
#include "livestate/SessionBasics.h"
#include "livestate/BuildSupport.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

using namespace SessionTypes;

namespace {
// "Counter.increment" -> "increment"; "" for an entry without a name.
std::string plainName(const std::string& entry) {
    std::string last;
    // Empty pieces are skipped, so "Counter." still gives "Counter".
    for (auto& piece : Text::split(entry, '.'))
        if (!piece.empty()) last = piece;
    return last;
}
}  // namespace

void HotReload::noteAdded(const std::string& path, const EditPlan& plan, const std::string& module) {
    std::set<std::string> names;
    for (const auto& entry : plan.added)
        if (auto name = plainName(entry); !name.empty()) names.insert(name);

    if (host_.files().isAdopted(path, module)) {
        // If the read fails, only the names from the plan are recorded and no message goes out.
        if (auto text = Files::read(path)) {
            SourceModel model(*text, path);
            for (const auto& d : model.decls) {
                using K = DeclInfo::Kind;
                if (d.kind == K::ext || d.kind == K::macroOther || d.kind == K::importDecl || d.name.empty()) continue;
                names.insert(d.name);
            }
            // The set is sorted, so the message shows the first six names alphabetically; the full
            // set is still recorded below.
            std::vector<std::string> first(names.begin(), names.end());
            if (first.size() > 6) first.resize(6);
            host_.send(Event::info(Files::lastComponent(path) + " adds " + Text::joined(first, ", ") +
                             " live: files that use them carry it"));
        }
    }

    host_.files().setLiveAdded(path, module, names);
    auto& live = host_.files().fileState(path).live;
    // Both side fields are replaced whole, so nothing from an earlier plan stays in them.
    live.sideKeys = std::set<std::string>(plan.sideStored.begin(), plan.sideStored.end());
    live.sideHashes = plan.sideStoredHashes;
    host_.files().dropOverlay(path, module);
}

std::optional<HotReload::NameInFile> HotReload::usesLiveAdded(std::string_view text, const std::string& module,
                                                          const std::string& except) const {
    for (const auto& [file, names] : host_.files().liveAddedIn(module)) {
        if (file == except) continue;
        for (const auto& name : names)
            if (mentions(text, name)) return NameInFile{name, file};
    }
    return std::nullopt;
}

// Here the second field of the result holds a module name, while usesLiveAdded puts a file path
// there.
std::optional<HotReload::NameInFile> HotReload::liveAddedElsewhere(std::string_view diagnostics,
                                                               const std::string& module) const {
    std::vector<std::string> errors;
    for (auto& line : Text::split(diagnostics, '\n'))
        if (Text::contains(line, "error:") && (Text::contains(line, "has no member") || Text::contains(line, "cannot find")))
            errors.push_back(line);
    if (errors.empty()) return std::nullopt;
    for (const auto& [other, byFile] : host_.files().liveAddedByModule()) {
        if (other == module) continue;
        std::vector<std::string> names;
        for (const auto& [_, set] : byFile) names.insert(names.end(), set.begin(), set.end());
        std::sort(names.begin(), names.end());
        // Names are the outer loop, so the alphabetically first one mentioned wins, whatever the
        // order of the errors. The quotes keep "add" from matching 'addAll'.
        for (const auto& name : names)
            for (const auto& line : errors)
                if (Text::contains(line, "'" + name + "'")) return NameInFile{name, other};
    }
    return std::nullopt;
}

std::vector<std::string> HotReload::ownInitClasses() {
    std::map<std::string, FileSnapshot> snaps;
    int64_t generation = 0;
    bool cached = false;
    host_.readSnapshots([&](const ReloadHost::SnapshotTable& table, int64_t current) {
        // The generation is taken in the same call as the table, so it names the state the
        // snapshots were copied from.
        generation = current;
        cached = ownInitsCache && ownInitsCache->first == generation;
        if (cached) return;
        for (const auto& [path, snap] : table)
            if (!snap.ownInits.empty()) snaps.emplace(path, snap);
    });
    if (cached) return ownInitsCache->second;
    const auto types = uiKitTypes();
    const auto mods = host_.modules();
    std::set<std::string> out;
    for (const auto& [path, snap] : snaps) {
        auto owner = std::find_if(mods.begin(), mods.end(), [&](const ModuleCompileInfo& m) {
            return std::find(m.sourceFiles.begin(), m.sourceFiles.end(), path) != m.sourceFiles.end();
        });
        if (owner == mods.end()) continue;
        // A type "Card" in module "App" comes out as "App.Card"; the set drops repeats.
        for (const auto& type : snap.ownInits)
            if (types.count(type)) out.insert(owner->moduleName + "." + type);
    }
    ownInitsCache = std::make_pair(generation, std::vector<std::string>(out.begin(), out.end()));
    return ownInitsCache->second;
}

}  // namespace pevra

/*
 * Decides whether a change that needs a rebuild gets it at once or later, and keeps the reasons
 * for later ones by file. rebuildOrDefer either has the host rebuild or passes on to deferRebuild,
 * which merges into the pending rebuild held by the host; clearPendingRebuild takes a file out
 * again. The rest works out from the snapshots' inheritance clauses which types descend from
 * UIKit, and orders names for reloading.
 */
#include "platform/Paths.h"
#include "reload/HotReload.h"
#include "livestate/FileTable.h"
#include "livestate/SessionBasics.h"
#include "livestate/BuildSupport.h"
#include "source/EditPlanner.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

using namespace SessionTypes;

// Returns true when the host was told to rebuild, false when the rebuild was only noted, which
// happens with autoRebuild off and an app connected.
bool HotReload::rebuildOrDefer(ReloadRecord& record, const std::string& reason, const std::vector<std::string>& files,
                             const std::vector<std::string>& needing,
                             const std::optional<std::vector<std::string>>& reasons) {
    const bool live = host_.app() && host_.appConnected();
    if (host_.config().autoRebuild || !live) {
        // Nothing runs to keep reloading into, or the person asked for rebuilds as they come.
        if (host_.config().autoRebuild && live) host_.waitForQuietSaves(3);
        host_.rebuildAndRelaunch(record, reason, files);
        return true;
    }
    deferRebuild(record, reason, files, needing, reasons);
    return false;
}

void HotReload::deferRebuild(ReloadRecord& record, const std::string& reason, const std::vector<std::string>& files,
                           const std::vector<std::string>& needing,
                           const std::optional<std::vector<std::string>>& reasons) {
    // Starts from the rebuild already pending, if there is one, so its files, reasons and time
    // carry over.
    PendingRebuild pending = host_.pendingRebuild().value_or(PendingRebuild{{}, std::chrono::system_clock::now()});
    const std::vector<std::string> reasonList = reasons.value_or(std::vector<std::string>{reason});
    for (const auto& file : needing.empty() ? files : needing) {
        const std::string path = Paths::standardized(file);
        // For "/src/Card.swift" the prefix is "Card.swift:", which picks out that file's reasons;
        // a file with none of its own gets the whole list.
        const std::string prefix = Files::lastComponent(path) + ":";
        std::vector<std::string> own;
        for (const auto& r : reasonList)
            if (r.rfind(prefix, 0) == 0) own.push_back(r);
        if (own.empty()) own = reasonList;
        auto& entry = pending.byFile[path];
        for (const auto& r : own)
            if (std::find(entry.begin(), entry.end(), r) == entry.end()) entry.push_back(r);
    }
    host_.setPendingRebuild(pending);
    record.outcome = ReloadRecord::Outcome::needsRebuild;
    record.reasons.push_back(reason);
    record.detail = host_.pendingRebuildDetail();
    host_.send(Event::warning("changes need a rebuild: " + reason + ". Hot reloads carry on; " + host_.config().rebuildAction +
                        ", or the agent's pevra_rebuild once its edits are complete, applies them."));
    host_.send(Event::rebuildNeeded(pending));
    host_.compileAhead();
}

// The path must be spelled as deferRebuild stored it, in standardized form; another spelling finds
// no entry and nothing changes.
void HotReload::clearPendingRebuild(const std::string& path) {
    auto pending = host_.pendingRebuild();
    if (!pending || !pending->byFile.count(path)) return;
    pending->byFile.erase(path);
    if (pending->byFile.empty()) {
        // Reset here so that the event below carries an empty value and not a rebuild with no
        // files.
        pending.reset();
        host_.setPendingRebuild(std::nullopt);
        host_.send(Event::info("the rebuild is no longer needed"));
    } else {
        host_.setPendingRebuild(pending);
    }
    host_.send(Event::rebuildNeeded(pending));
}

bool ReloadSupport::isUIType(const std::string& name, const std::map<std::string, std::vector<std::string>>& bases,
                       int depth) {
    if (EditPlanner::uiKitBases().count(name)) return true;
    auto entry = bases.find(name);
    // The depth limit also ends the search when clauses name each other in a circle. A known UIKit
    // name is accepted before this check, even at depth 8.
    if (depth >= 8 || entry == bases.end()) return false;
    // For "Panel.Row" with base "Cell", "Cell" is tried first and then "Panel.Cell".
    const auto dot = name.rfind('.');
    for (const auto& base : entry->second) {
        if (isUIType(base, bases, depth + 1)) return true;
        // A base named relative to the enclosing type.
        if (dot != std::string::npos && isUIType(name.substr(0, dot) + "." + base, bases, depth + 1)) return true;
    }
    return false;
}

std::set<std::string> HotReload::uiKitTypes() {
    std::map<std::string, std::vector<std::string>> bases;
    int64_t generation = 0;
    bool cached = false;
    host_.readSnapshots([&](const ReloadHost::SnapshotTable& table, int64_t current) {
        generation = current;
        cached = uiKitTypesCache && uiKitTypesCache->first == generation;
        if (cached) return;
        for (const auto& [_, snap] : table)
            for (const auto& [type, clause] : snap.typeInheritance) {
                std::vector<std::string> pieces;
                for (const auto& piece : Text::split(clause, ','))
                    pieces.push_back(std::string(Text::trim(piece, " \t")));
                bases[type] = pieces;
            }
    });
    if (cached) return uiKitTypesCache->second;
    std::set<std::string> out;
    for (const auto& [type, _] : bases)
        if (isUIType(type, bases)) out.insert(type);
    uiKitTypesCache = std::make_pair(generation, out);
    return out;
}

// Strict order, as sorting needs: entries with API come first, then by name, and two equal entries
// give false. So "Zed" with API precedes "Abe" without.
bool ReloadSupport::reloadsBefore(const std::string& a, bool aHasAPI, const std::string& b, bool bHasAPI) {
    if (aHasAPI != bHasAPI) return aHasAPI;
    return a < b;
}

}  // namespace pevra

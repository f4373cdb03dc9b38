#include "session/Session.h"
#include "source/EditPlanner.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

std::optional<std::vector<std::pair<std::string, EditPlan>>> Session::keptBeside(
    const std::vector<std::pair<std::string, EditPlan>>& plans, const std::string& module) {
    std::vector<std::pair<std::string, EditPlan>> out;
    for (const auto& [path, plan] : plans) {
        if (plan.layoutTypes.empty()) {
            out.emplace_back(path, plan);
            continue;
        }
        auto text = Files::read(path);
        if (!text || !Text::isValidUTF8(*text)) return std::nullopt;
        SourceModel model(*text, path);
        auto snap = snapshot(path);
        auto setOf = [&](const auto& table) {
            auto found = table.find(path);
            return found == table.end() ? std::set<std::string>{} : found->second;
        };
        auto hashes = sideHashes.count(path) ? sideHashes.at(path) : std::map<std::string, std::string>{};
        auto again = EditPlanner::plan(model, snap ? &*snap : nullptr, module, setOf(liveReplaced), setOf(liveRemoved),
                                       uiKitTypes(), setOf(sideKeys), hashes, true);
        const bool live = again.outcome == EditPlan::Outcome::hot || again.outcome == EditPlan::Outcome::inject;
        if (!live || !again.layoutTypes.empty() || !again.freshViews.empty()) return std::nullopt;
        out.emplace_back(path, std::move(again));
    }
    return out;
}

std::string Session::freshInstancesReason(const std::vector<std::string>& layout, const std::string& why) {
    std::vector<std::string> types;
    for (const auto& entry : layout) {
        std::string last;
        for (auto& piece : Text::split(entry, '.'))
            if (!piece.empty()) last = piece;
        types.push_back(last);
    }
    return "fresh " + Text::joined(types, ", ") + " instances can't be shown here: " + why;
}

std::optional<std::string> Session::notRefreshable(const JSONValue& reply) {
    if (!reply.is_object() || !reply.contains("refreshable") || !reply["refreshable"].is_boolean() ||
        reply["refreshable"].get<bool>())
        return std::nullopt;
    if (reply.contains("why") && reply["why"].is_string()) return reply["why"].get<std::string>();
    return "the screen can't show fresh instances";
}

}  // namespace pevra

/*
 * Decides how a reload goes on when types have changed their stored layout. The app is asked first
 * whether it can show fresh instances. If it refuses, the files are planned again so that new
 * properties sit beside the existing objects, and if that fails too, a rebuild is done or put off.
 * If it does not refuse, the injection lists grow to take in the files that use the changed types.
 */
#include <algorithm>

#include "link/RuntimeLinkWire.h"
#include "reload/HotReload.h"
#include "livestate/FileTable.h"
#include "livestate/SessionBasics.h"
#include "livestate/BuildSupport.h"
#include "compile/FileInjection.h"
#include "source/EditPlanner.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

using namespace SessionTypes;

HotReload::LayoutDecision HotReload::layoutStep(const std::vector<std::pair<std::string, EditPlan>>& plans,
                                            const ModuleCompileInfo& module, ReloadRecord& record, InjectLists& lists) {
    // Three results are possible: replacement plans with false, no plans with true once a rebuild
    // was requested, or an empty decision, which means going on with the widened lists.
    std::vector<std::string> planned;
    for (const auto& [path, _] : plans) planned.push_back(path);

    std::optional<std::string> why;
    try {
        // The specific type names are needed here and in the refusal text, so this must run before
        // lists.layout is replaced with "*".
        JSONValue types = lists.layout;
        why = notRefreshable(host_.sendToApp({{"cmd", linkwire::cmd::refreshable}, {"types", types}}, 5));
    } catch (const std::exception&) {
        // No answer: try fresh instances; the load reports what goes wrong.
    }
    if (why) {
        if (auto again = keptBeside(plans, module.moduleName)) {
            host_.send(Event::info("fresh instances can't be shown here (" + *why +
                             "); keeping the new stored properties beside the ones on screen"));
            return {std::move(again), false};
        }
        rebuildOrDefer(record, freshInstancesReason(lists.layout, *why), planned, planned);
        return {std::nullopt, true};
    }

    std::vector<std::string> paths;
    try {
        paths = FileInjection::jobs(module, host_.stateDir()).primaries;
    } catch (const std::exception&) {
        // Adopted files are still scanned.
    }
    for (const auto& path : host_.files().adoptedIn(module.moduleName)) paths.push_back(path);
    // The listed files' own types count even when the compile jobs could not be listed.
    for (const auto& path : lists.files)
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    std::vector<std::pair<std::string, std::optional<std::string>>> candidates;
    for (const auto& path : paths) {
        auto text = Files::read(path);
        // Unreadable and badly encoded files stay in the list without text, so comeAlong still
        // sees their paths.
        if (text && !Text::isValidUTF8(*text)) text.reset();
        candidates.emplace_back(path, std::move(text));
    }
    auto declared = comeAlong(lists.files, candidates, [this](const std::string& p) { return host_.files().canon(p); });

    // The set removes types that are both listed and declared, and leaves the result sorted.
    std::set<std::string> types(lists.types.begin(), lists.types.end());
    types.insert(declared.begin(), declared.end());
    lists.types.assign(types.begin(), types.end());
    lists.contexts.clear();
    lists.layout = {"*"};

    // The planned files come first in lists.files and the added ones follow. With 2 planned and 5
    // in total, the names start at index 2 and 3 files are reported.
    if (lists.files.size() > planned.size()) {
        std::vector<std::string> names;
        for (size_t i = planned.size(); i < lists.files.size(); ++i) names.push_back(Files::lastComponent(lists.files[i]));
        record.reasons.push_back(std::to_string(names.size()) + " file(s) that use it come along: " +
                                 Text::joined(names, ", "));
    }
    return {};
}

std::optional<std::vector<std::pair<std::string, EditPlan>>> HotReload::keptBeside(
    const std::vector<std::pair<std::string, EditPlan>>& plans, const std::string& module) {
    std::vector<std::pair<std::string, EditPlan>> out;
    for (const auto& [path, plan] : plans) {
        // Plans without a layout change are passed on untouched; only the others are planned
        // again.
        if (plan.layoutTypes.empty()) {
            out.emplace_back(path, plan);
            continue;
        }
        auto text = Files::read(path);
        if (!text || !Text::isValidUTF8(*text)) return std::nullopt;
        SourceModel model(*text, path);
        auto snap = host_.snapshot(path);
        auto known = host_.files().knownFile(path);
        auto again = EditPlanner::plan(model, snap ? &*snap : nullptr, module, known ? known->live : LiveFile{},
                                       uiKitTypes(), true);
        const bool live = again.outcome == EditPlan::Outcome::hot || again.outcome == EditPlan::Outcome::inject;
        // All or nothing: one file that still changes layout, needs fresh views or can't go live
        // discards the whole attempt.
        if (!live || !again.layoutTypes.empty() || !again.freshViews.empty()) return std::nullopt;
        out.emplace_back(path, std::move(again));
    }
    return out;
}

std::string ReloadSupport::freshInstancesReason(const std::vector<std::string>& layout, const std::string& why) {
    std::vector<std::string> types;
    // Only the last non-empty part of a dotted name is shown, so App.Home.Row becomes Row.
    for (const auto& entry : layout) {
        std::string last;
        for (auto& piece : Text::split(entry, '.'))
            if (!piece.empty()) last = piece;
        types.push_back(last);
    }
    return "fresh " + Text::joined(types, ", ") + " instances can't be shown here: " + why;
}

std::optional<std::string> ReloadSupport::notRefreshable(const JSONValue& reply) {
    // Only an explicit false counts as a refusal. A reply that is malformed or lacks the field
    // gives no reason, and layoutStep goes on with fresh instances.
    if (!reply.is_object() || !reply.contains("refreshable") || !reply["refreshable"].is_boolean() ||
        reply["refreshable"].get<bool>())
        return std::nullopt;
    if (reply.contains("why") && reply["why"].is_string()) return reply["why"].get<std::string>();
    return "the screen can't show fresh instances";
}

}  // namespace pevra

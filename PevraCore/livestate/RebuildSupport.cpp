// The rebuild's pure helpers: holds let go of, ways back to the screen, launch images' names.
#include "livestate/RebuildSupport.h"

#include <algorithm>
#include <set>

namespace pevra {

bool RebuildSupport::holdIsForgotten(const std::optional<SessionTypes::Held>& held, Date savedAt) {
    return held && !(held->lastSave > savedAt);
}

bool RebuildSupport::capturable(const JSONValue& reply) {
    if (!reply.is_object()) return false;
    auto steps = reply.find("steps");
    if (steps == reply.end() || !steps->is_array() || steps->empty()) return false;
    // The runtime replays steps it recorded itself; anything else is not a way back.
    return std::all_of(steps->begin(), steps->end(), [](const JSONValue& s) { return s.is_object(); });
}

std::vector<std::string> RebuildSupport::launchNames(const std::map<std::string, SessionTypes::LaunchImage>& images) {
    std::set<std::string> names;
    for (const auto& [_, image] : images) names.insert(image.names.begin(), image.names.end());
    return {names.begin(), names.end()};
}

}  // namespace pevra

// The rebuild's pure helpers that reload and the session share: the import graph, errors naming
// declarations, pauses, holds let go of, ways back to the screen, launch images' names.
#include "livestate/RebuildSupport.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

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

std::set<std::string> RebuildSupport::reachable(const std::string& from, const ImportsOf& imports) {
    std::set<std::string> result;
    std::vector<std::string> stack{from};
    while (!stack.empty()) {
        std::string name = std::move(stack.back());
        stack.pop_back();
        for (const auto& next : imports(name))
            if (result.insert(next).second) stack.push_back(next);
    }
    result.erase(from);
    return result;
}

bool RebuildSupport::errorsMention(std::string_view output, const std::vector<std::string>& names) {
    std::vector<std::string_view> errors;
    size_t start = 0;
    while (start <= output.size()) {
        size_t nl = output.find('\n', start);
        auto line = output.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (line.find("error:") != std::string_view::npos) errors.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    for (const auto& name : names)
        for (auto line : errors)
            if (line.find("'" + name) != std::string_view::npos || line.find("$" + name) != std::string_view::npos)
                return true;  // "'$name" contains "$name"
    return false;
}

void RebuildSupport::RebuildTimings::pause(double seconds) const {
    if (seconds <= 0) return;
    if (sleep) {
        sleep(seconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace pevra

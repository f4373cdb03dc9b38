/*
 * Picks a one-job mode from the command line and holds the replaceable functions behind the modes
 * and the probe. Each accessor returns a reference to its own static, empty until someone assigns
 * it, so a caller has to test it before calling.
 */
#include "shell/LaunchMode.h"

#include <algorithm>

namespace pevra {

LaunchMode LaunchMode::parse(const std::vector<std::string>& args) {
    // The first argument is the program itself and never a switch.
    const auto begin = args.empty() ? args.end() : args.begin() + 1;
    if (auto it = std::find(begin, args.end(), "--bench-transcript"); it != args.end() && it + 1 != args.end())
        return {Kind::benchTranscript, {*(it + 1)}};
    // The distance counts the switch itself: for {"app", "--render-editor", "a", "b"} it is 3, so
    // two arguments follow.
    if (auto it = std::find(begin, args.end(), "--render-editor"); it != args.end() && args.end() - it > 2)
        return {Kind::renderEditor, {*(it + 1), *(it + 2)}};
    return {};
}

std::function<int(const std::string&)>& LaunchMode::benchTranscript() {
    static std::function<int(const std::string&)> body;
    return body;
}

std::function<int(const std::string&, const std::string&)>& LaunchMode::renderEditor() {
    static std::function<int(const std::string&, const std::string&)> body;
    return body;
}

std::function<void(const std::string&)>& LaunchMode::probeDir() {
    static std::function<void(const std::string&)> body;
    return body;
}

}  // namespace pevra

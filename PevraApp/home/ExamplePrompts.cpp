/*
 * Builds three prompts from SwiftUI view file names found in a folder. collectViewNames() walks
 * the tree within fixed bounds, and examplePrompts() matches the names to sentence patterns, then
 * tops up with general ones.
 */
#include "home/ExamplePrompts.h"

#include "support/Text.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace pevra {

namespace {

// Matched against the exact file name at any depth, so "Tests" is pruned but "AppTests" is walked.
constexpr std::array skipped = {"DerivedData", "Pods", ".build", "SourcePackages", "Tests", "node_modules", ".git", ".pevra"};
constexpr std::size_t nameLimit = 12;

bool isSkipped(const fs::path& name) {
    const auto s = name.string();
    return std::find(skipped.begin(), skipped.end(), s) != skipped.end();
}

}  // namespace

std::vector<std::string> collectViewNames(const std::string& folder, std::size_t entryLimit) {
    std::vector<std::string> names;
    std::error_code ec;
    // Directory links are not followed, so a loop cannot trap the walk; unreadable folders are skipped.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    std::size_t seen = 0;
    // Pruned entries count towards `entryLimit` too, because `continue` still runs the loop's
    // increment. An error while advancing ends the walk and keeps the names found so far.
    for (; !ec && it != end && seen < entryLimit && names.size() < nameLimit; it.increment(ec), ++seen) {
        const fs::path& p = it->path();
        const auto name = p.filename();
        if (isSkipped(name)) {
            // Must come before the next increment, which would otherwise descend into the folder.
            it.disable_recursion_pending();
            continue;
        }
        const auto file = name.string();
        std::error_code typeError;
        // "TaskListView.swift" is kept as "TaskListView"; "ContentView.swift" is left out by its
        // prefix.
        if (Text::endsWith(file, "View.swift") && file.rfind("Content", 0) != 0 && !it->is_directory(typeError))
            names.push_back(p.stem().string());
    }
    return names;
}

std::vector<std::string> examplePrompts(const std::string& folder) {
    const auto names = collectViewNames(folder);
    std::vector<std::string> prompts;
    auto first = [&](auto pred) -> std::optional<std::string> {
        auto it = std::find_if(names.begin(), names.end(), pred);
        return it == names.end() ? std::nullopt : std::optional(*it);
    };
    if (auto n = first([](const std::string& s) { return s.find("List") != std::string::npos; }))
        prompts.push_back("Add an empty state to " + *n);
    if (auto n = first([](const std::string& s) { return s.find("Detail") != std::string::npos; }))
        prompts.push_back("Make " + *n + " work in landscape");
    // The third prompt should name a view not yet used. Names stand either at the end of a prompt
    // or before a space, so both places are checked.
    const auto used = prompts;
    if (auto n = first([&](const std::string& s) {
            return std::none_of(used.begin(), used.end(), [&](const std::string& p) {
                return Text::endsWith(p, s) || p.find(s + " ") != std::string::npos;
            });
        }))
        prompts.push_back("Polish " + *n + ": spacing, type and dark mode");
    const std::array fallbacks = {"Add a settings screen with a dark mode toggle", "Make the main list swipe to delete",
                                  "Tighten the spacing on the first screen"};
    // Three fallbacks cover the worst case of no names at all, so `i` stays in range. With only
    // "SettingsView" found, its polish prompt is followed by the first two.
    for (std::size_t i = 0; prompts.size() < 3; ++i) prompts.push_back(fallbacks[i]);
    return prompts;
}

}  // namespace pevra

/*
 * Turns the state of reloads, rebuilds and relaunches into the short sentences of the tray.
 * Nothing is kept between calls: each result follows from the arguments alone. For waiting
 * rebuilds, headline asks kind for one phrase per file, merges equal phrases and puts the file
 * count in front. The remaining functions word one bar or button text each, and relaunchDetail
 * shortens its entries through relaunchName.
 */
#include "taskscreen/wording/TrayWords.h"

#include "support/Files.h"
#include "support/Text.h"

#include <algorithm>
#include <array>
#include <map>

namespace pevra {

namespace {


// A name without a dot, or with its only dot in front, has no extension: "Info.PLIST" gives
// "plist", ".gitignore" gives an empty string.
std::string extensionLower(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return Text::lowercased(name.substr(dot + 1));
}

std::string plural(size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

}  // namespace

// The path is judged before the reasons, so a file recognised by its path or name gets that phrase
// whatever its reasons say. The catalog and project tests search the whole path because the
// changed file usually lies inside the bundle, as in
// "Assets.xcassets/Icon.imageset/Contents.json".
std::string RebuildWords::kind(const std::string& file, const std::vector<std::string>& reasons) {
    const auto name = Files::lastComponent(file);
    const auto ext = extensionLower(name);
    if (Text::contains(file, ".xcodeproj") || ext == "pbxproj") return "the project file";
    if (Text::contains(file, ".xcassets")) return "the asset catalog";
    if (ext == "h" || ext == "m" || ext == "mm" || ext == "c" || ext == "cpp") return "an Objective-C or C file";
    if (name == "Info.plist" || ext == "plist") return "a property list";
    if (ext == "entitlements") return "the entitlements";
    if (name == "Package.swift" || name == "Package.resolved") return "the package setup";
    if (ext == "storyboard" || ext == "xib") return "an Interface Builder file";

    // Only the first reason shapes the phrase; with none, the text is empty and falls through to
    // the last return.
    const std::string first = reasons.empty() ? std::string() : reasons.front();
    const std::string isIn = " is in ", outside = ", which runs outside the app";
    auto a = first.find(isIn), b = first.find(outside);
    // Both markers must be there, in this order, with text between them. In "Foo is in Widget,
    // which runs outside the app" a is 3 and b is 16, so the 6 characters from 10 on give "code in
    // Widget".
    if (a != std::string::npos && b != std::string::npos && a + isIn.size() < b)
        return "code in " + first.substr(a + isIn.size(), b - a - isIn.size());

    const auto lower = Text::lowercased(first);
    // These keys match anywhere in the reason and come before the prefixes, so a reason that
    // starts with "new stored property" but mentions the root view is worded as a root view
    // change.
    static const std::array<std::pair<const char*, const char*>, 4> containing = {{{"root view", "a change to the app's root view"},
                                                                                  {"scene body", "the App scene"},
                                                                                  {"fresh ", "a view that has to be made again"},
                                                                                  {"@main", "a new app entry point"}}};
    for (auto [key, phrase] : containing)
        if (Text::contains(lower, key)) return phrase;
    // "initial value" is tried before "init", which would read it as an initializer.
    static const std::array<std::pair<const char*, const char*>, 17> prefixes = {{
        {"new stored property", "a new stored property"},
        {"stored property", "a stored property"},
        {"removed stored property", "a removed stored property"},
        {"live stored property", "a removed stored property"},
        {"new enum case", "a new enum case"},
        {"raw value", "an enum raw value"},
        {"new method", "a new method"},
        {"new override", "a new override"},
        {"new init", "a new initializer"},
        {"initial value", "an initial value"},
        {"init", "an initializer"},
        {"app scene body", "the App scene"},
        {"new conformance", "a new conformance"},
        {"new @main", "a new app entry point"},
        {"default argument", "a default argument"},
        {"global", "a global"},
        {"deinit", "a deinit"},
    }};
    for (auto [key, phrase] : prefixes)
        if (Text::startsWith(lower, key)) return phrase;
    return "a change hot reload can't apply";
}

// Without files there is nothing to count, so the bare reasons are shown instead.
std::string RebuildWords::headline(const Session::PendingRebuild& pending) {
    const auto files = pending.files();
    if (files.empty()) return Text::joined(pending.reasons(), "; ");
    std::vector<std::string> phrases;
    for (auto& f : files) {
        auto it = pending.byFile.find(f);
        auto phrase = kind(f, it == pending.byFile.end() ? std::vector<std::string>{} : it->second);
        // Equal phrases are listed once, in the order of the files, while the number still counts
        // files: two files in a catalog plus the project file read "3 changes: the asset catalog,
        // the project file".
        if (std::find(phrases.begin(), phrases.end(), phrase) == phrases.end()) phrases.push_back(phrase);
    }
    std::string list;
    // Up to three phrases are listed in full; from the fourth on, the first three are followed by
    // "and more".
    if (phrases.size() < 4) list = Text::joined(phrases, ", ");
    else list = Text::joined({phrases[0], phrases[1], phrases[2]}, ", ") + " and more";
    return plural(files.size(), "change") + ": " + list;
}

std::string TrayWords::missingHeadline(const std::string& missingProject) {
    // Trailing slashes go first, so that the last component is a real name; a lone "/" is kept.
    std::string path = missingProject;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto name = Files::lastComponent(path);
    if (name == "project.pbxproj") {
        auto slash = path.rfind('/');
        name = slash == std::string::npos ? name : Files::lastComponent(path.substr(0, slash));
    }
    return name + " is gone";
}

std::string TrayWords::failedHeadline(const BuildIssue& issue) {
    auto where = issue.location();
    return where ? "Didn't reload \u00B7 " + *where : "Didn't reload";
}

std::string TrayWords::fixRequest(const BuildIssue& issue, const std::string& diagnostics) {
    std::string text = "My last edit didn't compile, so it didn't reload: ";
    // The line number is written only along with a file: "Foo.swift" and 12 give "Foo.swift:12: "
    // before the message, and an issue without a file starts with the message itself.
    if (issue.file) {
        text += *issue.file;
        if (issue.line) text += ":" + std::to_string(*issue.line);
        text += ": ";
    }
    text += issue.message;
    text += "\n\n```\n";
    // The UTF-8 repair comes before the cut, so the limit of 3000 characters is applied to
    // repaired text. The limit keeps long build output from swelling the request.
    text += Text::prefixCharacters(Text::repairUTF8(diagnostics), 3000);
    text += "\n```\nFix it.";
    return text;
}

std::string TrayWords::fixShown(const BuildIssue& issue) {
    auto where = issue.location();
    return "Fix: " + (where ? *where : issue.message);
}

std::string TrayWords::heldHeadline(bool busy) {
    return busy ? "Holding the agent's edits until it's done" : "Edits are being held";
}

std::string TrayWords::heldDetail(size_t files) {
    if (files == 0) return "Nothing saved yet; they go in together, in one reload";
    return plural(files, "file") + " saved so far; they go in together, in one reload";
}

// Empty pieces are dropped, so "Theme.accent." still gives "accent". An entry with no piece left
// comes back unchanged.
std::string TrayWords::relaunchName(const std::string& entry) {
    std::vector<std::string> pieces;
    for (auto& p : Text::split(entry, '.'))
        if (!p.empty()) pieces.push_back(p);
    return pieces.empty() ? entry : pieces.back();
}

std::string TrayWords::relaunchHeadline(size_t count) {
    return std::string("Relaunch to start with the new ") + (count == 1 ? "value" : "values");
}

std::string TrayWords::relaunchDetail(const std::vector<std::string>& entries) {
    std::vector<std::string> names;
    for (auto& e : entries) names.push_back(relaunchName(e));
    // The grammar follows the number of entries: "Theme.accent" and "Theme.size" give "accent,
    // size are set once, when the app first reads them".
    const bool one = entries.size() == 1;
    return Text::joined(names, ", ") + " " + (one ? "is" : "are") + " set once, when the app first reads " + (one ? "it" : "them");
}

std::string TrayWords::relaunchHelp(bool returnToScreen) {
    return returnToScreen ? "Relaunch without rebuilding and come back to this screen" : "Relaunch without rebuilding";
}

std::string TrayWords::rebuildHeadline(bool busy) {
    return busy ? "Changes need a rebuild; the agent is still editing" : "Changes need a rebuild";
}

std::string TrayWords::aboutSeconds(int64_t ms) {
    // Rounds to the nearest second, halves up: 1499 gives 1 and 1500 gives 2. Below 500 ms the
    // division would give 0, so that case is set to 1.
    const int64_t seconds = ms + 500 > 999 ? (ms + 500) / 1000 : 1;
    return "about " + std::to_string(seconds) + " s";
}

}  // namespace pevra

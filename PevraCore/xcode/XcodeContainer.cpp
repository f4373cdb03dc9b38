/*
 * Finds the workspace or project in a folder and works out which of its schemes most likely runs
 * the app. Scheme files, workspace contents and package pins are read straight from disk;
 * xcodebuild is asked for a listing only when no scheme file launches an app. rank then scores the
 * names, using what the files say about launching, debugging and packages. The caching form of
 * rankedSchemes wraps all this and stores the ordered names under a key made from file times.
 */
#include "xcode/XcodeContainer.h"

#include <algorithm>
#include <fmt/format.h>
#include <pugixml.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "support/Files.h"
#include "support/Json.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "support/Text.h"

namespace pevra {

namespace {

// Compared with normalized scheme names, so entries must be lowercase and free of spaces and
// punctuation to match.
constexpr std::string_view kDemoWords[] = {"playground", "demo",     "example",  "catalog",   "catalogue",
                                           "gallery",    "showcase", "sandbox",  "storybook", "preview"};

// Cuts at the last dot only, so "My.App.xcodeproj" gives "My.App".
std::string withoutExtension(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The workspaces get a full pass before the projects. A folder holding both App.xcodeproj and
// App.xcworkspace therefore yields the workspace, whatever order the names come in.
std::optional<XcodeContainer> containerAmong(const std::string& folder, const std::vector<std::string>& names) {
    for (const auto& n : names)
        if (Text::endsWith(n, ".xcworkspace")) return XcodeContainer{XcodeContainer::Kind::workspace, Files::join(folder, n)};
    for (const auto& n : names)
        if (Text::endsWith(n, ".xcodeproj")) return XcodeContainer{XcodeContainer::Kind::project, Files::join(folder, n)};
    return std::nullopt;
}

std::string stamp(const std::string& path) {
    auto t = Files::modificationTime(path);
    return t ? fmt::format("{}@{}", path, *t) : std::string();
}

// Takes each entry below xcuserdata as one user's folder without checking that it holds schemes;
// schemeFiles treats a folder it cannot list as empty.
std::vector<std::string> userSchemeFolders(const std::string& place) {
    std::vector<std::string> out;
    if (auto entries = Files::list(place + "/xcuserdata"))
        for (const auto& e : *entries) out.push_back(place + "/xcuserdata/" + e + "/xcschemes");
    return out;
}

std::vector<std::string> lines(std::string_view text) { return Text::split(text, '\n'); }

}  // namespace

std::string XcodeContainer::directory() const { return Files::deletingLastComponent(path); }

std::string XcodeContainer::flag() const { return kind == Kind::workspace ? "-workspace" : "-project"; }

std::string XcodeContainer::resolvedFile() const {
    return kind == Kind::workspace ? path + "/xcshareddata/swiftpm/Package.resolved"
                                   : path + "/project.xcworkspace/xcshareddata/swiftpm/Package.resolved";
}

bool XcodeContainer::hasResolvedFile() const { return Files::exists(resolvedFile()); }

std::optional<XcodeContainer> XcodeContainer::discover(const std::string& folder) {
    auto entries = Files::list(folder);
    if (!entries) return std::nullopt;
    // The folder itself wins over its subfolders, which are searched one level deep only. Hidden
    // ones are skipped.
    if (auto c = containerAmong(folder, *entries)) return c;
    for (const auto& e : *entries) {
        if (Text::startsWith(e, ".")) continue;
        std::string sub = Files::join(folder, e);
        if (!Files::isDirectory(sub)) continue;
        if (auto inner = Files::list(sub))
            if (auto c = containerAmong(sub, *inner)) return c;
    }
    return std::nullopt;
}

// A project is its own only project. For a workspace the paths come from its contents file, and an
// unreadable or malformed one gives an empty list rather than an error.
std::vector<std::string> XcodeContainer::projectPaths() const {
    if (kind == Kind::project) return {path};
    std::vector<std::string> out;
    auto text = Files::read(path + "/contents.xcworkspacedata");
    if (!text) return out;
    pugi::xml_document doc;
    if (!doc.load_buffer(text->data(), text->size(), pugi::parse_default)) return out;
    try {
        for (const auto& node : doc.select_nodes("//FileRef/@location")) {
            std::string location = node.attribute().value();
            if (Text::startsWith(location, "group:") || Text::startsWith(location, "container:")) {
                // Keeps what follows the first colon: "group:App/App.xcodeproj" in a workspace at
                // "/work/Shop.xcworkspace" becomes "/work/App/App.xcodeproj". References to
                // anything but a project, such as a package folder, are passed over.
                std::string rest = location.substr(location.find(':') + 1);
                if (Text::endsWith(rest, ".xcodeproj")) out.push_back(Files::join(directory(), rest));
            } else if (Text::startsWith(location, "absolute:")) {
                out.push_back(location.substr(9));
            }
        }
    } catch (const pugi::xpath_exception&) {
        return {};
    }
    return out;
}

std::vector<XcodeContainer::SchemeFile> XcodeContainer::schemeFiles() const {
    // The order decides which file wins for a repeated name: the container before its projects,
    // and in each place shared schemes before users' own. A plain project appears here twice,
    // which the set of taken names makes harmless.
    std::vector<std::string> places = {path};
    for (auto& p : projectPaths()) places.push_back(p);
    std::vector<std::string> folders;
    for (const auto& place : places) {
        folders.push_back(place + "/xcshareddata/xcschemes");
        for (auto& f : userSchemeFolders(place)) folders.push_back(f);
    }
    std::vector<SchemeFile> out;
    std::set<std::string> taken;
    for (const auto& folder : folders) {
        auto entries = Files::list(folder).value_or(std::vector<std::string>{});
        // Sorting makes the result independent of the order the file system lists entries in; rank
        // keeps this order for equal scores.
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries) {
            if (!Text::endsWith(entry, ".xcscheme")) continue;
            std::string name = withoutExtension(entry);
            if (taken.count(name)) continue;
            auto text = Files::read(folder + "/" + entry);
            if (!text) continue;
            pugi::xml_document doc;
            if (!doc.load_buffer(text->data(), text->size(), pugi::parse_default)) continue;
            // The name is claimed only once the file has been read and parsed, so a broken copy
            // doesn't hide a good one of the same name in a later folder.
            taken.insert(name);
            SchemeFile file{name, false, std::nullopt};
            try {
                for (const auto& node : doc.select_nodes("//LaunchAction//BuildableReference/@BuildableName"))
                    if (Text::endsWith(node.attribute().value(), ".app")) file.launchesApp = true;
                auto config = doc.select_node("//LaunchAction/@buildConfiguration");
                if (config) file.launchConfiguration = config.attribute().value();
            } catch (const pugi::xpath_exception&) {
                // A scheme the query cannot read keeps the defaults: no app launch, no configuration.
            }
            out.push_back(std::move(file));
        }
    }
    return out;
}

std::vector<std::string> XcodeContainer::appSchemes() const {
    std::vector<std::string> out;
    for (const auto& f : schemeFiles())
        if (f.launchesApp) out.push_back(f.name);
    return out;
}

std::set<std::string> XcodeContainer::debugLaunchSchemes() const {
    std::set<std::string> out;
    // A scheme without a launch configuration holds no value here, and that never equals "Debug".
    for (const auto& f : schemeFiles())
        if (f.launchesApp && f.launchConfiguration == "Debug") out.insert(f.name);
    return out;
}

// Gathers the names of the pinned packages, normalized the same way as scheme names, so that rank
// can mark down schemes that merely belong to a dependency.
std::set<std::string> XcodeContainer::packageNames() const {
    std::vector<std::string> files = {path + "/xcshareddata/swiftpm/Package.resolved"};
    for (const auto& p : projectPaths()) files.push_back(p + "/project.xcworkspace/xcshareddata/swiftpm/Package.resolved");
    std::set<std::string> out;
    for (const auto& f : files) {
        auto text = Files::read(f);
        if (!text) continue;
        auto json = Json::parse(*text);
        if (!json || !json->is_object()) continue;
        // The pins sit at the top level in newer files and inside "object" in older ones; a file
        // with neither is skipped.
        const JSONValue* pins = nullptr;
        if (json->contains("pins")) pins = &(*json)["pins"];
        else if (json->contains("object") && (*json)["object"].is_object() && (*json)["object"].contains("pins"))
            pins = &(*json)["object"]["pins"];
        if (!pins || !pins->is_array()) continue;
        for (const auto& pin : *pins) {
            // The formats name a package under different keys. Both are taken where present, and
            // the set drops repeats.
            for (const char* key : {"identity", "package"})
                if (pin.is_object() && pin.contains(key) && pin[key].is_string())
                    out.insert(normalize(pin[key].get<std::string>()));
        }
    }
    return out;
}

// Builds one message from the output of several failed runs. Recognised error lines are preferred;
// failing that, the raw texts are used, and failing those, a fixed sentence. Texts from stderr
// come first, so their reasons lead.
std::string XcodeContainer::listFailure(const std::vector<std::string>& stderrTexts,
                                        const std::vector<std::string>& stdoutTexts) {
    std::vector<std::string> all = stderrTexts;
    all.insert(all.end(), stdoutTexts.begin(), stdoutTexts.end());
    std::vector<std::string> reasons;
    for (const auto& text : all) {
        for (const auto& raw : lines(text)) {
            std::string line(Text::trim(raw, " \t"));
            if (!(Text::startsWith(line, "xcodebuild: error:") || Text::startsWith(line, "error:") ||
                  Text::startsWith(line, "Reason:")))
                continue;
            // The prefixes are 19 and 7 characters long with their space. "xcodebuild: error: No
            // such project" becomes "No such project", while a "Reason:" line keeps its label.
            if (Text::startsWith(line, "xcodebuild: error: ")) line = line.substr(19);
            if (Text::startsWith(line, "error: ")) line = line.substr(7);
            // Several runs often fail for the same cause, so a line already gathered is not
            // repeated.
            if (!line.empty() && std::find(reasons.begin(), reasons.end(), line) == reasons.end()) reasons.push_back(line);
        }
    }
    if (!reasons.empty()) return Text::joined(reasons, " ");
    std::vector<std::string> kept;
    for (const auto& text : all) {
        std::string t(Text::trim(text, " \t\r\n"));
        // A text opening with a brace is taken for JSON output, which would tell a person nothing.
        if (!t.empty() && !Text::startsWith(t, "{")) kept.push_back(t);
    }
    std::string joined = Text::joined(kept, "\n");
    if (!joined.empty()) {
        auto chars = Text::graphemes(joined);  // 600 characters, not bytes
        if (chars.size() > 600) joined.resize(size_t(chars[600].data() - joined.data()));
        return "xcodebuild -list failed: " + joined;
    }
    return "xcodebuild found no schemes in the project";
}

// Asks xcodebuild in up to three ways: JSON with the pinned packages, JSON without that limit,
// then the plain text listing. Each run has the same timeout and handle, and the error is built
// from the last JSON run and the text run together.
std::vector<std::string> XcodeContainer::schemes(const std::optional<std::string>& packagesDir,
                                                 const std::shared_ptr<RunHandle>& handle) const {
    Shell::Options options;
    options.timeout = listTimeout;
    options.handle = handle;
    std::vector<std::string> packages;
    if (packagesDir) packages = {"-clonedSourcePackagesDirPath", *packagesDir};
    auto withPackages = [&](std::vector<std::string> args) {
        args.insert(args.end(), packages.begin(), packages.end());
        args.push_back(flag());
        args.push_back(path);
        return args;
    };

    ShellResult jsonRun = Shell::xcrun(withPackages({"xcodebuild", "-list", "-json", "-skipPackageUpdates",
                                                     "-onlyUsePackageVersionsFromResolvedFile"}),
                                       options);
    // The second run replaces the result of the first, so the first run's messages don't reach the
    // failure text.
    if (!(jsonRun.ok() && Text::contains(jsonRun.out, "{")))
        jsonRun = Shell::xcrun(withPackages({"xcodebuild", "-list", "-json"}), options);

    auto readJSON = [](const std::string& out) -> std::optional<std::vector<std::string>> {
        // Cuts from the first opening brace to the last closing one, because the tool may print
        // warnings around the JSON.
        auto first = out.find('{');
        auto last = out.rfind('}');
        if (first == std::string::npos || last == std::string::npos || first >= last) return std::nullopt;
        auto json = Json::parse(std::string_view(out).substr(first, last - first + 1));
        if (!json || !json->is_object()) return std::nullopt;
        const JSONValue* body = nullptr;
        if (json->contains("workspace")) body = &(*json)["workspace"];
        else if (json->contains("project")) body = &(*json)["project"];
        if (!body || !body->is_object() || !body->contains("schemes")) return std::nullopt;
        const auto& list = (*body)["schemes"];
        // An empty list counts as unreadable here, which sends the caller on to the plain text
        // listing instead of returning no schemes.
        if (!list.is_array() || list.empty()) return std::nullopt;
        std::vector<std::string> names;
        for (const auto& n : list) {
            if (!n.is_string()) return std::nullopt;
            names.push_back(n.get<std::string>());
        }
        return names;
    };
    if (auto names = readJSON(jsonRun.out)) return *names;

    ShellResult plain = Shell::xcrun({"xcodebuild", "-list", flag(), path}, options);
    // Always throws; the declared return type only allows "return fail()" in a function that
    // returns names.
    auto fail = [&]() -> std::vector<std::string> {
        throw PevraError(listFailure({jsonRun.err, plain.err}, {jsonRun.out, plain.out}));
    };
    if (!plain.ok()) return fail();
    auto at = plain.out.find("Schemes:");
    if (at == std::string::npos) return fail();
    auto eol = plain.out.find('\n', at);
    std::vector<std::string> names;
    if (eol != std::string::npos) {
        // Reads the lines below the "Schemes:" heading. The first blank line ends the section, and
        // a line ending in a colon is passed over as a heading.
        for (const auto& raw : lines(std::string_view(plain.out).substr(eol + 1))) {
            std::string line(Text::trim(raw, " \t\v\f"));
            if (line.empty()) break;
            if (Text::endsWith(line, ":")) continue;
            names.push_back(line);
        }
    }
    if (names.empty()) return fail();
    return names;
}

// Reduces a name to lowercase letters and digits, so that spelling differences don't matter:
// "My-App 2" and "myapp2" become equal.
std::string XcodeContainer::normalize(std::string_view text) {
    std::string lower = Text::lowercased(text);
    std::string out;
    for (auto g : Text::graphemes(lower)) {
        int32_t i = 0;
        UChar32 c = 0;
        // Only the first code point of a character decides whether it stays; an accent that
        // follows its letter is kept along with it. Malformed UTF-8 gives a negative code point
        // and is dropped.
        U8_NEXT(reinterpret_cast<const uint8_t*>(g.data()), i, int32_t(g.size()), c);
        if (c < 0) continue;
        int8_t type = u_charType(c);
        bool letter = type == U_UPPERCASE_LETTER || type == U_LOWERCASE_LETTER || type == U_TITLECASE_LETTER ||
                      type == U_MODIFIER_LETTER || type == U_OTHER_LETTER;
        bool number = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
        if (letter || number) out += g;
    }
    return out;
}

std::vector<std::string> XcodeContainer::rank(const std::vector<std::string>& names,
                                              const std::vector<std::string>& appSchemes,
                                              const std::set<std::string>& packages, const std::string& containerName,
                                              const std::set<std::string>& debugLaunch) {
    // The container name must arrive already normalized, because it is compared with normalized
    // scheme names as it stands.
    const std::string& c = containerName;
    std::vector<std::pair<int, std::string>> scored;
    // For container "shop", an app scheme "Shop" launching in Debug gets 100 + 20 + 50 = 170.
    // "Shop-Demo" of the same kind gets 100 + 20 + 25 - 40 - 10 = 95, and "ShopTests", which
    // launches no app, gets 25 - 50 = -25. No name is removed; a poor score only moves it back.
    for (const auto& s : names) {
        std::string n = normalize(s);
        int score = 0;
        if (std::find(appSchemes.begin(), appSchemes.end(), s) != appSchemes.end()) score += 100;
        if (debugLaunch.count(s)) score += 20;
        if (n == c) score += 50;
        if (n != c && !c.empty() && (Text::contains(n, c) || Text::contains(c, n))) score += 25;
        // A name equal to the container's is exempt, so an app that is itself called "Gallery"
        // isn't marked down for it.
        if (n != c && std::any_of(std::begin(kDemoWords), std::end(kDemoWords),
                                  [&](std::string_view w) { return Text::contains(n, w); }))
            score -= 40;
        if (packages.count(n)) score -= 100;
        if (Text::endsWith(n, "tests")) score -= 50;
        if (Text::startsWith(s, "Pods-")) score -= 100;
        if (Text::contains(s, "-") || Text::contains(s, "_")) score -= 10;
        scored.emplace_back(score, s);
    }
    // The stable sort leaves names with equal scores in the order they were given.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (auto& [score, s] : scored) out.push_back(std::move(s));
    return out;
}

std::vector<std::string> XcodeContainer::rankedSchemes(const std::optional<std::string>& packagesDir,
                                                       const std::shared_ptr<RunHandle>& handle) const {
    auto files = schemeFiles();
    std::vector<std::string> names;
    // One scheme file that launches an app is enough to rely on the files and avoid starting
    // xcodebuild. Otherwise the tool is asked, as it may know schemes that have no file.
    if (std::any_of(files.begin(), files.end(), [](const SchemeFile& f) { return f.launchesApp; })) {
        for (const auto& f : files) names.push_back(f.name);
    } else {
        names = schemes(packagesDir, handle);
    }
    std::string containerName = normalize(withoutExtension(Files::lastComponent(path)));
    return rank(names, appSchemes(), packageNames(), containerName, debugLaunchSchemes());
}

std::string XcodeContainer::schemesCacheFile(const std::string& cacheDir) const {
    // The path is always part of the key. Files that don't exist add nothing, so creating or
    // deleting one changes the key just as an edit does.
    std::vector<std::string> stamps = {path};
    auto add = [&](const std::string& p) {
        auto s = stamp(p);
        if (!s.empty()) stamps.push_back(s);
    };
    auto places = projectPaths();
    places.push_back(path);
    for (const auto& place : places) {
        add(Text::endsWith(place, ".xcodeproj") ? place + "/project.pbxproj" : place + "/contents.xcworkspacedata");
        // The time of a folder moves when an entry is added or removed, which is how a new scheme
        // leads to a new listing.
        add(place + "/xcshareddata/xcschemes");
        add(place + "/xcshareddata/swiftpm/Package.resolved");
        for (const auto& f : userSchemeFolders(place)) add(f);
    }
    add(directory() + "/Package.swift");
    // The cached list is already ranked, so the leading text is part of the key: if the scoring in
    // rank changes while this stays the same, lists in the old order continue to be served.
    return cacheDir + "/schemes-" + Shell::stableKey("rank2|" + Text::joined(stamps, "|")) + ".json";
}

std::vector<std::string> XcodeContainer::rankedSchemes(const std::string& cacheDir,
                                                       const std::optional<std::string>& packagesDir,
                                                       const std::shared_ptr<RunHandle>& handle) const {
    std::string file = schemesCacheFile(cacheDir);
    if (auto text = Files::read(file)) {
        auto json = Json::parse(*text);
        // An empty array or one holding anything but texts counts as a miss and is worked out
        // afresh.
        if (json && json->is_array() && !json->empty() &&
            std::all_of(json->begin(), json->end(), [](const JSONValue& v) { return v.is_string(); }))
            return json->get<std::vector<std::string>>();
    }
    auto ranked = rankedSchemes(packagesDir, handle);
    try {
        Files::createDirectories(cacheDir);
        Files::writeAtomically(file, Json::dump(JSONValue(ranked)));
    } catch (const std::exception&) {
        // A cache that cannot be written only costs a listing next time.
    }
    return ranked;
}

}  // namespace pevra

/*
 * Reads and edits signing settings by matching "KEY = value;" in the project file's text, which
 * leaves the rest of the file as it was. Reads go through pbxprojPath, then value or values, which
 * share one pattern and strip the quotes. Edits go through set, which loads the text, chooses one
 * way to change it and hands old and new text to writeChecked. Only when a setting has no place in
 * the text yet is the file parsed, to find the app target's configurations. Nothing is cached, so
 * each call reads the file again.
 */
#include "xcode/Signing.h"

#include "support/Files.h"
#include "support/PevraError.h"
#include "support/PropertyList.h"
#include "support/Regex.h"
#include "platform/Shell.h"
#include "support/Text.h"
#include "xcode/XcodeContainer.h"
#include "xcode/OldStylePlist.h"
#include "xcode/XcodeProjectFile.h"

#include <algorithm>
#include <map>

namespace pevra::Signing {

namespace {

// A setting's name only where no longer identifier ends in it; a value quoted (with escapes) or
// bare up to the semicolon.
std::string settingPattern(const std::string& key) {
    // Group 1 is the value with its quotes still on, for unquoted to strip. A search for TEAM
    // skips "MY_TEAM = x;", and a semicolon inside quotes, as in "a;b", does not end the value.
    return R"((?<![A-Za-z0-9_]))" + Regex::escapedPattern(key) + R"( = ("(?:[^"\\\n]|\\.)*"|[^;\n]+);)";
}

/// A value as written, without its quotes and escapes when it is quoted.
std::string unquoted(const std::string& raw, bool singleQuoteIsEmpty) {
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        std::string out;
        for (size_t i = 1; i + 1 < raw.size(); ++i) {
            // A backslash directly before the closing quote has nothing to escape and is kept as
            // text; the bound stops it from taking the closing quote into the value.
            if (raw[i] == '\\' && i + 2 < raw.size()) {
                char c = raw[++i];
                out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
            } else {
                out += raw[i];
            }
        }
        return out;
    }
    // value passes true and values passes false, so they differ on a value that is one lone quote
    // mark: the first reads it as empty, the second returns the mark.
    if (singleQuoteIsEmpty && raw == "\"") return {};
    return raw;
}

struct ProjectText {
    std::string path;
    std::string text;
};

// A missing project, an unreadable file and text that is not UTF-8 all end in the same error, so
// whoever gets a result holds valid text.
ProjectText requireProject(const std::string& folder) {
    auto path = pbxprojPath(folder);
    if (!path) throw PevraError("No Xcode project found");
    auto text = Files::read(*path);
    if (!text || !Text::isValidUTF8(*text)) throw PevraError("No Xcode project found");
    return {*path, std::move(*text)};
}

// Two steps up: "/a/App.xcodeproj/project.pbxproj" gives "/a", the folder that a relative
// entitlements path is joined to.
std::string projectFolder(const std::string& pbxproj) {
    return Files::deletingLastComponent(Files::deletingLastComponent(pbxproj));
}

// Returns normally only when the edit was kept. A failed write rethrows the exception that
// guardedWrite stored, and a restored file becomes an error that names the setting.
void writeChecked(const ProjectText& project, const std::string& text, const std::string& key) {
    std::exception_ptr writeError;
    switch (XcodeProjectFile::guardedWrite(project.path, text, project.text, &writeError)) {
    case XcodeProjectFile::WriteOutcome::kept: return;
    case XcodeProjectFile::WriteOutcome::writeFailed: std::rethrow_exception(writeError);
    case XcodeProjectFile::WriteOutcome::restored:
        throw PevraError("Setting " + key + " would have made the Xcode project unreadable; the project was left unchanged.");
    }
}

// Where a setting goes when the file assigns it nowhere: the first line of each build-settings
// block of the app target's configurations, indented as that block's entries. Offsets in the text,
// last first, so inserting keeps the earlier ones valid.
std::vector<std::pair<size_t, std::string>> appSettingsBlocks(const std::string& text) {
    OldStylePlist::Value root;
    try {
        root = OldStylePlist::parse(text);
    } catch (const std::exception&) {
        // Text that does not parse yields no blocks, which set then reports as a project without
        // an app target.
        return {};
    }
    const auto* objects = root.get("objects");
    if (!objects || !objects->isDictionary()) return {};
    std::vector<std::string> configIDs;
    for (const auto& [id, object] : objects->entries) {
        if (object.stringValue("isa") != "PBXNativeTarget" ||
            object.stringValue("productType") != "com.apple.product-type.application")
            continue;
        // Objects refer to each other by id: the target names its configuration list, and the list
        // names the configurations. A target whose chain breaks at any step is passed over and the
        // others still count.
        auto listID = object.stringValue("buildConfigurationList");
        const auto* list = listID ? objects->get(*listID) : nullptr;
        const auto* configs = list ? list->get("buildConfigurations") : nullptr;
        if (!configs || !configs->isArray()) continue;
        for (const auto& c : configs->items)
            if (c.isString()) configIDs.push_back(c.text);
    }
    std::vector<std::pair<size_t, std::string>> out;
    for (const auto& id : configIDs) {
        // The object's own definition: its id opening a line, then "= {" (a comment may sit between).
        Regex::Pattern head("(?m)^[ \t]*" + Regex::escapedPattern(id) + "(?: /\\*[^*]*\\*/)? = \\{");
        auto at = head.first(text);
        if (!at) continue;
        Regex::Pattern settings(R"((?m)^([ \t]*)buildSettings = \{[^\n]*\n)");
        auto block = settings.first(text.substr(at->start()));
        if (!block) continue;
        // The block was found in a substring, so the head's own offset is added back. A head at
        // 100 with a block 40 further on and 20 bytes long gives 160, the start of the line after
        // "buildSettings = {". The entry is indented one tab deeper than that line.
        out.emplace_back(at->start() + block->start() + block->group(0).size(), block->group(1) + "\t");
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    return out;
}

bool isPlainWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}  // namespace

bool Info::operator==(const Info& other) const {
    if (bundleID != other.bundleID || team != other.team || style != other.style || version != other.version ||
        build != other.build || deploymentTarget != other.deploymentTarget || entitlementsPath != other.entitlementsPath)
        return false;
    // Object keys are unique, so equal sizes and each key of one found in the other mean the same
    // set of keys.
    if (entitlements.size() != other.entitlements.size()) return false;
    for (auto it = entitlements.begin(); it != entitlements.end(); ++it)
        if (!other.entitlements.contains(it.key())) return false;
    return true;
}

const std::vector<Capability>& capabilities() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const std::vector<Capability> table = {
        {"Push Notifications", "aps-environment", "development"},
        {"Sign in with Apple", "com.apple.developer.applesignin", JSONValue::array({"Default"})},
        {"iCloud (CloudKit)", "com.apple.developer.icloud-services", JSONValue::array({"CloudKit"})},
        {"App Groups", "com.apple.security.application-groups", JSONValue::array({"group.example"})},
        {"Keychain Sharing", "keychain-access-groups", JSONValue::array({"$(AppIdentifierPrefix)example"})},
        {"Associated Domains", "com.apple.developer.associated-domains", JSONValue::array({"applinks:example.com"})},
        {"HealthKit", "com.apple.developer.healthkit", true},
        {"HomeKit", "com.apple.developer.homekit", true},
        {"Siri", "com.apple.developer.siri", true},
        {"Wallet", "com.apple.developer.pass-type-identifiers", JSONValue::array({"$(TeamIdentifierPrefix)*"})},
        {"Family Controls", "com.apple.developer.family-controls", true},
        {"Increased Memory Limit", "com.apple.developer.kernel.increased-memory-limit", true},
    };
    return table;
}

std::optional<std::string> pbxprojPath(const std::string& folder) {
    auto container = XcodeContainer::discover(folder);
    if (!container) return std::nullopt;
    if (container->kind == XcodeContainer::Kind::project) return container->path + "/project.pbxproj";
    // For other kinds of container the settings are looked up in the first .xcodeproj listed
    // beside it. A folder that cannot be listed counts as empty and gives nothing.
    std::string dir = Files::deletingLastComponent(container->path);
    for (const auto& entry : Files::list(dir).value_or(std::vector<std::string>{}))
        if (Text::endsWith(entry, ".xcodeproj")) return dir + "/" + entry + "/project.pbxproj";
    return std::nullopt;
}

// Takes the first assignment in file order, even when other configurations differ. An empty result
// can mean that the setting is missing or that it is set to nothing.
std::string value(const std::string& key, std::string_view text) {
    auto m = Regex::Pattern(settingPattern(key)).first(text);
    if (!m) return {};
    return unquoted(m->group(1), true);
}

std::vector<std::string> values(const std::string& key, std::string_view text) {
    std::vector<std::string> out;
    for (const auto& m : Regex::Pattern(settingPattern(key)).all(text)) out.push_back(unquoted(m.group(1), false));
    return out;
}

std::string appBundleID(std::string_view text) {
    std::string best;
    size_t bestLength = 0;
    for (auto& v : values("PRODUCT_BUNDLE_IDENTIFIER", text)) {
        if (v.empty()) continue;
        size_t length = Text::graphemes(v).size();
        // The shortest identifier is taken as the app's, as tests and widgets usually extend it:
        // "com.a.App" wins over "com.a.App.Tests". Equal lengths go to the one that sorts first,
        // so the result does not depend on the order in the file.
        if (best.empty() || length < bestLength || (length == bestLength && v < best)) {
            best = v;
            bestLength = length;
        }
    }
    return best;
}

std::string renameBundleID(std::string_view text, const std::string& newID) {
    const std::string old = appBundleID(text);
    std::string out(text);
    if (old.empty() || old == newID) return out;
    auto matches = Regex::Pattern(settingPattern("PRODUCT_BUNDLE_IDENTIFIER")).all(text);
    // Goes from the last match to the first, so a replacement of another length does not shift the
    // ranges still to be used.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        std::string current = unquoted(it->group(1), false);
        // The app's identifier itself, or one that extends it at a dot (tests, widgets).
        if (current != old && !Text::startsWith(current, old + ".")) continue;
        // Only the value's range is replaced, and what follows the old identifier is carried over.
        // Renaming "com.a.App" to "org.b.New" turns "com.a.App.Tests" into "org.b.New.Tests" but
        // leaves "com.a.AppKit" alone, as no dot follows the old name.
        auto [start, end] = it->ranges[1];
        out.replace(start, end - start, quote(newID + current.substr(old.size())));
    }
    return out;
}

std::string quote(std::string_view value) {
    // An empty value fails this test and comes out as a pair of quotes, so there is still a value
    // before the semicolon.
    if (!value.empty() && std::all_of(value.begin(), value.end(), isPlainWordCharacter)) return std::string(value);
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        // A raw line break would put the value beyond settingPattern, whose quoted form stays on
        // one line; unquoted turns the escape back.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Gives nothing only when there is no project file or its text cannot be used. A setting that is
// not found leaves its field empty, and an entitlements file that cannot be read leaves an empty
// object while its path is still filled in.
std::optional<Info> read(const std::string& folder) {
    auto path = pbxprojPath(folder);
    if (!path) return std::nullopt;
    auto text = Files::read(*path);
    if (!text || !Text::isValidUTF8(*text)) return std::nullopt;
    Info info;
    info.bundleID = appBundleID(*text);
    info.team = value("DEVELOPMENT_TEAM", *text);
    info.style = value("CODE_SIGN_STYLE", *text);
    info.version = value("MARKETING_VERSION", *text);
    info.build = value("CURRENT_PROJECT_VERSION", *text);
    info.deploymentTarget = value("IPHONEOS_DEPLOYMENT_TARGET", *text);
    std::string e = value("CODE_SIGN_ENTITLEMENTS", *text);
    if (!e.empty()) {
        info.entitlementsPath = Text::startsWith(e, "/") ? e : projectFolder(*path) + "/" + e;
        if (auto plist = PropertyList::read(*info.entitlementsPath); plist && plist->is_object()) info.entitlements = *plist;
    }
    return info;
}

void set(const std::string& key, const std::string& newValue, const std::string& folder) {
    ProjectText project = requireProject(folder);
    const std::string Q = quote(newValue);
    std::string text;
    Regex::Pattern keyPattern(R"((?<![A-Za-z0-9_]))" + Regex::escapedPattern(key) + " = ");
    if (key == "PRODUCT_BUNDLE_IDENTIFIER" && !appBundleID(project.text).empty()) {
        // Targets need identifiers of their own, so one value is not written everywhere; the
        // rename keeps each suffix.
        text = renameBundleID(project.text, newValue);
    } else if (keyPattern.found(project.text)) {
        // The replacement is literal, so a "$" in a value such as "$(SRCROOT)/x" is not taken for
        // a group reference.
        text = Regex::Pattern(settingPattern(key)).replacingLiterally(project.text, key + " = " + Q + ";");
    } else if (Regex::Pattern(R"((\t+)CODE_SIGN_STYLE = ([^;\n]+);)").found(project.text)) {
        // $1 repeats the tabs of the signing-style line, so the new line lines up below it. Only
        // the inserted setting is escaped, since the rest of the template needs its group
        // references.
        text = Regex::Pattern(R"((\t+)CODE_SIGN_STYLE = ([^;\n]+);)")
                   .replacingWithTemplate(project.text, "$1CODE_SIGN_STYLE = $2;\n$1" + Regex::escapedTemplate(key + " = " + Q + ";"));
    } else {
        // Set nowhere, and no signing style to sit beside: into the app target's configurations.
        auto blocks = appSettingsBlocks(project.text);
        if (blocks.empty()) throw PevraError("The Xcode project has no app target to set " + key + " on.");
        text = project.text;
        for (const auto& [offset, indent] : blocks) text.insert(offset, indent + key + " = " + Q + ";\n");
    }
    writeChecked(project, text, key);
}

void writeEntitlements(const JSONValue& entitlements, const std::string& folder, const std::optional<std::string>& existing) {
    const std::string bytes = PropertyList::xml(entitlements);
    if (existing) {
        Files::writeAtomically(*existing, bytes);
        return;
    }
    // Loaded before anything is written, so a folder without a project throws and no stray
    // entitlements file is left behind.
    ProjectText project = requireProject(folder);
    std::string P = Text::replacingAll(Files::lastComponent(Files::deletingLastComponent(project.path)), ".xcodeproj", "");
    // For "App.xcodeproj" this is "App/App.entitlements", relative to the project's folder, which
    // is how read resolves it.
    const std::string relative = P + "/" + P + ".entitlements";
    // The file (and its folder) first, so the project never points at something missing.
    Files::writeAtomically(projectFolder(project.path) + "/" + relative, bytes);
    set("CODE_SIGN_ENTITLEMENTS", relative, folder);
}

std::vector<Team> teams() {
    ShellResult result;
    try {
        Shell::Options options;
        options.timeout = 30;
        result = Shell::run("/usr/bin/security", {"find-identity", "-v", "-p", "codesigning"}, options);
    } catch (const std::exception&) {
        return {};
    }
    if (result.status != 0) return {};
    // Keyed by team id, so several certificates of one team become one entry, and the last line
    // listed supplies its name.
    std::map<std::string, std::string> byID;
    Regex::Pattern quoted(R"re("([^"]+)")re");
    Regex::Pattern teamID(R"(\(([A-Z0-9]{10})\))");
    for (const auto& line : Text::split(result.out, '\n')) {
        auto q = quoted.first(line);
        if (!q) continue;
        const std::string identity = q->group(1);
        // An identity such as "Apple Development: Name (ABCDE12345)" gives the id ABCDE12345 and,
        // once the prefix and spaces are gone, "Name". Lines without a quoted name or a
        // ten-character id are skipped.
        auto t = teamID.first(identity);
        if (!t) continue;
        std::string name = identity.substr(0, t->start());
        name = Text::replacingAll(name, "Apple Development: ", "");
        name = Text::replacingAll(name, "Apple Distribution: ", "");
        byID[t->group(1)] = std::string(Text::trim(name, " \t"));
    }
    std::vector<Team> out;
    for (auto& [id, name] : byID) out.push_back({id, name});
    // The map hands teams over in id order, and the stable sort keeps that order among teams with
    // the same name.
    std::stable_sort(out.begin(), out.end(), [](const Team& a, const Team& b) { return a.name < b.name; });
    return out;
}

std::optional<std::string> displayName(const std::string& folder) {
    auto path = pbxprojPath(folder);
    if (!path) return std::nullopt;
    auto text = Files::read(*path);
    if (!text) return std::nullopt;
    if (auto name = value("INFOPLIST_KEY_CFBundleDisplayName", *text); !name.empty()) return name;
    // A product name that still holds a reference such as "$(TARGET_NAME)" is unexpanded here and
    // no use as a name to show.
    if (auto product = value("PRODUCT_NAME", *text); !product.empty() && !Text::contains(product, "$(")) return product;
    return std::nullopt;
}

}  // namespace pevra::Signing

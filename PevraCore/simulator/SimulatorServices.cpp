/*
 * Decides which background services a simulator can boot without and records the choice in that
 * device's disabled.plist. namesUsed scans a project's sources for the framework and type names in
 * the groups table, plan turns the names found into groups to switch off or keep, and prepare
 * writes the resulting labels before the device boots. The table drives scanning, planning and
 * writing alike, so a new row takes part in all three without other changes. Boolean entries for
 * labels outside the table are carried over when the file is rewritten.
 */
#include "simulator/SimulatorServices.h"

#include "platform/Paths.h"
#include "support/Files.h"
#include "support/PropertyList.h"
#include "support/Text.h"


#include <algorithm>
#include <filesystem>
#include <fmt/format.h>

namespace pevra::SimulatorServices {

namespace {

namespace fs = std::filesystem;

const std::string kPrefix = "com.apple.";

bool isWordByte(unsigned char c) { return std::isalnum(c) || c == '_'; }

// Semicolons count as blanks, so "import Speech;" gives "import" and "Speech". Empty words are
// left out, which importedModules relies on when it reads the first byte of a word.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == ';') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

/// The Boolean entries of the overrides file; nothing readable gives none.
std::map<std::string, bool> readOverrides(const std::string& udid) {
    std::map<std::string, bool> out;
    auto plist = PropertyList::read(overridesPath(udid));
    if (!plist || !plist->is_object()) return out;
    for (const auto& [key, value] : plist->items())
        if (value.is_boolean()) out[key] = value.get<bool>();
    return out;
}

}  // namespace

// A row holds the id, the display name, the frameworks that keep the group on, the short labels,
// and the types that keep it on. A group with both keep lists empty, such as news, is switched off
// by plan whatever the project uses. Ids are stored in plans, so they must stay unique.
const std::vector<Group>& groups() {
    static const std::vector<Group> table = {
        {"widgets", "widgets, Live Activities and wallpaper", {"WidgetKit", "ActivityKit"}, {"PosterBoard", "chronod", "liveactivitiesd"}, {}},
        {"siri", "Siri and Siri suggestions", {"Intents", "IntentsUI", "AppIntents"},
         {"assistantd", "assistant_cdmd", "assistant_service", "siriactionsd", "siriinferenced", "siriknowledged", "sirittsd",
          "siri.context.service", "siri.acousticsignature", "suggestd", "parsecd", "parsec-fbf", "proactiveeventtrackerd"},
         {"INInteraction"}},
        {"speech", "speech recognition and voices", {"Speech"}, {"corespeechd", "voiced", "voicebankingd", "speechmodeltrainingd"},
         {"AVSpeechSynthesizer"}},
        {"intelligence", "Apple Intelligence and on-device models",
         {"FoundationModels", "CoreML", "NaturalLanguage", "Translation", "ImagePlayground", "CreateML"},
         {"intelligenceplatformd", "intelligencecontextd", "intelligenceflowd", "intelligencetasksd", "generativeexperiencesd",
          "knowledgeconstructiond", "naturallanguaged", "textunderstandingd", "modelcatalogd", "modelmanagerd", "mlhostd", "mlruntimed"},
         {}},
        {"search", "Spotlight", {"CoreSpotlight"},
         {"searchd", "searchtoold", "spotlightknowledged", "spotlightknowledged.updater", "corespotlightservice"}, {}},
        {"family", "Screen Time and Family Sharing", {"FamilyControls", "ManagedSettings", "DeviceActivity"},
         {"familycircled", "FamilyControlsAgent", "familynotification", "askpermissiond", "asktod", "ScreenTimeAgent",
          "ScreenTimeSettingsAgent", "UsageTrackingAgent"},
         {}},
        {"telemetry", "ads, diagnostics and telemetry", {"AdServices", "AdAttributionKit", "MetricKit"},
         {"ap.adprivacyd", "ap.promotedcontentd", "diagnosticextensionsd", "feedbackd", "rtcreportingd", "securityuploadd",
          "geoanalyticsd", "triald", "followupd", "purplebuddy.budd"},
         {"SKAdNetwork"}},
        {"messaging", "iMessage, FaceTime and calls", {"CallKit", "Messages", "LiveCommunicationKit"},
         {"identityservicesd", "ids_simd", "imautomatichistorydeletionagent", "imcore.imtransferagent",
          "imdpersistence.IMDPersistenceAgent", "facetimemessagestored", "telephonyutilities.callservicesd"},
         {}},
        {"photoAnalysis", "photo analysis (Memories, faces)", {},
         {"photoanalysisd", "photosface", "mediaanalysisd", "mediaanalysisd.service", "mediastream.mstreamd"}, {}},
        {"accounts", "mail, calendar and reminder accounts syncing", {"EventKit", "EventKitUI"},
         {"email.maild", "exchangesyncd", "dataaccess.dataaccessd", "remindd", "contacts.postersyncd", "peopled"}, {}},
        {"weather", "Weather", {"WeatherKit"}, {"weatherd"}, {}},
        {"games", "Game Center", {"GameKit"}, {"gamed", "gamesaved"}, {}},
        {"tips", "Tips", {"TipKit"}, {"tipsd"}, {}},
        {"news", "News", {}, {"newsd"}, {}},
        {"mapsSync", "Maps favourites syncing", {}, {"Maps.mapssyncd", "Maps.mapspushd"}, {}},
    };
    return table;
}

const std::set<std::string>& managed() {
    static const std::set<std::string> all = [] {
        std::set<std::string> s;
        for (const auto& g : groups())
            for (const auto& l : g.labels) s.insert(kPrefix + l);
        return s;
    }();
    return all;
}

// CoreSimulator's "/private/var/tmp", kept under the home folder like the platform's other folders.
std::string storeRoot() { return Paths::home() + "/private/var/tmp"; }

std::string overridesPath(const std::string& udid) {
    return storeRoot() + "/com.apple.CoreSimulator.SimDevice." + udid + "/disabled.plist";
}

// Goes through the table rather than through off, so an id that matches no group adds nothing.
std::set<std::string> Plan::labels() const {
    std::set<std::string> out;
    for (const auto& g : groups())
        if (std::find(off.begin(), off.end(), g.id) != off.end())
            for (const auto& l : g.labels) out.insert(kPrefix + l);
    return out;
}

std::string Plan::summary() const {
    std::vector<std::string> names;
    // Names at most four groups to keep the line short; the service count still covers all the
    // groups switched off.
    for (const auto& g : groups())
        if (std::find(off.begin(), off.end(), g.id) != off.end() && names.size() < 4) names.push_back(g.name);
    std::string s = fmt::format("simulator: starts without {} background services ({}, …)", labels().size(), Text::joined(names, ", "));
    if (!kept.empty()) {
        std::vector<std::string> parts;
        for (const auto& [id, name] : kept) {  // std::map: sorted by group id
            // The id stands in for the display name when the table has no such group.
            std::string groupName = id;
            for (const auto& g : groups())
                if (g.id == id) groupName = g.name;
            parts.push_back(groupName + " (uses " + name + ")");
        }
        s += "; kept on for this project: " + Text::joined(parts, ", ");
    }
    return s;
}

// Judges the part after the last dot: "com.apple.CoreSimulator.SimRuntime.iOS-18-5" gives 18 and
// 5, which passes because 5 > 4, while "iOS-18-4" and a bare "iOS-18" don't. Other platforms, such
// as "tvOS-18-5", already fail on the prefix.
bool supports(const std::string& runtime) {
    auto dot = runtime.rfind('.');
    std::string last = dot == std::string::npos ? runtime : runtime.substr(dot + 1);
    if (!Text::startsWith(last, "iOS-")) return false;
    std::vector<long> numbers;
    for (const auto& piece : Text::split(last.substr(4), '-')) {
        // At most nine digits means at most 999999999, which fits even a 32-bit long, so std::stol
        // can't throw. Pieces that aren't plain numbers are dropped without failing the whole
        // runtime.
        if (piece.empty() || piece.size() > 9 || !std::all_of(piece.begin(), piece.end(), ::isdigit)) continue;
        numbers.push_back(std::stol(piece));
    }
    if (numbers.empty()) return false;
    return numbers[0] >= 19 || (numbers[0] == 18 && numbers.size() > 1 && numbers[1] > 4);
}

// Gives the lines that contain "import" anywhere, even inside a longer word or a comment;
// importedModules then decides which of them name a module. Searching for the word first avoids
// cutting whole files into lines.
std::vector<std::string> importLines(std::string_view bytes) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        size_t hit = bytes.find("import", from);
        if (hit == std::string_view::npos) break;
        size_t start = bytes.rfind('\n', hit);
        start = start == std::string_view::npos ? 0 : start + 1;
        size_t end = bytes.find('\n', hit);
        if (end == std::string_view::npos) end = bytes.size();
        out.push_back(Text::repairUTF8(bytes.substr(start, end - start)));
        // Resuming at the end of the line gives a line that holds the word twice only once. It
        // still moves forward, because end lies past the hit.
        from = end;
    }
    return out;
}

// Handles the Objective-C and Swift spellings in turn. "#import <CoreML/CoreML.h>" and "@import
// CoreML;" both give CoreML, and "@testable import struct Intents.INIntent" gives Intents: the
// attribute and the kind word are stepped over and the name is cut at its first dot. A comment
// such as "// import Speech" gives nothing, since its first word is neither an attribute, an
// access level nor import.
std::vector<std::string> importedModules(const std::string& raw) {
    std::string line(Text::trim(raw, " \t"));
    for (const char* prefix : {"#import <", "#include <"}) {
        if (Text::startsWith(line, prefix)) {
            std::string rest = line.substr(line.find('<') + 1);
            auto slash = rest.find('/');
            // A header without a folder names no framework, so "#import <stdio.h>" gives nothing.
            if (slash == std::string::npos) return {};
            return {rest.substr(0, slash)};
        }
    }
    if (Text::startsWith(line, "@import ")) {
        std::string rest = line.substr(8);
        size_t n = 0;
        while (n < rest.size() && isWordByte(static_cast<unsigned char>(rest[n]))) ++n;
        if (n == 0) return {};
        return {rest.substr(0, n)};
    }
    auto w = words(line);
    static const std::set<std::string> access = {"public", "internal", "private", "fileprivate", "package"};
    size_t i = 0;
    while (i < w.size() && (w[i][0] == '@' || access.count(w[i]))) ++i;
    if (i >= w.size() || w[i] != "import" || i + 1 >= w.size()) return {};
    static const std::set<std::string> kinds = {"class", "struct", "enum", "protocol", "func", "var", "let", "typealias"};
    std::string name = w[i + 1];
    if (kinds.count(name) && i + 2 < w.size()) name = w[i + 2];
    return {name.substr(0, name.find('.'))};
}

// Accepts a hit only when neither neighbour is a letter, a digit or an underscore: SKAdNetwork is
// found in "SKAdNetwork.update" but not in "MySKAdNetworkHelper". A rejected hit moves the search
// on by one byte, so later ones are still tried.
bool containsWord(std::string_view bytes, std::string_view name) {
    if (name.empty()) return false;
    for (size_t at = bytes.find(name); at != std::string_view::npos; at = bytes.find(name, at + 1)) {
        bool before = at > 0 && isWordByte(static_cast<unsigned char>(bytes[at - 1]));
        size_t end = at + name.size();
        bool after = end < bytes.size() && isWordByte(static_cast<unsigned char>(bytes[end]));
        if (!before && !after) return true;
    }
    return false;
}

// Walks the folder and reads at most limit source files, so on a large project the result depends
// on the order of the walk. A folder that can't be resolved or opened gives an empty set, which
// plan turns into every group being off.
std::set<std::string> namesUsed(const std::string& folder, int limit) {
    std::set<std::string> modules, types, result;
    for (const auto& g : groups()) {
        modules.insert(g.keptFor.begin(), g.keptFor.end());
        types.insert(g.keptForTypes.begin(), g.keptForTypes.end());
    }
    // No name is both a framework and a type in the table, so this sum is the size result reaches
    // once everything is found, and the walk can stop there. A name in both lists would make the
    // sum unreachable and lose that early stop.
    const size_t wanted = modules.size() + types.size();
    static const std::set<std::string> skip = {".git", ".build", "DerivedData", "build", "node_modules",
                                               ".pevra", ".swiftpm", "xcuserdata", "Carthage", ".gradle"};
    static const std::set<std::string> sourceExtensions = {"swift", "m", "mm", "h"};
    std::error_code ec;
    fs::path root = fs::canonical(folder, ec);
    if (ec) return result;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) return result;
    int taken = 0;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') {
            // Skipping the entry alone would still let the iterator descend into it; this call
            // keeps it out of hidden folders.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (skip.count(name)) {
            it.disable_recursion_pending();
            continue;
        }
        if (!sourceExtensions.count(Files::extension(name))) continue;
        std::error_code sizeError;
        auto size = it->file_size(sizeError);
        // Files above two million bytes are passed over without counting towards limit. When the
        // size can't be read, the file is tried anyway.
        if (!sizeError && size > 2'000'000) continue;
        if (taken + 1 > limit) break;
        ++taken;
        auto bytes = Files::read(it->path().string());
        if (!bytes) continue;
        for (const auto& line : importLines(*bytes))
            for (const auto& m : importedModules(line))
                if (modules.count(m)) result.insert(m);
        // Types are searched for in the whole text, since code can use them without naming them on
        // an import line. Those already found aren't looked for again.
        for (const auto& t : types)
            if (!result.count(t) && containsWord(*bytes, t)) result.insert(t);
        if (result.size() == wanted) break;
    }
    return result;
}

// Puts each group in either off or kept, never both. The first match gives the recorded name, with
// frameworks tried before types: if a project uses both Intents and INInteraction, siri is kept
// for Intents.
Plan plan(const std::set<std::string>& names) {
    Plan p;
    for (const auto& g : groups()) {
        std::optional<std::string> keeper;
        for (const auto& n : g.keptFor)
            if (!keeper && names.count(n)) keeper = n;
        for (const auto& n : g.keptForTypes)
            if (!keeper && names.count(n)) keeper = n;
        if (keeper)
            p.kept[g.id] = *keeper;
        else
            p.off.push_back(g.id);
    }
    return p;
}

// Starts from the entries now in the file. Managed labels that are true but no longer wanted are
// removed, wanted ones are set to true, and wanted labels outside the table are ignored. With
// nullopt, or an empty set, each managed entry that is true goes away. A managed entry that is
// false stays as it is unless it is wanted.
bool write(const std::optional<std::set<std::string>>& labels, const std::string& udid) {
    auto existing = readOverrides(udid);
    auto updated = existing;
    for (const auto& label : managed()) {
        auto it = updated.find(label);
        if (it != updated.end() && it->second && (!labels || !labels->count(label))) updated.erase(it);
    }
    if (labels)
        for (const auto& label : *labels)
            if (managed().count(label)) updated[label] = true;
    // Comparing the whole maps avoids rewriting the file for the same plan, and tells prepare that
    // there is nothing to log.
    if (updated == existing) return false;

    JSONValue dict = JSONValue::object();
    for (const auto& [key, value] : updated) dict[key] = value;
    std::string text = PropertyList::xml(dict);
    Files::writeAtomically(overridesPath(udid), text);  // creates the folder; throws on failure
    return true;
}

// Reports what is true in the file, including labels outside the table that something else put
// there.
std::set<std::string> disabled(const std::string& udid) {
    std::set<std::string> out;
    for (const auto& [label, on] : readOverrides(udid))
        if (on) out.insert(label);
    return out;
}

// Passes over devices without the owned suffix in their name, runtimes that supports() rejects,
// and booted devices. A failed write also gives nullopt, so the caller can't tell it from an
// unchanged file and a boot isn't held up by it.
std::optional<std::string> prepare(const SimDevice& device, const std::optional<Plan>& plan) {
    if (device.name.find(Simulator::ownedSuffix) == std::string::npos || !supports(device.runtime)) return std::nullopt;
    if (Simulator::isBooted(device.udid).value_or(false)) return std::nullopt;
    bool changed = false;
    try {
        changed = write(plan ? std::optional(plan->labels()) : std::nullopt, device.udid);
    } catch (...) {
        return std::nullopt;
    }
    if (!changed) return std::nullopt;
    if (plan) return plan->summary();
    return "simulator: starts with all of its background services (lighter simulators are off)";
}

}  // namespace pevra::SimulatorServices

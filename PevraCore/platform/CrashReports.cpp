/*
 * Finds a program's recent crash reports and condenses one into a few lines of text. latest()
 * filters the report folder by name and time, walks back from the last name and passes each text
 * through summarize(). isSimulatorCacheCrash() is then asked about the summary, not the raw
 * report, so the markers it looks for must survive the summarising. Each section of a report is
 * optional: one that is absent or of another type loses its own lines and leaves the rest.
 */
#include "platform/CrashReports.h"

#include "platform/Paths.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <algorithm>
#include <fmt/format.h>
#include <vector>

namespace pevra::CrashReports {

namespace {

// A string comes back without its JSON quotes, null as nothing, and other values as JSON text, so
// the number 11 gives "11".
std::string textOf(const JSONValue& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return Json::dump(v);
}

// A member read only when it is an array whose every element is an object.
bool isArrayOfObjects(const JSONValue& v) {
    return v.is_array() && std::all_of(v.begin(), v.end(), [](const JSONValue& e) { return e.is_object(); });
}

}  // namespace

std::string summarize(const std::string& ips, const std::string& path) {
    auto nl = ips.find('\n');
    std::optional<JSONValue> body;
    // The report is a header line followed by the JSON body, so parsing starts after the first
    // newline. Without a newline, or with a body that is not an object, only the path can be told.
    if (nl != std::string::npos)
        body = Json::parse(std::string_view(ips).substr(nl + 1));
    if (!body || !body->is_object()) return "crash report: " + path;

    std::vector<std::string> lines;
    if (auto it = body->find("exception"); it != body->end() && it->is_object()) {
        std::string line;
        bool first = true;
        for (const char* key : {"type", "signal", "subtype"}) {
            // A missing member still adds its space: type "EXC_CRASH" and signal "SIGABRT" without
            // a subtype give "EXC_CRASH SIGABRT ", and the trim below removes the end.
            if (!first) line += " ";
            first = false;
            if (auto m = it->find(key); m != it->end()) line += textOf(*m);
        }
        lines.emplace_back(Text::trim(line, " \t"));
    }
    if (auto it = body->find("termination"); it != body->end() && it->is_object()) {
        if (auto ind = it->find("indicator"); ind != it->end() && ind->is_string()) lines.push_back(ind->get<std::string>());
    }
    if (auto it = body->find("asi"); it != body->end() && it->is_object()) {
        for (const auto& [key, value] : it->items()) {
            // One element that is not a string skips the whole array, so the get calls below
            // cannot throw. The limit of three counts per key, not for the report.
            if (!value.is_array() || !std::all_of(value.begin(), value.end(), [](const JSONValue& s) { return s.is_string(); }))
                continue;
            for (size_t i = 0; i < value.size() && i < 3; ++i) lines.push_back(value[i].get<std::string>());
        }
    }
    auto threads = body->find("threads");
    auto images = body->find("usedImages");
    // Frames refer to images by index, so both lists must have the expected shape before a frame
    // is read.
    if (threads != body->end() && isArrayOfObjects(*threads) && !threads->empty() && images != body->end() &&
        isArrayOfObjects(*images)) {
        const JSONValue* crashed = nullptr;
        for (const auto& t : *threads) {
            if (auto trig = t.find("triggered"); trig != t.end() && trig->is_boolean() && trig->get<bool>()) {
                crashed = &t;
                break;
            }
        }
        // With no thread marked as triggered the first one stands in; it exists because empty
        // lists were ruled out above.
        if (!crashed) crashed = &(*threads)[0];
        auto frames = crashed->find("frames");
        if (frames != crashed->end() && isArrayOfObjects(*frames)) {
            for (size_t i = 0; i < frames->size() && i < 12; ++i) {
                const auto& f = (*frames)[i];
                std::string image = "?";
                if (auto idx = f.find("imageIndex"); idx != f.end() && idx->is_number_integer()) {
                    long long k = idx->get<long long>();
                    // The index comes from the file. With 5 images 0 to 4 are used, while -1 or 5
                    // leaves the image as "?".
                    if (k >= 0 && k < static_cast<long long>(images->size())) {
                        const auto& img = (*images)[static_cast<size_t>(k)];
                        if (auto name = img.find("name"); name != img.end() && name->is_string()) image = name->get<std::string>();
                    }
                }
                std::string symbol;
                if (auto sym = f.find("symbol"); sym != f.end() && sym->is_string()) {
                    symbol = sym->get<std::string>();
                } else {
                    unsigned long long off = 0;
                    if (auto o = f.find("imageOffset"); o != f.end() && o->is_number_integer())
                        off = o->get<unsigned long long>();
                    // A frame without a symbol shows its offset in the image in hex: 4660 becomes
                    // "+0x1234", and a missing offset "+0x0".
                    symbol = fmt::format("+0x{:x}", off);
                }
                lines.push_back("  " + image + "  " + symbol);
            }
        }
    }
    lines.push_back("report: " + path);
    return Text::joined(lines, "\n");
}

// Both parts are required: the loader's name and one sign of its cache work. The text
// "_dyld_sim_prepare" meets both by itself, as it contains "dyld_sim".
bool isSimulatorCacheCrash(const std::string& text) {
    return Text::contains(text, "dyld_sim") &&
           (Text::contains(text, "DyldSharedCache") || Text::contains(text, "_dyld_sim_prepare") || Text::contains(text, "getDyldCache"));
}

std::optional<std::string> latest(const std::string& processName, std::chrono::system_clock::time_point after) {
    std::string folder = Paths::diagnosticReports();
    auto names = Files::list(folder);
    if (!names) return std::nullopt;
    // Both sides of the comparison are seconds since the epoch. For an `after` of 1000, a file
    // changed at 995 is kept and one at 994 is not.
    double cutoff = std::chrono::duration<double>(after.time_since_epoch()).count() - 5.0;
    std::vector<std::string> paths;
    for (const auto& name : *names) {
        // The hyphen belongs to the prefix, so reports of "AppHelper" are not taken for those of
        // "App".
        if (!Text::startsWith(name, processName + "-") || !Text::endsWith(name, ".ips")) continue;
        std::string path = folder + "/" + name;
        auto mtime = Files::modificationTime(path);
        if (!mtime || *mtime < cutoff) continue;
        paths.push_back(path);
    }
    // The order comes from the file names, not from the modification times, so the last name
    // counts as the newest.
    std::sort(paths.begin(), paths.end());
    if (paths.empty()) return std::nullopt;

    std::optional<std::string> newest, chosen;
    size_t walked = 0;
    // At most six files are tried, and one that cannot be read uses up a turn too.
    for (auto it = paths.rbegin(); it != paths.rend() && walked < 6; ++it, ++walked) {
        auto text = Files::read(*it);
        if (!text) continue;
        std::string summary = summarize(Text::repairUTF8(*text), *it);
        if (!newest) newest = summary;
        if (!isSimulatorCacheCrash(summary)) {
            chosen = summary;
            break;
        }
    }
    if (chosen) {
        // Each summary ends with its own report's path, so equal texts mean that the newest report
        // was itself the chosen one and needs no note.
        if (*chosen == *newest) return chosen;
        return *chosen + "\n(later launches died in dyld_sim: the simulator refuses an app that keeps crashing)";
    }
    // Each summary seen was a loader death, so the newest is given; it is empty when no file could
    // be read.
    return newest;
}

}  // namespace pevra::CrashReports

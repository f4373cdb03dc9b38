/*
 * Names, measures, lists and deletes what is kept on disk: folders under root(), package-only
 * folders in Xcode's DerivedData, and cloned simulators. items() walks these places, sizes what it
 * finds and marks what the open projects use. prune() works from that list for build and package
 * folders, and goes through DerivedData, clones, attachments, transcripts and thunks on its own.
 * Use is decided by comparing folder names, so the naming functions here must keep giving the same
 * name for the same path. Times are seconds held in doubles, with distantPast standing in for a
 * missing one.
 */
#include "storage/Storage.h"

#include "platform/Paths.h"
#include "simulator/Simulator.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "platform/Shell.h"
#include "support/Text.h"
#include "xcode/XcodeContainer.h"
#include "xcode/XcodeDerivedData.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

namespace pevra::Storage {

namespace {

constexpr double day = 86400;

double now() {
    return std::chrono::duration<double>(Clock::current().date().time_since_epoch()).count();
}

// Accepts the text only when from_chars consumes all of it: "812" gives 812, while "", "812 " and
// a number too large for int64_t give nothing.
std::optional<int64_t> decimal(std::string_view text) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return n;
}

// Drops empty pieces, so the newline that ends a tool's output adds no blank last line.
std::vector<std::string> pieces(std::string_view text, char sep) {
    std::vector<std::string> out;
    for (auto& p : Text::split(text, sep))
        if (!p.empty()) out.push_back(std::move(p));
    return out;
}

// A folder that cannot be listed reads as an empty one, so callers simply loop zero times.
std::vector<std::string> listing(const std::string& path) { return Files::list(path).value_or(std::vector<std::string>{}); }


// The last component keeps the name readable and the key, taken from the whole path, tells apart
// folders of the same name in different places. items() cuts at the last hyphen to get the
// readable part back.
std::string nameWithKey(const std::string& path) {
    return Text::replacingAll(Files::lastComponent(path), " ", "_") + "-" + Shell::stableKey(path);
}

double seconds(const std::optional<SimDevice::Date>& date) {
    if (!date) return distantPast;
    return std::chrono::duration<double>(date->time_since_epoch()).count();
}

std::string counted(size_t n, const std::string& word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

/// Removes and reports whether it is gone.
bool remove(const std::string& path) { return Files::removeAll(path); }

// Ownership is judged by the name alone: the suffix may stand anywhere in it. prune() deletes
// simulators from this list, so a looser test here would put the person's own devices at risk.
std::vector<SimDevice> clones(const std::vector<SimDevice>& devices) {
    std::vector<SimDevice> out;
    for (const auto& d : devices)
        if (Text::contains(d.name, Simulator::ownedSuffix)) out.push_back(d);
    return out;
}

}  // namespace

// These texts are also keys: kindFromLabel() finds a kind by comparing with them, so rewording one
// changes what it accepts.
std::string label(Kind kind) {
    switch (kind) {
    case Kind::build: return "Build folder";
    case Kind::packages: return "Package checkouts";
    case Kind::cache: return "Compilation cache";
    case Kind::attachments: return "Attachments";
    case Kind::simulators: return "Simulator copies";
    case Kind::xcodePackages: return "Package copies in Xcode's DerivedData";
    }
    return {};
}

// Needs an exact match. A new Kind has to be added to this list as well as to label(), or its text
// is not recognised.
std::optional<Kind> kindFromLabel(const std::string& text) {
    for (Kind k : {Kind::build, Kind::packages, Kind::cache, Kind::attachments, Kind::simulators, Kind::xcodePackages})
        if (label(k) == text) return k;
    return std::nullopt;
}

std::string root() { return Paths::applicationSupport(); }

// Made canonical first, so that different spellings which resolve to one path share one state
// folder.
std::string stateDirName(const std::string& path) { return nameWithKey(Paths::canonical(path)); }

std::string stateDir(const std::string& path) { return root() + "/" + stateDirName(path); }

// When .pevra already exists its own permissions decide; otherwise the project folder must be
// writable so that .pevra can be created in it. Nothing is created here, and a read-only project
// falls back to its state folder.
std::string ownFilesDir(const std::string& projectFolder) {
    const std::string inside = projectFolder + "/.pevra";
    const bool writable = Files::isDirectory(inside) ? !Files::whyNotWritable(inside) : !Files::whyNotWritable(projectFolder);
    return writable ? inside : stateDir(projectFolder);
}

std::optional<std::string> packagesDirName(const std::string& folder) {
    auto container = XcodeContainer::discover(folder);
    if (!container) return std::nullopt;
    std::string name = Files::lastComponent(container->path);
    // Cuts the extension and its dot: "App.xcodeproj" has 13 characters, less 9 and 1 leaves
    // "App".
    if (auto ext = Files::extension(name); !ext.empty()) name.resize(name.size() - ext.size() - 1);
    return name;
}

// Takes the newest time among the folder and its markers. Markers matter because rewriting a file
// inside a folder leaves the folder's own modification time alone. Missing ones are passed over,
// and if nothing has a time the result is distantPast.
double lastUsed(const std::string& path, const std::vector<std::string>& markers) {
    double latest = distantPast;
    bool found = false;
    auto consider = [&](const std::string& candidate) {
        if (auto t = Files::modificationTime(candidate); t && (!found || *t > latest)) {
            latest = *t;
            found = true;
        }
    };
    consider(path);
    for (const auto& marker : markers) consider(path + "/" + marker);
    return latest;
}

// Asks du for kilobytes and converts, so a first field of 12 becomes 12288 bytes. A failed run or
// unreadable output gives 0, which callers cannot tell from an empty folder.
int64_t size(const std::string& path) {
    ShellResult result;
    try {
        Shell::Options options;
        options.timeout = 120;
        result = Shell::run("/usr/bin/du", {"-sk", path}, options);
    } catch (const std::exception&) {
        return 0;
    }
    auto parts = pieces(result.out, '\t');
    auto kb = decimal(parts.empty() ? std::string() : parts[0]);
    return kb ? *kb * 1024 : 0;
}

// Measures all paths in one du run. Results are matched by path text, not by position, so a path
// du printed nothing for gets 0 and the answer keeps the length and order of the input, which
// prune() relies on when it indexes both together.
std::vector<int64_t> sizes(const std::vector<std::string>& paths) {
    // Without a path argument du would measure the current directory.
    if (paths.empty()) return {};
    std::vector<std::string> args = {"-sk"};
    args.insert(args.end(), paths.begin(), paths.end());
    ShellResult result;
    try {
        Shell::Options options;
        options.timeout = 600;
        result = Shell::run("/usr/bin/du", args, options);
    } catch (const std::exception&) {
        return std::vector<int64_t>(paths.size(), 0);
    }
    std::map<std::string, int64_t> measured;
    for (const auto& line : pieces(result.out, '\n')) {
        auto tab = line.find('\t');
        // A usable line has text on both sides of the first tab; a path that itself contains a tab
        // stays whole.
        if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) continue;
        auto kb = decimal(std::string_view(line).substr(0, tab));
        if (!kb) continue;
        measured[line.substr(tab + 1)] = *kb * 1024;
    }
    std::vector<int64_t> out;
    for (const auto& p : paths) {
        auto it = measured.find(p);
        out.push_back(it == measured.end() ? 0 : it->second);
    }
    return out;
}

// A folder qualifies when it has SourcePackages and nothing beyond the allowed names. One other
// entry, such as a Build folder, rules it out, because prune() deletes the folder as a whole.
std::vector<std::string> xcodePackageCopies(const std::string& derivedDataRoot) {
    static const std::set<std::string> allowed = {"SourcePackages", "Logs", ".DS_Store"};
    std::vector<std::string> out;
    for (const auto& entry : listing(derivedDataRoot)) {
        const std::string path = derivedDataRoot + "/" + entry;
        if (!Files::exists(path + "/SourcePackages")) continue;
        auto inside = listing(path);
        if (std::all_of(inside.begin(), inside.end(), [](const std::string& e) { return allowed.count(e) > 0; })) out.push_back(path);
    }
    return out;
}

// Uses decimal units with fewer digits for small ones: 1234567 bytes is 1235 KB after rounding,
// which is too large, so it becomes "1.2 MB".
std::string format(int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (std::llabs(bytes) < 1000) return std::to_string(bytes) + (std::llabs(bytes) == 1 ? " byte" : " bytes");
    static const struct {
        const char* unit;
        int decimals;
    } units[] = {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}};
    double value = static_cast<double>(bytes);
    for (size_t i = 0; i < std::size(units); ++i) {
        value /= 1000;
        double scale = std::pow(10, units[i].decimals);
        double rounded = std::round(value * scale) / scale;
        // Tests the rounded value, not the exact one: 999999 bytes rounds to 1000 KB and so moves
        // on to "1 MB". The last unit takes whatever is left.
        if (std::fabs(rounded) < 1000 || i + 1 == std::size(units)) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*f", units[i].decimals, rounded);
            std::string text = buf;
            // Zeros are stripped only after a decimal point, turning "2.50" into "2.5" and "3.00"
            // into "3"; without this check "500" would shrink to "5".
            if (text.find('.') != std::string::npos) {
                while (text.back() == '0') text.pop_back();
                if (text.back() == '.') text.pop_back();
            }
            return text + " " + units[i].unit;
        }
    }
    return {};
}

// Builds the list, largest first. The open paths are first reduced to sets of names, and a folder
// counts as in use when its name is in the matching set.
std::vector<Item> items(const std::vector<std::string>& open) {
    std::set<std::string> stateNames, packageNames, folderNames;
    for (const auto& path : open) {
        // Both namings count: the canonical one and the path exactly as the caller spelled it.
        stateNames.insert(stateDirName(path));
        stateNames.insert(nameWithKey(path));
        if (auto name = packagesDirName(path)) packageNames.insert(*name);
        folderNames.insert(Files::lastComponent(path));
    }

    std::vector<Item> out;
    const std::string base = root();
    for (const auto& entry : listing(base)) {
        const std::string path = base + "/" + entry;
        if (!Files::isDirectory(path)) continue;
        if (entry == "SourcePackages") {
            for (const auto& e : listing(path)) {
                Item item;
                item.path = path + "/" + e;
                item.name = e;
                item.kind = Kind::packages;
                item.bytes = size(item.path);
                item.lastUsed = lastUsed(item.path, {"workspace-state.json"});
                item.inUse = packageNames.count(e) > 0;
                // Marks a checkout named after an open folder whose container has another name:
                // with folder Shop holding Store.xcodeproj, "Store" is in use and "Shop" is
                // orphaned. prune() removes orphans without waiting for them to age.
                item.orphaned = !item.inUse && folderNames.count(e) > 0;
                out.push_back(item);
            }
        } else if (entry == "CompilationCache" || entry == "attachments") {
            Item item;
            item.path = path;
            item.name = entry == "attachments" ? "Attachments" : "Shared";
            item.kind = entry == "attachments" ? Kind::attachments : Kind::cache;
            item.bytes = size(path);
            item.lastUsed = lastUsed(path, {});
            // Shared by all projects, so marked in use, which keeps prune() from deleting the
            // whole folder. Old attachments are dropped there one by one.
            item.inUse = true;
            out.push_back(item);
        } else if (entry == "instances" || entry == "devices" || entry == "tasks" || entry == "transcripts") {
            // These folders get no line in the list, whatever they contain.
            continue;
        } else if (Files::exists(path + "/DerivedData") || Files::exists(path + "/thunks")) {
            // A state folder is recognised by its contents, not its name; a folder with neither
            // DerivedData nor thunks is left out.
            Item item;
            item.path = path;
            auto parts = pieces(entry, '-');
            // Drops the key after the last hyphen, so "My_App-1a2b" shows as "My_App". An entry
            // with nothing before the key keeps its full name.
            if (!parts.empty()) parts.pop_back();
            item.name = parts.empty() ? entry : Text::joined(parts, "-");
            item.kind = Kind::build;
            item.bytes = size(path);
            item.lastUsed = lastUsed(path, {"build.log", "modules.json", "jobs.json", "session.lock"});
            item.inUse = stateNames.count(entry) > 0;
            out.push_back(item);
        }
    }

    auto copies = xcodePackageCopies(XcodeDerivedData::root());
    if (!copies.empty()) {
        // All copies share one line, so no single path is set. prune() passes over this kind in
        // its item loop and handles the folders through xcodeCopies.
        Item item;
        item.name = counted(copies.size(), "folder");
        item.kind = Kind::xcodePackages;
        for (int64_t b : sizes(copies)) item.bytes += b;
        for (const auto& copy : copies) item.lastUsed = std::max(item.lastUsed, lastUsed(copy, {"SourcePackages/workspace-state.json"}));
        out.push_back(item);
    }

    try {
        auto owned = clones(Simulator::allDevices());
        if (!owned.empty()) {
            Item item;
            item.name = counted(owned.size(), "simulator");
            item.kind = Kind::simulators;
            for (const auto& d : owned) {
                item.bytes += d.dataBytes;
                item.lastUsed = std::max(item.lastUsed, seconds(d.lastUsed));
            }
            // Keeps the combined line out of prune()'s item loop; clones are judged there one at a
            // time.
            item.inUse = true;
            out.push_back(item);
        }
    } catch (const std::exception&) {
        // Without a simulator list there is simply no simulator line.
    }

    std::stable_sort(out.begin(), out.end(), [](const Item& a, const Item& b) { return a.bytes > b.bytes; });
    return out;
}

// Deletes what has aged and reports names and bytes freed. `olderThan` is in days. A deletion that
// fails is skipped and not counted, and the rest goes on.
PruneResult prune(const std::vector<std::string>& open, double olderThan, bool xcodeCopies) {
    PruneResult result;
    const double current = now();

    if (xcodeCopies) {
        auto copies = xcodePackageCopies(XcodeDerivedData::root());
        // Measured before the loop, since a deleted folder has no size left to read.
        auto measured = sizes(copies);
        size_t count = 0;
        for (size_t i = 0; i < copies.size(); ++i) {
            if (!remove(copies[i])) continue;
            result.freed += measured[i];
            ++count;
        }
        if (count > 0)
            result.removed.push_back(std::to_string(count) + " package cop" + (count == 1 ? "y" : "ies") + " in Xcode's DerivedData");
    }

    const double cutoff = current - olderThan * day;
    for (const auto& item : items(open)) {
        // Only build and package folders that no open project uses can go here; the other kinds
        // have rules of their own.
        if (item.inUse || (item.kind != Kind::build && item.kind != Kind::packages)) continue;
        if (!(item.lastUsed < cutoff || item.orphaned)) continue;
        if (!remove(item.path)) continue;
        result.removed.push_back(item.name + " (" + Text::lowercased(label(item.kind)) + ")");
        result.freed += item.bytes;
    }

    try {
        auto owned = clones(Simulator::allDevices());
        // The given age can lengthen these waits but not shorten them: 3 days gives 30 and 7,
        // while 45 gives 45 for both.
        const double longCutoff = current - std::max(olderThan, 30.0) * day;
        const double shortCutoff = current - std::max(olderThan, 7.0) * day;
        for (const auto& clone : owned) {
            // A running clone, or one that Simulator::holder() reports a holder for, stays
            // whatever its age.
            if (clone.state == "Booted" || Simulator::holder(clone)) continue;
            const double used = seconds(clone.lastUsed);
            if (!clone.lastUsed) {
                // A clone that was never used may have been created a moment ago by another
                // process that has not booted it yet.
                auto made = Files::modificationTime(Paths::simulatorDevices() + "/" + clone.udid);
                // Stays if its folder has no readable time or was modified within the last hour.
                if (!made || *made > current - 3600) continue;
            }
            auto cut = clone.name.find(Simulator::ownedSuffix);
            // The part before the suffix groups clones of the same base device.
            const std::string baseName = cut == std::string::npos ? clone.name : clone.name.substr(0, cut);
            bool newerSibling = false;
            for (const auto& other : owned) {
                if (other.udid == clone.udid) continue;
                auto otherCut = other.name.find(Simulator::ownedSuffix);
                const std::string otherBase = otherCut == std::string::npos ? other.name : other.name.substr(0, otherCut);
                // Strictly later, so two clones last used at the same moment do not make each
                // other outdated. Within a group the latest used one gets the long wait and the
                // older ones the short: with olderThan 5, clones used 2 and 10 days ago lose just
                // the second.
                if (otherBase == baseName && seconds(other.lastUsed) > used) {
                    newerSibling = true;
                    break;
                }
            }
            if (!(used < (newerSibling ? shortCutoff : longCutoff))) continue;
            try {
                Shell::Options options;
                options.timeout = 120;
                // Caught inside the loop, so one clone that cannot be deleted does not stop the
                // others from being tried.
                if (Shell::xcrun({"simctl", "delete", clone.udid}, options).status != 0) continue;
            } catch (const std::exception&) {
                continue;
            }
            result.removed.push_back(clone.name + " (simulator)");
            result.freed += clone.dataBytes;
        }
    } catch (const std::exception&) {
        // No simulator list: the clones stay.
    }

    // Deletes entries of `folder` last modified more than `age` seconds ago. An entry without a
    // readable time is kept. The bytes count as freed, but no name is added to the result.
    auto dropOld = [&](const std::string& folder, double age) {
        for (const auto& entry : listing(folder)) {
            const std::string path = folder + "/" + entry;
            auto modified = Files::modificationTime(path);
            if (!modified || !(*modified < current - age)) continue;
            int64_t bytes = size(path);
            if (remove(path)) result.freed += bytes;
        }
    };
    dropOld(root() + "/attachments", 30 * day);
    dropOld(root() + "/transcripts", 60 * day);

    // Trims thunks in every folder under root(), including those of open projects, which is why
    // the newest thunksKept entries stay regardless of age.
    for (const auto& entry : listing(root())) {
        const std::string thunks = root() + "/" + entry + "/thunks";
        auto names = Files::list(thunks);
        if (!names || names->size() <= thunksKept) continue;
        std::vector<std::pair<std::string, double>> dated;
        // Newest first, so the entries from index thunksKept onward are the oldest. One without a
        // readable time is dated distantPast.
        for (const auto& name : *names) dated.emplace_back(name, Files::modificationTime(thunks + "/" + name).value_or(distantPast));
        std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        for (size_t i = thunksKept; i < dated.size(); ++i) {
            const std::string path = thunks + "/" + dated[i].first;
            int64_t bytes = size(path);
            if (remove(path)) result.freed += bytes;
        }
    }
    return result;
}

}  // namespace pevra::Storage

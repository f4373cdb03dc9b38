/*
 * Finds the folders under Xcode's DerivedData that belong to one workspace or project, then takes
 * two things from them: the newest simulator build of an app, and a copy of the package checkouts.
 * Both lookups go through folders(), which knows a folder by the hash in its name or by the path
 * recorded in its info.plist. Xcode's folders are only read; adoptPackages edits its own copy
 * beside the destination and renames it into place as the last step.
 */
#include "xcode/XcodeDerivedData.h"

#include "platform/Defaults.h"
#include "platform/FileClone.h"
#include "platform/Paths.h"
#include "support/Digest.h"
#include "support/Files.h"
#include "support/PropertyList.h"
#include "support/Text.h"

#include <cstdio>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pevra::XcodeDerivedData {

namespace {

// Reads eight bytes as one big-endian number and writes it in base 26, with 'a' as zero and the
// lowest digit last. Fourteen letters hold any 64-bit value because 26^14 is larger than 2^64.
// Small values are padded: 27 gives twelve 'a's followed by "bb".
std::string base26(const uint8_t* bytes) {
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n = (n << 8) | bytes[i];
    std::string out(14, 'a');
    for (int i = 13; i >= 0; --i) {
        out[static_cast<size_t>(i)] = static_cast<char>('a' + n % 26);
        n /= 26;
    }
    return out;
}

// lstat looks at the link itself, so a symbolic link whose target is gone still counts as
// something being there.
bool existsNoFollow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string root() {
    auto custom = Defaults("com.apple.dt.Xcode").string("IDECustomDerivedDataLocation");
    if (custom && !custom->empty()) {
        std::string path = *custom;
        // Only the tilde is cut off, so "~/Builds" becomes the home folder plus "/Builds". A form
        // like "~name/Builds" is left alone, fails the slash test below and ends in the default
        // location.
        if (path == "~" || Text::startsWith(path, "~/")) path = Paths::home() + path.substr(1);
        // A relative location would depend on whichever folder we were started in.
        if (Text::startsWith(path, "/")) return path;
    }
    return Paths::xcodeDerivedData();
}

std::string folderHash(const std::string& path) {
    auto digest = Digest::md5(path);
    return base26(digest.data()) + base26(digest.data() + 8);
}

std::vector<std::string> folders(const std::string& container, const std::string& root) {
    const std::string canonical = Paths::canonical(container);
    // The hash depends on the exact spelling of the path, so both the path as given and its
    // canonical form are accepted.
    const std::set<std::string> wanted = {folderHash(container), folderHash(canonical)};
    std::string name = Files::lastComponent(container);
    if (auto ext = Files::extension(name); !ext.empty()) name.resize(name.size() - ext.size() - 1);
    std::vector<std::string> out;
    auto entries = Files::list(root);
    if (!entries) return out;
    for (const auto& entry : *entries) {
        const std::string path = root + "/" + entry;
        // The prefix test comes first and makes the substr valid. The whole remainder must be a
        // wanted hash, so a project "App" does not claim a folder of "App-Old".
        if (Text::startsWith(entry, name + "-") && wanted.count(entry.substr(name.size() + 1))) {
            out.push_back(path);
            continue;
        }
        auto info = PropertyList::read(path + "/info.plist");
        if (!info || !info->is_object()) continue;
        auto workspace = Json::string(*info, "WorkspacePath");
        if (!workspace.empty() && Paths::canonical(workspace) == canonical) out.push_back(path);
    }
    return out;
}

std::optional<BuiltApp> simulatorApp(const std::string& container, const std::string& product, const std::string& root) {
    const std::string tail = Files::lastComponent(Files::deletingLastComponent(product)) + "/" + Files::lastComponent(product);
    if (!Text::contains(tail, "iphonesimulator/") || !Text::endsWith(tail, ".app")) return std::nullopt;
    std::optional<BuiltApp> best;
    for (const auto& folder : folders(container, root)) {
        const std::string candidate = folder + "/Build/Products/" + tail;
        if (!Files::exists(candidate + "/Info.plist")) continue;
        auto built = Files::modificationTime(candidate);
        if (!built) continue;
        // Strictly newer, so on equal times the folder listed first stays.
        if (!best || *built > best->built) best = BuiltApp{candidate, *built};
    }
    return best;
}

std::optional<std::string> adoptPackages(const std::string& container, const std::string& destination, const std::string& root) {
    if (existsNoFollow(destination)) return std::nullopt;
    std::string chosen;
    double chosenStamp = 0;
    for (const auto& folder : folders(container, root)) {
        const std::string packages = folder + "/SourcePackages";
        if (!Files::exists(packages + "/workspace-state.json")) continue;
        // A state file whose time cannot be read ranks below one with a real time, yet can still
        // be chosen when it is the only one.
        double stamp = Files::modificationTime(packages + "/workspace-state.json").value_or(-1e300);
        if (chosen.empty() || stamp > chosenStamp) {
            chosen = packages;
            chosenStamp = stamp;
        }
    }
    if (chosen.empty()) return std::nullopt;

    try {
        Files::createDirectories(Files::deletingLastComponent(destination));
    } catch (const std::exception&) {
        // The copy below reports a destination that cannot be made.
    }
    const std::string temporary = destination + ".adopting-" + std::to_string(::getpid());
    Files::removeAll(temporary);
    auto result = FileClone::cloneTree(chosen, temporary);
    if (result == FileClone::Result::failed) return std::nullopt;

    const std::string state = temporary + "/workspace-state.json";
    if (auto text = Files::read(state)) {
        std::set<std::string> prefixes = {chosen, Paths::canonical(chosen)};
        std::string rewritten = *text;
        // The trailing slash limits the replacement to paths inside the package folder, and both
        // spellings of that folder are covered.
        for (const auto& prefix : prefixes) rewritten = Text::replacingAll(rewritten, prefix + "/", destination + "/");
        try {
            Files::writeAtomically(state, rewritten);
        } catch (const std::exception&) {
            // Stale paths in the copied build state only cost the next build its increments.
        }
    }
    // No-replace: a folder that appeared at the destination meanwhile is never merged into.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
        Files::removeAll(temporary);
        return std::nullopt;
    }
    size_t count = 0;
    // Hidden entries are not counted as checkouts, and a missing checkouts folder counts as zero.
    for (const auto& entry : Files::list(destination + "/checkouts").value_or(std::vector<std::string>{}))
        if (!Text::startsWith(entry, ".")) ++count;
    std::string note = "took the " + std::to_string(count) + " package checkout" + (count == 1 ? "" : "s") +
                       " Xcode already has, instead of fetching them";
    if (result == FileClone::Result::copied) note += " (copied: this disk cannot clone folders)";
    return note;
}

}  // namespace pevra::XcodeDerivedData

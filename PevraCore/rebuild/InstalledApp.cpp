// Pieces of the installed-app check: file facts, bundle listings, the parallel comparison of the
// built and the installed bundle, and the timing laps of the in-place update.
#include "platform/Paths.h"
#include "livestate/BuildSupport.h"
#include "livestate/RebuildSupport.h"
#include "rebuild/RebuildSteps.h"
#include "support/Parallel.h"
#include "support/Text.h"

#include <filesystem>
#include <sys/stat.h>

namespace pevra {

// Gathers file facts and finds where two bundles differ. A listing maps each regular file's path
// inside its bundle to its size, and the comparison reads bytes only where both sizes agree. It
// joins those paths back onto the folders it is given, so each listing must belong to its folder.
// File facts come from stat, which follows symbolic links, and are absent when it fails.
std::optional<RebuildSupport::FileFacts> RebuildSupport::fileFacts(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return FileFacts{int64_t(st.st_size), Date(std::chrono::duration_cast<Date::duration>(since))};
}

// A folder that can't be opened gives an empty listing, and an error during the walk ends it with
// the entries found so far.
RebuildSupport::BundleListing RebuildSupport::bundleListing(const std::string& folder) {
    BundleListing listing;
    std::string root = Paths::standardized(folder);
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(root, ec), end;
    if (ec) return listing;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code e;
        if (!it->is_regular_file(e) || e) continue;
        std::string path = Paths::standardized(it->path().string());
        // The extra 1 is the slash: with root "/x/App.app", 10 characters long,
        // "/x/App.app/Info.plist" is cut at 11 and listed as "Info.plist".
        if (path.size() <= root.size() + 1) continue;
        auto size = it->file_size(e);
        listing[path.substr(root.size() + 1)] = e ? 0 : int64_t(size);
    }
    return listing;
}

// Flag i belongs to paths[i]: 1 when the file differs or either listing lacks it, 0 when the bytes
// are the same.
std::vector<char> RebuildSupport::compareBundles(const std::vector<std::string>& paths, const BundleListing& built,
                                          const BundleListing& installed, const std::string& builtFolder,
                                          const std::string& installedFolder) {
    std::vector<char> flags(paths.size(), 0);  // char, not bool: each worker writes its own element
    Parallel::forEach(int(paths.size()), [&](int i) {
        const auto& path = paths[size_t(i)];
        auto there = installed.find(path);
        auto here = built.find(path);
        if (there == installed.end() || here == built.end() || there->second != here->second) {
            flags[size_t(i)] = 1;
            return;
        }
        if (!BuildSupport::sameBytes(builtFolder + "/" + path, installedFolder + "/" + path)) flags[size_t(i)] = 1;
    });
    return flags;
}

// Each lap counts from the one before, not from the start, in whole milliseconds with the rest cut
// off.
void RebuildSupport::Laps::lap(const std::string& name) {
    auto now = clock_.now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count();
    laps_.push_back(name + " " + std::to_string(ms) + "ms");
    last_ = now;
}

std::string RebuildSupport::Laps::text() const { return Text::joined(laps_, ", "); }

}  // namespace pevra

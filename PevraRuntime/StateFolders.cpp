/*
 * Decides by real path whether an image file may be opened. Folders and candidates both go through
 * realpath, so symbolic links and ".." are resolved before the comparison.
 */
#include "StateFolders.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace pevra::runtime {

namespace {

std::optional<std::string> realPath(const std::string& path) {
    if (path.empty()) return std::nullopt;
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return std::nullopt;
    return std::string(resolved);
}

}  // namespace

StateFolders StateFolders::parse(const char* json) {
    StateFolders result;
    if (!json) return result;
    auto value = nlohmann::json::parse(json, nullptr, false);
    if (!value.is_array()) return result;
    for (const auto& entry : value) {
        if (!entry.is_string()) continue;
        // A folder that is not there now cannot hold a file we were asked to open.
        auto real = realPath(entry.get<std::string>());
        struct stat st {};
        // Entries that are missing or not folders are dropped one by one; the rest still count.
        if (real && ::stat(real->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) result.folders_.push_back(*real);
    }
    return result;
}

StateFolders& StateFolders::shared() {
    // Holds no folder until the start assigns it, so check refuses every path before then.
    static StateFolders* folders = new StateFolders;
    return *folders;
}

std::optional<std::string> StateFolders::check(const std::string& path) const {
    std::string refused = "refused: " + path + " is outside the session's state folder";
    auto real = realPath(path);
    struct stat st {};
    if (!real || ::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refused;
    for (const auto& folder : folders_) {
        // The closing slash stops "/s/a" from matching "/s/ab/x". The root already ends in one,
        // and "//" would match nothing.
        std::string prefix = folder == "/" ? folder : folder + "/";
        if (real->compare(0, prefix.size(), prefix) == 0) return std::nullopt;
    }
    return refused;
}

}  // namespace pevra::runtime

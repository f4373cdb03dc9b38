#pragma once
// Small helpers shared by the git area's sources (not a public header of the area).
#include "git/Worktrees.h"
#include "support/Text.h"

#include <optional>
#include <string>
#include <vector>

namespace pevra::gitdetail {

inline std::string trimmed(const std::string& s) { return std::string(Text::trim(s, " \t\r\n\v\f")); }

/// git's output, or `fallback` when git fails.
inline std::string gitOr(const std::vector<std::string>& args, const std::string& folder,
                         const std::string& fallback = "") {
    try {
        return Worktrees::git(args, folder);
    } catch (...) {
        return fallback;
    }
}

inline bool succeeds(const std::vector<std::string>& args, const std::string& folder) {
    try {
        Worktrees::git(args, folder);
        return true;
    } catch (...) {
        return false;
    }
}

/// Where `path` lies in the repository at `root` (its folder resolved as git resolves the root),
/// or none when it lies outside.
std::optional<std::string> inRepository(const std::string& root, const std::string& path);

}  // namespace pevra::gitdetail

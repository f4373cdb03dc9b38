#pragma once
// Small helpers shared by the git area's sources (not a public header of the area).
#include "git/Worktrees.h"
#include "support/Text.h"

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

}  // namespace pevra::gitdetail

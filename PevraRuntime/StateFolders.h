#pragma once
// Which image files the runtime may open: only regular files whose real path lies inside one of the
// session's state folders, given as a JSON array in PEVRA_STATE_DIRS. Anything else on the link or in
// the early list is refused before the loader sees it.
#include <optional>
#include <string>
#include <vector>

namespace pevra::runtime {

class StateFolders {
public:
    /// From the variable's text; not JSON, not an array, or unset: no folder, so every path is refused.
    static StateFolders parse(const char* json);
    /// The process-wide folders, read at start.
    static StateFolders& shared();

    /// Nothing when the path may be opened; else "refused: <path> is outside the session's state folder".
    std::optional<std::string> check(const std::string& path) const;

    const std::vector<std::string>& folders() const { return folders_; }

private:
    std::vector<std::string> folders_;  // real paths
};

}  // namespace pevra::runtime

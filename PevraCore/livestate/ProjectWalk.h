#pragma once
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>

/// The recursive walk of a project folder that build currency, resource digests and source
/// touching share. It never follows symbolic links (so link loops cannot trap it), skips folders it
/// cannot open and entries that vanish while it runs, and reports regular files only.
namespace pevra::ProjectWalk {

struct Options {
    /// Leave out entries whose name begins with ".", with their contents.
    bool skipHidden = true;
    /// Entry names left out with their contents; none when null.
    const std::set<std::string>* skipped = nullptr;
};

/// Calls `file` with the path and status of every regular file below `folder`, in folder order
/// (each folder's entries as listed). Returning false from `file` ends the walk.
void files(const std::string& folder, const Options& options,
           const std::function<bool(const std::string& path, const struct stat& status)>& file);

}  // namespace pevra::ProjectWalk

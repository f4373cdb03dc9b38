#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// Pevra's folder under Application Support: its name, the names of the per-checkout state
/// folders, an inventory of what takes disk space there (and among Xcode's package copies and
/// Pevra's simulator clones), and pruning. Nothing here throws; what cannot be read counts as
/// empty or absent.
namespace pevra::Storage {

enum class Kind { build, packages, cache, attachments, simulators, xcodePackages };
/// The label people see ("Build folder", ...), also the kind's raw value.
std::string label(Kind kind);
/// The kind with exactly this label.
std::optional<Kind> kindFromLabel(const std::string& label);

/// Dates are seconds since 1970; the distant past stands for "never".
inline constexpr double distantPast = -62135769600.0;

struct Item {
    std::string path;  // empty for the two summary items
    std::string name;
    Kind kind = Kind::build;
    int64_t bytes = 0;
    double lastUsed = distantPast;
    bool inUse = false;
    bool orphaned = false;

    const std::string& id() const { return path; }
};

/// "~/Library/Application Support/Pevra" (not created here).
std::string root();
/// The last component of the checkout's canonical path with blanks made "_", "-" and the stable
/// key of that canonical path: every spelling of one folder gives one name.
std::string stateDirName(const std::string& path);
/// The checkout's state folder: root() + "/" + stateDirName(path).
std::string stateDir(const std::string& path);
/// Where Pevra keeps its own files of a project folder (the language server's compilation
/// database, recorded flows): the project's ".pevra" folder, or the project's state folder when
/// Pevra cannot write into the project folder (a read-only disk or folder). Creates nothing.
std::string ownFilesDir(const std::string& projectFolder);
/// The container's name without extension, when the folder holds an Xcode container.
std::optional<std::string> packagesDirName(const std::string& folder);

/// Everything that takes space, largest first. `open`: the folders open now (checkouts and task
/// worktrees).
std::vector<Item> items(const std::vector<std::string>& open);
/// The latest modification date of `path` and of `path`/marker for each marker.
double lastUsed(const std::string& path, const std::vector<std::string>& markers);
/// Bytes in use under `path` ("du -sk"), 0 when unknown.
int64_t size(const std::string& path);
/// size() of each path with a single "du" run.
std::vector<int64_t> sizes(const std::vector<std::string>& paths);
/// Folders of Xcode's DerivedData that hold nothing but package checkouts.
std::vector<std::string> xcodePackageCopies(const std::string& derivedDataRoot);
/// A byte count as file sizes are shown ("Zero KB", "532 bytes", "12 KB", "1.5 MB", "2.31 GB").
std::string format(int64_t bytes);

struct PruneResult {
    std::vector<std::string> removed;  // for people, in the order of removal
    int64_t freed = 0;
};
/// Removes unused build folders and package checkouts not used for `olderThan` days, old
/// simulator clones, old attachments and transcripts, thunks beyond the newest 400 of each
/// state folder and, when asked, Xcode's package copies.
PruneResult prune(const std::vector<std::string>& open, double olderThan, bool xcodeCopies);

/// Thunk entries kept per state folder.
inline constexpr size_t thunksKept = 400;

}  // namespace pevra::Storage

#pragma once
#include <string>

/// Copies a whole folder tree, using the file system's copy-on-write clone where it has one.
namespace pevra::FileClone {

enum class Result {
    cloned,  // every file shares its blocks with the source
    copied,  // done, but at least one file had to be copied byte for byte
    failed,  // nothing usable at `to` (whatever was begun is removed)
};

/// `to` must not exist. Symbolic links are copied as links; permissions and modification times
/// are kept.
Result cloneTree(const std::string& from, const std::string& to);

}  // namespace pevra::FileClone

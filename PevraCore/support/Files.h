#pragma once
#include "support/PlatformError.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Small file helpers. Writes are atomic: a temporary file beside the target, then rename, so a
/// failed write leaves the old file whole.
namespace pevra::Files {

/// The whole file, or nothing when it cannot be read.
std::optional<std::string> read(const std::string& path);
/// Reads or throws PlatformError (file-read form).
std::string readOrThrow(const std::string& path);

/// Writes `data` atomically, creating missing parent folders: a temporary file beside the target,
/// flushed to disk, renamed over it, then the folder flushed, so a crash or power cut leaves the old
/// file or the new one, never a mix or nothing. Throws PlatformError (file-write form) and leaves
/// any existing file untouched on failure. The file gets `mode` when given, else the replaced
/// file's permission bits, else 0644.
void writeAtomically(const std::string& path, std::string_view data, std::optional<unsigned> mode = std::nullopt);
/// Writes `data` for another process to read now, as `writeAtomically` does (whole or not at all, through
/// a rename) but without flushing it to disk: for files that only pass something on while both
/// processes run (a probe's picture, a request), which a power cut may lose. A flush costs
/// milliseconds each, and such files come by the hundred a minute.
void handOver(const std::string& path, std::string_view data);
/// Removes the temporaries that writes of `path` left behind when their process died mid-write.
/// Only for files with a single writer: another writer's temporary in flight would go too.
void removeStaleTemporaries(const std::string& path);

bool exists(const std::string& path);  // follows links; a dangling link does not exist
bool isDirectory(const std::string& path);
bool isExecutable(const std::string& path);
/// Why new files cannot be made in the folder (a read-only disk, no permission), as the file-write
/// error that making one would give; nothing when they can, or when the folder is not there.
std::optional<ErrorInfo> whyNotWritable(const std::string& folder);
/// Modification time in seconds since 1970, or nothing.
std::optional<double> modificationTime(const std::string& path);
/// Creates the folder and its parents; throws PlatformError on failure.
void createDirectories(const std::string& path);
/// Removes a file or a whole tree; never throws. Returns whether anything is gone now.
bool removeAll(const std::string& path);
/// Names in a folder (no "." or ".."), or nothing when it cannot be listed.
std::optional<std::vector<std::string>> list(const std::string& path);

/// Path helpers on text, as the platform's path APIs treat them.
std::string join(std::string_view a, std::string_view b);
std::string lastComponent(std::string_view path);
std::string deletingLastComponent(std::string_view path);
/// The text after the last "." of the last component, or empty.
std::string extension(std::string_view path);

/// A fresh private folder under the system's temporary folder.
std::string makeTemporaryDirectory(std::string_view prefix = "pevra");

}  // namespace pevra::Files

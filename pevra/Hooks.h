#pragma once
#include "support/Json.h"

#include <optional>
#include <string>
#include <vector>

/// The coding agent's hooks: after an edit, the account of its hot reload; at the end of a
/// turn, the apply of held saves, blocking the stop only when that apply failed.
namespace pevra::cli {

/// `pevra hook`: reads the PostToolUse event on standard input.
int hookCommand(const std::vector<std::string>& args);
/// `pevra hook-stop`: reads the Stop event on standard input.
int hookStopCommand(const std::vector<std::string>& args);

/// The most of standard input a hook reads; a longer event is no event of ours.
inline constexpr size_t hookInputLimit = 4 << 20;
/// The most of a Swift file read to look for "#Preview".
inline constexpr size_t previewScanLimit = 8 << 20;

/// The additional context for a wait reply about `path`.
std::string hookContext(const JSONValue& reply, const std::string& path);
/// The block reason for an apply reply, or nothing when the stop may go ahead.
std::optional<std::string> stopReason(const JSONValue& reply);
/// Whether `path` is a regular file of at most previewScanLimit bytes holding "#Preview".
bool hasPreview(const std::string& path);

}  // namespace pevra::cli

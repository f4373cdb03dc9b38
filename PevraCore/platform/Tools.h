#pragma once
#include <string>

/// Absolute tool paths. Every tool the engine runs by absolute path ("/usr/bin/xcrun",
/// "/usr/bin/git", ...) goes through here: when PEVRA_TOOL_ROOT is set and that root holds the
/// path, that file runs (the stand-in platform); otherwise the path itself.
namespace pevra::Tools {

std::string path(const std::string& absolutePath);
/// The stand-in root, or empty.
std::string root();

}  // namespace pevra::Tools

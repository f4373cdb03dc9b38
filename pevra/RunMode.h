#pragma once
#include "session/Session.h"

#include <optional>
#include <string>
#include <vector>

/// `pevra run`: one live session of a project hosted from a terminal, with its own control server
/// of kind "cli", every session event printed as a time-stamped line.
namespace pevra::cli {

/// The runtime library's name on the device platform; the host build makes the ".so".
inline constexpr const char* runtimeDylibName = "libPevraRuntime.dylib";
inline constexpr const char* runtimeLibraryPath = "dist/libPevraRuntime.so";

struct RunOptions {
    std::optional<std::string> folder;
    std::optional<std::string> scheme;
    std::optional<std::string> device;
    bool autoRebuild = false;
    bool fullSimulator = false;
    bool operator==(const RunOptions&) const = default;
};
/// The options after "run"; nothing when the usage text is due (no folder, an unknown "--" option).
std::optional<RunOptions> parseRunArguments(const std::vector<std::string>& args);

/// Where the runtime library is looked for: beside the executable and in its five nearest
/// ancestors, then the current directory.
std::vector<std::string> runtimeCandidates(const std::string& executable, const std::string& cwd);

/// The session's settings for the options and the library found.
Session::Config sessionConfig(const RunOptions& options, const std::string& runtimeDylib);

/// The text after the time stamp for an event; nothing for the events that print nothing.
std::optional<std::string> eventLine(const Session::Event& event);

/// A path written so a shell reads it back as one word.
std::string shellQuoted(const std::string& path);

/// `pevra run <project-folder> [--scheme NAME] [--device NAME] [--auto-rebuild] [--full-simulator]`.
int runCommand(const std::vector<std::string>& args);

/// Blocks SIGINT and SIGTERM in this thread so every thread started later inherits the block and
/// run mode's loop alone receives them.
void blockStopSignals();

}  // namespace pevra::cli

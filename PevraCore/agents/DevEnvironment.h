#pragma once
#include "platform/Shell.h"
#include "xcode/Xcodes.h"

#include <map>
#include <functional>
#include <optional>
#include <string>
#include <vector>

/// What the machine offers for building iOS apps and talking to agents: the installed and active
/// Xcodes, the four environment checks, executables on the person's search path, the `claude`
/// program and its version, and Pevra's MCP registration with Claude Code and Codex. Every
/// operation blocks (files and short child processes), never throws, and answers absent or false
/// on failure; callers run it off the main thread.
namespace pevra::DevEnvironment {

/// The Xcodes, as the xcode area finds them.
using Xcode = Xcodes::Xcode;

/// One row of the environment checks.
struct Check {
    std::string id;
    std::string title;
    bool ok = false;
    std::string detail;
    std::optional<std::string> fix;
    std::optional<std::string> action;  // the caller's to set
    bool operator==(const Check&) const = default;
};

/// One agent program.
struct Agent {
    std::string name;
    std::optional<std::string> path;
    bool installed() const { return path.has_value(); }
};

struct ClaudeInstall {
    std::string path;
    std::string version;
    bool operator==(const ClaudeInstall&) const = default;
};

struct Health {
    bool ok = false;
    std::string detail;
};

/// The lowest Xcode major version Pevra supports.
inline constexpr int minimumXcode = Xcodes::minimumMajor;

inline std::vector<Xcode> installedXcodes() { return Xcodes::installed(); }
inline std::optional<Xcode> activeXcode() { return Xcodes::active(); }
inline std::optional<Xcode> xcode(const std::string& developerDir) { return Xcodes::at(developerDir); }
/// What `xcode-select -p` names, asked at most once a minute.
inline std::optional<std::string> selectedDeveloperDir() { return Xcodes::selectedDeveloperDir(); }
std::vector<Check> runChecks(const std::optional<std::string>& runtimeDylib);

/// The first of the names found as an executable in the usual folders, else through the person's
/// login shell (cached, also when nothing was found, until refreshClaude).
std::optional<std::string> which(const std::vector<std::string>& names);
std::optional<ClaudeInstall> claudeInstall();
std::optional<std::string> claudeVersion();
/// Forgets the resolved `claude` and every login-shell lookup.
void refreshClaude();
/// refreshClaude() and also the xcode-select answer: after the person switched Xcode, and in tests.
void resetCaches();
/// Runs the `claude` program found by claudeInstall through Shell::run with a timeout; nothing when
/// there is no program or it cannot be started.
std::optional<ShellResult> runClaude(const std::vector<std::string>& arguments, double timeout,
                                     const std::map<std::string, std::string>& env = {});
Agent claudeCode();
Agent codex();

/// Registers Pevra's MCP server with Claude Code at user scope; nothing on success, else a message.
std::optional<std::string> registerWithClaude(const std::string& cliPath);
bool claudeHasPevra();
std::optional<Health> claudePevraHealth();
/// Adds Pevra's MCP server to "~/.codex/config.toml"; nothing on success, else a message.
std::optional<std::string> registerWithCodex(const std::string& cliPath);
bool codexHasPevra();

/// `text` as a TOML basic string, quotes included.
std::string tomlString(const std::string& text);

/// The simulator check's view of the device list: every available iOS device except Pevra's own
/// clones. The listing throws when it fails.
struct SimulatorSummary {
    std::string name;
    std::string state;
};
using SimulatorListing = std::function<std::vector<SimulatorSummary>()>;
/// Replaces the listing (the simulator area's own, or a test's); an empty function restores the
/// built-in one, the simulator area's device list.
void setSimulatorListing(SimulatorListing listing);

}  // namespace pevra::DevEnvironment

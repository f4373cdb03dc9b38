#pragma once
#include "agents/AgentAuth.h"
#include "agents/DevEnvironment.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

/// What the first-run flow asks of the engine. Every member blocks (files, Xcode's tools, the
/// agent programs, each run with its own time limit), so the flow calls them off the GUI thread.
/// `real()` is the engine itself; tests replace single members.
struct OnboardingEngine {
    std::function<std::vector<DevEnvironment::Xcode>()> installedXcodes;
    std::function<std::optional<DevEnvironment::Xcode>()> activeXcode;
    /// Points the engine's tools at a developer folder; none: the system's default Xcode.
    std::function<void(const std::optional<std::string>&)> setDeveloperDir;
    std::function<std::vector<DevEnvironment::Check>(const std::optional<std::string>& runtimeDylib)> runChecks;
    std::function<std::optional<std::string>()> claudePath;
    /// Forgets where the agents' programs were found, so the next look finds one installed since.
    std::function<void()> forgetAgents;
    /// Opens the agent program's own sign-in in a terminal.
    std::function<void()> loginInTerminal;
    std::function<DevEnvironment::Agent()> codex;
    std::function<bool()> claudeHasPevra;
    std::function<std::optional<std::string>(const std::string& cliPath)> registerWithClaude;
    std::function<std::optional<DevEnvironment::Health>()> claudePevraHealth;
    std::function<std::optional<AgentAuth::Status>()> authStatus;
    std::function<std::optional<std::string>()> claudeVersion;
    /// The agent model the chat uses, as stored.
    std::function<std::optional<std::string>()> chatModel;
    std::function<bool()> sampleAvailable;
    /// The installed sample's folder; throws what the installation reports.
    std::function<std::string()> installSample;

    static OnboardingEngine real();
};

/// The installed version when it is older than what `model` needs (digit runs compared as
/// numbers); none when either is unknown.
std::optional<std::string> tooOldVersion(const std::optional<std::string>& installed,
                                         const std::optional<std::string>& model);

}  // namespace pevra

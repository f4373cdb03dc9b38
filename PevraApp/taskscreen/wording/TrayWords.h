#pragma once
#include "session/Session.h"
#include "xcode/BuildIssue.h"

#include <optional>
#include <string>
#include <vector>

namespace pevra {

/// Why waiting changes need a rebuild, in words.
namespace RebuildWords {
/// A short phrase for one file and its reasons ("the asset catalog", "a new stored property").
std::string kind(const std::string& file, const std::vector<std::string>& reasons);
/// "3 changes: a new stored property, the asset catalog".
std::string headline(const Session::PendingRebuild& pending);
}  // namespace RebuildWords

/// The words of the status tray's bars.
namespace TrayWords {
/// "App.xcodeproj is gone" for ".../App.xcodeproj/project.pbxproj".
std::string missingHeadline(const std::string& missingProject);
inline constexpr const char* missingDetail =
    "Nothing builds until it's back. Switched branches or moved it? Bring it back and Pevra picks up again.";

std::string failedHeadline(const BuildIssue& issue);
/// The text the agent gets from "Fix with Claude", and what the conversation shows for it.
std::string fixRequest(const BuildIssue& issue, const std::string& diagnostics);
std::string fixShown(const BuildIssue& issue);

std::string heldHeadline(bool busy);
std::string heldDetail(size_t files);

/// The entry after its last full stop ("Theme.accent" -> "accent"); dots only stay whole.
std::string relaunchName(const std::string& entry);
std::string relaunchHeadline(size_t count);
std::string relaunchDetail(const std::vector<std::string>& entries);
std::string relaunchHelp(bool returnToScreen);

std::string rebuildHeadline(bool busy);
/// "about 2 s" for a last rebuild of 1500 ms; at least 1 s.
std::string aboutSeconds(int64_t lastRebuildMs);
}  // namespace TrayWords

}  // namespace pevra

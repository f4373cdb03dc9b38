#pragma once
#include "simulator/Simulator.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pevra {

/// Background services of the simulated OS that Pevra's own clones can boot without. A plan
/// switches off the groups whose frameworks and types the project does not use, written into
/// the device's launchd overrides file before it boots.
namespace SimulatorServices {

struct Group {
    std::string id;
    std::string name;
    std::vector<std::string> keptFor;
    /// Short launchd labels; the full label is "com.apple." + label.
    std::vector<std::string> labels;
    std::vector<std::string> keptForTypes;
};

/// The fifteen groups, in table order (plans and summaries follow it).
const std::vector<Group>& groups();
/// Every full label of every group: the only labels ever written or removed.
const std::set<std::string>& managed();
/// Where CoreSimulator keeps per-device launchd data.
std::string storeRoot();

struct Plan {
    std::vector<std::string> off;
    std::map<std::string, std::string> kept;

    std::set<std::string> labels() const;
    std::string summary() const;
    bool operator==(const Plan&) const = default;
};

/// Whether devices of the runtime are trimmed: iOS 18.5 and later.
bool supports(const std::string& runtime);
/// The table's framework and type names that the project's sources use.
std::set<std::string> namesUsed(const std::string& folder, int limit);
Plan plan(const std::set<std::string>& names);
/// Writes the plan (or, without one, switches everything back on) for a shut-down owned clone;
/// gives a line for the session's log when the file changed.
std::optional<std::string> prepare(const SimDevice& device, const std::optional<Plan>& plan);
/// Updates the overrides file; whether it changed. Throws on a file failure.
bool write(const std::optional<std::set<std::string>>& labels, const std::string& udid);
std::set<std::string> disabled(const std::string& udid);
std::string overridesPath(const std::string& udid);

std::vector<std::string> importLines(std::string_view bytes);
std::vector<std::string> importedModules(const std::string& line);
bool containsWord(std::string_view bytes, std::string_view name);

}  // namespace SimulatorServices
}  // namespace pevra

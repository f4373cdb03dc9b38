#pragma once
#include <optional>
#include <string>

namespace pevra::PhoneOpen {

/// Opens (or brings forward) the simulator's own app of the developer folder in use, else the
/// device hub found there by bundle id, else says so with a toast. Runs its look-ups and the
/// `open` tool on the pool.
void simulatorWindow();
/// The simulator's app of the developer folder in use (the chosen one, else the active Xcode's),
/// when it is there; blocking.
std::optional<std::string> simulatorApp();
/// The bundle of the developer folder's apps whose identifier is `bundleID` (blocking).
std::string appWithBundleID(const std::string& developerDir, const std::string& bundleID);

}  // namespace pevra::PhoneOpen

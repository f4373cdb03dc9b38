#pragma once
#include <optional>
#include <string>

/// Where the running program and its resources are.
namespace pevra::Bundle {

/// The resources folder of the application bundle, when the program runs from one.
std::optional<std::string> resourcesFolder();
/// The running program's file, symbolic links resolved; empty when unknown.
std::string executablePath();

}  // namespace pevra::Bundle

#pragma once
#include <string>
#include <vector>

namespace pevra::cli {

/// `pevra syntax <file>`: prints what the source model makes of a Swift file (declarations with
/// their keys, hashes and conditions, the imports, and where the parser gave up).
int syntaxCommand(const std::vector<std::string>& args);

}  // namespace pevra::cli

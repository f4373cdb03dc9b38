#pragma once
#include <string>
#include <vector>

namespace pevra::cli {

/// `pevra thunk <file> [--module NAME]`: prints the replacement source that a hot reload would
/// compile for the whole file, and the planner's reasons for what it left out.
int thunkCommand(const std::vector<std::string>& args);

}  // namespace pevra::cli

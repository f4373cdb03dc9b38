#pragma once
#include <string>
#include <vector>

namespace pevra::cli {

/// `pevra thunk <file> <module>`: the whole file's replacement source, the skipped declarations
/// on standard error. `pevra thunk <file> [--module NAME] [--before <built-file>]`: prints the replacement source that
/// a hot reload would compile, for the whole file or, given the built text, for the edit since;
/// the planner's outcome and reasons go to standard error.
int thunkCommand(const std::vector<std::string>& args);

}  // namespace pevra::cli

#pragma once
#include "CommandLine.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

/// The tool's entry: the subcommand table and the dispatch over it.
namespace pevra::cli {

using Subcommand = std::function<int(const std::vector<std::string>&)>;
/// The subcommands in the order the first argument is compared with them.
const std::vector<std::pair<std::string, Subcommand>>& subcommands();

/// The whole process: picks the subcommand by the first argument and exits with its status.
[[noreturn]] void main(int argc, char** argv);

}  // namespace pevra::cli

#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

/// The tool's entry: the argument list, the subcommand table, the usage text and the time stamp
/// that run mode puts before its lines.
namespace pevra::cli {

/// The process's arguments without the program path; run mode consumes it from the front.
std::vector<std::string>& args();

using Subcommand = std::function<int(const std::vector<std::string>&)>;
/// The subcommands in the order the first argument is compared with them.
const std::vector<std::pair<std::string, Subcommand>>& subcommands();

/// The four usage lines, each ended by a newline.
std::string usageText();
/// Prints the usage text and exits with status 1.
[[noreturn]] void usage();
/// The local time as "HH:mm:ss.SSS".
std::string stamp();

/// The whole process: picks the subcommand by the first argument and exits with its status.
[[noreturn]] void main(int argc, char** argv);

}  // namespace pevra::cli

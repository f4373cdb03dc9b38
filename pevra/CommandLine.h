#pragma once
#include <string>
#include <vector>

/// What every subcommand shares: the argument list, the usage text and the time stamp that run
/// mode puts before its lines.
namespace pevra::cli {

/// The process's arguments without the program path; run mode consumes it from the front.
std::vector<std::string>& args();

/// The four usage lines, each ended by a newline.
std::string usageText();
/// Prints the usage text and exits with status 1.
[[noreturn]] void usage();
/// The local time as "HH:mm:ss.SSS".
std::string stamp();

}  // namespace pevra::cli

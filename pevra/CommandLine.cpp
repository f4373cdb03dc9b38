/*
 * Keeps the one argument list that the subcommands share, builds the usage text and the clock
 * stamp, and ends the process with status 1 when usage() is called.
 */
#include "CommandLine.h"

#include "PevraCore.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>

namespace pevra::cli {

std::vector<std::string>& args() {
    static std::vector<std::string> list;
    return list;
}

std::string usageText() {
    return fmt::format(
        "pevra {}\n"
        "usage: pevra run <project-folder> [--scheme NAME] [--device NAME] [--auto-rebuild] [--full-simulator]\n"
        "       pevra simulators [--shut-down-idle]\n"
        "       pevra storage [--prune [days]]\n",
        PevraCore::version);
}

void usage() {
    std::fputs(usageText().c_str(), stdout);
    std::fflush(stdout);
    std::exit(1);
}

std::string stamp() {
    auto now = std::chrono::system_clock::now();
    // The remainder keeps just the part below one second: 1700000000123 ms since the epoch leaves
    // 123, printed as ".123" behind the seconds.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec, ms);
}

}  // namespace pevra::cli

#include "Entry.h"

#include "EngineWiring.h"
#include "DevCommands.h"
#include "Hooks.h"
#include "MCPBridge.h"
#include "RunMode.h"
#include "Maintenance.h"
#include "PevraCore.h"
#include "SyntaxCommand.h"
#include "ThunkCommand.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>

namespace pevra::cli {

std::vector<std::string>& args() {
    static std::vector<std::string> list;
    return list;
}

const std::vector<std::pair<std::string, Subcommand>>& subcommands() {
    static const std::vector<std::pair<std::string, Subcommand>> table = {
        {"mcp", [](const std::vector<std::string>&) -> int { MCPBridge::run(); }},
        {"--version", [](const std::vector<std::string>&) {
             std::printf("%s\n", PevraCore::version);
             return 0;
         }},
        {"hook", hookCommand},
        {"hook-stop", hookStopCommand},
        {"storage", storageCommand},
        {"simulators", simulatorsCommand},
        {"ctl", ctlCommand},
        {"lsp-check", lspCheckCommand},
        {"bench", benchCommand},
        {"chat", chatCommand},
        {"complete", completeCommand},
        {"thunk", thunkCommand},
        {"run", runCommand},
        {"syntax", syntaxCommand},
    };
    return table;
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
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec, ms);
}

void main(int argc, char** argv) {
    // A write to a closed pipe fails as a write error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Run mode takes its stop signals through a descriptor; the block must precede every thread.
    if (argc > 1 && std::string(argv[1]) == "run") blockStopSignals();
    wireEngine();
    args().assign(argv + 1, argv + argc);
    for (const auto& [name, run] : subcommands()) {
        if (args().empty()) usage();
        if (args().front() == name) {
            int status = run(args());
            std::fflush(stdout);
            std::exit(status);
        }
    }
    usage();
}

}  // namespace pevra::cli

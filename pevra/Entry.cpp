#include "Entry.h"

#include "DevCommands.h"
#include "Hooks.h"
#include "MCPBridge.h"
#include "RunMode.h"
#include "Maintenance.h"
#include "PevraCore.h"
#include "SyntaxCommand.h"
#include "ThunkCommand.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace pevra::cli {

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

void main(int argc, char** argv) {
    // A write to a closed pipe fails as a write error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Run mode takes its stop signals through a descriptor; the block must precede every thread.
    if (argc > 1 && std::string(argv[1]) == "run") blockStopSignals();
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

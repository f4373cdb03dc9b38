// The pevra command-line tool: a person's terminal tool, the agents' MCP server and their hooks.
#include "EngineWiring.h"
#include "PevraCore.h"
#include "SyntaxCommand.h"
#include "ThunkCommand.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void usage() {
    std::printf("pevra %s\n", pevra::PevraCore::version);
    std::printf("usage: pevra run <project-folder> [--scheme NAME] [--device NAME] [--auto-rebuild] [--full-simulator]\n");
    std::printf("       pevra simulators [--shut-down-idle]\n");
    std::printf("       pevra storage [--prune [days]]\n");
    std::fflush(stdout);
    std::exit(1);
}

using Subcommand = std::function<int(const std::vector<std::string>&)>;

// Subcommands in the order they are matched.
const std::vector<std::pair<std::string, Subcommand>>& subcommands() {
    static const std::vector<std::pair<std::string, Subcommand>> table = {
        {"--version", [](const std::vector<std::string>&) {
             std::printf("%s\n", pevra::PevraCore::version);
             return 0;
         }},
        {"syntax", pevra::cli::syntaxCommand},
        {"thunk", pevra::cli::thunkCommand},
    };
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    pevra::wireEngine();
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& [name, run] : subcommands()) {
        if (args.empty()) usage();
        if (args.front() == name) {
            int status = run(args);
            std::fflush(stdout);
            std::exit(status);
        }
    }
    usage();
}

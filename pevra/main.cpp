// The pevra command-line tool: a person's terminal tool, the agents' MCP server and their hooks.
#include "Entry.h"

int main(int argc, char** argv) {
    pevra::cli::main(argc, argv);
}

// pevra-lock-probe <project folder>: waits for a line on its standard input (so two probes start
// together), takes the project's lock as a session start would, prints "won" or "refused", then
// holds on until its standard input ends, so a rival sees it alive.
#include <cstdio>
#include <iostream>
#include <string>

#include "session/Session.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pevra-lock-probe <project folder>\n");
        return 2;
    }
    auto session = pevra::Session::create(pevra::Session::Config(argv[1], std::nullopt, std::nullopt, "/r.so"));
    std::string line;
    std::getline(std::cin, line);
    bool won = true;
    try {
        session->takeProjectLock();
    } catch (const std::exception&) {
        won = false;
    }
    std::printf("%s\n", won ? "won" : "refused");
    std::fflush(stdout);
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

// Holds a simulator clone from a process of its own: pickAndHold, print the UDID, and keep the
// hold until standard input closes.
#include "simulator/Simulator.h"

#include <cstdio>
#include <exception>
#include <unistd.h>

int main(int argc, char** argv) {
    try {
        std::optional<std::string> name;
        if (argc > 1) name = argv[1];
        auto d = pevra::Simulator::pickAndHold(name);
        std::printf("%s\n", d.udid.c_str());
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

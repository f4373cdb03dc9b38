// Saves one file again and again through Persist, each version whole, until it is killed.
// Prints "wrote N" after each version is on disk. The content of version N is a function of N.
#include "shell/Persist.h"

#include <cstdio>
#include <string>

namespace {

std::string version(long n) {
    std::string pad(2 * 1024 * 1024, char('a' + n % 26));
    return "{\"version\": " + std::to_string(n) + ", \"pad\": \"" + pad + "\"}\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string path = argv[1];
    for (long n = std::stol(argv[2]);; ++n) {
        pevra::Persist::writeLater(version(n), path, "your tasks");
        if (!pevra::Persist::drain(30)) return 1;
        std::printf("wrote %ld\n", n);
        std::fflush(stdout);
    }
}

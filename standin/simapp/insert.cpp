// Inserted into the fixture app at launch: says so on the console before main runs.
#include <cstdio>

__attribute__((constructor)) static void announce() {
    std::printf("inserted library loaded\n");
    std::fflush(stdout);
}

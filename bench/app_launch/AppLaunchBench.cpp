// From exec to the first frame of the main window: the real `Pevra` against a bare Qt Quick
// window, both in this run on the same display and renderer. Goal: Pevra within 2x of the bare.
#include "../BenchKit.h"

#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

bool launch(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    // Same renderer for both, whatever the machine would pick.
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    char tmpl[] = "/tmp/pevra-app-launch-XXXXXX";
    const std::string home = ::mkdtemp(tmpl);
    ::setenv("HOME", home.c_str(), 1);

    bool ok = launch({BARE_BINARY}) && launch({PEVRA_APP_BINARY, "--first-frame"});  // warm the caches
    const double bare = pevra::bench::bestMs(rounds, [&] { ok = launch({BARE_BINARY}) && ok; });
    const double app = pevra::bench::bestMs(rounds, [&] { ok = launch({PEVRA_APP_BINARY, "--first-frame"}) && ok; });
    std::system(("rm -rf '" + home + "'").c_str());

    std::printf("launch to first frame, best of %d\n", rounds);
    std::printf("bare Qt Quick window: %.1f ms\n", bare);
    std::printf("Pevra:                %.1f ms\n", app);
    std::printf("ratio Pevra/bare:     %.2f (goal: 2.00 or less)\n", app / bare);
    return ok ? 0 : 1;
}

// From exec to the first frame of the main window: the real `Pevra` against a bare Qt Quick
// window, both in this run on the same display and renderer. Goal: Pevra within 1.5x of the bare.
// Each program says "first frame" on its standard output when the frame is on screen; that moment
// ends the timing (what the person sees). The time to the process's exit, which adds tearing
// down, is shown beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Launch {
    bool ok = false;
    double firstFrame = 0, exit = 0;
    double cpu = 0;  // the process's CPU time (all its threads) at the first frame
};

// CPU time so far of every thread of `pid`, in milliseconds (the scheduler's own count, in ns): on
// a loaded machine the wall clock mostly measures the other programs.
double processCpuMs(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return 0;
    double ns = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream stat(tasks + "/" + e->d_name + "/schedstat");
        double onCpu = 0;
        if (stat >> onCpu) ns += onCpu;
    }
    ::closedir(dir);
    return ns / 1e6;
}

// Runs the program with its standard output on a pipe, reading until it says "first frame".
Launch launch(const std::vector<std::string>& argv) {
    Launch result;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const auto start = Clock::now();
    pid_t pid = 0;
    const bool spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (!spawned) {
        ::close(out[0]);
        return result;
    }
    std::string said;
    bool seen = false;
    char buf[512];
    for (ssize_t n; !seen && (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        said.append(buf, size_t(n));
        if (said.find("first frame\n") != std::string::npos) {
            result.firstFrame = msSince(start);
            result.cpu = processCpuMs(pid);
            seen = true;
        }
    }
    // Drain the rest so the program never blocks on a full pipe on its way out.
    while (::read(out[0], buf, sizeof buf) > 0) {
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exit = msSince(start);
    result.ok = seen && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

struct Best {
    bool ok = true;
    double firstFrame = 1e300, exit = 1e300, cpu = 1e300;
};

// The least disturbed of `rounds` runs, for each of the two moments.
Best best(int rounds, const std::vector<std::string>& argv) {
    Best b;
    for (int i = 0; i < rounds; ++i) {
        const Launch l = launch(argv);
        b.ok = b.ok && l.ok;
        b.firstFrame = std::min(b.firstFrame, l.firstFrame);
        b.exit = std::min(b.exit, l.exit);
        b.cpu = std::min(b.cpu, l.cpu);
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    // Same renderer for both, whatever the machine would pick.
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    char tmpl[] = "/tmp/pevra-app-launch-XXXXXX";
    const std::string home = ::mkdtemp(tmpl);
    ::setenv("HOME", home.c_str(), 1);

    const std::vector<std::string> bareArgs{BARE_BINARY};
    // PEVRA_BENCH_APP names another build of the app (a kept copy, to compare before and after in one run).
    const char* other = std::getenv("PEVRA_BENCH_APP");
    const std::vector<std::string> appArgs{other && *other ? other : PEVRA_APP_BINARY, "--first-frame"};
    // Warm the caches (the files' pages, QML's disk cache in this HOME) as a person's second launch finds them.
    const bool warmed = launch(bareArgs).ok && launch(appArgs).ok;
    const Best bare = best(rounds, bareArgs);
    const Best app = best(rounds, appArgs);
    std::system(("rm -rf '" + home + "'").c_str());

    std::printf("launch to first frame, best of %d\n", rounds);
    std::printf("bare Qt Quick window: %.1f ms   (to exit %.1f ms)\n", bare.firstFrame, bare.exit);
    std::printf("Pevra:                %.1f ms   (to exit %.1f ms)\n", app.firstFrame, app.exit);
    std::printf("ratio Pevra/bare:     %.2f (goal: 1.50 or less)   (to exit %.2f)\n", app.firstFrame / bare.firstFrame,
                app.exit / bare.exit);
    std::printf("CPU to first frame:   bare %.1f ms, Pevra %.1f ms, ratio %.2f\n", bare.cpu, app.cpu, app.cpu / bare.cpu);
    return warmed && bare.ok && app.ok ? 0 : 1;
}

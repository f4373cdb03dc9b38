/*
 * Starts helper programs with posix_spawn and turns their wait results into plain exit numbers,
 * and works out paths from the running binary's own location. Both ways of running a program pass
 * through one spawn helper and one status conversion, so they report results alike. The path
 * functions only build text, and a separate check tells whether something exists there.
 */
#include "Tool.h"

#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace standin {

std::string selfDir() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string p(buf, size_t(n));
    return p.substr(0, p.rfind('/'));
}

namespace {


// A child killed by a signal gives 128 plus the signal's number, as shells do, so signal 9 becomes
// 137.
int statusOf(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return 1;
}

// argv must hold at least the program, given as a path because posix_spawn does not search PATH.
// The pointers borrow argv's strings.
int spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (::posix_spawn(&pid, args[0], actions, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

}  // namespace

std::string toolchainBin() {
    // <dev>/usr/bin/<self> -> <dev>/Toolchains/XcodeDefault.xctoolchain/usr/bin
    std::string dev = selfDir();
    // /D/usr/bin becomes /D/usr, then /D.
    for (int i = 0; i < 2; ++i) dev = dev.substr(0, dev.rfind('/'));
    return dev + "/Toolchains/XcodeDefault.xctoolchain/usr/bin";
}

int run(const std::vector<std::string>& argv) {
    int pid = spawn(argv, nullptr);
    if (pid < 0) return -1;
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {}
    return statusOf(raw);
}

int capture(const std::vector<std::string>& argv, std::string& out) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    int pid = spawn(argv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    ::close(fds[0]);
    // The wait comes after end of file: a child with more output than the pipe holds would
    // otherwise block forever.
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {}
    return statusOf(raw);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string readFile(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace standin

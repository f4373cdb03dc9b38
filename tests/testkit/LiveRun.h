#pragma once
// A long-running program under test (`pevra run`, `make run`'s script) driven the way a person
// drives it from a terminal: its output read as it comes, a signal sent to its whole process group
// like Ctrl-C, every wait bounded by the caller's limit.
#include "TestKit.h"
#include "platform/Subprocess.h"
#include "support/Files.h"
#include "support/Text.h"

#include <csignal>
#include <dirent.h>
#include <iterator>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pevra::testkit {

class LiveRun {
public:
    /// Starts `executable` in a process group of its own with the current environment (HOME and
    /// PEVRA_TOOL_ROOT as the test set them), standard error into the output.
    LiveRun(const std::string& executable, const std::vector<std::string>& arguments,
            const std::optional<std::string>& cwd = std::nullopt) {
        Subprocess::Options o;
        o.executable = executable;
        o.arguments = arguments;
        o.cwd = cwd;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            auto eq = kv.find('=');
            if (eq != std::string::npos) o.environment[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        o.mergeStderr = true;
        o.newProcessGroup = true;
        child_ = Subprocess::spawn(o);
    }
    ~LiveRun() {
        if (child_->isRunning()) {
            ::kill(-child_->pid(), SIGKILL);
            child_->wait();
        }
    }

    /// Reads output until `done` holds for all of it (true), the program ends or `limit` seconds pass.
    template <typename F>
    bool waitUntil(F done, double limit) {
        eventually(
            [&] {
                drain();
                return done(out_) || !child_->isRunning();
            },
            limit);
        drain();
        return done(out_);
    }
    /// Reads output until it holds `marker`.
    bool waitFor(const std::string& marker, double limit) {
        return waitUntil([&](const std::string& out) { return Text::contains(out, marker); }, limit);
    }
    /// Sends `sig` to the program's whole process group, as a terminal's Ctrl-C does.
    void signal(int sig) { ::kill(-child_->pid(), sig); }
    /// Waits at most `limit` seconds for the end; the exit status, or nothing (then it is killed).
    std::optional<int> finish(double limit) {
        eventually(
            [&] {
                drain();
                return !child_->isRunning();
            },
            limit);
        auto status = child_->waitFor(0.1);
        if (!status) {
            ::kill(-child_->pid(), SIGKILL);
            child_->wait();
        }
        drain();
        if (status && child_->exitedBySignal()) return 128 + *status;
        return status;
    }
    const std::string& output() const { return out_; }
    pid_t pid() const { return child_->pid(); }

private:
    void drain() {
        for (;;) {
            pollfd p{child_->stdoutFd(), POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return;
            char buf[8192];
            ssize_t n = ::read(child_->stdoutFd(), buf, sizeof buf);
            if (n <= 0) return;
            out_.append(buf, static_cast<size_t>(n));
        }
    }
    std::shared_ptr<Subprocess> child_;
    std::string out_;
};

/// The command lines of the live processes (zombies excluded) whose command line or executable
/// holds `text`; this process is never among them.
inline std::vector<std::string> processesMentioning(const std::string& text) {
    std::vector<std::string> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (dirent* e = ::readdir(proc)) {
        std::string name = e->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (std::stoi(name) == ::getpid()) continue;
        std::string dir = "/proc/" + name;
        // Processes end while we look: a failed read skips them.
        std::string statText = Files::read(dir + "/stat").value_or("");
        auto close = statText.rfind(')');
        if (close == std::string::npos || close + 2 >= statText.size() || statText[close + 2] == 'Z') continue;
        std::string line = Files::read(dir + "/cmdline").value_or("");
        for (auto& c : line)
            if (c == '\0') c = ' ';
        char exe[4096];
        ssize_t n = ::readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
        std::string exePath = n > 0 ? std::string(exe, static_cast<size_t>(n)) : "";
        if (Text::contains(line, text) || Text::contains(exePath, text)) found.push_back(name + " " + line);
    }
    ::closedir(proc);
    return found;
}

}  // namespace pevra::testkit

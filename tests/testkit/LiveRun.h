#pragma once
// A long-running program under test (`pevra run`, `make run`'s script) driven the way a person
// drives it from a terminal: its output read as it comes, a signal sent to its whole process group
// like Ctrl-C, every wait bounded by the caller's limit.
#include "TestKit.h"
#include "control/Instances.h"
#include "platform/Subprocess.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pevra::testkit {

/// The line a live run prints once it serves edits.
inline const std::string readyLine = "  ready. edit Swift files to hot reload; ctrl-c to stop.";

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
    /// Whether the program still runs.
    bool running() {
        drain();
        return child_->isRunning();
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
    /// What the program wrote so far (read now: a failure message shows it up to that moment).
    const std::string& output() {
        drain();
        return out_;
    }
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

/// A person's project in a private home (HOME and PEVRA_TOOL_ROOT set for the test), where `pevra
/// run` serves it against the stand-in simulator and `pevra ctl` is typed in its folder. The device
/// set is shut down at the end so no daemon outlives the test.
struct LiveProject {
    StandinHome home;
    std::string folder;
    std::string pevra = binaryDir() + "/pevra";

    /// `folder` is relative to the home; nothing is put there yet.
    explicit LiveProject(const std::string& relative) : folder(home.home() + "/" + relative) {}
    ~LiveProject() {
        LiveRun down(home.toolRoot() + "/usr/bin/xcrun", {"simctl", "shutdown", "all"});
        down.finish(120);
    }
    /// `pevra run` on the folder with `options` after it.
    std::unique_ptr<LiveRun> run(const std::vector<std::string>& options = {}) const {
        std::vector<std::string> args = {"run", folder};
        args.insert(args.end(), options.begin(), options.end());
        return std::make_unique<LiveRun>(pevra, args);
    }
    /// `pevra ctl` typed in the folder; the reply, or null when it was no JSON.
    JSONValue ctl(const std::vector<std::string>& args, int expectedStatus = 0) const {
        std::vector<std::string> all = {"ctl"};
        all.insert(all.end(), args.begin(), args.end());
        LiveRun run(pevra, all, folder);
        EXPECT_EQ(run.finish(120), expectedStatus) << run.output();
        return Json::parse(run.output()).value_or(JSONValue());
    }
    /// The hold files left in the device set.
    std::vector<std::string> holds() const {
        std::vector<std::string> out;
        std::string devices = home.home() + "/Library/Application Support/Pevra/devices";
        if (std::filesystem::exists(devices))
            for (const auto& e : std::filesystem::directory_iterator(devices))
                if (e.path().extension() == ".hold") out.push_back(e.path().filename().string());
        return out;
    }
    std::vector<std::string> locks() const {
        std::vector<std::string> out;
        std::string support = home.home() + "/Library/Application Support";
        if (std::filesystem::exists(support))
            for (const auto& e : std::filesystem::recursive_directory_iterator(support))
                if (e.path().filename() == "session.lock") out.push_back(e.path().string());
        return out;
    }
    /// Live processes of the session: everything naming the home but the devices' daemons, which
    /// the engine keeps booted for the next session.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& p : processesMentioning(home.home()))
            if (!Text::contains(p, "simdaemon")) out.push_back(p);
        return out;
    }
    /// Sends `sig`, then checks the end state a person relies on: status 0, nothing of the session left.
    void stop(LiveRun& run, int sig = SIGINT) const {
        run.signal(sig);
        EXPECT_EQ(run.finish(300), 0) << run.output();
        EXPECT_TRUE(Instances::live().empty());
        EXPECT_FALSE(Files::exists(Instances::supportDir() + "/control.json"));
        EXPECT_EQ(holds(), std::vector<std::string>{});
        EXPECT_EQ(locks(), std::vector<std::string>{});
        // The app and the rest are gone at once; a compile the warm-up started may finish on its own.
        auto compiling = [](const std::string& p) {
            return Text::contains(p, "/swiftc ") || Text::contains(p, "xcrun swiftc ") || Text::contains(p, "swift-frontend");
        };
        for (const auto& p : leftovers()) EXPECT_TRUE(compiling(p)) << p;
        EXPECT_TRUE(eventually([&] { return leftovers().empty(); }, 60)) << Text::joined(leftovers(), "\n");
    }
};

/// The states a run printed, in order.
inline std::vector<std::string> printedStates(const std::string& output) {
    std::vector<std::string> out;
    for (const auto& line : Text::split(output, '\n'))
        if (auto at = line.find("  \u25B8 "); at != std::string::npos) out.push_back(line.substr(at + 6));
    return out;
}

}  // namespace pevra::testkit

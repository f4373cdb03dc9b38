/*
 * Runs the command-line tool and a scripted control server as child processes and collects what
 * each leaves behind. The server gets its replies from a config file, announces its port through a
 * second file and records requests in a third, which tests read back while it runs. Both kinds of
 * child receive a copy of the test's environment taken at spawn, so variables such as HOME must be
 * set first.
 */
#pragma once
// Helpers of the command-line tool's tests: the scripted control server and runs of `pevra`.
#include "TestKit.h"
#include "support/Files.h"
#include "support/Json.h"
#include "platform/Subprocess.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pevra::testkit {

/// Polls `ready` every 20 ms until it holds or `limit` seconds have passed.
template <typename F>
bool waitUntil(F ready, double limit = 30) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    // The condition is tested before the deadline, so even a zero limit gives it one try, and one
    // that comes true during the last sleep still counts.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/// One pevra-fake-control process, configured by `config` (see FakeControl.cpp); stopped with
/// the object. HOME must already point at the test's folder.
class FakeControl {
public:
    explicit FakeControl(JSONValue config, double startLimit = 30) : dir_() {
        config["record"] = dir_ / "requests.jsonl";
        config["portFile"] = dir_ / "port";
        config_ = config;
        std::string path = dir_.write("config.json", Json::dump(config));
        Subprocess::Options o;
        o.executable = pevra::testkit::built(PEVRA_FAKE_CONTROL);
        o.arguments = {"--config", path};
        o.environment = environment();
        o.stderrPath = "/dev/null";
        child_ = Subprocess::spawn(o);
        // The port file is the sign that the server is up. If it doesn't appear within
        // `startLimit`, the constructor still finishes and port() gives 0.
        waitUntil([&] { return Files::read(dir_ / "port").has_value(); }, startLimit);
        auto text = Files::read(dir_ / "port");
        port_ = text ? std::stoi(*text) : 0;
    }
    ~FakeControl() { stop(); }
    void stop() {
        // A child that has already ended is left alone, so a test may call stop() itself before
        // the destructor does.
        if (child_ && child_->isRunning()) {
            ::kill(child_->pid(), SIGKILL);
            child_->wait();
        }
    }
    int port() const { return port_; }
    pid_t pid() const { return child_->pid(); }
    /// The request lines received so far, as sent.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        auto text = Files::read(dir_ / "requests.jsonl");
        if (!text) return out;
        size_t from = 0;
        // Takes only lines that end in a line break, so a record still being written is left out:
        // "a\nb" gives just "a".
        for (size_t nl; (nl = text->find('\n', from)) != std::string::npos; from = nl + 1)
            out.push_back(text->substr(from, nl - from));
        return out;
    }
    std::vector<JSONValue> requests() const {
        std::vector<JSONValue> out;
        // A line that doesn't parse becomes an empty value rather than being dropped, keeping
        // indexes equal to those of lines().
        for (const auto& l : lines()) out.push_back(Json::parse(l).value_or(JSONValue()));
        return out;
    }
    /// The current environment as a map.
    static std::map<std::string, std::string> environment() {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            // Splits at the first '=', so a value may hold more of them: "A=b=c" gives A the value
            // "b=c".
            auto eq = kv.find('=');
            if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        return env;
    }

private:
    TempDir dir_;
    JSONValue config_;
    std::shared_ptr<Subprocess> child_;
    int port_ = 0;
};

/// Runs `pevra` with arguments and standard input, returning status and standard output.
struct CliRun {
    // Stays -1 when the process had to be killed for overrunning its limit.
    int status = -1;
    bool bySignal = false;
    std::string out;
};
inline CliRun runPevra(const std::vector<std::string>& arguments, const std::string& input = {},
                       double limit = 60, const std::string& executable = pevra::testkit::built(PEVRA_CLI)) {
    Subprocess::Options o;
    o.executable = executable;
    o.arguments = arguments;
    o.environment = FakeControl::environment();
    o.stdinPipe = true;
    o.stderrPath = "/dev/null";
    auto child = Subprocess::spawn(o);
    // Input is written on its own thread while this one drains the output. With a single thread,
    // both sides could block on full pipes once input and output are large.
    std::thread feeder([&] {
        size_t sent = 0;
        while (sent < input.size()) {
            ssize_t n = ::write(child->stdinFd(), input.data() + sent, input.size() - sent);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        child->closeStdin();
    });
    CliRun run;
    char buf[65536];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    for (;;) {
        // Worked out afresh each round, so the limit covers the reading as a whole and not each
        // read.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{child->stdoutFd(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t n = ::read(child->stdoutFd(), buf, sizeof buf);
        if (n <= 0) break;
        run.out.append(buf, static_cast<size_t>(n));
    }
    feeder.join();
    // The output can end before the process does, so its exit gets a wait of its own, again up to
    // `limit`.
    auto status = child->waitFor(limit);
    if (!status) {
        ::kill(child->pid(), SIGKILL);
        child->wait();
    }
    run.status = status.value_or(-1);
    run.bySignal = child->exitedBySignal();
    return run;
}

/// The reply lines of an MCP run, parsed.
inline std::vector<JSONValue> replyLines(const std::string& out) {
    std::vector<JSONValue> replies;
    size_t from = 0;
    // Text after the last line break is ignored, and a bad line holds its place as the string
    // "unparsable", so a stray print shows up in a comparison.
    for (size_t nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1)
        replies.push_back(Json::parse(out.substr(from, nl - from)).value_or(JSONValue("unparsable")));
    return replies;
}

}  // namespace pevra::testkit

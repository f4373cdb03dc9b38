/*
 * Drives apps on a simulator through xcrun simctl. Short commands go through one helper with a
 * time limit, while a launch is spawned as a child process whose output is read on a detached
 * thread until it closes. That thread cuts the bytes into lines with LineSplitter, hands them to
 * the console callback, and then waits for the child to get its exit status. Install and
 * screenshot throw on a non-zero status; terminate and the container lookup swallow their
 * failures.
 */
#include "simulator/Simulator.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "platform/Subprocess.h"
#include "support/Text.h"

#include <cerrno>
#include <charconv>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pevra::Simulator {

namespace {

ShellResult simctl(const std::vector<std::string>& arguments, double timeout) {
    Shell::Options o;
    o.timeout = timeout;
    return Shell::xcrun(arguments, o);
}

}  // namespace

// Keeps the unfinished tail in buffer_, so a line split between two reads comes out whole:
// "ab\ncd" gives "ab" now, and "cd" waits for its line feed. Cutting only at line feeds also keeps
// a multi-byte character from being repaired while half of it is still to come.
void LineSplitter::feed(const char* data, size_t size) {
    buffer_.append(data, size);
    size_t start = 0;
    for (size_t nl; (nl = buffer_.find('\n', start)) != std::string::npos; start = nl + 1)
        line_(Text::repairUTF8(std::string_view(buffer_).substr(start, nl - start)));
    buffer_.erase(0, start);
}

// Returns at end of file and on read errors other than EINTR. The descriptor stays the caller's to
// close, and finish() must follow to get a last line without a line feed.
void LineSplitter::drain(int fd) {
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        feed(buf, static_cast<size_t>(n));
    }
}

void LineSplitter::finish() {
    if (!buffer_.empty()) line_(Text::repairUTF8(buffer_));
    buffer_.clear();
}

void install(const SimDevice& device, const std::string& appPath) {
    auto r = simctl({"simctl", "install", device.udid, appPath}, 300);
    if (r.status != 0) throw PevraError("install failed: " + r.err);
}

std::map<std::string, std::string> launchEnvironment(const std::string& runtimeDylib, const std::map<std::string, std::string>& env) {
    // Our own environment as the system gave it: unlike the runner's, nothing is filtered out.
    std::map<std::string, std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        out[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    }
    // simctl hands variables with the SIMCTL_CHILD_ prefix to the launched app, minus the prefix.
    // The loop over env comes last, so an entry there named DYLD_INSERT_LIBRARIES replaces
    // runtimeDylib.
    out["SIMCTL_CHILD_DYLD_INSERT_LIBRARIES"] = runtimeDylib;
    for (const auto& [name, value] : env) out["SIMCTL_CHILD_" + name] = value;
    return out;
}

std::shared_ptr<Subprocess> launch(const SimDevice& device, const std::string& bundleID, const std::string& runtimeDylib,
                                   const std::map<std::string, std::string>& env, std::function<void(const std::string&)> console,
                                   std::function<void(int status)> ended) {
    Subprocess::Options o;
    o.executable = "/usr/bin/xcrun";
    o.arguments = {"simctl", "launch", "--console-pty", device.udid, bundleID};
    o.environment = launchEnvironment(runtimeDylib, env);
    o.mergeStderr = true;
    o.recorded = true;
    auto child = Subprocess::spawn(o);  // throws before any reader exists
    int fd = child->takeStdout();
    // Detached: the console reader owns the launch and ends when the app's output closes.
    std::thread([child, fd, console = std::move(console), ended = std::move(ended)] {
        LineSplitter lines(console);
        lines.drain(fd);
        // The last words before a crash often lack a line feed; they matter most.
        lines.finish();
        ::close(fd);
        // Waiting only after the output has closed means the console has had its last line before
        // ended runs. Both callbacks run on this thread, not on the caller's.
        if (ended) ended(child->wait());
    }).detach();
    return child;
}

void terminate(const SimDevice& device, const std::string& bundleID) {
    try {
        simctl({"simctl", "terminate", device.udid, bundleID}, 30);
    } catch (...) {
        // An app that is not running needs no ending.
    }
}

// Looks for a line made of the bundle id, a colon, a blank and a pid: "com.example.app: 4242"
// gives 4242. The number must fill the rest of the line, so "com.example.app: 42x" is passed over
// and the search goes on.
std::optional<pid_t> launchedPid(const std::string& output, const std::string& bundleID) {
    const std::string prefix = bundleID + ": ";
    for (const auto& line : Text::split(output, '\n')) {
        std::string_view text = Text::trim(line);
        if (!Text::startsWith(text, prefix)) continue;
        text.remove_prefix(prefix.size());
        pid_t pid = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
        if (error == std::errc() && end == text.data() + text.size() && pid > 0) return pid;
    }
    return std::nullopt;
}

void screenshot(const SimDevice& device, const std::string& path) {
    auto r = simctl({"simctl", "io", device.udid, "screenshot", path}, 30);
    if (r.status != 0) throw PevraError("screenshot failed: " + r.err);
}

std::optional<std::string> appContainer(const SimDevice& device, const std::string& bundleID) {
    try {
        auto r = simctl({"simctl", "get_app_container", device.udid, bundleID, "app"}, 30);
        std::string path(Text::trim(r.out));
        if (r.status == 0 && !path.empty()) return path;
    } catch (...) {
        // Not installed, or simctl is not there: no container.
    }
    return std::nullopt;
}

}  // namespace pevra::Simulator

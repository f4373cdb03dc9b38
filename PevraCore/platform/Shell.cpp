/*
 * Runs short-lived tools to their end and builds the environment they get, with helpers for
 * splitting words and hashing text. environment() filters the process's own variables and adds the
 * developer folder; run() lays the caller's entries on top, spawns the child and stays in one poll
 * loop that collects both outputs, watches for the end and enforces the timeout. The loop normally
 * ends once the child has ended and both pipes are closed, or when the time for draining them is
 * up.
 */
#include "platform/Shell.h"

#include "platform/Defaults.h"
#include "support/Files.h"
#include "platform/Subprocess.h"
#include "support/Text.h"
#include "support/Words.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

extern char** environ;

namespace pevra::Shell {

namespace {

using Steady = std::chrono::steady_clock;

// Compared as prefixes, so the entries that look like complete names also match longer ones.
constexpr std::array<std::string_view, 8> kDebugPrefixes = {
    "DYLD_", "__XPC_DYLD_", "Malloc", "NSZombie", "__XCODE_", "OBJC_DEBUG_", "OS_ACTIVITY_DT_MODE", "NSUnbufferedIO"};

// Compared whole, so a variable in neither list, such as CLAUDE_CONFIG_DIR, still reaches the
// child.
constexpr std::array<std::string_view, 21> kParentAgentNames = {
    "CLAUDECODE",
    "CLAUDE_PID",
    "CLAUDE_EFFORT",
    "CLAUDE_PROJECT_DIR",
    "CLAUDE_ENV_FILE",
    "AI_AGENT",
    "CLAUDE_CODE_ENTRYPOINT",
    "CLAUDE_CODE_EXECPATH",
    "CLAUDE_CODE_CHILD_SESSION",
    "CLAUDE_CODE_OAUTH_SCOPES",
    "CLAUDE_AGENT_SDK_VERSION",
    "CLAUDE_CODE_SDK_HAS_HOST_AUTH_REFRESH",
    "CLAUDE_CODE_DESKTOP_APP_VERSION",
    "CLAUDE_CODE_TERMINAL_MCP_TOOLS",
    "CLAUDE_CODE_REPORT_FINDINGS",
    "CLAUDE_CODE_EAGER_FLUSH",
    "CLAUDE_CODE_EMIT_TOOL_USE_SUMMARIES",
    "CLAUDE_CODE_ENABLE_ASK_USER_QUESTION_TOOL",
    "CLAUDE_CODE_ENABLE_SDK_FILE_CHECKPOINTING",
    "CLAUDE_CODE_DISABLE_CRON",
    "CLAUDE_CODE_DISABLE_TERMINAL_TITLE",
};

constexpr std::array<std::string_view, 4> kParentAgentPrefixes = {
    "CLAUDE_CODE_SESSION", "CLAUDE_CODE_HOST_", "CLAUDE_CODE_MESSAGING_", "CLAUDE_PREVIEW_"};

// Reads what is available now from `fd`; false at end of file or on a hard error.
bool drain(int fd, std::string& into) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            // A short read means the pipe is empty for now, which saves a read that would only say
            // EAGAIN. An end of file behind it shows at the next poll.
            if (static_cast<size_t>(n) < sizeof buf) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

}  // namespace

bool isDebugVariable(std::string_view name) {
    return std::any_of(kDebugPrefixes.begin(), kDebugPrefixes.end(),
                       [&](std::string_view p) { return Text::startsWith(name, p); });
}

bool isParentAgentVariable(std::string_view name) {
    if (std::find(kParentAgentNames.begin(), kParentAgentNames.end(), name) != kParentAgentNames.end()) return true;
    return std::any_of(kParentAgentPrefixes.begin(), kParentAgentPrefixes.end(),
                       [&](std::string_view p) { return Text::startsWith(name, p); });
}

std::optional<std::string> developerDir() {
    auto stored = Defaults::standard().string("developerDir");
    if (!stored || stored->empty()) return std::nullopt;
    // A stored folder without usr/bin is passed over but stays stored, so it counts again once it
    // is back.
    if (!Files::exists(*stored + "/usr/bin")) return std::nullopt;
    return stored;
}

void setDeveloperDir(const std::optional<std::string>& folder) {
    if (folder)
        Defaults::standard().set("developerDir", *folder);
    else
        Defaults::standard().remove("developerDir");
}

std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = entry.substr(0, eq);
        if (isDebugVariable(name) || isParentAgentVariable(name)) continue;
        env.emplace(std::string(name), std::string(entry.substr(eq + 1)));
    }
    // Replaces an inherited DEVELOPER_DIR; with no folder selected, the inherited one passes
    // through.
    if (auto dir = developerDir()) env["DEVELOPER_DIR"] = *dir;
    return env;
}

ShellResult run(const std::string& executable, const std::vector<std::string>& arguments, const Options& options) {
    Subprocess::Options so;
    so.executable = executable;
    so.arguments = arguments;
    so.cwd = options.cwd;
    so.newProcessGroup = options.group;
    so.environment = environment();
    for (const auto& [k, v] : options.env) so.environment[k] = v;
    auto child = Subprocess::spawn(so);
    // If the handle was cancelled before this, attach() ends the child at once and the loop below
    // collects it like any other.
    if (options.handle) options.handle->attach(child);

    int outFd = child->stdoutFd(), errFd = child->stderrFd();
    // drain() reads again after a full buffer, so a blocking descriptor could stall the loop on
    // one pipe while the child waits for room in the other.
    for (int fd : {outFd, errFd}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string out, err, pending;
    bool outOpen = true, errOpen = true, exited = false;
    // Without a timeout this starts as true, so the deadline, then equal to the start, is never
    // consulted. It also makes sure the timeout acts only once.
    bool timedOut = false, timeoutPassed = !options.timeout;
    auto start = Steady::now();
    auto deadline = start + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(options.timeout.value_or(0)));
    Steady::time_point drainDeadline{};

    // With "ab\ncd" pending, "ab" is delivered and "cd" waits for its newline. Repairing whole
    // lines spares characters split between two reads. A last line without a newline appears only
    // in the result.
    auto deliverLines = [&] {
        size_t from = 0;
        for (;;) {
            auto nl = pending.find('\n', from);
            if (nl == std::string::npos) break;
            options.log(Text::repairUTF8(std::string_view(pending).substr(from, nl - from)));
            from = nl + 1;
        }
        pending.erase(0, from);
    };

    while (outOpen || errOpen || !exited) {
        std::vector<pollfd> fds;
        // A closed pipe is left out, since polling it would return at once each time and spin the
        // loop.
        if (outOpen) fds.push_back({outFd, POLLIN, 0});
        if (errOpen) fds.push_back({errFd, POLLIN, 0});
        if (!exited && child->exitFd() >= 0) fds.push_back({child->exitFd(), POLLIN, 0});

        auto now = Steady::now();
        long waitMs = -1;
        auto limit = [&](Steady::time_point t) {
            // The added millisecond rounds up: 2.7 ms left gives 3, and 0.4 gives 1 instead of a
            // busy loop of zero waits. A time well past gives 0.
            long ms = std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1);
            waitMs = waitMs < 0 ? ms : std::min(waitMs, ms);
        };
        if (!exited && !timeoutPassed) limit(deadline);
        if (exited) limit(drainDeadline);
        // With no descriptor to announce the child's end, it is looked for every 20 ms.
        if (!exited && child->exitFd() < 0) limit(now + std::chrono::milliseconds(20));

        if (!fds.empty()) {
            int n = ::poll(fds.data(), fds.size(), static_cast<int>(waitMs));
            if (n < 0 && errno != EINTR) break;
        } else if (waitMs > 0) {
            ::usleep(static_cast<useconds_t>(std::min<long>(waitMs, 20) * 1000));
        }
        for (const auto& p : fds) {
            // A pipe closed with nothing left in it may report POLLHUP alone, so that must lead to
            // a read as well, or the pipe would never count as closed.
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (p.fd == outFd) {
                size_t before = out.size();
                outOpen = drain(outFd, out);
                if (options.log && out.size() > before) {
                    pending.append(out, before, std::string::npos);
                    deliverLines();
                }
            } else if (p.fd == errFd) {
                errOpen = drain(errFd, err);
            }
        }
        if (!exited && child->poll()) {
            exited = true;
            // The drain time starts at the child's end: a tool that ends at 10 s while a
            // background descendant holds its output returns at about 13 s.
            drainDeadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(drainLimit));
        }
        if (!exited && !timeoutPassed && Steady::now() >= deadline) {
            timeoutPassed = true;
            // Asked again so that a child that ended just before the deadline is not reported as
            // timed out. After the signal the loop goes on, collecting output until the child has
            // ended.
            if (!child->poll()) {
                timedOut = true;
                child->terminateThenKill(2.0);
            }
        }
        if (exited && (outOpen || errOpen) && Steady::now() >= drainDeadline) break;  // a descendant holds the pipes
    }

    // -1 stands for a child whose status is not known, as when poll failed and broke off the loop.
    int status = child->status().value_or(-1);
    if (options.handle) options.handle->detach(child.get());
    ShellResult result;
    result.status = status;
    result.out = Text::repairUTF8(out);
    result.err = Text::repairUTF8(err);
    result.timedOut = timedOut;
    return result;
}

ShellResult xcrun(const std::vector<std::string>& arguments, const Options& options) {
    return run("/usr/bin/xcrun", arguments, options);
}

std::vector<std::string> tokenize(std::string_view text) {
    auto words = Words::split(text);
    return std::vector<std::string>(words.begin(), words.end());
}

std::string stableKey(std::string_view text) {
    uint64_t h = 5381;
    // Bytes are taken as unsigned so that non-ASCII text gives the same key whether or not plain
    // char is signed. The sum wraps at 64 bits before the modulo.
    for (unsigned char b : text) h = h * 33 + b;
    h %= 1679616ULL;
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // The loop below would give an empty key for 0. Otherwise it puts the lowest digit in last
    // place: "a" hashes to 177670, with remainders 10, 3, 29 and 3, giving "3t3a".
    if (h == 0) return "0";
    std::string out;
    while (h > 0) {
        out.insert(out.begin(), digits[h % 36]);
        h /= 36;
    }
    return out;
}

std::string stableHash64(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char b : text) {
        // The XOR comes before the multiplication, which is what makes this FNV-1a; swapping them
        // would change the hashes.
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    // Room for 16 hexadecimal digits and the terminator. Leading zeros are not written, so the
    // text can be shorter than 16.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(h));
    return buf;
}

}  // namespace pevra::Shell

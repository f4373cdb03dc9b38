// The small operations every rebuild step shares: rerunning one recorded tool, the compiler and
// developer folder, the import graph and the test whether compiler errors name declarations.
#include "platform/Defaults.h"
#include "platform/RunHandle.h"
#include "rebuild/RebuildSteps.h"
#include "rebuild/StepRunner.h"
#include "livestate/DeviceSupport.h"
#include "support/Files.h"
#include "platform/Shell.h"
#include "platform/Subprocess.h"
#include "support/PlatformError.h"
#include "support/Text.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

// run copies this process environment into each child by walking this array to its null end.
extern char** environ;

namespace pevra {

namespace {

using Steady = std::chrono::steady_clock;

// Casts to the clock's own ticks, so fractions of a second survive and the result can be added to
// a time point.
Steady::duration seconds(double s) {
    return std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(s));
}

/// Reads what is there; false once the pipe is closed.
bool drainInto(int fd, std::string& out) {
    // Needs a non-blocking descriptor: on a blocking one the loop would wait in read after taking
    // the last bytes, and the caller's deadlines would not be checked.
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, size_t(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        // An empty pipe that is still open counts as true; any other read error is treated like a
        // closed pipe.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Whole limits print without a fraction: 90.0 gives "90", 2.5 gives "2.5".
std::string formatLimit(double limit) {
    return limit == double(int64_t(limit)) ? fmt::format("{}", int64_t(limit)) : fmt::format("{:.1f}", limit);
}

}  // namespace

StepRunner::StepRunner(std::shared_ptr<RunHandle> handle, double stepLimit)
    : handle_(std::move(handle)), stepLimit_(stepLimit) {}

StepRunner::StepResult StepRunner::run(const std::string& executable, const std::vector<std::string>& args,
                                       const std::string& cwd) const {
    if (handle_->cancelled()) throw FastRebuildError::notPossible("the session stopped");
    Subprocess::Options options;
    options.executable = executable;
    options.arguments = args;
    if (!cwd.empty()) options.cwd = cwd;
    // Splits at the first "=", so "A=b=c" becomes A with the value "b=c"; entries without one are
    // skipped.
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        options.environment.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    // Set after the copy so that it replaces an inherited DEVELOPER_DIR.
    if (auto dir = Shell::developerDir()) options.environment["DEVELOPER_DIR"] = *dir;
    options.mergeStderr = true;
    auto child = Subprocess::spawn(options);
    handle_->attach(child);

    // A hung tool, or a descendant that keeps the pipe open, must not hold the work queue forever.
    int fd = child->stdoutFd();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string bytes;
    bool open = true, exited = false, timedOut = false;
    auto deadline = Steady::now() + seconds(stepLimit_);
    Steady::time_point drainDeadline{};
    // The pipe closing and the child exiting can come in either order, so the loop goes on until
    // both have happened or a deadline ends it.
    while (open || !exited) {
        std::vector<pollfd> fds;
        if (open) fds.push_back({fd, POLLIN, 0});
        if (!exited && child->exitFd() >= 0) fds.push_back({child->exitFd(), POLLIN, 0});
        auto now = Steady::now();
        auto until = exited ? drainDeadline : deadline;
        // The cast cuts off part milliseconds, so one is added: with 0.6 ms left the wait is 1 ms,
        // where 0 would spin until the deadline.
        long waitMs = std::max<long>(0, long(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1);
        // With no exit descriptor to wake poll, the wait is capped at 20 ms so that the child's
        // exit is still noticed soon.
        if (!exited && child->exitFd() < 0) waitMs = std::min<long>(waitMs, 20);
        if (!fds.empty()) {
            int n = ::poll(fds.data(), fds.size(), int(std::min<long>(waitMs, 1 << 30)));
            if (n < 0 && errno != EINTR) break;
        }
        if (open) open = drainInto(fd, bytes);
        if (!exited && child->poll()) {
            exited = true;
            // A descendant may hold the pipe open after the tool is gone, so from here a second,
            // separate deadline limits the reading.
            drainDeadline = Steady::now() + seconds(Shell::drainLimit);
        }
        if (!exited && Steady::now() >= deadline) {
            timedOut = true;
            child->terminateThenKill(2.0);
            child->wait();
            exited = true;
            drainDeadline = Steady::now() + seconds(Shell::drainLimit);
        }
        if (exited && open && Steady::now() >= drainDeadline) break;
    }
    // Without a status the result is -1, which callers testing for non-zero take as a failure.
    int status = child->status().value_or(-1);
    handle_->detach(child.get());
    if (timedOut)
        throw FastRebuildError::notPossible(fmt::format("{} did not finish within {} s", Files::lastComponent(executable),
                                                        formatLimit(stepLimit_)));
    // Output that is not UTF-8 still carries the compiler's errors: repair it rather than drop it.
    return {int32_t(status), Text::repairUTF8(bytes)};
}

bool RebuildSupport::driversGoOnEarly() {
    // The variable counts by being present, whatever its value; without it, a missing setting
    // means drivers do go on early.
    if (std::getenv("PEVRA_DRIVERS_WAIT")) return false;
    return !Defaults::standard().boolean("build.driversWait").value_or(false);
}

std::string RebuildSupport::defaultCompiler() {
    return DeviceSupport::bridgeDeveloperDir() + "/Toolchains/XcodeDefault.xctoolchain/usr/bin/swiftc";
}

RebuildSupport::Date RebuildSupport::newestModification(const std::vector<std::string>& paths) {
    // Unreadable files are skipped, so an empty or wholly unreadable list returns this minimum.
    Date newest = Date::min();
    for (const auto& path : paths) {
        auto t = Files::modificationTime(path);
        if (!t) continue;
        auto date = Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(*t)));
        if (date > newest) newest = date;
    }
    return newest;
}

void RebuildSupport::installThrough(const std::string& dest, const std::function<void(const std::string&)>& write) {
    // The temporary sits beside the destination so that the final rename stays on one file system.
    // If write throws, the destination has not been touched, and the next call clears what was
    // left.
    std::string temporary = dest + ".pevra-new";
    Files::removeAll(temporary);
    Files::createDirectories(Files::deletingLastComponent(dest));
    write(temporary);
    // rename() replaces a file in one step; a folder in the way goes first.
    if (Files::isDirectory(dest) && !Files::isDirectory(temporary)) Files::removeAll(dest);
    // Here both are folders. rename cannot replace a folder that has content, so the old one moves
    // aside first and moves back if the new one cannot take its place.
    if (Files::isDirectory(dest)) {
        std::string old = dest + ".pevra-old";
        Files::removeAll(old);
        if (::rename(dest.c_str(), old.c_str()) != 0) throw PlatformError::posix(errno, "replace " + dest);
        if (::rename(temporary.c_str(), dest.c_str()) != 0) {
            // Saved first because the rename back may overwrite errno.
            int e = errno;
            ::rename(old.c_str(), dest.c_str());
            throw PlatformError::posix(e, "replace " + dest);
        }
        Files::removeAll(old);
        return;
    }
    if (::rename(temporary.c_str(), dest.c_str()) != 0) throw PlatformError::posix(errno, "replace " + dest);
}

}  // namespace pevra

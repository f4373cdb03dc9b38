/*
 * Brings a simulator device up and decides whether it really came up. boot() issues the boot
 * command, then watches `simctl bootstatus` through finishedBooting(), and on failure shuts the
 * device down and goes through the same steps once more with longer limits. In each watch a reader
 * thread notes when the reported status changes, while the calling thread polls for the child's
 * end, a stall or the overall cap. Cancellation is checked between the steps and ends in the
 * "stopped" error.
 */
#include "platform/Paths.h"
#include "simulator/Simulator.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "support/PropertyList.h"
#include "platform/Shell.h"
#include "platform/Subprocess.h"
#include "support/Text.h"


#include <cerrno>
#include <chrono>
#include <mutex>
#include <semaphore>
#include <thread>
#include <unistd.h>

namespace pevra::Simulator {

namespace {

using Steady = std::chrono::steady_clock;

// A missing handle means the run cannot be cancelled.
bool cancelled(const std::shared_ptr<RunHandle>& handle) { return handle && handle->cancelled(); }

}  // namespace

// One instance for the whole process, handed out by reference so that changes last. It has no
// lock, so change it before any boot starts.
BootLimits& bootLimits() {
    static BootLimits limits;
    return limits;
}

std::optional<std::string> statusWord(const std::string& line) {
    auto at = line.find("Status=");
    if (at == std::string::npos) return std::nullopt;
    // 7 is the length of "Status=". The word ends at a comma or blank, or with the line.
    std::string rest = line.substr(at + 7);
    auto end = rest.find_first_of(", ");
    return end == std::string::npos ? rest : rest.substr(0, end);
}

bool finishedBooting(const SimDevice& device, double stall, double cap, const std::shared_ptr<RunHandle>& handle) {
    Subprocess::Options o;
    o.executable = "/usr/bin/xcrun";
    o.arguments = {"simctl", "bootstatus", device.udid, "-b"};
    o.environment = Shell::environment();
    o.mergeStderr = true;

    // Shared with the reader thread, which may still be leaving when the watch returns.
    struct Watch {
        std::mutex lock;
        std::string lastStatus;
        Steady::time_point lastProgress = Steady::now();
        std::binary_semaphore readerDone{0};
    };
    auto watch = std::make_shared<Watch>();

    std::shared_ptr<Subprocess> child;
    try {
        child = Subprocess::spawn(o);
    } catch (...) {
        // boot() cannot tell this from a stalled boot and goes on to the restart.
        return false;
    }
    // The reader starts only once the process runs, so it never waits on a pipe nobody writes.
    int fd = child->takeStdout();
    // Detached: the reader ends with simctl's output; the wait below knows its end through `readerDone`.
    std::thread([watch, fd] {
        LineSplitter lines([&](const std::string& line) {
            auto word = statusWord(line);
            if (!word) return;
            std::lock_guard<std::mutex> g(watch->lock);
            // Only a changed status counts as progress; a boot that keeps repeating the same line
            // still runs into the stall limit.
            if (*word != watch->lastStatus) {
                watch->lastStatus = *word;
                watch->lastProgress = Steady::now();
            }
        });
        lines.drain(fd);
        ::close(fd);  // bytes after the last line feed are not a status
        watch->readerDone.release();
    }).detach();

    if (handle) handle->attach(child);
    auto start = Steady::now();
    auto finish = [&](bool ok) {
        // Waits until the reader has drained and closed the pipe, so the child must have ended
        // before this is called. The semaphore is released once, so this may run only once per
        // watch.
        watch->readerDone.acquire();
        if (handle) handle->detach(child.get());
        return ok;
    };
    for (;;) {
        // An exit without a known status counts as a failure.
        if (!child->isRunning()) return finish(child->status().value_or(1) == 0);
        std::this_thread::sleep_for(std::chrono::duration<double>(bootLimits().poll));
        double sinceProgress;
        {
            std::lock_guard<std::mutex> g(watch->lock);
            sinceProgress = std::chrono::duration<double>(Steady::now() - watch->lastProgress).count();
        }
        double running = std::chrono::duration<double>(Steady::now() - start).count();
        // With the default first limits, the watch gives up after 90 seconds without a new status,
        // or after 300 seconds even if the status keeps changing. Both are tested once per poll,
        // so it can end slightly later.
        if (sinceProgress > stall || running > cap) {
            // The child is ended and waited for before finish(), which would otherwise block on a
            // reader whose pipe is still open.
            child->terminateThenKill();
            child->wait();
            return finish(false);
        }
    }
}

void boot(const SimDevice& device, const std::shared_ptr<RunHandle>& handle, const std::function<void(const std::string&)>& log) {
    // A copy, so the limits stay fixed for this call; only the poll interval is read afresh during
    // the watch.
    const BootLimits limits = bootLimits();
    if (!device.isBooted()) {
        Shell::Options o;
        o.timeout = limits.bootTimeout;
        o.handle = handle;
        Shell::xcrun({"simctl", "boot", device.udid}, o);  // a refusal (already booted) is no error
    }
    if (cancelled(handle)) throw PevraError("stopped");
    bool up = finishedBooting(device, limits.firstStall, limits.firstCap, handle);
    if (!up) {
        // A cancelled run can also make the watch fail, so this is asked before the failure is
        // treated as a stall.
        if (cancelled(handle)) throw PevraError("stopped");
        if (log) log("the simulator's boot has stalled; restarting it");
        try {
            Shell::Options o;
            o.timeout = limits.shutdownTimeout;
            Shell::xcrun({"simctl", "shutdown", device.udid}, o);
            o.timeout = limits.bootTimeout;
            // The handle is set only now, so the shutdown before it runs without one.
            o.handle = handle;
            Shell::xcrun({"simctl", "boot", device.udid}, o);
        } catch (...) {
            // The second wait below reports a device that still does not come up.
        }
        if (!finishedBooting(device, limits.secondStall, limits.secondCap, handle)) {
            if (cancelled(handle)) throw PevraError("stopped");
            throw PevraError("the simulator " + device.name + " did not finish booting. Shut it down (xcrun simctl shutdown " +
                             device.udid + ") and try again, or pick another device");
        }
    }
    // Only devices that are not Pevra's clones get the Simulator window; clones run without one
    // being opened. The application is opened in the background.
    if (!device.isPevraOwned()) {
        if (auto app = simulatorApp()) Shell::run("/usr/bin/open", {"-a", *app, "--background"});
    }
}

// Reads the device's own property list, so no simctl process is needed. An empty result means
// unknown, which callers must keep apart from false.
std::optional<bool> isBooted(const std::string& udid) {
    auto plist = PropertyList::read(Paths::simulatorDevices() + "/" + udid + "/device.plist");
    if (!plist || !plist->is_object()) return std::nullopt;
    auto state = plist->find("state");
    if (state == plist->end() || !state->is_number_integer()) return std::nullopt;
    return state->get<int64_t>() == 3;
}

std::optional<std::string> simulatorApp() {
    // Falls back to Xcode's usual place when no developer folder is reported; the result still
    // depends on the application being there.
    std::string developer = Shell::developerDir().value_or("/Applications/Xcode.app/Contents/Developer");
    std::string candidate = developer + "/Applications/Simulator.app";
    if (Files::exists(candidate)) return candidate;
    return std::nullopt;
}

}  // namespace pevra::Simulator

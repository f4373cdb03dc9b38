#include "platform/Paths.h"
#include "platform/Processes.h"
#include "simulator/Simulator.h"
#include "support/Files.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pevra::Simulator {

namespace {

std::string holdPath(const SimDevice& d) { return devicesFolder() + "/" + d.udid + ".hold"; }
std::string idlePath(const SimDevice& d) { return devicesFolder() + "/" + d.udid + ".idle"; }

std::optional<pid_t> readHold(const SimDevice& d) {
    auto text = Files::read(holdPath(d));
    if (!text) return std::nullopt;
    return parseHold(*text);
}

// The devices this process's sessions hold: the hold file names only the process, so two
// sessions of one process would otherwise take the same clone.
std::mutex heldHereLock;
std::set<std::string>& heldHereSet() {
    static std::set<std::string> held;
    return held;
}

}  // namespace

bool heldHere(const SimDevice& device) {
    std::lock_guard g(heldHereLock);
    return heldHereSet().count(device.udid) > 0;
}

std::string devicesFolder() { return Paths::applicationSupport() + "/devices"; }

std::optional<pid_t> parseHold(const std::string& raw) {
    std::string_view t = Text::trim(raw);
    if (t.empty()) return std::nullopt;
    bool negative = false;
    if (t.front() == '+' || t.front() == '-') {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return std::nullopt;
    long long v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
        if (v > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
    }
    if (negative) v = -v;
    if (v > INT_MAX || v < INT_MIN) return std::nullopt;
    return static_cast<pid_t>(v);
}

bool isLiveHolder(pid_t pid) {
    if (pid == ::getpid()) return true;
    if (!Processes::isRunning(pid, /*evenIfRefused=*/true)) return false;
    // A pid the system gave to another program since is no hold. An unreadable executable (another
    // user's process) is taken as ours, the cautious answer.
    std::string exe = Processes::executablePath(pid);
    if (exe.empty()) return true;
    return Text::lowercased(exe).find("pevra") != std::string::npos;
}

void hold(const SimDevice& device) {
    {
        std::lock_guard g(heldHereLock);
        heldHereSet().insert(device.udid);
    }
    try {
        Files::createDirectories(devicesFolder());
        Files::writeAtomically(holdPath(device), std::to_string(::getpid()));
    } catch (...) {
        // Unrecorded, the hold only lets another program shut the device down when idle.
    }
    ::unlink(idlePath(device).c_str());
}

void release(const SimDevice& device) {
    {
        std::lock_guard g(heldHereLock);
        heldHereSet().erase(device.udid);
    }
    auto pid = readHold(device);
    if (!pid || *pid != ::getpid()) return;
    ::unlink(holdPath(device).c_str());
    try {
        Files::writeAtomically(idlePath(device), "");
    } catch (...) {
        // Without the mark the device counts as idle from its boot time.
    }
}

std::optional<pid_t> holder(const SimDevice& device) {
    auto pid = readHold(device);
    if (pid && isLiveHolder(*pid)) return pid;
    return std::nullopt;
}

bool isHeld(const SimDevice& device) {
    auto h = holder(device);
    return h && *h != ::getpid();
}

std::vector<SimDevice> idleClones(const std::vector<SimDevice>& devices, double grace, SimDevice::Date now) {
    std::vector<SimDevice> out;
    for (const auto& d : devices) {
        if (!d.isPevraOwned() || !d.isBooted() || holder(d)) continue;
        // Released normally: the idle mark's time. Held by a process that has gone: the hold
        // file's time counts as the release.
        auto since = Files::modificationTime(idlePath(d));
        if (!since && readHold(d)) since = Files::modificationTime(holdPath(d));
        if (!since) continue;
        double nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
        if (nowSeconds - *since >= grace) out.push_back(d);
    }
    return out;
}

std::vector<SimDevice> shutDownIdleClones(double grace) {
    std::vector<SimDevice> listing;
    try {
        listing = allDevices();
    } catch (...) {
        return {};
    }
    auto idle = idleClones(listing, grace, std::chrono::system_clock::now());
    std::mutex lock;
    std::vector<SimDevice> done;
    std::vector<std::thread> workers;
    for (const auto& d : idle) {
        workers.emplace_back([&, d] {
            if (holder(d)) return;
            Shell::Options o;
            o.timeout = 60;
            ShellResult r;
            try {
                r = Shell::xcrun({"simctl", "shutdown", d.udid}, o);
            } catch (...) {
                return;
            }
            if (r.status != 0) return;
            ::unlink(idlePath(d).c_str());
            ::unlink(holdPath(d).c_str());
            std::lock_guard<std::mutex> g(lock);
            done.push_back(d);
        });
    }
    for (auto& w : workers) w.join();
    return done;
}

}  // namespace pevra::Simulator

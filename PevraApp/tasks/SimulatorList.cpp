/*
 * Keeps one simulator list for the whole process and picks devices for tasks from a given list. A
 * single lock guards the cached list, its age and the replaceable backend, and callers receive
 * copies. Shutting down a clone marks the list as outdated, so the next request lists again.
 */
#include "tasks/SimulatorList.h"

#include "platform/Shell.h"
#include "support/Clock.h"
#include "support/Text.h"

#include <algorithm>
#include <mutex>

namespace pevra {

namespace SimulatorList {

namespace {

struct State {
    std::mutex lock;  // held for the whole of a listing
    std::vector<SimDevice> cached;
    std::optional<Clock::TimePoint> at;  // none: the distant past
    std::optional<Backend> backend;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

Backend systemBackend() {
    Backend b;
    b.list = [] { return Simulator::allDevices(); };
    b.ownedIfExists = [](const std::string& name) { return Simulator::ownedIfExists(name); };
    b.shutdown = [](const SimDevice& clone) {
        Shell::Options o;
        o.timeout = 60;
        try {
            Shell::run("/usr/bin/xcrun", {"simctl", "shutdown", clone.udid}, o);
        } catch (const std::exception&) {
            // A clone that stays booted is shut down by the idle sweep later.
        }
    };
    return b;
}

// Drops the cached list too, so devices from the previous backend are not handed out.
void setBackend(std::optional<Backend> b) {
    auto& s = state();
    std::lock_guard lock(s.lock);
    s.backend = std::move(b);
    s.cached.clear();
    s.at.reset();
}

// Returns a copy, so the caller can run slow commands without holding the lock.
Backend backend() {
    auto& s = state();
    std::lock_guard lock(s.lock);
    return s.backend ? *s.backend : systemBackend();
}

std::vector<SimDevice> current(double maxAge) {
    auto& s = state();
    std::lock_guard lock(s.lock);
    auto now = Clock::current().now();
    // With a maximum age of 4, a list 3 seconds old is reused and one 4 seconds old is fetched
    // again. Callers that waited for the lock find the fresh list.
    if (!s.at || now - *s.at >= Clock::seconds(maxAge)) {
        try {
            // Reads the backend directly: calling backend() here would lock the same non-recursive
            // mutex twice.
            auto list = (s.backend ? s.backend->list : systemBackend().list)();
            s.cached = std::move(list);
            s.at = now;
        } catch (const std::exception&) {
            // Keep the last list; the next request lists again.
        }
    }
    return s.cached;
}

void invalidate() {
    auto& s = state();
    std::lock_guard lock(s.lock);
    s.at.reset();
}

void shutDownClone(const std::string& deviceName) {
    Backend b = backend();
    auto clone = b.ownedIfExists(deviceName);
    if (!clone || !clone->isBooted()) return;
    b.shutdown(*clone);
    invalidate();
}

}  // namespace SimulatorList

std::string chooseDevice(const std::vector<SimDevice>& devices, const std::vector<std::string>& inUse,
                         const std::optional<std::string>& preferred) {
    auto used = [&](const std::string& name) { return std::find(inUse.begin(), inUse.end(), name) != inUse.end(); };
    std::vector<std::string> phones, bootedClones;
    for (const auto& d : devices) {
        if (!d.isPevraOwned() && Text::startsWith(d.name, "iPhone")) phones.push_back(d.name);
        if (d.isPevraOwned() && d.isBooted()) bootedClones.push_back(d.displayName());
    }
    // A free preferred device is taken without checking that it is in the list.
    if (preferred && !preferred->empty() && !used(*preferred)) return *preferred;
    for (const auto& n : bootedClones)
        if (!used(n)) return n;
    // More than two simulators running for this project's tasks is enough: share one.
    if (bootedClones.size() <= 2) {
        // With two booted clones both in use, a free "iPhone 16 Pro" is chosen before a free
        // "iPhone 16", whatever their order.
        for (const auto& n : phones)
            if (!used(n) && n.find("Pro") != std::string::npos) return n;
        for (const auto& n : phones)
            if (!used(n)) return n;
    }
    // From here on devices are shared. With three booted clones all in use and no preference, the
    // first clone is returned even if a phone is free.
    if (preferred) return *preferred;
    if (!bootedClones.empty()) return bootedClones.front();
    if (!phones.empty()) return phones.front();
    return "iPhone 17 Pro";
}

}  // namespace pevra

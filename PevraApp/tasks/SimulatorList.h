#pragma once
#include "simulator/Simulator.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

/// The machine's simulators, listed at most every few seconds and shared by every open project.
/// Callable from any thread; a caller that arrives during a listing waits for it and takes its
/// result. A failed listing leaves the last list as it was and the next request lists again.
namespace SimulatorList {

/// What the list and the release talk to: the simulator tool in the app, fixtures in tests.
struct Backend {
    std::function<std::vector<SimDevice>()> list;                                   // throws on failure
    std::function<std::optional<SimDevice>(const std::string& name)> ownedIfExists;  // lists afresh
    std::function<void(const SimDevice& clone)> shutdown;                           // outcome ignored
};
/// The simulator tool's backend: `Simulator::allDevices`, `Simulator::ownedIfExists` and
/// "xcrun simctl shutdown" with a 60 s limit.
Backend systemBackend();
/// Replaces the backend for the whole process (tests); nothing restores the system one. Also
/// forgets the cached list.
void setBackend(std::optional<Backend> backend);
Backend backend();

/// The cached list when it is younger than `maxAge` seconds (on `Clock::current()`), else a fresh one.
std::vector<SimDevice> current(double maxAge);
/// Makes the next `current` list again.
void invalidate();
/// Shuts down the owned clone of the device name when it is booted, then invalidates the list.
/// Blocking: callers run it on a worker.
void shutDownClone(const std::string& deviceName);

}  // namespace SimulatorList

/// The device name for a new task, from a simulator list (booted first, then by name), the names
/// that running tasks use, and an optional preference. Never fails.
std::string chooseDevice(const std::vector<SimDevice>& devices, const std::vector<std::string>& inUse,
                         const std::optional<std::string>& preferred);

}  // namespace pevra

#pragma once
#include "platform/RunHandle.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pevra {

class Subprocess;

/// One simulator device as `simctl list devices available -j` reports it. Two values of the same
/// device in different states are different values.
struct SimDevice {
    using Date = std::chrono::system_clock::time_point;

    std::string udid;
    std::string name;
    /// The runtime identifier the listing files the device under.
    std::string runtime;
    std::string state;
    std::string deviceType;
    std::optional<Date> lastUsed;
    /// Bytes of the device's data folder.
    int64_t dataBytes = 0;

    bool isBooted() const { return state == "Booted"; }
    /// Pevra's own clones carry the owned suffix somewhere in their name.
    bool isPevraOwned() const;
    /// The name up to the owned suffix: a clone shows as the device it was made like.
    std::string displayName() const;

    bool operator==(const SimDevice&) const = default;
};

/// Blocking, stateless operations on the simulator's devices. Every one reads the device list
/// anew; processes share clones only through the hold files in the devices folder.
namespace Simulator {

/// " · Pevra" (blank, U+00B7, blank, Pevra).
inline const std::string ownedSuffix = " \xC2\xB7 Pevra";
/// The application shown as the simulator window when there is no Simulator application.
inline const std::string deviceHubBundleID = "com.apple.dt.Devices";

// --- Devices and owned clones ---

/// Every available iOS device, clones included: booted first, then by name.
std::vector<SimDevice> allDevices();
/// allDevices() without Pevra's own clones.
std::vector<SimDevice> devices();
/// Reads the listing's JSON (the parsing half of allDevices()). Throws PevraError
/// "simctl list failed" for the wrong shape and a JSON error for text that is not JSON.
std::vector<SimDevice> parseListing(const std::string& json);
/// Reads an ISO 8601 internet date-time to the second ("2025-03-01T09:30:00Z", "+02:00");
/// fractional seconds or any other shape give nothing.
std::optional<SimDevice::Date> parseInternetDate(const std::string& text);

/// Chooses the base device (by name or UDID, else booted iPhone, else newest iPhone) and gives
/// its owned clone.
SimDevice pick(const std::optional<std::string>& named);
/// A free clone of the base device's display name, runtime and type, or a new one.
SimDevice owned(const SimDevice& like);
/// The same, judged on a listing just read (picking lists the devices once, under the pick lock
/// that every session waits for).
SimDevice ownedIn(const SimDevice& like, const std::vector<SimDevice>& listing);
/// The first owned clone whose display name is `named`; nothing when none or the listing fails.
std::optional<SimDevice> ownedIfExists(const std::string& named);
/// pick() and hold() under the pick lock that every Pevra process shares.
SimDevice pickAndHold(const std::optional<std::string>& named);

// --- Holds and idle clones ---

/// "~/Library/Application Support/Pevra/devices".
std::string devicesFolder();
/// Parses a hold file's text: a decimal process id with an optional sign, blanks trimmed.
std::optional<pid_t> parseHold(const std::string& text);
/// Whether a process id names a live process of ours: this process, or a live process that runs
/// a Pevra executable. A reused pid that now runs some other program is not a holder.
bool isLiveHolder(pid_t pid);

void hold(const SimDevice& device);
void release(const SimDevice& device);
/// The live process that holds the device, if any.
std::optional<pid_t> holder(const SimDevice& device);
/// Held by a process other than this one.
bool isHeld(const SimDevice& device);
/// Held through `hold` by this process (one of its sessions) and not released since.
bool heldHere(const SimDevice& device);
/// The booted, unheld owned clones released at least `grace` seconds before `now`. A clone whose
/// holder has gone counts as released at the hold file's time.
std::vector<SimDevice> idleClones(const std::vector<SimDevice>& devices, double grace, SimDevice::Date now);
/// Shuts the idle clones down in parallel; gives those that shut down.
std::vector<SimDevice> shutDownIdleClones(double grace);

// --- Booting ---

/// The boot's limits: tests shrink them so a stalled boot takes seconds.
struct BootLimits {
    double firstStall = 90, firstCap = 300;
    double secondStall = 120, secondCap = 400;
    double bootTimeout = 120, shutdownTimeout = 60;
    double poll = 0.5;
};
BootLimits& bootLimits();

/// Boots the device and waits for it; restarts a stalled boot once. Throws PevraError "stopped"
/// when the handle is cancelled, or the "did not finish booting" message.
void boot(const SimDevice& device, const std::shared_ptr<RunHandle>& handle = nullptr,
          const std::function<void(const std::string&)>& log = nullptr);
/// One boot-status watch: true when `simctl bootstatus -b` ended with 0 before a stall or the cap.
bool finishedBooting(const SimDevice& device, double stall, double cap, const std::shared_ptr<RunHandle>& handle = nullptr);
/// The state in the device's record: state 3 is booted; nothing when the record is unreadable.
std::optional<bool> isBooted(const std::string& udid);
/// The Simulator application of the Xcode in use, when it is there.
std::optional<std::string> simulatorApp();
/// The status word of one boot-status line ("Status=Booting, Elapsed=1" gives "Booting").
std::optional<std::string> statusWord(const std::string& line);

// --- Installing and launching ---

void install(const SimDevice& device, const std::string& appPath);
/// The child environment of a launch: our own environment, the runtime library inserted, the
/// caller's variables, all but the first with the "SIMCTL_CHILD_" prefix.
std::map<std::string, std::string> launchEnvironment(const std::string& runtimeDylib, const std::map<std::string, std::string>& env);
/// Starts the app and returns the running `simctl launch --console-pty` process. `console` gets
/// every output line on a reader thread; the last line comes at end of output even without a
/// line feed. `ended` (optional) runs on that thread after the last line, once the process is gone.
std::shared_ptr<Subprocess> launch(const SimDevice& device, const std::string& bundleID, const std::string& runtimeDylib,
                                   const std::map<std::string, std::string>& env,
                                   std::function<void(const std::string&)> console,
                                   std::function<void(int status)> ended = nullptr);
/// Splits a byte stream into lines: every complete line goes to `line`, and finish() delivers
/// the rest. A carriage return before a line feed stays part of the line.
class LineSplitter {
public:
    explicit LineSplitter(std::function<void(const std::string&)> line) : line_(std::move(line)) {}
    void feed(const char* data, size_t size);
    /// Feeds everything read from `fd` until the end of the stream (or a read error).
    void drain(int fd);
    void finish();

private:
    std::string buffer_;
    std::function<void(const std::string&)> line_;
};
void terminate(const SimDevice& device, const std::string& bundleID);
/// The app's process id that a `simctl launch` without a console prints ("<bundle id>: <pid>");
/// nothing when the output has no such line.
std::optional<pid_t> launchedPid(const std::string& output, const std::string& bundleID);
void screenshot(const SimDevice& device, const std::string& path);
std::optional<std::string> appContainer(const SimDevice& device, const std::string& bundleID);

}  // namespace Simulator
}  // namespace pevra

/// Hashing covers the same seven fields as equality.
template <>
struct std::hash<pevra::SimDevice> {
    size_t operator()(const pevra::SimDevice& d) const noexcept {
        size_t h = 0;
        auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        for (const auto* s : {&d.udid, &d.name, &d.runtime, &d.state, &d.deviceType}) mix(std::hash<std::string>{}(*s));
        mix(d.lastUsed ? std::hash<int64_t>{}(d.lastUsed->time_since_epoch().count()) : 0x5bd1e995);
        mix(std::hash<int64_t>{}(d.dataBytes));
        return h;
    }
};

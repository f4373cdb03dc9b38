#pragma once
#include <atomic>
#include <cassert>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "livestate/SessionTypes.h"
#include "simulator/Simulator.h"
#include "simulator/SimulatorTools.h"
#include "support/SerialQueue.h"
#include "xcode/XcodeBuild.h"
#include "xcode/XcodeContainer.h"

namespace pevra {

/// What every part of a live session reads and reports: its settings and the values any thread may
/// read, its state, whether it stopped, and its events. The session owns it and hands it to each of
/// its parts at construction; the values are copied out under `lock_`, the state and the stop flag
/// are atomics.
class SessionValues {
public:
    using Config = SessionTypes::Config;
    using State = SessionTypes::State;
    using Event = SessionTypes::Event;
    using EventHandler = SessionTypes::EventHandler;
    using PendingRebuild = SessionTypes::PendingRebuild;
    using Held = SessionTypes::Held;
    using Frozen = SessionTypes::Frozen;

    /// `workQueue` is the session's "pevra.session": members named `...Locked` run on it.
    SessionValues(Config config, std::shared_ptr<SerialQueue> workQueue);
    SessionValues(const SessionValues&) = delete;
    SessionValues& operator=(const SessionValues&) = delete;

    /// The owner's lifetime: work a part leaves running in the background locks it first and does
    /// nothing once the owner is gone. Set by the owner when it is made.
    std::weak_ptr<const void> owner;

    const std::shared_ptr<SerialQueue> workQueue;
    /// Debug builds: a `...Locked` member runs on the work queue, or (a test driving one step
    /// itself) while the queue runs nothing.
    void assertLocked() const { assert(workQueue->isCurrent() || !workQueue->isBusy()); }

    /// "<Application Support>/Pevra/<name>-<key>" of the project folder; fixed for the session's life.
    const std::string& stateDir() const { return stateDir_; }

    /// The owner's callback; called synchronously on the thread that raises the event.
    void setOnEvent(EventHandler handler);
    void send(const Event& event) const;

    State state() const { return state_.load(); }
    /// A different value sends the state event, then runs `afterStateChange`. After a stop only
    /// `stopped` is taken: a rebuild or relaunch queued before it must not bring the session back.
    void setState(State state);
    /// Set once by the owner before any work runs: the replay of saves queued while busy.
    std::function<void()> afterStateChange;

    bool isStopped() const { return stopped_.load(); }
    /// Marks the session stopped; false when it was marked already.
    bool markStopped() { return !stopped_.exchange(true); }
    /// Throws "the session stopped" after a stop; build, rebuild and install steps call it first.
    void refuseWhenStopped() const;

    Config config() const;
    /// The config's folder alone, for readers that need no more.
    std::string folder() const;
    void setConfig(Config config);
    std::optional<XcodeContainer> container() const;
    void setContainer(std::optional<XcodeContainer> container);
    std::string scheme() const;
    void setScheme(std::string scheme);
    std::optional<SimDevice> device() const;
    void setDevice(std::optional<SimDevice> device);
    std::optional<AppBuildSettings> settings() const;
    void setSettings(std::optional<AppBuildSettings> settings);
    std::optional<std::string> appBundleIdentifier() const;
    /// The one-shot device actions for the device and app (empty values while there are none).
    SimulatorTools tools() const;
    std::optional<PendingRebuild> pendingRebuild() const;
    void setPendingRebuild(std::optional<PendingRebuild> pending);
    std::optional<int64_t> lastRebuildMs() const;
    void setLastRebuildMs(std::optional<int64_t> ms);
    std::optional<Frozen> frozen() const;
    void setFrozen(std::optional<Frozen> frozen);
    std::optional<Held> held() const;
    void setHeld(std::optional<Held> held);

    /// The first part of the project missing from disk: the folder, the container, or an
    /// .xcodeproj's project.pbxproj. Asked of the disk every time.
    std::optional<std::string> missingProject() const;
    /// Sends the project-missing event for `missing` (nothing: the project is back) unless it
    /// is the part last reported; with `again`, a missing part is reported even then. The start
    /// and hot reload both report through here, so neither repeats the other's report.
    void reportMissing(const std::optional<std::string>& missing, bool again = false);
    /// For a task's worktree, the matching folder of the project's own checkout.
    static std::optional<std::string> checkoutFolder(const std::string& folder);
    std::optional<std::string> checkoutFolder() const;
    /// The checkout folder's state folder as a one-element list, or nothing.
    std::vector<std::string> checkoutStateDirs() const;

private:
    std::string stateDir_;
    std::atomic<State> state_{State::idle};
    std::atomic<bool> stopped_{false};

    mutable std::mutex lock_;  // everything below
    Config config_;
    EventHandler onEvent_;
    std::optional<XcodeContainer> container_;
    std::string scheme_;
    std::optional<SimDevice> device_;
    std::optional<AppBuildSettings> settings_;
    std::optional<PendingRebuild> pendingRebuild_;
    std::optional<int64_t> lastRebuildMs_;
    std::optional<Frozen> frozen_;
    std::optional<Held> held_;
    std::optional<std::string> reportedMissing_;
};

}  // namespace pevra

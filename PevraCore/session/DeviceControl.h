#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "livestate/DeviceSupport.h"
#include "link/RuntimeLink.h"
#include "livestate/SessionValues.h"
#include "simulator/Flow.h"
#include "support/Json.h"

namespace pevra {

// The simulator bridge's display, touch and accessibility objects; made on first use.
class PevraSimDisplay;
class PevraSimHID;
class PevraSimAccessibility;
class ScreenRecorder;

/// The session's hands on the device and on the app through the runtime link, for the control
/// server and the agents: screenshots, the simulator's appearance, URLs and system log, taps and
/// rotation through the simulator's input bridge, its own accessibility tree, runtime commands,
/// the screen's size and orientation as the app reports them, the flow being recorded and the
/// screen recording. Any
/// thread: each lock below names the state it guards.
class DeviceControl {
public:
    using FrameSurface = DeviceSupport::FrameSurface;
    using SystemElement = DeviceSupport::SystemElement;

    DeviceControl(SessionValues& values, std::shared_ptr<RuntimeLink> link);
    DeviceControl(const DeviceControl&) = delete;
    DeviceControl& operator=(const DeviceControl&) = delete;

    /// Replaces the display bridge's frame (tests); nothing sends screenshots through simctl.
    std::function<std::optional<FrameSurface>()> framebuffer;
    /// Seconds between a device tap's down and up; tests shorten it.
    std::atomic<double> tapHold{0.06};
    /// The session's own relaunch of an app that has exited, for a command sent while it was gone,
    /// waiting at most the seconds given; empty: the command fails.
    std::function<void(double seconds)> relaunchExitedApp;
    /// How often a command waiting for the app to come back looks at the link; tests shorten it.
    double appPoll = 0.05;

    // --- Screen captures and simulator settings ---

    /// Writes a PNG of the screen, turned for the device's orientation and fitted to `maxHeight`
    /// (full size when <= 0). Throws "no simulator yet" or the tool's error.
    void screenshot(const std::string& path, int maxHeight);
    /// The simulator's appearance as simctl prints it, trimmed; and setting it, which sends
    /// `appearance`. Throw "no simulator yet" or the tool's error text.
    std::string appearance() const;
    void setAppearance(bool dark) const;
    void openURL(const std::string& url) const;
    void setSlowAnimations(bool on) const;
    /// The app's recent system-log lines. Throws when the tool cannot be started, or "no simulator
    /// yet" before the device and build settings exist.
    std::vector<std::string> osLog(int seconds, const std::optional<std::string>& filter, bool includeSystem) const;

    // --- The simulator bridges: input, accessibility ---

    /// The frontmost application's name (none when unknown) and at most `limit` elements of the
    /// simulator's tree. Throws "no simulator yet", the missing bridge's sentence or its error.
    std::pair<std::optional<std::string>, std::vector<SystemElement>> systemElements(int limit);
    /// Taps the device through the input bridge; (x, y) in points, or fractions when `normalized`, of
    /// the screen as the person sees it (turned as the device is, origin top left).
    bool deviceTap(double x, double y, bool normalized);
    /// A touch's down and up at a point given in fractions of the upright device screen.
    bool deviceTapFraction(double x, double y);
    /// Turns the device; on success stores the name and sends `rotated`. An unknown name turns nothing
    /// and gives false.
    bool rotateDevice(const std::string& orientation);
    /// Turns the device upright before a launch, whatever the last session left it in.
    void startUpright();
    std::optional<std::string> frontmostAppName();
    /// The built app's display name from its Info.plist (an empty one included).
    std::optional<std::string> appDisplayName() const;
    bool simulateMemoryWarning() const;
    bool setRenderDebug(const std::string& debugOption, bool on) const;
    /// The input bridge, made on first use and kept (a failure included); none without a device.
    std::shared_ptr<PevraSimHID> deviceHID();
    /// The input bridge as made so far: none before its first use, or where there is none.
    std::shared_ptr<PevraSimHID> madeHID();

    // --- Runtime commands and the screen the app reports ---

    /// Sends a command to the runtime library and waits for its reply, at most `timeout` seconds in
    /// all. When the app is not connected (never or any more) while the session builds or launches
    /// it, waits for it within that time and sends once more; an app that exited is brought back by
    /// the session's own relaunch first. Nothing else starts the app. A timed-out command is not sent
    /// again, since the app may still be running it. A reply whose "ok" is neither true nor false
    /// comes back as a failure that says so.
    JSONValue runtimeCommand(JSONValue command, double timeout);
    /// Sends a message that needs no reply; dropped while no app is connected.
    void runtimePost(JSONValue message);
    /// Takes a "screen" reply's width and height (both positive numbers) as the screen size.
    void noteScreen(const JSONValue& reply);
    /// Takes a successful runtime "rotate" as the device's orientation, so pictures turn with the app.
    void noteRotation(const JSONValue& command, const JSONValue& reply);
    std::pair<double, double> screenSize() const;
    std::string orientation() const;
    /// `byRuntime`: only the app's interface was turned, by its runtime.
    void setOrientation(std::string orientation, bool byRuntime = false);

    // --- Flows ---

    /// The flow being recorded: start (replacing any), append a step (false when none is being
    /// recorded), take it out.
    void startRecordingFlow(Flow flow);
    bool appendFlowStep(Flow::Step step);
    std::optional<Flow> takeRecordingFlow();
    std::optional<std::string> recordingFlowName() const;
    /// "<folder>/.pevra/flows"; not created here.
    std::string flowsDir() const;
    /// The saved flow names, sorted; empty when the folder cannot be listed.
    std::vector<std::string> flows() const;
    /// The recording of the device's screen; one per session.
    const std::shared_ptr<ScreenRecorder>& recorder() const { return recorder_; }
    /// Refuses names that are not plain file names; the write is atomic.
    void saveFlow(const Flow& flow) const;
    Flow loadFlow(const std::string& name) const;

private:
    /// Waits until the app is connected again, or until no launch is under way to bring it back or
    /// the deadline passes (false).
    bool awaitApp(std::chrono::steady_clock::time_point deadline);
    /// The reply with a non-boolean "ok" taken as false, with words.
    static JSONValue trusted(JSONValue reply);

    const std::shared_ptr<ScreenRecorder> recorder_;
    /// The screenshot straight from the display bridge; false sends it through simctl.
    bool framebufferShot(const std::string& path, int maxHeight, const std::string& orientation);
    /// The accessibility bridge, made on first use and kept; the caller holds the process's lock.
    std::shared_ptr<PevraSimAccessibility> accessibility(const std::string& udid);

    SessionValues& values_;
    const std::shared_ptr<RuntimeLink> link_;

    mutable std::mutex displayLock_;  // display_, displayMissedAt_, displayUDID_
    std::shared_ptr<PevraSimDisplay> display_;
    std::optional<SessionTypes::Date> displayMissedAt_;
    std::optional<std::string> displayUDID_;

    std::mutex bridgeLock_;  // hid_, hidMade_, systemAX_, systemAXMade_
    std::shared_ptr<PevraSimHID> hid_;
    bool hidMade_ = false;
    std::shared_ptr<PevraSimAccessibility> systemAX_;
    bool systemAXMade_ = false;

    mutable std::mutex screenLock_;  // screenPoints_, orientation_, orientationByRuntime_
    std::pair<double, double> screenPoints_{402, 874};
    std::string orientation_ = "portrait";
    /// The orientation came from the app's runtime turning its interface, not from the device.
    bool orientationByRuntime_ = false;

    mutable std::mutex flowLock_;  // recordingFlow_
    std::optional<Flow> recordingFlow_;
};

}  // namespace pevra

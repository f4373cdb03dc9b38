/*
 * Lets the onboarding tests run a flow against scripted answers and wait for its background work
 * in a controlled way. The fake engine's functions read a shared state that the test fills in, and
 * the harness joins that engine to a private home, its own defaults and recording host callbacks.
 * Results come back through the event loop, so a test has to pump events on its own thread to see
 * them. A gate can hold a background call meanwhile. The harness lets pool work, events and writes
 * finish before its members go.
 */
#pragma once
#include "shell/AppDefaults.h"
#include "onboarding/OnboardingVM.h"
#include "TestKit.h"
#include "support/SerialQueue.h"

#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

namespace pevra::onboardingtest {

/// Handles events until `done` holds, at most `limit` seconds; gives the last answer.
inline bool pump(const std::function<bool()>& done, double limit = testkit::waitSeconds(30)) {
    // The steady clock is not moved by changes to the system time, so the limit stays true.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    // The condition is asked before any event is handled, so one that already holds returns at
    // once. Each round handles events for about 10 ms at most.
    while (!done() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more, because the last round may have fulfilled it after the time ran out. `done`
    // is therefore called repeatedly and should have no side effects.
    return done();
}

/// A gate a background call waits at until the test opens it (bounded, so a failing test ends).
class Gate {
public:
    // An open gate stays open: whoever comes later passes without waiting.
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_);
        // The predicate covers a gate opened before the wait began as well as spurious wake-ups.
        // After 30 seconds the caller goes on although the gate is still closed.
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

/// What the fake engine answers and what it was asked; shared with the pool's calls, so a call
/// still running when the test ends touches nothing gone.
struct EngineState {
    // The engine's functions hold this while they read or change the plain fields. It is never
    // held during a gate wait or a scripted function.
    std::mutex lock;
    std::vector<DevEnvironment::Xcode> xcodes;
    std::optional<DevEnvironment::Xcode> active;
    std::vector<std::optional<std::string>> developerDirs;  // every change asked for
    // Gets the run's number, counted from 1, so a test can answer each run differently. Left
    // empty, all the checks pass.
    std::function<std::vector<DevEnvironment::Check>(int run)> checks;
    // Atomic because it is raised on a pool thread without the lock and read by the test while it
    // pumps.
    std::atomic<int> checkRuns{0};
    std::optional<std::string> claude = "/bin/claude";
    bool hasPevra = false;
    std::optional<std::string> registerError;
    std::optional<DevEnvironment::Health> health = DevEnvironment::Health{true, "pevra: x - ✓ Connected"};
    // Null means that registering does not wait.
    std::shared_ptr<Gate> registerGate;
    std::atomic<int> registrations{0};
    std::string registeredCli;
    std::optional<AgentAuth::Status> auth;
    std::optional<std::string> version;
    bool sample = false;
    std::function<std::string()> install;
};

// A failing row carries advice on what to do; a passing one has none. Simulator and runtime pass
// by default, as they do not decide whether the flow may continue.
inline std::vector<DevEnvironment::Check> checkRows(bool xcode, bool tools, bool sim = true, bool runtime = true) {
    return {{"xcode", "Xcode", xcode, xcode ? "Xcode 16.2 (16C5032a) at /Applications/Xcode.app" : "No Xcode.app found in /Applications",
             xcode ? std::nullopt : std::optional<std::string>("Install Xcode from the App Store or developer.apple.com, then choose it here."),
             std::nullopt},
            {"xcodebuild", "Build tools", tools, tools ? "Xcode 16.2 Build version 16C5032a" : "xcodebuild is not runnable",
             tools ? std::nullopt : std::optional<std::string>("Open Xcode once to finish installing its components, then come back."),
             std::nullopt},
            {"sim", "iOS Simulator", sim, sim ? "2 iPhone simulator(s), 1 booted" : "No iPhone simulators",
             sim ? std::nullopt : std::optional<std::string>("In Xcode: Settings → Components, install an iOS simulator runtime."),
             std::nullopt},
            {"runtime", "Pevra runtime", runtime, runtime ? "libPevraRuntime.so" : "libPevraRuntime.dylib missing",
             runtime ? std::nullopt : std::optional<std::string>("Rebuild Pevra with Scripts/build-app.sh."), std::nullopt}};
}

// The functions that use the state keep it alive through their own copy of the pointer, so the
// engine may outlast the harness.
inline OnboardingEngine fakeEngine(std::shared_ptr<EngineState> s) {
    OnboardingEngine e;
    e.installedXcodes = [s] { std::lock_guard l(s->lock); return s->xcodes; };
    e.activeXcode = [s] { std::lock_guard l(s->lock); return s->active; };
    e.setDeveloperDir = [s](const std::optional<std::string>& d) { std::lock_guard l(s->lock); s->developerDirs.push_back(d); };
    e.runChecks = [s](const std::optional<std::string>&) {
        // Numbered before the function is fetched, so runs that overlap still get different
        // numbers.
        int run = ++s->checkRuns;
        std::function<std::vector<DevEnvironment::Check>(int)> f;
        {
            std::lock_guard l(s->lock);
            // Copied out and called without the lock. A check waiting at a gate would otherwise
            // block the other engine calls, and with them the GUI thread if it makes one.
            f = s->checks;
        }
        return f ? f(run) : checkRows(true, true);
    };
    e.claudePath = [s] { std::lock_guard l(s->lock); return s->claude; };
    e.codex = [] { return DevEnvironment::Agent{"Codex", std::nullopt}; };
    e.claudeHasPevra = [s] { std::lock_guard l(s->lock); return s->hasPevra; };
    e.registerWithClaude = [s](const std::string& cli) {
        // The call is counted and its path noted before the gate, so a test can see a registration
        // that is still waiting. The error is read after the gate, under a fresh lock.
        ++s->registrations;
        std::shared_ptr<Gate> gate;
        {
            std::lock_guard l(s->lock);
            s->registeredCli = cli;
            gate = s->registerGate;
        }
        if (gate) gate->wait();
        std::lock_guard l(s->lock);
        return s->registerError;
    };
    e.claudePevraHealth = [s] { std::lock_guard l(s->lock); return s->health; };
    e.authStatus = [s] { std::lock_guard l(s->lock); return s->auth; };
    e.claudeVersion = [s] { std::lock_guard l(s->lock); return s->version; };
    // No model chosen, so the version warning uses the default model's minimum.
    e.chatModel = [] { return std::optional<std::string>(); };
    e.sampleAvailable = [s] { std::lock_guard l(s->lock); return s->sample; };
    e.installSample = [s] {
        std::function<std::string()> f;
        {
            std::lock_guard l(s->lock);
            f = s->install;
        }
        // Without a script, installing fails with an exception, the same way a real failure is
        // reported to the flow.
        if (!f) throw std::runtime_error("The sample app isn't part of this build.");
        return f();
    };
    return e;
}

/// A flow over the fake engine in a private home, with what it did to the app recorded.
struct FlowHarness {
    // Declared first, so the private home is there before the defaults are made and goes after
    // them.
    testkit::StandinHome home;
    std::unique_ptr<AppDefaults> defaults = std::make_unique<AppDefaults>("dev.pevra.OnboardingTest");
    std::shared_ptr<EngineState> engine = std::make_shared<EngineState>();
    int dismissed = 0;
    std::vector<std::string> opened;
    std::vector<Toast> toasts;

    // Returned by value, so a test can replace one callback before making its own flow. The
    // callbacks point to this harness, which must stay in place while a flow uses them.
    OnboardingVM::Host host() {
        OnboardingVM::Host h;
        h.defaults = defaults.get();
        h.dismiss = [this] { ++dismissed; };
        h.open = [this](const std::string& f) { opened.push_back(f); };
        h.toast = [this](Toast t) { toasts.push_back(std::move(t)); };
        h.cliPath = "/opt/pevra/bin/pevra";
        return h;
    }
    std::unique_ptr<OnboardingVM> make() { return std::make_unique<OnboardingVM>(host(), fakeEngine(engine)); }
    /// The flow shown and its first loads settled.
    std::unique_ptr<OnboardingVM> shown() {
        auto vm = make();
        vm->appear();
        // Both parts are needed: before the first run starts `checking` may be false as well, and
        // just the rows show that a result came in. EXPECT is used because ASSERT cannot leave a
        // function that returns a value.
        EXPECT_TRUE(pump([&] { return !vm->xcode().checking() && !vm->xcode().checkRows().empty(); }));
        return vm;
    }
    // Waits for the pool first, as its calls may queue events, then handles those events, which
    // may still record into the members or change the defaults, and at last waits for the writes.
    ~FlowHarness() {
        GlobalPool::waitIdle(testkit::waitSeconds(30));
        QCoreApplication::processEvents();
        defaults->waitForWrites();
    }
};

}  // namespace pevra::onboardingtest

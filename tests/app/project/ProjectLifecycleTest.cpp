// Preparing a checkout, starting, stopping and replacing its session, with a fake engine.
#include "ProjectFakes.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace pevra;
using namespace pevra::projecttest;
using State = Session::State;

namespace {

// Adds nothing to the shared fixture; the name groups the tests. home, registry, factory, defaults
// and toasts come from ProjectFixture.
class ProjectLifecycle : public ProjectFixture {};

}  // namespace

// Preparation starts in the constructor, so preparing() is already true when it returns. The
// checks between that and the pump read the model's defaults before a result has landed, and
// canStart() is true for an idle model even while preparation still runs.
TEST_F(ProjectLifecycle, AFreshModelStartsIdleWithItsDefaultsAndPreparesAtOnce) {
    // Built by hand, because model() comes back with preparation finished and would hide the first
    // state.
    ProjectVM vm(home.home() + "/Fresh", registry, factory, &defaults);
    EXPECT_TRUE(vm.status()->preparing());
    EXPECT_TRUE(vm.setup()->autoReload());
    EXPECT_FALSE(vm.setup()->autoRebuild());
    EXPECT_FALSE(vm.setup()->returnToScreen());
    EXPECT_EQ(vm.screen()->screenSize(), QSizeF(402, 874));
    EXPECT_EQ(vm.status()->state(), State::idle);
    EXPECT_TRUE(vm.status()->canStart());
    EXPECT_FALSE(vm.status()->isRunning());
    EXPECT_TRUE(pumpUntil([&] { return !vm.status()->preparing(); }));
}

// Runs one preparation per table row and compares what the setup ends up with. The rows cover the
// Xcode version check, the choice of scheme and the choice of simulator, with the stored choices
// of an earlier run as further input.
TEST_F(ProjectLifecycle, PreparationChecksXcodeAndPicksSchemeAndDevice) {
    using DevEnvironment::Xcode;
    // Makes the iPads and the Apple TV of the table too, whatever its name says. A simulator is
    // shut down unless the row passes "Booted".
    auto iPhone = [](const std::string& n, const std::string& s = "Shutdown") { return FakeFactory::device(n, s); };
    const struct {
        const char* name;
        std::optional<Xcode> xcode;
        std::vector<std::string> schemes;
        std::vector<SimDevice> devices;
        std::optional<std::string> storedScheme, storedDevice;
        // Marks the stored scheme as the user's own pick. With "Widgets" stored and this true,
        // Widgets stays; with it false the stored value was a guess, and the first scheme, App, is
        // taken again.
        bool schemeUser;
        std::string error;  // empty: prepared
        std::string scheme, device;
        // Number of simulators the setup lists, which is not the number it would pick by itself.
        // Two iPads are both offered while the device stays empty, an Apple TV is not offered, and
        // a failed preparation offers none.
        size_t offered;
    } cases[] = {
        {"xcode 16.0 passes", Xcode{"/X.app", "16.0", ""}, {"App", "Widgets"}, {iPhone("iPhone 16")}, {}, {}, false, "", "App", "iPhone 16", 1},
        {"xcode 15.4 fails", Xcode{"/X.app", "15.4", ""}, {"App"}, {iPhone("iPhone 16")}, {}, {}, false,
         "Xcode 15.4 is older than Pevra supports", "", "", 0},
        {"a version not starting with a number passes", Xcode{"/X.app", "beta", ""}, {"App"}, {iPhone("iPhone 16")}, {}, {}, false, "", "App", "iPhone 16", 1},
        {"an empty version passes", Xcode{"/X.app", "", ""}, {"App"}, {iPhone("iPhone 16")}, {}, {}, false, "", "App", "iPhone 16", 1},
        {"no xcode", std::nullopt, {"App"}, {iPhone("iPhone 16")}, {}, {}, false, "no Xcode installed", "", "", 0},
        {"no schemes", Xcode{"/X.app", "16.2", ""}, {}, {iPhone("iPhone 16")}, {}, {}, false, "the project has no schemes", "", "", 0},
        {"no iOS simulator", Xcode{"/X.app", "16.2", ""}, {"App"}, {iPhone("Apple TV")}, {}, {}, false, "no iOS simulator available", "", "", 0},
        {"a stored device that exists stays", Xcode{"/X.app", "16.2", ""}, {"App"}, {iPhone("iPhone 16", "Booted"), iPhone("iPad Air")}, {}, "iPad Air", false, "", "App", "iPad Air", 2},
        {"an unknown stored device gives the booted iPhone", Xcode{"/X.app", "16.2", ""}, {"App"},
         {iPhone("iPad Air", "Booted"), iPhone("iPhone 15"), iPhone("iPhone 16", "Booted")}, {}, "iPhone 99", false, "", "App", "iPhone 16", 3},
        {"else the first iPhone", Xcode{"/X.app", "16.2", ""}, {"App"}, {iPhone("iPad Air"), iPhone("iPhone 15"), iPhone("iPhone 16")}, {}, {}, false, "", "App", "iPhone 15", 3},
        {"only iPads leave no device", Xcode{"/X.app", "16.2", ""}, {"App"}, {iPhone("iPad Air"), iPhone("iPad mini")}, {}, {}, false, "", "App", "", 2},
        {"a picked scheme stays", Xcode{"/X.app", "16.2", ""}, {"App", "Widgets"}, {iPhone("iPhone 16")}, "Widgets", {}, true, "", "Widgets", "iPhone 16", 1},
        {"a guessed scheme is guessed again", Xcode{"/X.app", "16.2", ""}, {"App", "Widgets"}, {iPhone("iPhone 16")}, "Widgets", {}, false, "", "App", "iPhone 16", 1},
        {"a picked scheme the project lost is replaced", Xcode{"/X.app", "16.2", ""}, {"App", "Widgets"}, {iPhone("iPhone 16")}, "Gone", {}, true, "", "App", "iPhone 16", 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored choices are keyed by folder, so a folder of its own (P1, P2 and so on) keeps one
        // row's scheme and device from reaching the next.
        const std::string folder = home.home() + "/P" + std::to_string(++n);
        // The stored values have to be in place before the model is made, since its constructor
        // already starts the preparation that reads them.
        if (c.storedScheme) defaults.set("scheme:" + folder, *c.storedScheme);
        if (c.storedDevice) defaults.set("device:" + folder, *c.storedDevice);
        if (c.schemeUser) defaults.set("schemeUser:" + folder, true);
        factory->xcode = c.xcode;
        factory->schemes = c.schemes;
        factory->devices = c.devices;
        ProjectVM vm(folder, registry, factory, &defaults);
        ASSERT_TRUE(pumpUntil([&] { return !vm.status()->preparing(); }));
        if (c.error.empty()) {
            EXPECT_EQ(vm.status()->prepareError(), std::nullopt);
            EXPECT_EQ(vm.setup()->schemes(), c.schemes);
            EXPECT_EQ(vm.setup()->scheme(), c.scheme);
            EXPECT_EQ(vm.setup()->deviceName(), c.device);
            // The result is written back under the same keys, replacing what no longer holds: the
            // row that stored "iPhone 99" reads back "iPhone 16", and the one that stored the
            // scheme "Gone" reads back "App".
            EXPECT_EQ(storedText("device:" + folder), c.device);
            EXPECT_EQ(storedText("scheme:" + folder), c.scheme);
            EXPECT_TRUE(logTexts(vm).empty());
        } else {
            EXPECT_EQ(vm.status()->prepareError(), c.error);
            // A failure publishes nothing of what was found: the 15.4 row has the scheme App and
            // an iPhone in the factory, yet both lists stay empty.
            EXPECT_TRUE(vm.setup()->schemes().empty());
            // Comparing the whole log also proves that the error is reported in a single line.
            EXPECT_EQ(logTexts(vm), std::vector<std::string>{"Couldn't read the project: " + c.error});
            EXPECT_EQ(vm.activity()->log().rows().front().kind, LogEntry::Kind::error);
        }
        EXPECT_EQ(vm.setup()->devices().size(), c.offered);
    }
}

// The factory has three schemes for the folder Three, so the first model raises one toast. The
// same folder again and a folder with a single scheme add none, which is why the count is still 1
// at the end.
TEST_F(ProjectLifecycle, TheGuessedSchemeNoticeShowsOncePerFolderAndOnlyForSeveralSchemes) {
    factory->schemes = {"App", "Widgets", "Tests"};
    model("Three");
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].title, "Building with the App scheme");
    EXPECT_EQ(toasts[0].subtitle, "3 schemes in this project. Click to pick another.");
    EXPECT_EQ(toasts[0].icon, "target");
    EXPECT_EQ(toasts[0].tint, "ink");
    EXPECT_EQ(toasts[0].duration, 8);
    int opened = 0;
    // The hook is static and is looked up when the toast is clicked, not when it is made: it is
    // set here after the toast exists and still gets the call. It has to be reset before the test
    // ends, because the lambda refers to a local.
    ProjectVM::openProjectSettings() = [&] { ++opened; };
    toasts[0].action();
    EXPECT_EQ(opened, 1);
    ProjectVM::openProjectSettings() = nullptr;
    toasts[0].action();  // nothing to open: nothing happens

    model("Three");  // the same folder again
    factory->schemes = {"App"};
    model("One");
    EXPECT_EQ(toasts.size(), 1u);
}

// Holds two overlapping preparations at separate gates and lets the newer one finish first. The
// result of the latest prepare() has to win whatever order the answers arrive in.
TEST_F(ProjectLifecycle, AStalePreparationFinishingLateIsDropped) {
    Gate first, second;
    factory->onPrepare = [&](int call) {
        if (call == 2) first.wait();
        if (call == 3) second.wait();
    };
    ProjectVM& vm = model();  // call 1 answers at once
    // No lock is needed yet: model() returned after call 1 had finished, so no preparation is
    // reading the factory.
    factory->schemes = {"Old"};
    vm.setup()->prepare();  // call 2, held
    ASSERT_TRUE(testkit::eventually([&] { return factory->prepares == 2; }));
    {
        // Call 2 is in progress on another thread now, so the factory's fields may be changed only
        // under its lock.
        std::lock_guard g(factory->lock);
        factory->schemes = {"New"};
    }
    vm.setup()->prepare();  // call 3, held; reads "New" once let go
    ASSERT_TRUE(testkit::eventually([&] { return factory->prepares == 3; }));
    // Call 2 is still held at this point, yet preparing() turns false once call 3 lands. The flag
    // follows the newest call and does not count the older ones.
    second.open();
    ASSERT_TRUE(pumpUntil([&] { return !vm.status()->preparing(); }));
    EXPECT_EQ(vm.setup()->schemes(), std::vector<std::string>{"New"});
    // The older preparation read its answer before the newer one; its late landing is ignored.
    first.open();
    // Waiting for the third answer also makes sure call 2 is past its gate, which is a local of
    // this test and must not be destroyed while a worker waits on it.
    ASSERT_TRUE(testkit::eventually([&] { return factory->answered == 3; }));
    // The condition can't become true, so this pumps for the full 0.3 seconds. That nothing
    // happens can't be waited for; the late result just gets time to be delivered.
    pumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(vm.setup()->schemes(), std::vector<std::string>{"New"});
    EXPECT_EQ(vm.setup()->scheme(), "New");
}

// startWhenPrepared() looks again every half second until there is a device or a preparation
// error. canStart() is false during the wait, so a second start can't be asked for meanwhile.
TEST_F(ProjectLifecycle, StartWhenPreparedWaitsForADeviceAndGivesUpOnAFailedPreparation) {
    // With iPads alone no device is picked, so preparation succeeds but leaves nothing to start
    // on.
    factory->devices = {FakeFactory::device("iPad Air")};
    ProjectVM& vm = model();
    ASSERT_EQ(vm.setup()->deviceName(), "");
    vm.startWhenPrepared();
    EXPECT_FALSE(vm.status()->canStart());
    advance(2.0);  // four checks, nothing to start with
    EXPECT_EQ(factory->made(), 0u);
    EXPECT_FALSE(vm.status()->canStart());
    vm.setup()->setDeviceName("iPad Air");
    // One check interval is enough: the device set just before is found at the next look, and the
    // start goes out with it.
    advance(0.5);
    ASSERT_EQ(factory->made(), 1u);
    EXPECT_EQ(factory->configs[0].device, "iPad Air");

    // A failed preparation ends the wait at the next check without a start.
    factory->prepareError = "no .xcodeproj or .xcworkspace in /x";
    ProjectVM& other = model("Other");
    // model() returned with the preparation already failed. The error is cleared so that the wait
    // can begin, then put back to arrive in the middle of it.
    ProjectVMAccess::setPrepareError(other, std::nullopt);
    other.startWhenPrepared();
    EXPECT_FALSE(other.status()->canStart());
    ProjectVMAccess::setPrepareError(other, "no .xcodeproj");
    advance(0.5);
    EXPECT_TRUE(other.status()->canStart());
    // Still the one session of the first model; giving up made none.
    EXPECT_EQ(factory->made(), 1u);
}

// Compares the configuration handed to the factory with the setup and the defaults, then what
// start() changes at once, without pumping: the state, the log, the build log path and the
// registry.
TEST_F(ProjectLifecycle, StartBuildsTheConfigurationAndRegistersTheSession) {
    defaults.set("lightSimulators", "yes");  // not a Bool: counts as unset
    ProjectVM& vm = model();
    vm.setup()->setAutoRebuild(true);
    // Set before the start to show what a start clears and what it keeps: the activity log is
    // emptied, while the console's count of unread errors stays 3.
    vm.console()->setUnreadErrors(3);
    vm.activity()->append(LogEntry::Kind::info, "before");
    vm.start();
    ASSERT_EQ(factory->made(), 1u);
    const auto& c = factory->configs[0];
    EXPECT_EQ(c.folder, home.home() + "/App");
    EXPECT_EQ(c.scheme, "App");
    EXPECT_EQ(c.device, "iPhone 16");
    EXPECT_EQ(c.runtimeDylib, "/opt/pevra/libPevraRuntime.so");
    EXPECT_TRUE(c.autoReload);
    EXPECT_TRUE(c.autoRebuild);
    // App was a guess, so the engine may try other schemes. In the second half schemeUser is
    // stored for the folder and the same field is false.
    EXPECT_TRUE(c.tryOtherSchemes);
    // The text "yes" is ignored, so this is the value of an unset setting: true.
    EXPECT_TRUE(c.lightSimulators);
    EXPECT_EQ(vm.status()->state(), State::building);
    EXPECT_EQ(vm.activity()->log().size(), 0u);
    EXPECT_EQ(vm.console()->unreadErrors(), 3);
    EXPECT_EQ(vm.activity()->buildLogPath(), factory->port(0)->stateDir() + "/build.log");
    EXPECT_EQ(registry.all(), std::vector<SessionRegistry::SessionPtr>{factory->port(0)->engine()});
    EXPECT_FALSE(vm.status()->canStart());
    EXPECT_TRUE(vm.status()->isRunning());

    // Picked schemes are not swapped by the engine; the Bool setting is taken as it is.
    defaults.set("schemeUser:" + home.home() + "/Two", true);
    defaults.set("lightSimulators", false);
    ProjectVM& two = model("Two");
    two.start();
    ASSERT_EQ(factory->made(), 2u);
    EXPECT_FALSE(factory->configs[1].tryOtherSchemes);
    EXPECT_FALSE(factory->configs[1].lightSimulators);
}

// Takes one model through three reasons not to start: a cleaning in progress, a missing runtime
// library and a session that already runs. None of them makes a session, and the state is not
// moved to building.
TEST_F(ProjectLifecycle, StartRefusalsLeaveEverythingAsItWas) {
    ProjectVM& vm = model();
    // Cleaning: the start waits for the cleaning's end.
    vm.cleaning = true;
    vm.start();
    EXPECT_TRUE(vm.startAfterClean);
    EXPECT_EQ(factory->made(), 0u);
    vm.cleaning = false;

    // No runtime library: one line, no session, the state as it was.
    factory->dylib = std::nullopt;
    vm.start();
    EXPECT_EQ(factory->made(), 0u);
    EXPECT_EQ(vm.status()->state(), State::idle);
    // The refused start during cleaning wrote nothing, so the log holds this line alone.
    EXPECT_EQ(logTexts(vm), std::vector<std::string>{
                                "Pevra's runtime library is missing from the app, so nothing can hot reload. Reinstall "
                                "Pevra from https://pevra.dev."});

    // A running session is not replaced.
    factory->dylib = "/r.so";
    vm.start();
    ASSERT_EQ(factory->made(), 1u);
    // Events sent by the fake port reach the model through the event loop, so the state is pumped
    // for and not read right away.
    factory->port(0)->send(Session::Event::stateChanged(State::ready));
    ASSERT_TRUE(pumpUntil([&] { return vm.status()->state() == State::ready; }));
    // Both ways of starting have to respect the running session; the count of sessions made stays
    // at 1 after the two calls.
    vm.start();
    vm.startWhenPrepared();
    EXPECT_EQ(factory->made(), 1u);
}

// A failed session stays attached to the model until the next start, which has to stop it, take it
// out of the registry and put the new one in its place without waiting for the old engine.
TEST_F(ProjectLifecycle, StartAfterAFailureStopsUnregistersAndReplacesTheOldSession) {
    ProjectVM& vm = model();
    vm.start();
    // A shared pointer of the test's own, so the first port can still be inspected and can still
    // send events after the model has let go of it.
    auto first = factory->port(0);
    first->send(Session::Event::stateChanged(State::failed));
    ASSERT_TRUE(pumpUntil([&] { return vm.status()->state() == State::failed; }));
    EXPECT_TRUE(vm.status()->canStart());
    vm.start();
    ASSERT_EQ(factory->made(), 2u);
    auto second = factory->port(1);
    // The old session is stopped off this thread, after start() has already returned with the
    // second one, so the count is polled.
    EXPECT_TRUE(testkit::eventually([&] { return first->stops == 1; }));
    EXPECT_FALSE(first->stoppedWaitingForApp);  // the app ends in the background
    EXPECT_EQ(registry.all(), std::vector<SessionRegistry::SessionPtr>{second->engine()});
    EXPECT_EQ(vm.session(), second);
    // The old session's events, its own stop included, no longer count.
    first->send(Session::Event::info("old"));
    pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(vm.status()->state(), State::building);
    EXPECT_TRUE(logTexts(vm).empty());
}

// An engine start can fail in two ways: by throwing alone, or by sending a failed event and then
// throwing. Both must end in the failed state with the error set, one state line, one call to
// onStateChange and a model that can start again.
TEST_F(ProjectLifecycle, AStartThatThrowsWithoutAFailedEventLeavesTheRunFailedAndStartable) {
    factory->onStart = [](FakePort&) { throw PevraError("The simulator didn't boot"); };
    ProjectVM& vm = model();
    std::vector<State> told;
    vm.onStateChange = [&](State s) { told.push_back(s); };
    vm.start();
    ASSERT_TRUE(pumpUntil([&] { return vm.status()->lastError().has_value(); }));
    EXPECT_EQ(vm.status()->lastError(), "The simulator didn't boot");
    EXPECT_EQ(vm.status()->state(), State::failed);
    // Building is missing here: start() sets it without calling onStateChange, so the owners hear
    // just the failure.
    EXPECT_EQ(told, std::vector<State>{State::failed});
    EXPECT_TRUE(vm.status()->canStart());
    EXPECT_EQ(logTexts(vm), (std::vector<std::string>{"The simulator didn't boot", "failed"}));

    // With the engine's own failed event first, the state line is not doubled, and the owners
    // hear of the failure once, with its error there to read (their notice shows it).
    std::vector<std::optional<std::string>> errors;
    vm.onStateChange = [&](State s) {
        if (s == State::failed) errors.push_back(vm.status()->lastError());
    };
    factory->onStart = [](FakePort& p) {
        p.send(Session::Event::stateChanged(State::failed));
        // Without the pause the exception could overtake the event, and the test would repeat the
        // first case.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the event is heard first
        throw PevraError("build failed");
    };
    vm.start();
    // lastError() may still hold the first run's text, so the wait is for this run's own message
    // and not merely for an error.
    ASSERT_TRUE(pumpUntil([&] { return vm.status()->lastError() == "build failed"; }));
    pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(stateLines(vm), std::vector<std::string>{"failed"});
    // One entry with the text in it shows that the call to the owners is held back when the failed
    // event comes in and made once the thrown error is known. Telling them at the event would have
    // recorded an earlier value or none.
    EXPECT_EQ(errors, std::vector<std::optional<std::string>>{std::string("build failed")});
    EXPECT_TRUE(vm.status()->canStart());
}

// stop() settles the model's side at once, namely the state, the session, the registry and the
// screenshot timer, and leaves the engine's stop to the background. stopping() is the future that
// tells when the background part is over.
TEST_F(ProjectLifecycle, StopNeverWaitsForTheEngineAndHearsNothingOfIt) {
    Gate release;
    factory->onStop = [&](FakePort&) { release.wait(); };
    factory->portDevice = FakeFactory::device("iPhone 16");
    ProjectVM& vm = model();
    vm.start();
    auto port = factory->port(0);
    port->send(Session::Event::stateChanged(State::ready));
    ASSERT_TRUE(pumpUntil([&] { return vm.status()->state() == State::ready && vm.screen()->screenshotTimerRunning(); }));

    vm.stop(false);  // the engine's stop is held at the gate: this must still return
    EXPECT_EQ(vm.status()->state(), State::stopped);
    EXPECT_EQ(vm.session(), nullptr);
    EXPECT_TRUE(registry.all().empty());
    EXPECT_FALSE(vm.screen()->screenshotTimerRunning());
    EXPECT_TRUE(vm.status()->canStart());
    // The timeout is the expected result: with the gate shut the engine's stop can't end, so the
    // future must not be ready.
    EXPECT_EQ(vm.stopping().wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_FALSE(port->stoppedWaitingForApp);

    // Quitting ends the app before the engine's stop returns; the quit waits for every stop,
    // the one still held included.
    factory->onStop = nullptr;
    vm.start();
    // The argument decides whether the stop waits for the app to end: the first port, stopped with
    // false, did not record it, and this one does.
    vm.stop(true);
    auto second = factory->port(1);
    ASSERT_TRUE(testkit::eventually([&] { return second->stops == 1; }));
    EXPECT_TRUE(second->stoppedWaitingForApp);
    // The second stop is already counted, so what keeps the future waiting is the first one at the
    // gate. A later stop must not replace an earlier one in stopping().
    EXPECT_EQ(vm.stopping().wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.open();
    // Once ready, no stop is left that could touch the gate, a local of this test.
    EXPECT_EQ(vm.stopping().wait_for(std::chrono::duration<double>(testkit::waitSeconds(20))), std::future_status::ready);
    pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(stateLines(vm), std::vector<std::string>{});  // no "stopped" line from the engine's own stops
}

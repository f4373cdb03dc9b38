// Launching the app the session's way: the fixture app on a booted stand-in device with a stand-in
// runtime library inserted that says hello, stays silent, gives a wrong token or dies in one of the
// ways apps die. The waits are the session's own limits, shortened.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "../simulator/SimTestKit.h"
#include "TestSession.h"
#include "support/Files.h"
#include "support/Text.h"
#include "TestKit.h"

using namespace pevra;
using namespace pevra::testkit;

namespace {

const std::string kBundle = "dev.pevra.SimFixture";

struct Launch {
    StandinHome home;
    DeviceSet devices;
    ScopedEnv env;
    std::shared_ptr<Session> s;
    std::mutex lock;
    std::vector<std::string> events;

    Launch(const std::string& mode, double helloLimit) {
        env.set("SIMCTL_CHILD_PEER_MODE", mode);
        env.set("SIMCTL_CHILD_FIXTURE_MODE", "stay");
        env.set("SIMCTL_CHILD_PEER_REPORTS", Paths::diagnosticReports());
        Files::createDirectories(Paths::diagnosticReports());
        Session::Limits limits;
        limits.launchHello = helloLimit;
        limits.launchCheck = 0.1;
        limits.crashReportDelay = 0.2;
        std::string folder = home.home() + "/Fixture";
        Files::createDirectories(folder);
        s = Session::create(Session::Config(folder, std::nullopt, std::nullopt, pevra::testkit::built(PEVRA_SESSION_PEER)), limits);
        s->setDevice(devices.addBooted());
        s->setSettings(AppBuildSettings{kBundle, binaryDir() + "/standin/fixtures/SimFixture.app", "SimFixture",
                                        "SimFixture", "SimFixture"});
        s->setOnEvent([this](const Session::Event& e) {
            using K = Session::Event::Kind;
            if (e.kind != K::info && e.kind != K::warning && e.kind != K::error && e.kind != K::state &&
                e.kind != K::rotated)
                return;
            std::string text = e.kind == K::state     ? "state " + std::string(SessionTypes::rawValue(e.state))
                               : e.kind == K::rotated ? "rotated " + e.text
                                                      : e.text;
            std::lock_guard g(lock);
            events.push_back(text);
        });
        s->launcher().startLink();
    }
    ~Launch() {
        s->setOnEvent(nullptr);
        s->stop(false);
    }
    /// What the runtime's hello reports of the early images: each of `taken` rebound a symbol, each
    /// of `missed` rebound none.
    void reportEarly(const std::vector<std::string>& taken, const std::vector<std::string>& missed = {}) {
        JSONValue report = JSONValue::array();
        for (const auto& path : taken) report.push_back({{"path", path}, {"ok", true}, {"rebound", 1}, {"error", ""}});
        for (const auto& path : missed) report.push_back({{"path", path}, {"ok", true}, {"rebound", 0}, {"error", ""}});
        env.set("SIMCTL_CHILD_PEER_PRELOADED", report.dump());
    }
    void launch(std::optional<std::vector<std::string>> products = std::nullopt) {
        s->workQueue->sync([&] { s->launcher().installAndLaunchLocked(products); });
    }
    size_t count(const std::string& prefix) {
        std::lock_guard g(lock);
        return std::count_if(events.begin(), events.end(), [&](const std::string& e) { return Text::startsWith(e, prefix); });
    }
    std::string all() {
        std::lock_guard g(lock);
        return Text::joined(events, "\n");
    }
};

const std::string kNoHello = "app launched but the runtime did not connect within";

Session::LaunchImage launchImage(const std::string& dylib, const std::string& name, int64_t id) {
    Session::LaunchImage image;
    image.dylib = dylib;
    image.names = {name};
    image.values = {{name, "h" + std::to_string(id)}};
    image.id = id;
    return image;
}

}  // namespace

TEST(SessionLaunch, HelloEndsTheWaitAndEarlyImagesGoInIdOrder) {
    Launch l("hello", 60);
    l.s->files().setLaunchImages({{"/p/Late.swift", launchImage("/tmp/late.so", "Late.body", 7)},
                                  {"/p/Early.swift", launchImage("/tmp/early.so", "Early.body", 3)}});
    l.reportEarly({"/tmp/early.so", "/tmp/late.so"});
    l.launch();
    EXPECT_EQ(l.count("app runtime connected (pid "), 1u) << l.all();
    EXPECT_EQ(l.count("loading Early.swift, Late.swift before the app starts (Early.body, Late.body)"), 1u) << l.all();
    EXPECT_EQ(l.s->files().preloaded(), (std::vector<std::string>{"/p/Early.swift", "/p/Late.swift"}));
    EXPECT_EQ(l.count(kNoHello), 0u);
    EXPECT_EQ(l.s->launcher().launchFailures, 0);
    ASSERT_FALSE(l.s->stepLog().entries().empty());
    EXPECT_EQ(l.s->stepLog().entries().back().name, "launch");

    // The installed app is the built one now; a relinked binary is copied in, not reinstalled.
    l.launch(std::vector<std::string>{l.s->settings()->productPath + "/SimFixture"});
    EXPECT_EQ(l.count("updated 1 binary in the installed app"), 1u) << l.all();
    EXPECT_EQ(l.count("app runtime connected (pid "), 2u) << l.all();
}

// An early image the runtime loaded without reaching any code gave the app nothing: the launch
// counts it as missed, not as preloaded, and the next launch does not load it again.
TEST(SessionLaunch, AnEarlyImageThatReachedNothingIsMissedNotPreloaded) {
    Launch l("hello", 60);
    const auto missed = launchImage("/tmp/missed.so", "Brand.tagline", 2);
    l.s->files().setLaunchImages({{"/p/Took.swift", launchImage("/tmp/took.so", "Took.body", 1)}, {"/p/Missed.swift", missed}});
    l.reportEarly({"/tmp/took.so"}, {"/tmp/missed.so"});
    l.launch();
    EXPECT_EQ(l.s->launcher().missedEarly, std::vector<std::string>{"/p/Missed.swift"});
    EXPECT_EQ(l.s->files().preloaded(), std::vector<std::string>{"/p/Took.swift"});
    const auto images = l.s->files().launchImages();
    EXPECT_TRUE(images.count("/p/Took.swift") && !images.count("/p/Missed.swift"));
    EXPECT_EQ(l.s->files().fileState("/p/Missed.swift").earlyMissed, missed.values);
}

TEST(SessionLaunch, RuntimesThatNeverConnectTable) {
    struct Case {
        std::string mode;
        int launches;
        int failures;            // launchFailures afterwards
        size_t warnings;         // "did not connect" warnings
        size_t shutdowns;        // simctl shutdown calls
    };
    // The second silent launch restarts the simulator; the launch after the restart only warns.
    // Two deaths in dyld_sim (the launch and the one after its restart) restart only once.
    for (const Case& c : std::vector<Case>{{"silent", 2, 3, 3, 1},
                                           {"wrongtoken", 1, 1, 1, 0},
                                           {"exit", 1, 1, 1, 0},
                                           {"dyld", 1, 1, 1, 1}}) {
        SCOPED_TRACE(c.mode);
        Launch l(c.mode, 2);
        for (int i = 0; i < c.launches; ++i) l.launch();
        EXPECT_EQ(l.count("app runtime connected"), 0u) << l.all();
        EXPECT_EQ(l.count(kNoHello), c.warnings) << l.all();
        EXPECT_EQ(DeviceSet::countCalls("shutdown"), c.shutdowns);
        if (c.mode == "dyld") {
            EXPECT_EQ(l.count("the simulator is refusing to start the app"), 1u) << l.all();
            EXPECT_TRUE(l.s->launcher().restartedForCache);
        }
        EXPECT_EQ(l.s->launcher().launchFailures, c.failures);
    }
}

// The app's quit stops a session from another thread while its start may be launching: waiting
// for a hello that never comes, or between launching the app and keeping it. The stop ends the
// wait at once and takes the app; the launch never reads the app the stop took.
TEST(SessionLaunch, AStopFromAnotherThreadEndsALaunchWaitingForItsHello) {
    for (const double after : {0.0, 0.02, 0.15, 0.5}) {
        SCOPED_TRACE("stop " + std::to_string(after) + " s after the launch began");
        Launch l("silent", 60);
        std::atomic<bool> done{false};
        std::thread launching([&] {
            try {
                l.launch();
            } catch (const std::exception&) {
                // "stopped": the stop came before the launched app was kept
            }
            done = true;
        });
        EXPECT_TRUE(eventually([&] { return l.count("launching " + kBundle) > 0; }, waitSeconds(60))) << l.all();
        std::this_thread::sleep_for(std::chrono::duration<double>(after));
        l.s->stop(false);
        EXPECT_TRUE(eventually([&] { return done.load(); }, waitSeconds(30))) << l.all();
        launching.join();
        EXPECT_EQ(l.count(kNoHello), 0u) << l.all();
    }
}

TEST(SessionLaunch, AnAppThatQuitsSoonDropsItsEarlyImagesAndReportsTheCrash) {
    Launch l("quit:1", 60);
    Session::LaunchImage image;
    image.dylib = "/tmp/one.so";
    image.names = {"One.body"};
    image.id = 1;
    l.s->files().setLaunchImages({{"/p/One.swift", image}});
    l.reportEarly({"/tmp/one.so"});
    l.launch();
    l.s->setState(Session::State::ready);
    ASSERT_TRUE(eventually([&] { return l.count("app crashed:") == 1; }, 60)) << l.all();
    EXPECT_EQ(l.count("the app quit soon after starting with One.swift loaded early"), 1u) << l.all();
    EXPECT_EQ(l.count("app exited (status "), 1u) << l.all();
    EXPECT_EQ(l.s->state(), Session::State::appExited);
    EXPECT_TRUE(l.s->workQueue->sync([&] { return l.s->files().launchImages().empty() && l.s->files().preloaded().empty(); }));
}

// A command to an app that has quit brings it back through the session's own relaunch, but only
// when its last launch connected: one that never did would not answer either, and each ready that
// follows a relaunch asks for the screen again, so an app that quits at launch went round for ever.
TEST(SessionLaunch, ACommandRelaunchesAnExitedAppOnlyWhenItsLaunchConnected) {
    struct Case {
        std::string mode;
        double helloLimit;
        size_t launches;  // "launching" infos once the command is done
    };
    for (const Case& c : std::vector<Case>{{"exit", 1, 1}, {"quit:1", 60, 2}}) {
        SCOPED_TRACE(c.mode);
        Launch l(c.mode, c.helloLimit);
        // As a start does: ready once the launch returns; the exit is handled after it.
        l.s->workQueue->sync([&] {
            l.s->launcher().installAndLaunchLocked(std::nullopt);
            l.s->setState(Session::State::ready);
        });
        ASSERT_TRUE(eventually([&] { return l.s->state() == Session::State::appExited; }, 60)) << l.all();
        EXPECT_THROW(l.s->runtimeCommand(JSONValue{{"cmd", "screen"}}, 1), std::exception);
        // The command waits for the relaunch only its own second; the relaunch goes on after it.
        l.s->workQueue->sync([] {});
        EXPECT_EQ(l.count("launching " + kBundle), c.launches) << l.all();
    }
}

TEST(SessionLaunch, AConsoleThatGoesAwayWhileTheAppRunsOnlyDetaches) {
    Launch l("hello", 60);
    l.launch();
    ASSERT_EQ(l.count("app runtime connected (pid "), 1u) << l.all();
    l.s->setState(Session::State::ready);
    // The launch process dies on its own; the app, in its own session, lives on and stays connected.
    auto process = l.s->workQueue->sync([&] { return l.s->currentApp(); });
    ASSERT_TRUE(process);
    ::kill(process->pid(), SIGKILL);
    ASSERT_TRUE(eventually([&] { return l.count("console detached (status ") == 1; }, 60)) << l.all();
    EXPECT_NE(l.all().find("); app still running"), std::string::npos) << l.all();
    EXPECT_EQ(l.count("app exited"), 0u) << l.all();
    EXPECT_EQ(l.s->state(), Session::State::ready);
}

TEST(SessionLaunch, SimulatorToolFailuresTable) {
    struct Case {
        std::string verb;
        bool shutDown;      // the device is shut down before the launch, so it is booted first
        std::string error;  // a part of the error the launch throws; empty: it returns
        std::string event;  // an event that starts so
    };
    // A launch tool that fails ends like an app that never says hello: it is not thrown.
    for (const Case& c : std::vector<Case>{
             {"install", false, "install failed: An error was encountered processing the command", "state launching"},
             {"launch", false, "", kNoHello},
             {"bootstatus", true, "did not finish booting", "the simulator was shut down; booting it"}}) {
        SCOPED_TRACE(c.verb);
        Launch l("hello", 2);
        auto& limits = Simulator::bootLimits();
        auto saved = limits;
        if (c.shutDown) {
            ASSERT_TRUE(Shell::xcrun({"simctl", "shutdown", l.s->device()->udid}).ok());
            limits.firstStall = limits.secondStall = 10;  // a failed watch ends at once; this bounds a stuck one
        }
        ScopedEnv fail;
        fail.set("PEVRA_SIMCTL_FAIL", c.verb);
        std::string error;
        try {
            l.launch();
        } catch (const std::exception& e) {
            error = e.what();
        }
        limits = saved;
        if (c.error.empty())
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << error << "\n" << l.all();
        EXPECT_EQ(l.count("app runtime connected"), 0u) << l.all();
        EXPECT_EQ(l.count(c.event), 1u) << l.all();
    }
}

TEST(SessionLaunch, TheAppStartsUprightWhenTheDeviceHasATouchBridge) {
    struct Case {
        const char* name;
        bool bridge;      // the developer folder of the stand-in Xcode, whose frameworks give one
        size_t rotated;   // "rotated portrait" events over two launches
        std::string orientation;
        bool byRuntime = false;  // only the app's interface was turned, by its runtime
    };
    for (const Case& c : std::vector<Case>{{"a bridge", true, 1, "portrait"},
                                           {"none", false, 0, "landscapeLeft"},
                                           {"none, the app turned itself", false, 1, "portrait", true}}) {
        SCOPED_TRACE(c.name);
        Launch l("hello", 60);
        if (c.bridge) Shell::setDeveloperDir(binaryDir() + "/standin/Xcode.app/Contents/Developer");
        // Without a chosen folder the active Xcode is found; its frameworks then leave the touch bridge out.
        ScopedEnv frameworks;
        if (!c.bridge) frameworks.set("PEVRA_SIMFW_ABSENT", "IndigoHIDMessageForMouseNSEvent");
        l.s->deviceControl().setOrientation("landscapeLeft", c.byRuntime);
        l.launch();
        l.launch();  // already upright: no second event; without a bridge, not asked again
        Shell::setDeveloperDir(std::nullopt);
        EXPECT_EQ(l.count("rotated portrait"), c.rotated) << l.all();
        EXPECT_EQ(l.count("app runtime connected"), 2u) << l.all();
        EXPECT_EQ(l.s->deviceControl().orientation(), c.orientation);
        EXPECT_EQ(l.s->deviceControl().madeHID() != nullptr, c.bridge);
    }
}

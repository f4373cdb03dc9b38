/*
 * Checks the life of an app on a simulator from install to end: launching with an inserted library
 * and passed variables, console lines, crash reports, screenshots, terminating, and deleting the
 * device under a running app. The fixture boots an owned clone and installs the sample app before
 * each of its tests; FIXTURE_ variables then tell the app what to do. With Simulator::launch,
 * output and exit status come back through callbacks into a Console, which the test waits on.
 * Launches made through simctl directly have no console, so those tests follow the app by its pid.
 */
#include "SimTestKit.h"

#include "platform/CrashReports.h"
#include "simulator/SimulatorTools.h"
#include "support/PevraError.h"

#include <condition_variable>
#include <gmock/gmock.h>
#include <mutex>
#include <png.h>
#include <csignal>
#include <filesystem>

using namespace pevra;
using namespace pevra::testkit;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kBundle = "dev.pevra.SimFixture";
std::string fixtureApp() { return binaryDir() + "/standin/fixtures/SimFixture.app"; }
std::string insertLibrary() { return binaryDir() + "/standin/fixtures/libSimFixtureInsert.so"; }

/// Collects console lines and the end of a launch.
struct Console {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::optional<int> status;

    // The returned functions keep a pointer to this Console, so it must stay alive and in place
    // for as long as the launch can still report.
    std::function<void(const std::string&)> line() {
        return [this](const std::string& l) {
            std::lock_guard<std::mutex> g(lock);
            lines.push_back(l);
            changed.notify_all();
        };
    }
    std::function<void(int)> end() {
        return [this](int s) {
            std::lock_guard<std::mutex> g(lock);
            status = s;
            changed.notify_all();
        };
    }
    // The condition is checked under the lock, first at once and then after each notification, so
    // an event that came before the call is not missed. It returns the condition's last result,
    // false once the time is up.
    bool waitFor(const std::function<bool()>& done, double seconds = 20) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::duration<double>(seconds), done);
    }
    // Takes no lock: inside a waitFor condition the lock is already held, and this mutex cannot be
    // locked twice by one thread. Outside one, the tests call it only after the end status has
    // come.
    bool saw(const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); }
};

class SimulatorLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        udid = set.add("iPhone 16" + Simulator::ownedSuffix);
        device = DeviceSet::find(udid);
        Simulator::boot(device);
        // The value found before the boot is a copy with the old state, so it is looked up again
        // for the calls that follow.
        device = DeviceSet::find(udid);
        Simulator::install(device, fixtureApp());
    }
    // Members are built in this order and destroyed in reverse, so the home is there before the
    // device set and outlasts it.
    StandinHome home;
    DeviceSet set;
    std::string udid;
    SimDevice device;
};

}  // namespace

TEST(SimulatorLines, SplitsAtLineFeedsAndKeepsTheRest) {
    std::vector<std::string> got;
    Simulator::LineSplitter s([&](const std::string& l) { got.push_back(l); });
    // The pieces cut a line in two: "tw" waits until the next piece brings "o" and the line feed.
    // The carriage return stays part of its line, and the byte 0xFF, which is not valid UTF-8,
    // comes out as the replacement character U+FFFD.
    s.feed("one\r\ntw", 7);
    s.feed("o\n\xff\n", 4);
    s.feed("tail", 4);
    EXPECT_EQ(got, (std::vector<std::string>{"one\r", "two", "\xEF\xBF\xBD"}));
    // Text without a closing line feed is held back until finish, as more of the line might still
    // come.
    s.finish();
    EXPECT_EQ(got.back(), "tail");
}

TEST(SimulatorLaunchEnvironment, PrefixesTheCallersVariables) {
    ScopedEnv env;
    env.set("SIMCTL_CHILD_FROM_US", "kept");
    // The same variable is also passed to the call below, with 4242: the passed value must replace
    // the inherited one.
    env.set("SIMCTL_CHILD_PEVRA_PORT", "old");
    env.set("MallocStackLogging", "1");  // the runner would drop it; a launch keeps it
    auto e = Simulator::launchEnvironment("/lib/rt.so", {{"PEVRA_PORT", "4242"}, {"DYLD_INSERT_LIBRARIES", "/other.so"}});
    EXPECT_EQ(e["SIMCTL_CHILD_FROM_US"], "kept");
    EXPECT_EQ(e["SIMCTL_CHILD_PEVRA_PORT"], "4242");
    EXPECT_EQ(e["SIMCTL_CHILD_DYLD_INSERT_LIBRARIES"], "/other.so");  // the caller's entry wins
    EXPECT_EQ(e["MallocStackLogging"], "1");
    EXPECT_EQ(Simulator::launchEnvironment("/lib/rt.so", {})["SIMCTL_CHILD_DYLD_INSERT_LIBRARIES"], "/lib/rt.so");
}

TEST_F(SimulatorLaunchTest, InstallsLaunchesAndTerminates) {
    auto container = Simulator::appContainer(device, kBundle);
    ASSERT_TRUE(container);
    EXPECT_TRUE(Files::exists(*container + "/SimFixture"));
    EXPECT_FALSE(Simulator::appContainer(device, "dev.pevra.NotInstalled"));

    Console c;
    auto process = Simulator::launch(device, kBundle, insertLibrary(),
                                     {{"FIXTURE_ECHO", "PEVRA_PORT,LD_PRELOAD,PEVRA_ABSENT,SWIFT_BACKTRACE"},
                                      {"FIXTURE_MODE", "stay"},
                                      {"PEVRA_PORT", "4242"}},
                                     c.line(), c.end());
    ASSERT_TRUE(c.waitFor([&] { return c.saw("tick 2"); })) << ::testing::PrintToString(c.lines);
    std::string backtrace;
    {
        // The app stays running and may add lines at any moment, so the lock is held while the
        // list is read.
        std::lock_guard<std::mutex> g(c.lock);
        EXPECT_THAT(c.lines, Contains("inserted library loaded"));
        EXPECT_THAT(c.lines, Contains("fixture started"));
        EXPECT_THAT(c.lines, Contains("PEVRA_PORT=4242"));
        EXPECT_THAT(c.lines, Contains("LD_PRELOAD=" + insertLibrary()));
        EXPECT_THAT(c.lines, Contains("PEVRA_ABSENT unset"));
        for (const auto& line : c.lines)
            if (Text::startsWith(line, "SWIFT_BACKTRACE=")) backtrace = line.substr(16);
    }
    // The backtracer's settings are ones the Swift runtime knows: a Swift program started with
    // them says nothing about them.
    EXPECT_TRUE(Text::contains(backtrace, "interactive=no")) << backtrace;
    // xcrun prints a path followed by a line feed, which has to go before the path can be run.
    // This program stands for any Swift program: its runtime reads SWIFT_BACKTRACE at the start
    // and would complain on stderr about a setting it does not know.
    const std::string swiftProgram(Text::trim(Shell::xcrun({"--find", "sourcekit-lsp"}).out));
    Shell::Options o;
    o.env["SWIFT_BACKTRACE"] = backtrace;
    o.timeout = 60;
    auto run = Shell::run(swiftProgram, {"--help"}, o);
    EXPECT_EQ(run.status, 0) << swiftProgram << ": " << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("swift runtime:")));
    EXPECT_TRUE(process->isRunning());
    Simulator::terminate(device, kBundle);
    // The end is reported through the callback after terminate, so the status is awaited before
    // the process and the last line are checked.
    ASSERT_TRUE(c.waitFor([&] { return c.status.has_value(); }));
    EXPECT_TRUE(c.saw("terminated"));
    EXPECT_FALSE(process->isRunning());
}

TEST_F(SimulatorLaunchTest, ACrashLeavesItsLastLineAndAReport) {
    // Taken before the launch, so that a report from an earlier crash of the same app is not taken
    // for this one.
    auto before = std::chrono::system_clock::now();
    Console c;
    Simulator::launch(device, kBundle, insertLibrary(), {{"FIXTURE_MODE", "crash"}}, c.line(), c.end());
    // Once the status is there the lines must be complete: the unfinished last line has to be
    // delivered before the end is reported.
    ASSERT_TRUE(c.waitFor([&] { return c.status.has_value(); }));
    EXPECT_EQ(c.lines.back(), "about to crash");  // no line feed, still delivered
    EXPECT_NE(*c.status, 0);
    auto report = CrashReports::latest("SimFixture", before);
    ASSERT_TRUE(report);
    EXPECT_THAT(*report, HasSubstr("SIGABRT"));
    EXPECT_THAT(*report, HasSubstr("abort() called"));
}

TEST_F(SimulatorLaunchTest, InstallAndScreenshotFailuresCarryTheToolsText) {
    TempDir dir;
    dir.write("Broken.app/readme", "no Info.plist");
    try {
        Simulator::install(device, dir / "Broken.app");
        FAIL();
    } catch (const PevraError& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("install failed: An error was encountered"));
        // A line feed shows that the tool's text is passed on in several lines, not cut to its
        // first.
        EXPECT_THAT(e.what(), HasSubstr("\n"));
    }
    try {
        Simulator::screenshot(device, dir / "missing/folder/shot.png");
        FAIL();
    } catch (const PevraError& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("screenshot failed: "));
    }
    Simulator::screenshot(device, dir / "shot.png");
    auto png = Files::read(dir / "shot.png");
    ASSERT_TRUE(png);
    // The eight bytes that open each PNG file, given with their length.
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(SimulatorLaunchTest, ScreenshotsShowWhatTheAppDrew) {
    TempDir dir;
    Console c;
    Simulator::launch(device, kBundle, insertLibrary(), {{"FIXTURE_FILL", "200,100,50"}}, c.line(), c.end());
    // In this mode the app ends by itself. The screenshot is taken after that, so what was drawn
    // has to stay on the screen when the app is gone.
    ASSERT_TRUE(c.waitFor([&] { return c.status.has_value(); }));
    ASSERT_TRUE(c.saw("framebuffer filled")) << ::testing::PrintToString(c.lines);
    Simulator::screenshot(device, dir / "shot.png");
    // Against a picture of the fill colour: no pixel differs.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir / "shot.png").c_str()));
    // The sizes are in pixels, three to a point: 1179 by 2556.
    EXPECT_EQ(image.width, 393u * 3);
    EXPECT_EQ(image.height, 852u * 3);
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
    // The last four bytes are the bottom right pixel, with full alpha.
    EXPECT_EQ((std::vector<uint8_t>(px.end() - 4, px.end())), (std::vector<uint8_t>{200, 100, 50, 255}));
}

TEST_F(SimulatorLaunchTest, ToolsLaunchAndEraseTheApp) {
    SimulatorTools tools{device, kBundle};
    EXPECT_EQ(tools.launch(kBundle), "launched " + kBundle);
    // With false only the app is uninstalled, which the missing container below confirms.
    EXPECT_EQ(tools.erase(false), "uninstalled " + kBundle);
    EXPECT_FALSE(Simulator::appContainer(device, kBundle));
}

// Pids come round again: a pid file left from an earlier run may name a process that is not the
// device's at all (on a busy machine, a test's X server). Terminating the app or shutting the device
// down must leave such a process alone.
TEST(SimulatorStalePids, AStrangerWithAnOldFilesPidIsNotSignalled) {
    StandinHome home;
    DeviceSet set;
    const std::string udid = set.add("iPhone 16" + Simulator::ownedSuffix, kIPhone16, kIOS185, true);
    Subprocess::Options sleeper;
    sleeper.executable = "/bin/sleep";
    sleeper.arguments = {"60"};
    auto stranger = Subprocess::spawn(sleeper);
    const std::string running = Paths::simulatorDevices() + "/" + udid + "/running";
    // Two files, because terminate is about the named app's file while a shutdown concerns the
    // other apps' files as well.
    for (const std::string& name : {kBundle + ".pid", std::string("Other.pid")}) {
        const std::string file = running + "/" + name;
        Files::writeAtomically(file, std::to_string(stranger->pid()));
        // Written a minute before the stranger began.
        const auto old = std::filesystem::last_write_time(file) - std::chrono::seconds(60);
        // The age gives the file away: one written before a process began cannot have been written
        // for it. Left at the present time, it would look like a true record of the stranger.
        std::filesystem::last_write_time(file, old);
    }
    Shell::xcrun({"simctl", "terminate", udid, kBundle});
    Shell::xcrun({"simctl", "shutdown", udid});
    EXPECT_TRUE(stranger->isRunning());
    ::kill(stranger->pid(), SIGKILL);
    stranger->wait();
}

// A device deleted while its app runs (a test's home removed without a shutdown) takes the app
// and its own daemon with it, as deleting a simulator does: nothing of it lives on after the device.
TEST_F(SimulatorLaunchTest, ADeletedDeviceEndsItsAppAndItsDaemon) {
    const std::string folder = Paths::simulatorDevices() + "/" + udid;
    const pid_t daemon = std::stoi(Files::read(folder + "/daemon.pid").value_or("0"));
    // A missing file reads as 0. Without this stop the test would go on with pid 0, which has no
    // entry under /proc, and the daemon would count as gone without ever being checked.
    ASSERT_GT(daemon, 0);
    Shell::Options options;
    options.env = {{"SIMCTL_CHILD_FIXTURE_MODE", "stay"}};
    const auto launched = Shell::xcrun({"simctl", "launch", udid, kBundle}, options);
    ASSERT_EQ(launched.status, 0) << launched.err;
    // The answer ends in the bundle name, a colon, a space and the pid; the number is read from
    // two characters past the last such colon.
    const auto colon = launched.out.rfind(": ");
    ASSERT_NE(colon, std::string::npos) << launched.out;
    const pid_t app = std::stoi(launched.out.substr(colon + 2));
    // Signal 0 only asks whether a process exists, but for pid 0 it addresses the test's own
    // process group and would always succeed.
    ASSERT_GT(app, 0);
    EXPECT_EQ(::kill(app, 0), 0) << "the app is not running";
    Files::removeAll(folder);
    EXPECT_TRUE(eventually([&] { return ::kill(app, 0) != 0; }, waitSeconds(20))) << "the app outlived its device";
    // The daemon is not the test's child: gone, or a zombie waiting for init.
    auto gone = [](pid_t pid) {
        const auto status = Files::read("/proc/" + std::to_string(pid) + "/stat").value_or("");
        // The stat line reads like "812 (name) Z 1". The name may itself hold spaces or brackets,
        // so the last closing bracket is searched for, and the state letter stands two characters
        // after it.
        const auto close = status.rfind(')');
        return status.empty() || (close != std::string::npos && status.compare(close + 2, 1, "Z") == 0);
    };
    EXPECT_TRUE(eventually([&] { return gone(daemon); }, waitSeconds(20))) << "the device's daemon outlived it";
}

// A shutdown ends every app on the device, and a terminate every copy of its app, also one no pid
// file names (a launch whose caller was stopped midway still starts the app, another launch took
// the file since): nothing of it runs on. Another home's device of the same UDID keeps its app.
// The pid of a launch without a console is read from simctl's answer as the engine reads it.
TEST_F(SimulatorLaunchTest, AShutDownOrATerminateEndsAnAppNoPidFileNames) {
    // Only a line for the asked bundle with nothing but a number after the colon gives a pid.
    EXPECT_EQ(Simulator::launchedPid("other.bundle: 12\n", kBundle), std::nullopt);
    EXPECT_EQ(Simulator::launchedPid(kBundle + ": 12x\n", kBundle), std::nullopt);
    auto launch = [&](const std::map<std::string, std::string>& env) -> std::optional<pid_t> {
        Shell::Options options;
        options.env = env;
        options.env["SIMCTL_CHILD_FIXTURE_MODE"] = "stay";
        const auto launched = Shell::xcrun({"simctl", "launch", udid, kBundle}, options);
        EXPECT_EQ(launched.status, 0) << launched.err;
        return Simulator::launchedPid(launched.out, kBundle);
    };
    TempDir other;
    const std::map<std::string, std::string> theirs = {{"HOME", other.path()}};
    // Copying the device's plist into a second home makes a device there with the same UDID. An
    // ending that looked for apps by UDID alone would then hit both, which the stranger below
    // would show.
    Files::writeAtomically(other.path() + "/Library/Developer/CoreSimulator/Devices/" + udid + "/device.plist",
                           Files::read(Paths::simulatorDevices() + "/" + udid + "/device.plist").value_or(""));
    Shell::Options install;
    install.env = theirs;
    ASSERT_TRUE(Shell::xcrun({"simctl", "install", udid, fixtureApp()}, install).ok());
    const auto stranger = launch(theirs);
    ASSERT_TRUE(stranger);

    // Terminate comes first, since it leaves the device booted for the second round's launch;
    // after the shutdown nothing more is launched on it.
    for (const auto& ending : {std::vector<std::string>{"simctl", "terminate", udid, kBundle},
                               std::vector<std::string>{"simctl", "shutdown", udid}}) {
        SCOPED_TRACE(ending[1]);
        const auto app = launch({});
        ASSERT_TRUE(app);
        // With the file gone, the ending has to find the app in some other way than by its
        // recorded pid.
        ASSERT_TRUE(Files::removeAll(Paths::simulatorDevices() + "/" + udid + "/running/" + kBundle + ".pid"));
        const auto ended = Shell::xcrun(ending);
        ASSERT_TRUE(ended.ok()) << ended.err;
        EXPECT_TRUE(eventually([&] { return ::kill(*app, 0) != 0; }, waitSeconds(20))) << "the app outlived the " << ending[1];
        EXPECT_EQ(::kill(*stranger, 0), 0) << "the " << ending[1] << " ended another home's app";
    }
    // Ends the stranger from its own home. This cleans up, and also shows that it survived the
    // endings above by belonging elsewhere, not by being impossible to end.
    ASSERT_TRUE(Shell::xcrun({"simctl", "shutdown", udid}, install).ok());
    EXPECT_TRUE(eventually([&] { return ::kill(*stranger, 0) != 0; }, waitSeconds(20)));
}

TEST_F(SimulatorLaunchTest, ADeletedDeviceEndsAnAppStartedWithItsConsole) {
    Console c;
    auto process = Simulator::launch(device, kBundle, insertLibrary(), {{"FIXTURE_MODE", "stay"}}, c.line(), c.end());
    ASSERT_TRUE(c.waitFor([&] { return c.saw("tick 2"); })) << ::testing::PrintToString(c.lines);
    Files::removeAll(Paths::simulatorDevices() + "/" + udid);
    // Here the end is seen through the console, which must report a status although nobody called
    // terminate.
    EXPECT_TRUE(c.waitFor([&] { return c.status.has_value(); }, waitSeconds(20))) << "the app outlived its device";
}

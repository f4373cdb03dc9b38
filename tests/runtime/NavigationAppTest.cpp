// The navigation journal in the catalog app on the stand-in simulator: screens known by their controller
// trees, taps journalled as steps, and the steps replayed after a relaunch.
#include "../simulator/SimTestKit.h"
#include "CatalogApp.h"
#include "DeviceChannel.h"
#include "LinkPeer.h"
#include "TestKit.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>

using namespace pevra;
using linkpeer::buildCatalog;
using linkpeer::Listener;
using linkpeer::waitLimit;
using nlohmann::json;
using testkit::DeviceSet;
using testkit::StandinHome;
using testkit::TempDir;

namespace {

/// The app launched with the runtime inserted and its link accepted.
struct Launched {
    Listener listener;
    int id = 0;
    pid_t pid = 0;
    Launched(const std::string& udid, const std::string& state) {
        Shell::Options o = linkpeer::linkedLaunch(listener, state);
        EXPECT_TRUE(Shell::xcrun({"simctl", "launch", "--terminate-running-process", udid, "com.example.UIKitCatalog"}, o).ok());
        EXPECT_TRUE(listener.accept());
        json hello = listener.next();
        EXPECT_EQ(hello["type"], "hello");
        pid = hello.value("pid", 0);
    }
    void send(json request) {
        request["id"] = ++id;
        request["tree"] = false;
        listener.write(request.dump() + "\n");
    }
    json reply() {
        json r = listener.next();
        EXPECT_EQ(r["id"], id) << r.dump();
        return r;
    }
    json ask(json request) {
        send(std::move(request));
        return reply();
    }
};

/// A tap as the person makes it on the simulator's screen: through the daemon's input channel.
void daemonTap(const std::string& socketPath, double fx, double fy) {
    testkit::DeviceChannel channel(socketPath);
    ASSERT_TRUE(channel.connected());
    for (const char* phase : {"began", "ended"}) channel.touch(phase, fx, fy);
}

}  // namespace

TEST(NavigationApp, TapsBecomeStepsAndAreReplayedAfterARelaunch) {
    StandinHome home;
    TempDir work, state;
    DeviceSet devices;
    std::string app = buildCatalog(work);
    auto device = devices.addBooted();
    ASSERT_TRUE(Shell::xcrun({"simctl", "install", device.udid, app}).ok());
    const std::string items = "tab0 / nav1:ItemsViewController", detail = "tab0 / nav2:DetailViewController",
                      controls = "tab1 / nav1:ControlsViewController";
    json steps;
    {
        Launched run(device.udid, state.path());
        ASSERT_EQ(run.ask({{"cmd", "await"}, {"label", "Apples"}, {"timeoutMs", 20000}})["ok"], true);
        json start = run.ask({{"cmd", "nav_path"}});
        EXPECT_EQ(start["launch"], items);
        EXPECT_EQ(start["steps"], json::array());
        // A row, then two tabs: three screens, three steps, whoever tapped.
        auto touch = [&](double x, double y) {
            ASSERT_EQ(run.ask({{"cmd", "touch"}, {"x", x}, {"y", y}})["ok"], true);
            run.ask({{"cmd", "await_idle"}, {"timeoutMs", 2000}});
        };
        // The person taps Bread on the simulator's screen; the rest are synthetic taps. The app is
        // held still meanwhile, as a loaded machine may hold it, so the tap and the wait behind it
        // reach its main thread together: the wait must not keep the tap from being delivered.
        const std::string screen = Paths::simulatorDevices() + "/" + device.udid + "/sim.sock";
        run.ask({{"cmd", "await_idle"}, {"timeoutMs", 5000}});
        ASSERT_GT(run.pid, 0);
        ASSERT_EQ(::kill(run.pid, SIGSTOP), 0);
        daemonTap(screen, 183.0 / 393, 232.0 / 852);
        run.send({{"cmd", "await"}, {"identifier", "detail.text"}, {"timeoutMs", 10000}});
        ASSERT_EQ(::kill(run.pid, SIGCONT), 0);
        json opened = run.reply();
        ASSERT_EQ(opened["ok"], true) << opened.dump();
        touch(196, 793);  // the Controls tab
        touch(327, 793);  // the Split tab
        json path = run.ask({{"cmd", "nav_path"}});
        steps = path["steps"];
        ASSERT_EQ(steps.size(), 3u) << path.dump();
        EXPECT_EQ(path["launch"], items);
        EXPECT_EQ(path["lost"], false);
        const std::string befores[] = {items, detail, controls};
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(steps[i]["before"], befores[i]) << path.dump();
        EXPECT_EQ(steps[2]["after"], path["screen"]);
        EXPECT_EQ(steps[2]["after"].get<std::string>().rfind("tab2", 0), 0u) << path.dump();
        EXPECT_NEAR(steps[0]["x"].get<double>(), 183.0 / 393, 1e-9);
        // What was tapped, as the replay asks for it again: a row's title, a tab's identifier and title.
        EXPECT_EQ(steps[0]["label"], "Bread");
        EXPECT_EQ(steps[0]["identifier"], "");
        EXPECT_EQ(steps[1]["identifier"], "tab.controls");
        EXPECT_EQ(steps[1]["label"], "Controls");

        // Back on an earlier screen, the steps after it go.
        touch(196, 793);
        json back = run.ask({{"cmd", "nav_path"}});
        ASSERT_EQ(back["steps"].size(), 2u) << back.dump();
        EXPECT_EQ(back["screen"], controls);
    }

    // Relaunched with short waits: the steps lead back; a journal from elsewhere fails in time.
    ::setenv("SIMCTL_CHILD_PEVRA_NAV_WAIT_SCALE", "0.3", 1);
    Launched again(device.udid, state.path());
    ::unsetenv("SIMCTL_CHILD_PEVRA_NAV_WAIT_SCALE");
    json restored = again.ask({{"cmd", "nav_restore"}, {"steps", steps}, {"launch", items}});
    EXPECT_EQ(restored["detail"], "back on the screen it was on (3 steps)") << restored.dump();
    EXPECT_EQ(again.ask({{"cmd", "nav_path"}})["screen"], steps[2]["after"]);
    json elsewhere = again.ask({{"cmd", "nav_restore"},
                                {"steps", json::array({json{{"before", "nowhere"}, {"after", "there"}}})}});
    EXPECT_EQ(elsewhere["ok"], false);
    EXPECT_EQ(elsewhere.value("error", elsewhere.value("detail", "")),
              "back 0 of 1 steps: the app isn't on the screen step 1 was taken from (nowhere; it shows " +
                  steps[2]["after"].get<std::string>() + ")")
        << elsewhere.dump();
    Shell::xcrun({"simctl", "terminate", device.udid, "com.example.UIKitCatalog"});
}

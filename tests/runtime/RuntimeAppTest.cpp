// The runtime library in a UIKit app on the stand-in simulator: the template app built by the stand-in
// xcodebuild, launched by simctl with the runtime inserted, and the test as the session's listener.
#include "../simulator/SimTestKit.h"
#include "DeviceChannel.h"
#include "LinkPeer.h"
#include "TestKit.h"
#include "xcode/ProjectTemplate.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/un.h>

using namespace pevra;
using linkpeer::Listener;
using linkpeer::waitLimit;
using nlohmann::json;
using testkit::DeviceSet;
using testkit::frameCounter;
using testkit::waitForApp;
using testkit::StandinHome;
using testkit::TempDir;

namespace {

/// With `change`, the created project's folder is changed before the build.
std::string buildTemplateApp(const TempDir& work, const std::string& name,
                             const std::function<void(const std::string&)>& change = {}) {
    namespace PT = ProjectTemplate;
    std::string folder = PT::create(PT::Options(name, "com.example", PT::Interface::uiKit), work.path());
    std::string target = PT::identifier(name);
    if (change) change(folder);
    Shell::Options o;
    o.cwd = folder;
    o.timeout = double(waitLimit().count()) / 1000 * 4;
    auto r = Shell::xcrun({"xcodebuild", "build", "-project", folder + "/" + target + ".xcodeproj", "-scheme", target,
                           "-destination", "platform=iOS Simulator,name=iPhone 16", "-derivedDataPath", work / "dd"},
                          o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return work / "dd" + "/Build/Products/Debug-iphonesimulator/" + target + ".app";
}

/// Turns the device through the daemon's input channel, which makes the app lay out and draw anew.
void rotate(const std::string& socketPath, int orientation) {
    testkit::DeviceChannel channel(socketPath);
    ASSERT_TRUE(channel.connected());
    channel.send({{"type", "rotate"}, {"orientation", orientation}});
}

}  // namespace

TEST(RuntimeApp, LinkFromAUIKitAppOnTheSimulator) {
    StandinHome home;
    TempDir work, state;
    DeviceSet devices;
    std::string app = buildTemplateApp(work, "Hello App");
    ASSERT_TRUE(Files::exists(app + "/HelloApp")) << app;
    auto device = devices.addBooted();
    const std::string folder = Paths::simulatorDevices() + "/" + device.udid;
    ASSERT_TRUE(Shell::xcrun({"simctl", "install", device.udid, app}).ok());

    // One early image the loader cannot take, and one outside the state folder.
    const std::string broken = state.write("thunks/1/broken.dylib", "not an image");
    const std::string outside = work.write("outside.dylib", "x");
    Listener listener;
    Shell::Options o = linkpeer::linkedLaunch(listener, state.path());
    o.env["SIMCTL_CHILD_PEVRA_PRELOAD"] = json::array({json{{"path", broken}}, json{{"path", outside}}}).dump();
    auto launched = Shell::xcrun({"simctl", "launch", device.udid, "com.example.HelloApp"}, o);
    ASSERT_TRUE(launched.ok()) << launched.err;
    const std::string pidText = std::string(Text::trim(launched.out.substr(launched.out.rfind(':') + 1)));
    const pid_t pid = pid_t(std::stol(pidText));

    ASSERT_TRUE(listener.accept());
    auto hello = listener.next();
    EXPECT_EQ(hello["type"], "hello");
    EXPECT_EQ(hello["token"], "00ff");
    EXPECT_EQ(hello["pid"], pid);
    EXPECT_EQ(hello["process"], "HelloApp");
    EXPECT_EQ(hello["bundle"], "com.example.HelloApp");
    ASSERT_EQ(hello["preloaded"].size(), 2u) << hello.dump();
    EXPECT_EQ(hello["preloaded"][0]["path"], broken);
    EXPECT_EQ(hello["preloaded"][0]["ok"], false);
    EXPECT_EQ(hello["preloaded"][1], (json{{"path", outside}, {"ok", false}, {"rebound", 0},
                                          {"error", "refused: " + outside + " is outside the session's state folder"}}));

    listener.write("{\"cmd\":\"ping\",\"id\":1}\n");
    EXPECT_EQ(listener.next(), (json{{"id", 1}, {"ok", true}}));
    listener.write("{\"cmd\":\"nope\",\"id\":2}\n");
    EXPECT_EQ(listener.next(), (json{{"id", 2}, {"ok", false}, {"error", "unknown command"}}));
    listener.write("[1,2]\n{\"cmd\":\"ping\",\"id\":3}\n");
    EXPECT_EQ(listener.next()["id"], 3);
    listener.write("{\"cmd\":\"ping\",\"id\":4}\n{\"cmd\":\"screen\",\"id\":5}\n");
    EXPECT_EQ(listener.next()["id"], 4);
    auto screen = listener.next();
    EXPECT_EQ(screen["id"], 5);
    EXPECT_EQ(screen["width"], 393);  // an iPhone 16
    EXPECT_EQ(screen["orientation"], "1");  // the interface orientation's raw value

    // A request sent while flash spins the run loop is answered after it.
    const uint64_t beforeFlash = frameCounter(folder + "/framebuffer");
    listener.write("{\"cmd\":\"flash\",\"id\":6}\n");
    listener.write("{\"cmd\":\"screen\",\"id\":7}\n");
    auto flash = listener.next();
    EXPECT_EQ(flash["id"], 6);
    EXPECT_EQ(flash["ok"], true);
    EXPECT_EQ(listener.next()["id"], 7);
    EXPECT_GT(frameCounter(folder + "/framebuffer"), beforeFlash) << "the overlay was never drawn";

    // A post gets nothing; the next request is the next answer.
    listener.write("{\"cmd\":\"touch_down\",\"x\":10,\"y\":10,\"noreply\":true}\n{\"cmd\":\"ping\",\"id\":8}\n");
    EXPECT_EQ(listener.next()["id"], 8);
    listener.write("{\"cmd\":\"touch_up\",\"x\":10,\"y\":10,\"noreply\":true}\n");

    // Interaction commands play in the app and answer with their texts.
    auto ask = [&](json request) {
        request["tree"] = false;
        listener.write(request.dump() + "\n");
        return listener.next();
    };
    EXPECT_EQ(ask({{"id", 9}, {"cmd", "touch"}, {"x", 120.7}, {"y", 340}}),
              (json{{"id", 9}, {"ok", true}, {"detail", "tap at 120,340"}}));
    EXPECT_EQ(ask({{"id", 10}, {"cmd", "touch"}, {"kind", "swipe"}, {"fromX", 1}, {"fromY", 1}, {"toX", 2}}),
              (json{{"id", 10}, {"ok", false}, {"error", "need fromX/fromY/toX/toY"}}));
    EXPECT_EQ(ask({{"id", 11}, {"cmd", "slow_animations"}, {"factor", 0.3}}),
              (json{{"id", 11}, {"ok", true}, {"detail", "animations slowed 3x"}, {"coefficient", 3.3333332538604736}}));
    EXPECT_EQ(ask({{"id", 12}, {"cmd", "slow_animations"}, {"on", false}})["detail"], "animations at normal speed");
    EXPECT_EQ(ask({{"id", 13}, {"cmd", "sequence"}, {"delayMs", 0},
                   {"steps", json::array({json{{"cmd", "key"}, {"key", "dismiss"}}, json{{"cmd", "describe"}}})}})["error"],
              "step 2 (describe) failed: unknown command describe");
    auto journal = ask({{"id", 14}, {"cmd", "nav_path"}});
    EXPECT_EQ(journal["ok"], true);
    EXPECT_EQ(journal["steps"], json::array());

    for (const auto& line : Text::split(Files::read("/proc/" + std::to_string(pid) + "/maps").value_or(""), '\n'))
        EXPECT_EQ(line.find(outside), std::string::npos) << line;

    // Without the link the app runs on and draws.
    listener.closePeer();
    const uint64_t beforeTurn = frameCounter(folder + "/framebuffer");
    rotate(folder + "/sim.sock", 3);
    EXPECT_TRUE(waitForApp([&] { return frameCounter(folder + "/framebuffer") > beforeTurn; }));
    EXPECT_EQ(::kill(pid, 0), 0);
    Shell::xcrun({"simctl", "terminate", device.udid, "com.example.HelloApp"});
}

// Two-finger gestures played by the runtime reach the app's pinch and rotation recognizers, each on a
// view of its own, which name what they saw.
TEST(RuntimeApp, PinchAndRotationReachTheirRecognizers) {
    StandinHome home;
    TempDir work;
    DeviceSet devices;
    std::string app = buildTemplateApp(work, "Hello App", [](const std::string& folder) {
        const std::string path = folder + "/HelloApp/ViewController.swift";
        const std::string anchor = "        view.backgroundColor = .systemBackground\n";
        auto text = Files::read(path);
        ASSERT_TRUE(text && text->find(anchor) != std::string::npos);
        const std::string areas =
            "        for (name, y) in [(\"pinch\", 100.0), (\"rotation\", 450.0)] {\n"
            "            let area = UIView(frame: CGRect(x: 0, y: y, width: 393, height: 300))\n"
            "            area.isAccessibilityElement = true\n"
            "            area.accessibilityLabel = \"no \\(name)\"\n"
            "            view.addSubview(area)\n"
            "            let seen: (UIGestureRecognizer) -> Void = { g in\n"
            "                guard g.state == .ended else { return }\n"
            "                if let p = g as? UIPinchGestureRecognizer { area.accessibilityLabel = \"pinch \\(Int((p.scale * 10).rounded()))\" }\n"
            "                if let r = g as? UIRotationGestureRecognizer { area.accessibilityLabel = \"rotation \\(Int((r.rotation * 180 / .pi).rounded()))\" }\n"
            "            }\n"
            "            area.addGestureRecognizer(name == \"pinch\" ? UIPinchGestureRecognizer(handler: seen) : UIRotationGestureRecognizer(handler: seen))\n"
            "        }\n";
        Files::writeAtomically(path, Text::replacingAll(*text, anchor, anchor + areas));
    });
    auto device = devices.addBooted();
    ASSERT_TRUE(Shell::xcrun({"simctl", "install", device.udid, app}).ok());
    Listener listener;
    Shell::Options o = linkpeer::linkedLaunch(listener);
    ASSERT_TRUE(Shell::xcrun({"simctl", "launch", device.udid, "com.example.HelloApp"}, o).ok());
    ASSERT_TRUE(listener.accept());
    ASSERT_EQ(listener.next()["type"], "hello");
    int id = 0;
    auto ask = [&](json request) {
        request["id"] = ++id;
        request["tree"] = false;
        listener.write(request.dump() + "\n");
        return listener.next();
    };
    const double limit = double(waitLimit().count());
    ASSERT_EQ(ask({{"cmd", "await"}, {"label", "no pinch"}, {"timeoutMs", limit / 2}})["ok"], true);
    // Apart from 100 to 300 points, then a quarter turn: the defaults.
    const std::pair<json, std::string> cases[] = {
        {{{"cmd", "touch"}, {"kind", "pinch"}, {"x", 196}, {"y", 250}}, "pinch 30"},
        {{{"cmd", "touch"}, {"kind", "rotate"}, {"x", 196}, {"y", 600}}, "rotation 90"},
    };
    for (const auto& [gesture, label] : cases) {
        json played = ask(gesture);
        EXPECT_EQ(played["ok"], true) << played.dump();
        json seen = ask({{"cmd", "await"}, {"label", label}, {"timeoutMs", limit / 2}});
        EXPECT_EQ(seen["ok"], true) << seen.dump();
    }
    // The person's two fingers through the daemon's input channel: apart from 80 to 160 points. The
    // stand-in may lose the person's touches under load, so the pinch is made again (at most 3 times).
    testkit::DeviceChannel channel(Paths::simulatorDevices() + "/" + device.udid + "/sim.sock");
    ASSERT_TRUE(channel.connected());
    const double y = 250.0 / 852;
    bool pinched = false;
    for (int attempt = 0; attempt < 3 && !pinched; ++attempt) {
        for (int step = 0; step <= 5; ++step) {
            const double half = (40 + 8 * step) / 393.0;
            for (int finger : {0, 1})
                channel.send({{"type", "touch"}, {"phase", step == 0 ? "began" : "moved"}, {"finger", finger},
                              {"x", 0.5 + (finger ? half : -half)}, {"y", y}});
        }
        for (int finger : {0, 1})
            channel.send({{"type", "touch"}, {"phase", "ended"}, {"finger", finger},
                          {"x", 0.5 + (finger ? 80 : -80) / 393.0}, {"y", y}});
        pinched = ask({{"cmd", "await"}, {"label", "pinch 20"}, {"timeoutMs", limit / 3}})["ok"] == true;
    }
    EXPECT_TRUE(pinched);
    Shell::xcrun({"simctl", "terminate", device.udid, "com.example.HelloApp"});
}

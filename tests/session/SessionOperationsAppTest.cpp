// The session operations the way an agent reaches them: the real control server, with its token,
// in front of a session running the UIKit fixture on a stand-in simulator with the runtime library.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>

#include "LineSocket.h"
#include "PNGFile.h"
#include "../simulator/SimTestKit.h"
#include "TestKit.h"
#include "control/ControlServer.h"
#include "control/SessionOperations.h"
#include "control/SessionRegistry.h"
#include "simbridge/SimBridge.h"
#include "support/Files.h"
#include "platform/Shell.h"
#include "support/Text.h"

using namespace pevra;
using namespace pevra::testkit;

namespace {

/// One request line to the control server and its reply line (a rebuild may take minutes).
JSONValue ask(uint16_t port, JSONValue request) {
    auto socket = LineSocket::loopback(port);
    if (!socket.isOpen() || !socket.sendAll(request.dump() + "\n")) return nullptr;
    auto line = socket.line(waitSeconds(600));
    return line ? Json::parse(*line).value_or(nullptr) : nullptr;
}

/// Whether the PNG is the device's framebuffer as it is now, turned a quarter counter-clockwise
/// when `left` (opaque pixels compared, so premultiplying changes nothing).
bool isFramebuffer(const std::string& path, const SimSurface& surface, bool left) {
    auto [w, h, png] = readPNG(path);
    const int W = surface.width, H = surface.height;
    if (std::make_pair(w, h) != (left ? std::make_pair(H, W) : std::make_pair(W, H))) return false;
    const size_t length = size_t(surface.offset) + size_t(surface.bytesPerRow) * size_t(H);
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, surface.fd, 0);
    if (mapped == MAP_FAILED) return false;
    const auto* pixels = static_cast<const uint8_t*>(mapped) + surface.offset;
    bool same = true;
    size_t opaque = 0;
    for (int oy = 0; oy < h && same; oy += 7)
        for (int ox = 0; ox < w && same; ox += 5) {
            int x = left ? W - 1 - oy : ox, y = left ? ox : oy;
            const uint8_t* f = pixels + size_t(y) * size_t(surface.bytesPerRow) + size_t(x) * 4;
            const uint8_t* p = &png[(size_t(oy) * size_t(w) + size_t(ox)) * 4];
            if (f[3] != 255) continue;
            ++opaque;
            if (p[0] != f[2] || p[1] != f[1] || p[2] != f[0] || p[3] != 255) same = false;
        }
    ::munmap(mapped, length);
    return same && opaque > size_t(w / 5) * size_t(h / 7) / 2;
}

}  // namespace

TEST(SessionOperationsApp, AnAgentDrivesTheRunningFixture) {
    StandinHome home;
    DeviceSet devices;
    devices.add("iPhone 16");
    Shell::setDeveloperDir(binaryDir() + "/standin/Xcode.app/Contents/Developer");
    const std::string folder = home.home() + "/UIKitCatalog";
    std::filesystem::copy(pevra::testkit::fixturesDir() + "/projects/UIKitCatalog", folder,
                          std::filesystem::copy_options::recursive);

    auto session = Session::create(Session::Config(folder, std::nullopt, std::nullopt, pevra::testkit::built(PEVRA_RUNTIME_LIBRARY)));
    auto registry = std::make_shared<SessionRegistry>();
    SessionOperations::install(*registry);
    registry->add(session);
    auto control = ControlServer::create(registry);
    control->start();
    auto call = [&](JSONValue request) {
        if (!request.contains("token")) request["token"] = control->token();
        return ask(control->port(), std::move(request));
    };
    EXPECT_EQ(call({{"op", "status"}})["state"], "idle");
    session->start();

    auto status = call({{"op", "status"}});
    EXPECT_EQ(status["ok"], true) << status.dump();
    EXPECT_EQ(status["state"], "ready");
    EXPECT_EQ(call({{"op", "status"}, {"token", std::string(64, '0')}})["ok"], false);

    // The screenshot is the daemon's framebuffer: upright, then turned after the device turns.
    auto device = session->device();
    ASSERT_TRUE(device);
    auto display = PevraSimDisplay::forUDID(device->udid, DeviceSupport::bridgeDeveloperDir());
    auto surface = display->surface();
    ASSERT_TRUE(surface);
    const std::string shot = home.home() + "/shot.png";
    auto framebufferShot = [&](bool left) {
        return eventually([&] {
            return call({{"op", "screenshot"}, {"path", shot}})["ok"] == true && isFramebuffer(shot, *surface, left);
        });
    };
    EXPECT_TRUE(framebufferShot(false));
    // With the app itself in front, a tap by label goes to the app's runtime, not the device.
    EXPECT_EQ(session->appDisplayName(), "UIKitCatalog");
    auto tab = call({{"op", "tap"}, {"label", "Controls"}, {"screenshot", false}});
    EXPECT_EQ(tab["ok"], true) << tab.dump();
    EXPECT_FALSE(Text::contains(tab.value("detail", ""), "outside the app")) << tab.dump();
    EXPECT_TRUE(eventually([&] {
        return Text::contains(call({{"op", "system_ui"}}).value("tree", ""), "\u201cTapped 0 times\u201d");
    })) << call({{"op", "system_ui"}}).value("tree", "");

    auto turned = call({{"op", "rotate"}, {"orientation", "landscapeLeft"}, {"screenshot", false}});
    EXPECT_EQ(turned["detail"], "device rotated to landscapeLeft") << turned.dump();
    EXPECT_TRUE(framebufferShot(true));
    // A name no orientation has is refused, and the device stays as it was.
    auto unknown = call({{"op", "rotate"}, {"orientation", "sideways"}, {"screenshot", false}});
    EXPECT_EQ(unknown["ok"], false) << unknown.dump();
    EXPECT_EQ(unknown["error"], "unknown orientation sideways") << unknown.dump();
    EXPECT_EQ(session->orientation(), "landscapeLeft");

    // Turned, a tap by label still lands on that control: its frame is read upright, the touch
    // goes in where the turned screen shows it.
    auto counted = call({{"op", "tap"}, {"label", "Tapped 0 times"}, {"screenshot", false}});
    EXPECT_EQ(counted["ok"], true) << counted.dump();
    EXPECT_TRUE(eventually([&] {
        return Text::contains(call({{"op", "system_ui"}}).value("tree", ""), "\u201cTapped 1 times\u201d");
    })) << call({{"op", "system_ui"}}).value("tree", "");

    // The screen facts and the element listing are the turned screen's, where x/y taps go: a tap at
    // the centre of the listed frame reaches the control too.
    auto facts = call({{"op", "screen"}});
    EXPECT_GT(facts.value("width", 0.0), facts.value("height", 0.0)) << facts.dump();
    auto listed = call({{"op", "tap"}, {"label", "Tapped 1 times"}, {"screenshot", false}});
    const std::string tree = listed.value("tree", "");
    const auto line = tree.find("\"Tapped 2 times\"");
    ASSERT_NE(line, std::string::npos) << listed.dump();
    double x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(tree.c_str() + tree.find('[', line), "[%lf,%lf %lf\u00D7%lf]", &x, &y, &w, &h), 4) << tree;
    EXPECT_EQ(call({{"op", "tap"}, {"x", x + w / 2}, {"y", y + h / 2}, {"screenshot", false}})["ok"], true);
    EXPECT_TRUE(eventually([&] {
        return Text::contains(call({{"op", "system_ui"}}).value("tree", ""), "\u201cTapped 3 times\u201d");
    })) << call({{"op", "system_ui"}}).value("tree", "");

    // The simulator's own tree shows the app in front, read from outside it.
    auto shown = call({{"op", "system_ui"}});
    EXPECT_EQ(shown["ok"], true) << shown.dump();
    EXPECT_EQ(shown["front"], "UIKitCatalog");
    EXPECT_TRUE(Text::startsWith(shown.value("tree", ""), "on screen: UIKitCatalog  (read from the simulator"));
    EXPECT_TRUE(Text::contains(shown.value("tree", ""), "\n  ")) << shown.dump();

    // A saved body change, then a wait for it: reloaded hot.
    const std::string items = folder + "/UIKitCatalog/ItemsViewController.swift",
                      controls = folder + "/UIKitCatalog/ControlsViewController.swift";
    auto edit = [](const std::string& path, const std::string& from, const std::string& to) {
        auto text = Files::read(path).value_or("");
        ASSERT_TRUE(Text::contains(text, from)) << from;
        Files::writeAtomically(path, Text::replacingAll(text, from, to));
    };
    edit(items, "detailTextLabel?.text = item.detail", "detailTextLabel?.text = \"Fresh \" + item.detail");
    auto waited = call({{"op", "wait"}, {"files", JSONValue::array({items})}, {"timeout", 300}});
    EXPECT_EQ(waited["ok"], true) << waited.dump();
    EXPECT_EQ(waited["reload"]["outcome"], "hot") << waited.dump();
    EXPECT_EQ(waited["reload"]["files"], JSONValue::array({"ItemsViewController.swift"})) << waited.dump();

    // Held saves wait for the apply, which reloads them as one record.
    auto held = call({{"op", "hold"}});
    EXPECT_EQ(held["ok"], true) << held.dump();
    const size_t before = session->history().size();
    edit(items, "\"Fresh \"", "\"Ripe \"");
    edit(controls, "print(\"Tapped \\(count) times\")", "print(\"Counted \\(count) taps\")");
    JSONValue heldWait;
    EXPECT_TRUE(eventually([&] {
        heldWait = call({{"op", "wait"}});
        return heldWait["held"] == 2;
    }, waitSeconds(60))) << heldWait.dump();
    EXPECT_EQ(heldWait["note"],
              "held: 2 saved files waiting. Carry on with the change; call pevra_apply when every file is saved (your "
              "turn ending applies it too).");
    EXPECT_EQ(heldWait["reload"], nullptr);
    EXPECT_EQ(session->history().size(), before);
    auto applied = call({{"op", "apply"}, {"rebuild", false}, {"timeout", 300}});
    EXPECT_EQ(applied["ok"], true) << applied.dump();
    EXPECT_EQ(applied["reload"]["outcome"], "hot") << applied.dump();
    EXPECT_EQ(applied["reload"]["files"], JSONValue::array({"ControlsViewController.swift", "ItemsViewController.swift"}))
        << applied.dump();
    EXPECT_EQ(session->history().size(), before + 1);

    // A rebuild relaunches a new process and reports the steps it ran.
    const int32_t firstPid = session->launcher().helloPid.load();
    auto rebuilt = call({{"op", "rebuild"}, {"sameScreen", false}, {"timeout", 600}});
    EXPECT_EQ(rebuilt["ok"], true) << rebuilt.dump();
    EXPECT_EQ(rebuilt["state"], "ready") << rebuilt.dump();
    EXPECT_EQ(rebuilt["reload"]["outcome"], "rebuilt") << rebuilt.dump();
    EXPECT_TRUE(Text::startsWith(rebuilt["reload"].value("detail", ""), "rebuilt")) << rebuilt.dump();
    ASSERT_FALSE(session->history().empty());
    std::vector<std::string> steps;
    const auto last = session->history().back();
    for (const auto& step : last.steps) steps.push_back(step.name);
    EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [](const std::string& n) {
        return Text::startsWith(n, "link ") || n == "xcodebuild";
    })) << Text::joined(steps, ", ");
    const int32_t rebuiltPid = session->launcher().helloPid.load();
    EXPECT_NE(rebuiltPid, firstPid);

    // A relaunch without building: another process, the session ready again.
    auto relaunched = call({{"op", "relaunch"}, {"sameScreen", false}});
    EXPECT_EQ(relaunched["ok"], true) << relaunched.dump();
    EXPECT_TRUE(Text::startsWith(relaunched.value("detail", ""), "relaunched in ")) << relaunched.dump();
    EXPECT_EQ(relaunched["state"], "ready") << relaunched.dump();
    EXPECT_NE(session->launcher().helloPid.load(), rebuiltPid);

    // A rebuild queued just before the stop leaves the session stopped.
    auto queued = std::async(std::launch::async, [&] { return call({{"op", "rebuild"}, {"timeout", 30}}); });
    EXPECT_EQ(call({{"op", "stop"}})["ok"], true);
    queued.wait();
    EXPECT_EQ(session->state(), Session::State::stopped);
    EXPECT_EQ(call({{"op", "status"}})["error"].is_string(), true);  // the stopped session left the registry
    control->stop();
}

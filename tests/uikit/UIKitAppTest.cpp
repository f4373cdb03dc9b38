// The stand-in UIKit end to end: a project from the UIKit template, built by the stand-in
// xcodebuild, run on a booted stand-in simulator, seen through screenshots and driven through the
// daemon's app channel (accessibility answers, touches, rotation).
#include "../simulator/SimTestKit.h"
#include "DeviceChannel.h"
#include "TestKit.h"
#include "simulator/ScreenshotDiff.h"
#include "xcode/ProjectTemplate.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace pevra;
using testkit::appWaitLimit;
using testkit::DeviceSet;
using testkit::frameCounter;
using testkit::waitForApp;
using testkit::StandinHome;
using testkit::TempDir;

namespace {

// An input peer that taps at points of the screen.
class Channel : public testkit::DeviceChannel {
public:
    using DeviceChannel::DeviceChannel;
    void tap(double x, double y, double width, double height) {
        for (const char* phase : {"began", "ended"}) touch(phase, x / width, y / height);
    }
};

nlohmann::json findLabel(const nlohmann::json& e, const std::string& label) {
    if (e.is_object() && e.value("label", "") == label) return e;
    if (e.is_object() && e.contains("children"))
        for (const auto& c : e["children"])
            if (auto f = findLabel(c, label); !f.is_null()) return f;
    return nullptr;
}

nlohmann::json findId(const nlohmann::json& e, const std::string& identifier) {
    if (e.is_object() && e.value("identifier", "") == identifier) return e;
    if (e.is_object() && e.contains("children"))
        for (const auto& c : e["children"])
            if (auto f = findId(c, identifier); !f.is_null()) return f;
    return nullptr;
}

std::string buildApp(const TempDir& work, const std::string& folder, const std::string& target) {
    Shell::Options o;
    o.cwd = folder;
    o.timeout = appWaitLimit() * 4;
    auto r = Shell::xcrun({"xcodebuild", "build", "-project", folder + "/" + target + ".xcodeproj", "-scheme", target,
                           "-destination", "platform=iOS Simulator,name=iPhone 16", "-derivedDataPath", work / "dd"},
                          o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return work / "dd" + "/Build/Products/Debug-iphonesimulator/" + target + ".app";
}

std::string buildTemplateApp(const TempDir& work, const std::string& name) {
    namespace PT = ProjectTemplate;
    std::string folder = PT::create(PT::Options(name, "com.example", PT::Interface::uiKit), work.path());
    return buildApp(work, folder, PT::identifier(name));
}

// A booted device running an installed app, with a channel to its daemon.
struct Running {
    std::string folder;
    std::unique_ptr<Channel> channel;
    double width = 0, height = 0;

    Running(const SimDevice& device, const std::string& app, const std::string& bundle) {
        folder = Paths::simulatorDevices() + "/" + device.udid;
        std::string framebuffer = folder + "/framebuffer";
        uint64_t before = frameCounter(framebuffer);
        EXPECT_TRUE(Shell::xcrun({"simctl", "install", device.udid, app}).ok());
        auto launched = Shell::xcrun({"simctl", "launch", device.udid, bundle});
        EXPECT_TRUE(launched.ok()) << launched.err;
        EXPECT_TRUE(waitForApp([&] { return frameCounter(framebuffer) > before; })) << "the app never drew";
        channel = std::make_unique<Channel>(folder + "/sim.sock");
        auto front = screen();
        width = front["frame"][2].get<double>();
        height = front["frame"][3].get<double>();
    }

    nlohmann::json screen() { return channel->ax({{"op", "frontmost"}})["element"]; }

    /// Taps the middle of the element `find` picks from the screen; false if there is none.
    bool tap(const std::function<nlohmann::json(const nlohmann::json&)>& find) {
        auto e = find(screen());
        if (e.is_null()) return false;
        auto f = e["frame"];
        channel->tap(f[0].get<double>() + f[2].get<double>() / 2, f[1].get<double>() + f[3].get<double>() / 2, width, height);
        return true;
    }
    bool tapLabel(const std::string& label) { return tap([&](const nlohmann::json& s) { return findLabel(s, label); }); }
    bool tapId(const std::string& id) { return tap([&](const nlohmann::json& s) { return findId(s, id); }); }

    /// Waits until `find` sees something on screen (or, with `gone`, no longer does).
    bool see(const std::function<nlohmann::json(const nlohmann::json&)>& find, bool gone = false) {
        return waitForApp([&] { return find(screen()).is_null() == gone; });
    }
    bool seeLabel(const std::string& label, bool gone = false) {
        return see([&](const nlohmann::json& s) { return findLabel(s, label); }, gone);
    }

    void screenshotMatches(const SimDevice& device, const std::string& name) {
        TempDir shots;
        std::string shot = shots / (name + ".png");
        ASSERT_TRUE(Shell::xcrun({"simctl", "io", device.udid, "screenshot", shot}).ok());
        std::string golden = testkit::sourceDir() + "/tests/fixtures/uikit/" + name + ".png";
        if (std::getenv("PEVRA_UPDATE_GOLDENS"))
            std::filesystem::copy_file(shot, golden, std::filesystem::copy_options::overwrite_existing);
        auto diff = ScreenshotDiff::compare(golden, shot, 24, shots / "diff.png");
        EXPECT_LE(diff.differentPercent, 0.5) << name;
    }
};

}  // namespace

TEST(UIKitApp, TemplateAppDrawsAndAnswersTouchesAndRotation) {
    StandinHome home;
    TempDir work;
    DeviceSet devices;
    std::string app = buildTemplateApp(work, "Hello App");
    ASSERT_TRUE(Files::exists(app + "/HelloApp")) << app;

    auto device = devices.addBooted();
    std::string folder = Paths::simulatorDevices() + "/" + device.udid;
    std::string framebuffer = folder + "/framebuffer";
    uint64_t before = frameCounter(framebuffer);
    ASSERT_TRUE(Shell::xcrun({"simctl", "install", device.udid, app}).ok());
    auto launched = Shell::xcrun({"simctl", "launch", device.udid, "com.example.HelloApp"});
    ASSERT_TRUE(launched.ok()) << launched.err;
    ASSERT_TRUE(waitForApp([&] { return frameCounter(framebuffer) > before; })) << "the app never drew";

    Channel channel(folder + "/sim.sock");
    ASSERT_TRUE(channel.connected());
    // The first answer comes once the app has laid out its first screen.
    auto front = channel.ax({{"op", "frontmost"}});
    ASSERT_TRUE(front.contains("element")) << front.dump();
    EXPECT_FALSE(findLabel(front["element"], "Hello App").is_null()) << front.dump();

    // The screen as the template shows it.
    TempDir shots;
    std::string shot = shots / "template.png";
    ASSERT_TRUE(Shell::xcrun({"simctl", "io", device.udid, "screenshot", shot}).ok());
    std::string golden = testkit::sourceDir() + "/tests/fixtures/uikit/TemplateApp.png";
    if (std::getenv("PEVRA_UPDATE_GOLDENS"))
        std::filesystem::copy_file(shot, golden, std::filesystem::copy_options::overwrite_existing);
    auto diff = ScreenshotDiff::compare(golden, shot, 24, shots / "diff.png");
    EXPECT_LE(diff.differentPercent, 0.5) << "see " << shots / "diff.png";

    // The device turned dark and back while the app runs: the running app follows each time.
    const auto againstGolden = [&] {
        EXPECT_TRUE(Shell::xcrun({"simctl", "io", device.udid, "screenshot", shot}).ok());
        return ScreenshotDiff::compare(golden, shot, 24, shots / "diff.png").differentPercent;
    };
    ASSERT_TRUE(Shell::xcrun({"simctl", "ui", device.udid, "appearance", "dark"}).ok());
    EXPECT_TRUE(waitForApp([&] { return againstGolden() > 50; })) << "the app stayed light";
    ASSERT_TRUE(Shell::xcrun({"simctl", "ui", device.udid, "appearance", "light"}).ok());
    EXPECT_TRUE(waitForApp([&] { return againstGolden() <= 0.5; })) << "the app stayed dark";

    // A touch at the button's frame, as accessibility reports it, presses it.
    auto button = findLabel(front["element"], "Tapped 0 times");
    ASSERT_FALSE(button.is_null()) << front.dump();
    EXPECT_EQ(button["traits"].get<uint64_t>() & 1, 1u);
    auto f = button["frame"], screen = front["element"]["frame"];
    channel.tap(f[0].get<double>() + f[2].get<double>() / 2, f[1].get<double>() + f[3].get<double>() / 2,
                screen[2].get<double>(), screen[3].get<double>());
    nlohmann::json pressed;
    ASSERT_TRUE(waitForApp([&] {
        pressed = findLabel(channel.ax({{"op", "frontmost"}})["element"], "Tapped 1 times");
        return !pressed.is_null();
    }));

    // Turned to landscape, the screen lays out across: the button's frame in the portrait
    // screen's points is taller than wide.
    channel.send({{"type", "rotate"}, {"orientation", 3}});
    nlohmann::json turned;
    ASSERT_TRUE(waitForApp([&] {
        turned = findLabel(channel.ax({{"op", "frontmost"}})["element"], "Tapped 1 times");
        return !turned.is_null() && turned["frame"][3].get<double>() > turned["frame"][2].get<double>();
    })) << turned.dump();
    auto hit = channel.ax({{"op", "hitTest"},
                           {"x", turned["frame"][0].get<double>() + turned["frame"][2].get<double>() / 2},
                           {"y", turned["frame"][1].get<double>() + turned["frame"][3].get<double>() / 2}});
    EXPECT_EQ(hit["element"].value("label", ""), "Tapped 1 times") << hit.dump();
}

TEST(UIKitApp, DaemonChannelDropsBadLinesAndAnswersWithoutAnApp) {
    StandinHome home;
    DeviceSet devices;
    auto device = devices.addBooted();
    std::string folder = Paths::simulatorDevices() + "/" + device.udid;
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/sim.sock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((folder + "/framebuffer").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Channel channel(folder + "/sim.sock");
    ASSERT_TRUE(channel.connected());
    // Not JSON, an array, and a line over 64 KiB are dropped; the connection still answers.
    channel.sendRaw("not json\n[1,2]\n" + std::string(70 * 1024, 'x') + "\n");
    channel.send({{"type", "touch"}, {"phase", "began"}, {"x", 0.5}, {"y", 0.5}, {"edge", 0}});
    auto answer = channel.ax({{"op", "frontmost"}});
    EXPECT_EQ(answer.value("error", ""), "no app") << answer.dump();
    auto log = Files::read(folder + "/daemon.log");
    ASSERT_TRUE(log);
    for (const char* line : {"dropped a line that is not JSON", "dropped a line that is not a JSON object",
                             "dropped a line over 64 KiB", "no app for a touch"})
        EXPECT_TRUE(Text::contains(*log, line)) << line << "\n" << *log;
}


TEST(UIKitApp, CatalogTabsNavigationTableEditingAndKeyboard) {
    StandinHome home;
    TempDir work;
    DeviceSet devices;
    std::string project = work / "UIKitCatalog";
    std::filesystem::copy(pevra::testkit::fixturesDir() + "/projects/UIKitCatalog", project,
                          std::filesystem::copy_options::recursive);
    std::string app = buildApp(work, project, "UIKitCatalog");
    auto device = devices.addBooted();
    Running run(device, app, "com.example.UIKitCatalog");
    ASSERT_TRUE(run.seeLabel("Apples"));
    run.screenshotMatches(device, "CatalogItems");

    // Controls: the counter counts; back on Items the list is as it was.
    ASSERT_TRUE(run.tapId("tab.controls"));
    ASSERT_TRUE(run.seeLabel("Tapped 0 times"));
    run.screenshotMatches(device, "CatalogControls");
    ASSERT_TRUE(run.tapLabel("Tapped 0 times"));
    ASSERT_TRUE(run.seeLabel("Tapped 1 times"));
    ASSERT_TRUE(run.tapId("tab.items"));
    ASSERT_TRUE(run.seeLabel("Bread"));

    // A row pushes its detail; Back pops it.
    ASSERT_TRUE(run.tapLabel("Bread"));
    ASSERT_TRUE(run.see([](const nlohmann::json& s) { return findId(s, "detail.text"); }));
    // The detail screen stays upright when the device turns.
    run.channel->send({{"type", "rotate"}, {"orientation", 3}});
    auto upright = findId(run.screen(), "BackButton");
    ASSERT_FALSE(upright.is_null());
    EXPECT_GT(upright["frame"][2].get<double>(), upright["frame"][3].get<double>()) << upright.dump();
    // The back button is named by the title it shows, the list's.
    EXPECT_EQ(upright["label"], "Items") << upright.dump();
    ASSERT_TRUE(run.tapId("BackButton"));
    ASSERT_TRUE(run.see([](const nlohmann::json& s) { return findId(s, "detail.text"); }, true));

    // Editing shows a Delete button per row; the first deletes Apples.
    ASSERT_TRUE(run.tapLabel("Edit"));
    ASSERT_TRUE(run.seeLabel("Delete"));
    ASSERT_TRUE(run.tapLabel("Delete"));
    ASSERT_TRUE(run.seeLabel("Apples", true));
    ASSERT_TRUE(run.tapLabel("Done"));

    // The composer refuses an empty title; typed on the keyboard, the title becomes a row.
    ASSERT_TRUE(run.tapLabel("Add"));
    ASSERT_TRUE(run.tapId("composer.title"));
    ASSERT_TRUE(run.seeLabel("Return"));
    ASSERT_TRUE(run.tapLabel("Return"));
    ASSERT_TRUE(run.seeLabel("New Item"));  // still there
    for (const char* key : {"t", "e", "a"}) ASSERT_TRUE(run.tapLabel(key));
    ASSERT_TRUE(run.see([](const nlohmann::json& s) {
        auto f = findId(s, "composer.title");
        return !f.is_null() && f.value("value", "") == "tea" ? f : nlohmann::json();
    }));
    ASSERT_TRUE(run.tapLabel("Return"));
    ASSERT_TRUE(run.seeLabel("tea"));
    ASSERT_TRUE(run.seeLabel("Return", true));
}

// The real `Pevra` on an X server of its own, in a private home with the stand-in platform,
// driven with real keys and clicks: the welcome screen, the Open panel to the sample's home,
// settings by its shortcut, the Dark card turning the window and its menu bar dark, and the
// Task menu's keys acting on the sample's run. Every screen is kept in build/test-screens.
#include "LiveWindow.h"
#include "AppTestKit.h"
#include "LiveRun.h"
#include "Theme/Theme.h"
#include "control/Instances.h"
#include "platform/Defaults.h"
#include "platform/Shell.h"
#include "support/Files.h"
#include "support/Json.h"
#include "TestKit.h"

#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

using namespace pevra;
using namespace pevra::testkit;

namespace {

/// The person at the keyboard and mouse of the app's main window.
struct Person {
    std::string display;
    std::string window;
    std::string xdotool(const std::vector<std::string>& args) const {
        Shell::Options o;
        o.env = {{"DISPLAY", display}};
        o.timeout = waitSeconds(20);
        return Shell::run("/usr/bin/xdotool", args, o).out;
    }
    bool findWindow() {
        std::istringstream ids(xdotool({"search", "--onlyvisible", "--name", "^Pevra$"}));
        ids >> window;
        return !window.empty();
    }
    void keys(const std::string& combo) const {
        xdotool({"windowfocus", "--sync", window});
        xdotool({"key", combo});
    }
    void click(int x, int y) const { xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"}); }
    void type(const std::string& text) const { xdotool({"type", "--delay", "15", text}); }
};

JSONValue ctl(const LiveProject& p, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"ctl"};
    all.insert(all.end(), args.begin(), args.end());
    LiveRun run(p.pevra, all, p.folder);
    run.finish(waitSeconds(300));
    return Json::parse(run.output()).value_or(JSONValue());
}

/// The main window as the app draws it, kept under `name`.
QImage shot(const LiveProject& p, const std::string& name) {
    const std::string path = p.home.home() + "/" + name + ".png";
    QImage image;
    eventually([&] { return ctl(p, {"appshot", "path=" + path})["ok"] == true; }, waitSeconds(30));
    image.load(QString::fromStdString(path));
    apptest::keep(image, QString::fromStdString("live-" + name));
    return image;
}

/// The share of pixels in `box` within `tolerance` of `colour`.
double share(const QImage& image, QRect box, const QColor& colour, int tolerance = 12) {
    int hits = 0, all = 0;
    for (int y = box.top(); y <= box.bottom(); y += 2)
        for (int x = box.left(); x <= box.right(); x += 2, ++all)
            if (apptest::colorDistance(image.pixelColor(x, y), colour) <= tolerance) ++hits;
    return all ? double(hits) / all : 0;
}

std::optional<JSONValue> storedValue(const std::string& home, const std::string& key) {
    auto all = Json::parse(Files::read(home + "/Library/Preferences/" + Defaults::standardDomain + ".json").value_or(""));
    if (!all || !all->is_object() || !all->contains(key)) return std::nullopt;
    return (*all)[key];
}

// Places in the 1280 x 800 window with the sidebar pinned (menu bar 26 high).
const QRect welcomeMascot(730, 275, 70, 60);  // the welcome screen's mascot
const QRect settingsRail(262, 420, 180, 200);  // the settings rail, below its rows
const QRect menuBar(300, 4, 900, 16);          // the menu bar right of the menus' titles
const QRect contentArea(1150, 650, 100, 100);  // the content area's empty corner

}  // namespace

TEST(WindowLive, WelcomeOpenPanelHomeSettingsDarkAndTheTaskKeys) {
    if (!QFileInfo::exists("/usr/bin/Xvfb") || !QFileInfo::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveDisplay display;
    ASSERT_FALSE(display.name.empty()) << "no X server";
    LiveProject p("SampleTodos");
    std::filesystem::copy(sourceDir() + "/Examples/SampleTodos", p.folder, std::filesystem::copy_options::recursive);
    ScopedEnv env;
    env.set("DISPLAY", display.name);
    env.set("QT_QPA_PLATFORM", "xcb");
    env.set("QT_QUICK_BACKEND", "software");
    Files::createDirectories(p.home.home() + "/tmp");
    env.set("TMPDIR", p.home.home() + "/tmp");
    // Past the first run and the tour, which would cover the window.
    Files::createDirectories(p.home.home() + "/Library/Preferences");
    Files::writeAtomically(p.home.home() + "/Library/Preferences/" + Defaults::standardDomain + ".json",
                           R"({"onboardingDone": true, "tourSeen": true, "tourDone": true})");

    // Started from the home folder: the Open panel starts there.
    auto app = std::make_unique<apptest::AppRun>(pevra::testkit::built(PEVRA_APP_BINARY), std::vector<std::string>{}, p.home.home());
    ASSERT_TRUE(eventually([&] { return Files::exists(Instances::supportDir() + "/control.json"); }, waitSeconds(60)))
        << app->output();
    Person person{display.name, {}};
    ASSERT_TRUE(eventually([&] { return person.findWindow(); }, waitSeconds(30)));
    const QColor ink = Theme::resolved("ink", false);

    // No project: the welcome screen with its mascot (the window shows first, its content and
    // menu bar just after).
    QImage image;
    EXPECT_TRUE(eventually(
        [&] {
            image = shot(p, "welcome-light");
            return share(image, welcomeMascot, ink, 30) > 0.5 && share(image, menuBar, Theme::resolved("bg", false), 40) > 0.9;
        },
        waitSeconds(30)));
    ASSERT_EQ(image.size(), QSize(1280, 800));
    EXPECT_GT(share(image, menuBar, Theme::resolved("bg", false), 40), 0.9);

    // Ctrl+O, the project file's path typed into the panel: the sample's home.
    // The panel is made on its first Open: wait until it covers the welcome screen.
    person.keys("ctrl+o");
    ASSERT_TRUE(eventually([&] { return share(shot(p, "open-panel-light"), welcomeMascot, ink, 30) < 0.05; }, waitSeconds(30)));
    person.keys("ctrl+l");
    person.type(p.folder + "/SampleTodos.xcodeproj");
    person.keys("Return");
    ASSERT_TRUE(eventually([&] { return ctl(p, {"diag"})["selectedProject"] == "SampleTodos"; }, waitSeconds(60)));
    // The defaults reach the disk off the GUI thread, a moment later.
    EXPECT_TRUE(eventually([&] { return storedValue(p.home.home(), "selectedProject") == JSONValue(p.folder); }, waitSeconds(30)))
        << storedValue(p.home.home(), "selectedProject").value_or(JSONValue()).dump();
    EXPECT_EQ(ctl(p, {"diag"})["selectedTask"], "");
    // The model answers before the window has drawn the switch: the picture is waited for.
    EXPECT_TRUE(eventually(
        [&] {
            image = shot(p, "home-light");
            return share(image, welcomeMascot, ink, 30) < 0.05 && share(image, contentArea, Theme::resolved("panel", false)) > 0.9;
        },
        waitSeconds(30)));
    EXPECT_LT(share(image, welcomeMascot, ink, 30), 0.05);  // the welcome screen has gone
    EXPECT_GT(share(image, contentArea, Theme::resolved("panel", false)), 0.9);

    // Ctrl+, opens the application settings over the home.
    person.keys("ctrl+comma");
    ASSERT_TRUE(eventually([&] { return share(shot(p, "settings-light"), settingsRail, Theme::resolved("tree", false), 2) > 0.9; },
                           waitSeconds(30)));

    // The Dark card: stored, and the window with its menu bar re-themes at once.
    person.click(1033, 395);
    ASSERT_TRUE(eventually([&] { return storedValue(p.home.home(), "appearance") == JSONValue("Dark"); }, waitSeconds(30)));
    EXPECT_TRUE(eventually(
        [&] {
            image = shot(p, "settings-dark");
            return share(image, settingsRail, Theme::resolved("tree", true), 2) > 0.9 &&
                   share(image, menuBar, Theme::resolved("bg", true), 12) > 0.9;
        },
        waitSeconds(30)));
    EXPECT_GT(share(image, menuBar, Theme::resolved("bg", true), 12), 0.9);
    EXPECT_LT(image.pixelColor(menuBar.center()).lightness(), 60);

    // Escape leaves settings for the home, dark.
    person.keys("Escape");
    EXPECT_TRUE(eventually(
        [&] {
            image = shot(p, "home-dark");
            return share(image, settingsRail, Theme::resolved("tree", true), 2) < 0.5 &&
                   share(image, contentArea, Theme::resolved("panel", true)) > 0.9;
        },
        waitSeconds(30)));
    EXPECT_GT(share(image, contentArea, Theme::resolved("panel", true)), 0.9);

    // The checkout row selects the base task, whose run builds and starts the sample.
    person.click(100, 127);
    ASSERT_TRUE(eventually([&] { return ctl(p, {"status"})["state"] == "ready"; }, waitSeconds(300))) << app->output();
    EXPECT_EQ(ctl(p, {"diag"})["selectedTask"], "SampleTodos");
    shot(p, "task-dark");

    // Ctrl+B rebuilds and relaunches: a rebuilt record in the session's history.
    person.keys("ctrl+b");
    EXPECT_TRUE(eventually(
        [&] {
            const JSONValue reply = ctl(p, {"history"});
            for (const auto& r : reply.value("history", JSONValue::array()))
                if (r.is_object() && r.value("outcome", std::string()) == "rebuilt") return true;
            return false;
        },
        waitSeconds(300)))
        << ctl(p, {"history"}).dump();
    // Ctrl+. stops the session: the app no longer answers for the folder.
    EXPECT_TRUE(eventually([&] { return ctl(p, {"status"})["state"] == "ready"; }, waitSeconds(120)));
    person.keys("ctrl+period");
    EXPECT_TRUE(eventually([&] { return ctl(p, {"status"})["state"] != "ready"; }, waitSeconds(120)))
        << ctl(p, {"status"}).dump();

    app->signal(SIGTERM);
    EXPECT_EQ(app->finish(waitSeconds(120)), 0) << app->output();
}

// The stored appearance at launch: the welcome screen and the menu bar dark from the first frame.
TEST(WindowLive, ADarkLaunchDrawsTheWelcomeAndMenuBarDark) {
    if (!QFileInfo::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    apptest::LiveDisplay display;
    ASSERT_FALSE(display.name.empty()) << "no X server";
    StandinHome home;
    Files::createDirectories(home.home() + "/Library/Preferences");
    Files::createDirectories(home.home() + "/tmp");
    Files::writeAtomically(home.home() + "/Library/Preferences/" + Defaults::standardDomain + ".json",
                           R"({"appearance": "Dark", "onboardingDone": true, "tourSeen": true, "tourDone": true})");
    ScopedEnv env;
    env.set("DISPLAY", display.name);
    env.set("QT_QPA_PLATFORM", "xcb");
    env.set("QT_QUICK_BACKEND", "software");
    env.set("TMPDIR", home.home() + "/tmp");
    const std::string path = home.home() + "/welcome.png";
    LiveRun app(pevra::testkit::built(PEVRA_APP_BINARY), {"--screenshot", path});
    ASSERT_EQ(app.finish(waitSeconds(120)), 0) << app.output();
    QImage image(QString::fromStdString(path));
    apptest::keep(image, "live-welcome-dark");
    ASSERT_EQ(image.size(), QSize(1280, 800));
    EXPECT_GT(share(image, menuBar, Theme::resolved("bg", true), 12), 0.9);
    EXPECT_GT(share(image, contentArea, Theme::resolved("panel", true)), 0.9);
    // The mascot is drawn in the dark ink on the dark window.
    EXPECT_GT(share(image, welcomeMascot, Theme::resolved("ink", true), 30), 0.5);
}

// The tour over the real `Pevra` on an X server of its own: the checkout row and New task are
// marked as the window shows a project; Return moves on, and a click in the cut-out ends the
// tour without pressing the button under it.
#include "LiveWindow.h"
#include "LiveRun.h"
#include "control/Instances.h"
#include "platform/Shell.h"
#include "support/Files.h"
#include "support/Json.h"

#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

using namespace pevra;
using namespace pevra::testkit;

namespace {

using Display = apptest::LiveDisplay;

std::vector<std::string> tourSeen(const std::string& home) {
    std::vector<std::string> ids;
    auto text = Files::read(home + "/Library/Preferences/dev.pevra.Pevra.json");
    auto json = text ? Json::parse(*text) : std::nullopt;
    if (json && json->contains("tourSeen"))
        for (const auto& e : (*json)["tourSeen"]) ids.push_back(e.get<std::string>());
    return ids;
}

bool has(const std::vector<std::string>& ids, const std::string& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

int brightness(QRgb p) { return (qRed(p) + qGreen(p) + qBlue(p)) / 3; }

}  // namespace

TEST(TourLive, ReturnMovesOnAndAClickInTheCutOutDoesNotPressTheButton) {
    if (!QFileInfo::exists("/usr/bin/Xvfb") || !QFileInfo::exists("/usr/bin/xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    Display display;
    ASSERT_FALSE(display.name.empty()) << "no X server";
    LiveProject p("Greeter");
    copyFixtureRepository("Greeter", p.folder);
    const std::string home = p.home.home();
    Files::writeAtomically(home + "/Library/Preferences/dev.pevra.Pevra.json",
                           Json::dump(JSONValue{{"onboardingDone", true},
                                                {"recentProjects", JSONValue::array({p.folder})},
                                                {"selectedProject", p.folder}}));
    ScopedEnv env;
    env.set("DISPLAY", display.name);
    env.set("QT_QPA_PLATFORM", "xcb");
    env.set("QT_QUICK_BACKEND", "software");
    Files::createDirectories(home + "/tmp");
    env.set("TMPDIR", home + "/tmp");
    auto app = std::make_unique<LiveRun>(PEVRA_APP_BINARY, std::vector<std::string>{});
    ASSERT_TRUE(eventually([&] { return Files::exists(Instances::supportDir() + "/control.json"); }, waitSeconds(60)))
        << app->output();

    auto xdotool = [&](const std::vector<std::string>& args) {
        Shell::Options o;
        o.env = {{"DISPLAY", display.name}};
        o.timeout = waitSeconds(20);
        return Shell::run("/usr/bin/xdotool", args, o).out;
    };
    auto shot = [&] {
        const std::string path = home + "/window.png";
        Files::removeAll(path);
        p.ctl({"appshot", "path=" + path});
        return QImage(QString::fromStdString(path));
    };

    // The first mark shows by itself once the project is on screen.
    ASSERT_TRUE(eventually([&] { return has(tourSeen(home), "main"); }, waitSeconds(60))) << app->output();
    std::string window;
    ASSERT_TRUE(eventually(
        [&] {
            window = std::string(Text::trim(xdotool({"search", "--onlyvisible", "--name", "^Pevra$"})));
            return !window.empty() && window.find('\n') == std::string::npos;
        },
        waitSeconds(30)));
    // The first control request brings the window to the front; the marks settle after it.
    ASSERT_FALSE(shot().isNull());
    xdotool({"windowfocus", "--sync", window});
    xdotool({"key", "Return"});
    ASSERT_TRUE(eventually([&] { return has(tourSeen(home), "newTask"); }, waitSeconds(30)));

    // The cut-out around New task: the rows of the sidebar's left edge that are not dimmed. The
    // content area is white in the light appearance, 72 % of that under the dimming.
    QImage image;
    auto dimmedFar = [&](const QImage& i) { return brightness(i.pixel(i.width() - 40, i.height() / 2)) < 215; };
    ASSERT_TRUE(eventually([&] { return dimmedFar(image = shot()); }, waitSeconds(30)));
    const int x = 20;
    const int dimmed = brightness(image.pixel(x, image.height() - 4));
    int top = -1, bottom = -1;
    for (int y = image.height() / 2; y < image.height() - 4; ++y)
        if (brightness(image.pixel(x, y)) > dimmed + 25) {
            if (top < 0) top = y;
            bottom = y;
        }
    ASSERT_GT(top, 0) << "no cut-out found";
    xdotool({"mousemove", "--window", window, "125", std::to_string((top + bottom) / 2), "click", "1"});

    // Done: the dimming goes, and the button under the cut-out made no task.
    EXPECT_TRUE(eventually([&] { return !dimmedFar(shot()); }, waitSeconds(30)));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(dimmedFar(shot())) << "the tour is over, not between two marks";
    EXPECT_FALSE(Files::exists(p.folder + "/.pevra/worktrees")) << "New task was pressed";
    app->signal(SIGTERM);
    EXPECT_EQ(app->finish(waitSeconds(120)), 0);
}

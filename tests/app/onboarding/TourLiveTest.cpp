// The tour over the real `Pevra` on an X server of its own: the checkout row, New task and the git
// card are marked as the window shows a project, and the phone joins once the checkout's phone
// column is on screen; Return moves on, and a click in the cut-out moves on without pressing the
// button under it.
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

/// The titles of the coach bubbles the probe saw (two while one fades into the next).
QStringList bubbleTitles(const apptest::Probe& probe) {
    QStringList titles;
    for (const auto& t : probe.texts)
        if (t.toObject()["objectName"].toString() == "bubbleTitle") titles << t.toObject()["text"].toString();
    return titles;
}

int brightness(QRgb p) { return (qRed(p) + qGreen(p) + qBlue(p)) / 3; }

}  // namespace

TEST(TourLive, EveryPlaceIsMarkedReturnMovesOnAndAClickInTheCutOutPressesNothing) {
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
    apptest::Prober probe(home + "/probes");
    auto app = std::make_unique<LiveRun>(PEVRA_APP_BINARY, std::vector<std::string>{"--probe-dir", probe.dir()});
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

    // One mark at a time, the one with `title`, once the bubbles have settled; its picture is kept.
    auto marked = [&](const QString& title) {
        auto last = probe.until([&](const apptest::Probe& p) { return bubbleTitles(p) == QStringList{title}; }, waitSeconds(60));
        if (!last || bubbleTitles(*last) != QStringList{title}) return false;
        apptest::keep(last->image, "tour-live-" + title.toLower().replace(' ', '-').remove(','));
        return true;
    };

    // The first mark shows by itself once the project is on screen: the home shows, so the phone
    // is not among the places yet.
    ASSERT_TRUE(eventually([&] { return has(tourSeen(home), "main"); }, waitSeconds(60))) << app->output();
    ASSERT_TRUE(marked("Start here"));
    std::string window;
    ASSERT_TRUE(eventually(
        [&] {
            window = std::string(Text::trim(xdotool({"search", "--onlyvisible", "--name", "^Pevra$"})));
            return !window.empty() && window.find('\n') == std::string::npos;
        },
        waitSeconds(30)));
    // The first control request brings the window to the front; the marks settle after it.
    ASSERT_FALSE(shot().isNull());
    // The checkout's card comes up with its phone column: the phone joins the tour in its place
    // in the list, second, whether it arrives before or after Return.
    EXPECT_EQ(p.ctl({"select", "task=0"})["ok"], true);
    xdotool({"windowfocus", "--sync", window});
    xdotool({"key", "Return"});
    ASSERT_TRUE(marked("Your app, live")) << app->output();
    EXPECT_TRUE(has(tourSeen(home), "phone"));
    xdotool({"key", "Return"});
    ASSERT_TRUE(marked("When you want a change made"));
    ASSERT_TRUE(eventually([&] { return has(tourSeen(home), "newTask"); }, waitSeconds(30)));

    // The cut-out around New task: the rows of the sidebar's left edge that are not dimmed.
    QImage image = shot();
    ASSERT_FALSE(image.isNull());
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

    // The git card is the last place; its Done ends the tour, and the button under the earlier
    // cut-out made no task.
    ASSERT_TRUE(marked("Ship from here"));
    EXPECT_TRUE(has(tourSeen(home), "git"));
    xdotool({"key", "Return"});
    // Done: the dimming goes from the sidebar's foot, and no bubble is left.
    auto undimmed = [&] {
        QImage i = shot();
        return !i.isNull() && brightness(i.pixel(x, i.height() - 4)) > dimmed + 25;
    };
    EXPECT_TRUE(eventually(undimmed, waitSeconds(30)));
    auto after = probe.take();
    ASSERT_TRUE(after);
    EXPECT_TRUE(bubbleTitles(*after).isEmpty()) << "the tour is over, not between two marks";
    EXPECT_FALSE(Files::exists(p.folder + "/.pevra/worktrees")) << "New task was pressed";
    auto prefs = Json::parse(Files::read(home + "/Library/Preferences/dev.pevra.Pevra.json").value_or("{}"));
    ASSERT_TRUE(prefs);
    EXPECT_EQ((*prefs)["tourDone"], true) << "every place was shown";
    app->signal(SIGTERM);
    EXPECT_EQ(app->finish(waitSeconds(120)), 0) << app->output();
}

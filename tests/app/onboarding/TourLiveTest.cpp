// The tour over the real `Pevra` on an X server of its own: the checkout row, New task and the git
// card are marked as the window shows a project, and the phone joins once the checkout's phone
// column is on screen; Return moves on, and a click in the cut-out moves on without pressing the
// button under it.
#include "LiveApp.h"
#include "support/Files.h"
#include "support/Json.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;

namespace {

std::vector<std::string> tourSeen(const apptest::LiveApp& live) {
    std::vector<std::string> ids;
    for (const auto& e : live.defaults().value("tourSeen", JSONValue::array())) ids.push_back(e.get<std::string>());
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
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "needs Xvfb and xdotool";
    apptest::LiveApp live({.project = "Greeter"});
    LiveProject& p = live.project;
    copyFixtureRepository("Greeter", p.folder);
    live.setDefault("onboardingDone", true);
    live.openedBefore();
    ASSERT_TRUE(live.start());
    apptest::Prober& probe = live.probe;
    const apptest::XInput& person = live.input;
    auto shot = [&] {
        QImage image = live.windowShot();
        EXPECT_FALSE(image.isNull());
        return image;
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
    ASSERT_TRUE(eventually([&] { return has(tourSeen(live), "main"); }, waitSeconds(60))) << live.output();
    ASSERT_TRUE(marked("Start here"));
    ASSERT_TRUE(live.windowShows());
    // The first control request brings the window to the front; the marks settle after it.
    ASSERT_FALSE(shot().isNull());
    // The checkout's card comes up with its phone column: the phone joins the tour in its place
    // in the list, second, whether it arrives before or after Return.
    EXPECT_EQ(p.ctl({"select", "task=0"})["ok"], true);
    person.press("Return");
    ASSERT_TRUE(marked("Your app, live")) << live.output();
    // The defaults reach the disk off the GUI thread, after the mark shows.
    EXPECT_TRUE(eventually([&] { return has(tourSeen(live), "phone"); }, waitSeconds(30)));
    person.xdotool({"key", "Return"});
    ASSERT_TRUE(marked("When you want a change made"));
    ASSERT_TRUE(eventually([&] { return has(tourSeen(live), "newTask"); }, waitSeconds(30)));

    // The cut-out around New task: the rows of the sidebar's left edge that are not dimmed. It
    // glides there from the phone after the bubble changes, so it is read until two pictures agree.
    const int x = 20;
    int dimmed = 0;
    auto cutOut = [&] {
        QImage image = shot();
        if (image.isNull()) return std::pair{-1, -1};
        dimmed = brightness(image.pixel(x, image.height() - 4));
        int top = -1, bottom = -1;
        for (int y = image.height() / 2; y < image.height() - 4; ++y)
            if (brightness(image.pixel(x, y)) > dimmed + 25) {
                if (top < 0) top = y;
                bottom = y;
            }
        return std::pair{top, bottom};
    };
    std::pair<int, int> cut = cutOut(), before{-2, -2};
    ASSERT_TRUE(eventually([&] {
        before = std::exchange(cut, cutOut());
        return cut.first > 0 && cut == before;
    }, waitSeconds(30))) << "no cut-out found";
    const auto [top, bottom] = cut;
    person.click(QPointF(125, (top + bottom) / 2));

    // The git card is the last place; its Done ends the tour, and the button under the earlier
    // cut-out made no task.
    ASSERT_TRUE(marked("Ship from here"));
    EXPECT_TRUE(eventually([&] { return has(tourSeen(live), "git"); }, waitSeconds(30)));
    person.xdotool({"key", "Return"});
    // Done: the dimming goes from the sidebar's foot, and no bubble is left.
    auto undimmed = [&] {
        QImage i = shot();
        return !i.isNull() && brightness(i.pixel(x, i.height() - 4)) > dimmed + 25;
    };
    EXPECT_TRUE(eventually(undimmed, waitSeconds(30)));
    // The last bubble fades on its own time, beside the dimming's.
    auto after = probe.until([](const apptest::Probe& pr) { return bubbleTitles(pr).isEmpty(); }, waitSeconds(30));
    ASSERT_TRUE(after);
    EXPECT_TRUE(bubbleTitles(*after).isEmpty()) << "the tour is over, not between two marks";
    EXPECT_FALSE(Files::exists(p.folder + "/.pevra/worktrees")) << "New task was pressed";
    EXPECT_TRUE(eventually([&] { return live.defaults()["tourDone"] == true; }, waitSeconds(30)))
        << "every place was shown: " << live.defaults().dump();
    EXPECT_EQ(live.quit(), 0) << live.output();
}

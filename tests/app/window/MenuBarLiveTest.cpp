// The real `Pevra`'s menu bar under a person's mouse and keys: a menu closed with Escape leaves
// its title unmarked and opens again at the next click, and a click on a title right after a
// keyboard shortcut opens its menu.
#include "LiveApp.h"
#include "Theme/Theme.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;

namespace {

/// The colour behind a menu title, beside its words.
QColor behindTitle(const Probe& pr, const QString& title) {
    const QRectF words = *pr.rectOfText(title);
    return pr.image.pixelColor(int(words.left()) - 4, int(words.center().y()));
}

bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 12;
}

}  // namespace

TEST(MenuBarLive, EscapeLeavesNoTitleMarkedAndEveryClickOpensItsMenu) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live;
    live.pastFirstRun();
    ASSERT_TRUE(live.start());
    ASSERT_TRUE(live.windowShows());
    auto& probe = live.probe;
    auto& x = live.input;
    probe.keepAs("menu-bar-");
    const double limit = waitSeconds(30);
    const auto shows = [](const QString& item) { return [item](const Probe& pr) { return pr.rectOfText(item).has_value(); }; };
    const auto gone = [](const QString& item) { return [item](const Probe& pr) { return !pr.rectOfText(item); }; };

    auto bar = probe.until(shows("Task"), limit);
    ASSERT_TRUE(bar && bar->rectOfText("Task")) << live.shown(bar);
    const QPointF task = bar->rectOfText("Task")->center();
    const QPointF view = bar->rectOfText("View")->center();
    const QPointF away(640, 500);

    for (int round = 0; round < 2; ++round) {
        x.click(task);
        auto open = probe.until("task-open", shows("Focus Message"), limit);
        ASSERT_TRUE(open && open->rectOfText("Focus Message")) << "round " << round << ": " << live.shown(open);
        x.key("Escape");
        auto closed = probe.until(gone("Focus Message"), limit);
        ASSERT_TRUE(closed && !closed->rectOfText("Focus Message")) << live.shown(closed);
        // Once the pointer leaves it, the title is drawn as the bar is.
        x.xdotool({"mousemove", "--window", x.window(), std::to_string(int(away.x())), std::to_string(int(away.y()))});
        auto rest = probe.until("escaped",
                                [&](const Probe& pr) {
                                    return pr.rectOfText("Task") && near(behindTitle(pr, "Task"), Theme::resolved("bg", false));
                                },
                                limit);
        ASSERT_TRUE(rest && rest->rectOfText("Task"));
        EXPECT_TRUE(near(behindTitle(*rest, "Task"), Theme::resolved("bg", false)))
            << "the Task title stays marked: " << behindTitle(*rest, "Task").name().toStdString();
    }

    // A shortcut, then a click on View.
    x.press("ctrl+alt+s");
    x.click(view);
    auto viewOpen = probe.until("view-open", shows("Toggle Sidebar"), limit);
    EXPECT_TRUE(viewOpen && viewOpen->rectOfText("Toggle Sidebar")) << live.shown(viewOpen);
    x.key("Escape");
    EXPECT_EQ(live.quit(), 0) << live.output();
}

// The phone's appearance in the real `Pevra` on an X server of its own, a task of a git copy of the
// sample app running on the stand-in simulator: the tool under the phone, clicked with xdotool,
// turns the phone dark and light (its pixels, and `pevra ctl appearance`, which turns it back), and
// the tool's icon follows the phone however it was turned: the tool, clicks in a row, the command
// line, the "More" menu.
#include "LiveApp.h"
#include "Theme/Symbols.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;

TEST(AppearanceLive, TheToolTheCommandLineAndTheMenuTurnThePhoneAndTheIconFollows) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.project = "SampleTodos"});
    apptest::sampleRepository(live.project.folder);
    live.pastFirstRun();
    ASSERT_TRUE(live.start());
    apptest::Prober& probe = live.probe;
    apptest::XInput& x = live.input;
    probe.keepAs("appearance-");

    ASSERT_TRUE(live.newTask());
    const std::string worktree = live.taskWorktree();
    ASSERT_FALSE(worktree.empty()) << "the task has no worktree";
    ASSERT_TRUE(live.windowShows());
    // The card's "Run" starts the task's app, unless the task started it already.
    ASSERT_TRUE(eventually([&] {
        if (auto pr = probe.take(); pr && pr->rectOfText("Run")) x.click(pr->rectOfText("Run")->center());
        return live.reply({"status"}, worktree)["state"] == "ready";
    }, waitSeconds(600))) << live.reply({"status"}, worktree).dump() << live.output();

    // The phone's screen, light or dark by its pixels; the tool, by its icon.
    const QString moon = Symbols::glyph("moon"), sun = Symbols::glyph("sun.max");
    auto onScreen = probe.until("light", [&](const Probe&) { return probe.itemRect("", "screen").has_value(); }, waitSeconds(60));
    const auto screen = probe.itemRect("", "screen");
    ASSERT_TRUE(onScreen && screen) << live.shown(onScreen);
    const auto shows = [&](const char* step, bool dark) {
        auto pr = probe.until(step, [&](const Probe& p) {
            const int lit = apptest::brightness(p.image.copy(screen->toRect()));
            return (dark ? lit < 90 : lit > 160) && p.rectOfText(dark ? sun : moon) && !p.rectOfText(dark ? moon : sun);
        }, waitSeconds(60));
        const bool held = pr && (dark ? pr->rectOfText(sun) : pr->rectOfText(moon));
        return held ? ::testing::AssertionSuccess()
                    : ::testing::AssertionFailure() << step << ": brightness " << (pr ? apptest::brightness(pr->image.copy(screen->toRect())) : -1)
                                                    << "\n" << live.shown(pr);
    };
    ASSERT_TRUE(shows("light", false));
    const auto tool = [&] {
        auto pr = probe.take();
        auto at = pr ? pr->rectOfText(moon) : std::nullopt;
        if (pr && !at) at = pr->rectOfText(sun);
        return at.value_or(QRectF()).center();
    };

    // The tool turns the phone dark; `pevra ctl appearance` finds it dark and turns it back, and
    // the icon follows.
    x.click(tool());
    EXPECT_TRUE(shows("tool-dark", true));
    EXPECT_EQ(live.reply({"appearance"}, worktree).value("mode", ""), "light");
    EXPECT_TRUE(shows("command-line-light", false));

    // Three clicks in a row are three turns.
    const QPointF at = tool();
    for (int i = 0; i < 3; ++i) x.click(at);
    EXPECT_TRUE(shows("three-clicks-dark", true));

    // The "More" menu's "Light mode".
    auto more = probe.take();
    ASSERT_TRUE(more && more->rectOfText(Symbols::glyph("ellipsis"))) << live.shown(more);
    x.click(more->rectOfText(Symbols::glyph("ellipsis"))->center());
    auto menu = probe.until([](const Probe& pr) { return pr.rectOfText("Light mode").has_value(); }, waitSeconds(20));
    ASSERT_TRUE(menu && menu->rectOfText("Light mode")) << live.shown(menu);
    x.click(menu->rectOfText("Light mode")->center());
    EXPECT_TRUE(shows("menu-light", false));
}

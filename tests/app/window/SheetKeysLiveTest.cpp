// The keys around the real `Pevra`'s New Project sheet: typed while it shows they go into its
// name, and once Escape closes it they reach the home's composer that had them before.
#include "LiveApp.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;

// Each step waits for the window to show its result before the next keys go out, then checks the
// returned probe again, as the wait may end without a match.
TEST(SheetKeysLive, TypingAfterClosingTheNewProjectSheetReachesTheComposerAgain) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.project = "Greeter"});
    copyFixtureRepository("Greeter", live.project.folder);
    ASSERT_TRUE(live.startAsBefore());
    auto& probe = live.probe;
    probe.keepAs("sheet-keys-");
    const double limit = waitSeconds(30);

    auto home = probe.until("home", [](const Probe& pr) { return pr.shows("composerEditor"); }, limit);
    ASSERT_TRUE(home && home->shows("composerEditor")) << live.shown(home);
    // The only click of the test: every later move of the keyboard, into the sheet and back, has
    // to come from the app.
    live.input.click(home->rectOf("composerEditor")->center());
    live.input.type("Tidy");
    auto typed = probe.until([](const Probe& pr) { return pr.textOf("composerEditor") == "Tidy"; }, limit);
    ASSERT_TRUE(typed && typed->textOf("composerEditor") == "Tidy") << live.shown(typed);

    live.input.press("ctrl+shift+n");
    auto sheet = probe.until("sheet", [](const Probe& pr) { return pr.shows("nameField"); }, limit);
    ASSERT_TRUE(sheet && sheet->shows("nameField")) << live.shown(sheet);
    live.input.type("Zed");
    // Only the end is compared, so text already in the field does no harm; a miss still lets the
    // Escape half run.
    auto named = probe.until([](const Probe& pr) { return pr.textOf("nameField").endsWith("Zed"); }, limit);
    EXPECT_TRUE(named && named->textOf("nameField").endsWith("Zed")) << live.shown(named);

    live.input.key("Escape");
    // Keys sent before the sheet is gone could still land in it.
    auto closed = probe.until("closed", [](const Probe& pr) { return !pr.shows("newProject"); }, limit);
    ASSERT_TRUE(closed && !closed->shows("newProject")) << live.shown(closed);
    // No click first: "Tidy" becomes "Tidy up" only if focus came back with the cursor at the end,
    // and a stray "Zed" would break the exact match.
    live.input.type(" up");
    auto again = probe.until("typed-again", [](const Probe& pr) { return pr.textOf("composerEditor") == "Tidy up"; }, limit);
    EXPECT_TRUE(again && again->textOf("composerEditor") == "Tidy up") << live.shown(again);
    EXPECT_EQ(live.quit(), 0) << live.output();
}

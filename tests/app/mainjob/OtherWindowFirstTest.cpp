// Another program's window on the display before the app's own maps, as the Simulator app that a
// click opened outlives the app's restarts: the person's hands still go to the app's window, so
// Escape closes the app's popover (sent to the other window, it reached no one in the app and the
// popover stayed open).
#include "LiveApp.h"
#include "Places.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;
using namespace pevra::apptest;

TEST(OtherWindowFirst, KeysReachTheAppsOwnWindow) {
    if (!LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    Screen screen = screenNamed("project");
    LiveApp live(screen.setup);
    screen.prepare(live);
    // The display resets when its last client leaves (the check that it answers is one), and a
    // program connecting meanwhile cannot start: as a person would, start it again.
    const std::string simulatorApp = binaryDir() +
                                     "/standin/root/Applications/Xcode.app/Contents/Developer/Applications/Simulator.app/"
                                     "Contents/MacOS/Simulator";
    std::unique_ptr<LiveRun> simulator;
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        simulator = std::make_unique<LiveRun>(simulatorApp, std::vector<std::string>{});
        bool ended = false;
        testkit::eventually(
            [&] {
                shown = live.input.findWindowNamed("^Simulator$", 0);
                ended = !shown && !simulator->running();
                return shown || ended;
            },
            upLimit());
        if (!ended) break;
    }
    ASSERT_TRUE(shown) << simulator->output();
    const std::string other = live.input.window();

    ASSERT_TRUE(live.start());
    ASSERT_TRUE(live.windowShows()) << live.output();
    EXPECT_NE(live.input.window(), other);
    ASSERT_TRUE(screen.enter(live)) << live.output();

    // The menu is opened by a click, which may land while the screen still moves (a loaded machine
    // draws the device's first frames late): a person clicks again. Only the keys are under test.
    const Place& menu = screen.places.at(1);
    ASSERT_EQ(menu.name, "phone-menu");
    std::optional<Probe> up;
    for (int attempt = 0; attempt < 3 && !(up && menu.shows(*up)); ++attempt) {
        auto base = atRest(live, screen.shows, false, upLimit());
        ASSERT_TRUE(base) << live.shown(base);
        ASSERT_TRUE(menu.reach(live, *base));
        up = live.probe.until(menu.shows, waitSeconds(20));
    }
    ASSERT_TRUE(up && menu.shows(*up)) << live.shown(up);
    live.input.key("Escape");
    auto closed = live.probe.until([&](const Probe& pr) { return !menu.shows(pr); }, waitSeconds(10));
    EXPECT_TRUE(closed && !menu.shows(*closed))
        << "Escape left the menu open: the keys went to window " << live.input.window() << " (the other program's is "
        << other << "; the focus is on " << live.input.xdotool({"getwindowfocus"}) << ")";
}

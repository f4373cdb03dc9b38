// Ctrl+Q typed by the person while the guided tour's bubble covers a new project's window: the
// real `Pevra` on an X server without a window manager, the window given the keyboard by a click
// as a person gives it, then the keys.
#include "LiveApp.h"
#include "xcode/SampleProject.h"
#include "TestKit.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;
using apptest::LiveApp;
using apptest::Probe;

TEST(QuitDuringTour, CtrlQQuitsWhileTheBubbleShows) {
    if (!LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    LiveApp live({.agent = apptest::Agent::signedIn, .gitIdentity = true});
    live.setDefault("onboardingDone", true);
    SampleProject::install(pevra::testkit::sourceDir() + "/Examples/SampleTodos", live.project.folder);
    ASSERT_TRUE(live.start());
    apptest::XInput& x = live.input;
    ASSERT_TRUE(live.windowShows(waitSeconds(60))) << live.output();

    // Opened, the project starts the tour: the bubble lies over the window. (The open waits for
    // the sample's first run; the tour does not.)
    ASSERT_TRUE(eventually([&] { return apptest::runProgram(live.project.pevra, {"ctl", "diag"}, live.project.folder) == 0; },
                           waitSeconds(60)));
    LiveRun opener(live.project.pevra, {"ctl", "open", "folder=" + live.project.folder}, live.project.folder);
    auto tour = live.probe.until([](const Probe& pr) { return pr.rectOf("tourNext") && pr.rectOf("bubbleTitle"); },
                                 waitSeconds(120));
    apptest::keep(tour ? tour->image : QImage(), "quit-during-tour");
    ASSERT_TRUE(tour && tour->rectOf("tourNext") && tour->rectOf("bubbleTitle")) << live.shown(tour);

    // A click on the bubble's text gives the window the keyboard back (it moves the tour on at most).
    apptest::dropKeyboard(live.display.name);
    x.click(tour->rectOf("bubbleTitle")->center());
    auto still = live.probe.until([](const Probe& pr) { return pr.rectOf("tourNext").has_value(); }, waitSeconds(30));
    ASSERT_TRUE(still && still->rectOf("tourNext")) << live.shown(still);
    x.key("ctrl+q");
    EXPECT_EQ(live.app->finish(waitSeconds(120)), 0) << live.shown(live.probe.take());
}

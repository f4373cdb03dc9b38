// The device switcher above the phone in the real `Pevra`, clicked as a person does: its popover
// opens, the window keeps answering, and Escape puts it away. Its popover once re-placed itself
// without end at the window's top (a polish loop) and froze the window for good.
#include "LiveApp.h"
#include "xcode/SampleProject.h"
#include "TestKit.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;
using apptest::LiveApp;
using apptest::Probe;

TEST(DeviceSwitcherLive, OpensItsPopoverAndTheWindowAnswers) {
    if (!LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    LiveApp live;
    live.pastFirstRun();
    SampleProject::install(pevra::testkit::sourceDir() + "/Examples/SampleTodos", live.project.folder);
    ASSERT_TRUE(live.start());
    ASSERT_TRUE(live.windowShows());
    live.project.ctl({"open", "folder=" + live.project.folder});  // the checkout runs, on a phone

    auto phone = live.probe.until([](const Probe& pr) { return pr.shows("deviceName"); }, apptest::upLimit());
    ASSERT_TRUE(phone && phone->shows("deviceName")) << live.shown(phone);
    live.input.click(phone->rectOf("deviceName")->center());

    auto open = live.probe.until([](const Probe& pr) { return pr.has("Open in Simulator app"); }, waitSeconds(20));
    EXPECT_TRUE(open && open->has("Open in Simulator app")) << "no popover: " << live.shown(open);
    // A frozen window answers nothing: neither a probe nor the control server's picture of it.
    EXPECT_FALSE(live.windowShot({}, waitSeconds(5)).isNull()) << "the window no longer answers";
    live.input.key("Escape");
    EXPECT_TRUE(live.probe.reaches([](const Probe& pr) { return !pr.has("Open in Simulator app"); }, waitSeconds(20)));
    EXPECT_EQ(live.quit(waitSeconds(30)), 0) << live.output();
}

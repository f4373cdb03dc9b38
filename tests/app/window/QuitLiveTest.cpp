// Quitting the real `Pevra` while a task it has just made is still coming up: its screen, its
// conversation and its run (reading the project, building, launching) are all starting when
// SIGTERM arrives. The app must end with status 0 every time, never by a signal of its own: a
// start left running once the process began to exit used the crypto library after its cleanup.
#include "LiveApp.h"
#include "support/Files.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace pevra;
using namespace pevra::testkit;

TEST(QuitLive, SigtermRightAfterANewTaskEndsCleanly) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.project = "Greeter", .agent = apptest::Agent::signedIn});
    LiveProject& p = live.project;
    copyFixtureRepository("Greeter", p.folder);
    live.pastFirstRun();
    live.openedBefore();

    // The signal at once, then later and later, each time at another step of the task's start.
    for (const int delayMs : {0, 300, 600, 1000, 1500, 2500, 4000}) {
        SCOPED_TRACE("SIGTERM " + std::to_string(delayMs) + " ms after the task was made");
        ASSERT_TRUE(live.start({.probes = false}));
        ASSERT_TRUE(live.newTask("Say hello in French"));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        EXPECT_EQ(live.quit(), 0) << live.output();
        EXPECT_FALSE(Text::contains(live.output(), "fatal signal")) << live.output();
        EXPECT_FALSE(Files::exists(Instances::supportDir() + "/control.json"));
    }
}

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

namespace {

/// The Greeter fixture as a repository, opened before, past the first run: the app opens on it.
void greeterOpenedBefore(apptest::LiveApp& live) {
    copyFixtureRepository("Greeter", live.project.folder);
    live.pastFirstRun();
    live.openedBefore();
}

}  // namespace

TEST(QuitLive, SigtermRightAfterANewTaskEndsCleanly) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.project = "Greeter", .agent = apptest::Agent::signedIn});
    greeterOpenedBefore(live);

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

// A window that no longer answers (its GUI thread held on purpose through the probe folder, as a
// loop in a view would hold it): SIGTERM to the app alone, and Ctrl+Q in its window, still end it
// within the quit guard's wait, with its agent ended and its control and instance files gone.
TEST(QuitLive, SigtermAndCtrlQEndAnAppWhoseWindowHangs) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.project = "Greeter", .agent = apptest::Agent::signedIn});
    LiveProject& p = live.project;
    greeterOpenedBefore(live);
    const double answerWithin = 2;
    live.env.set("PEVRA_QUIT_WAIT", std::to_string(answerWithin));
    // The processes of this home but the app itself and the devices' daemons.
    auto others = [&] {
        std::vector<std::string> out;
        for (const auto& line : p.leftovers())
            if (line.rfind(std::to_string(live.app->pid()) + " ", 0) != 0) out.push_back(line);
        return out;
    };

    for (const bool byKeys : {false, true}) {
        SCOPED_TRACE(byKeys ? "Ctrl+Q" : "SIGTERM");
        ASSERT_TRUE(live.start());
        ASSERT_TRUE(live.windowShows());
        ASSERT_TRUE(live.newTask("Say hello in French"));
        ASSERT_TRUE(eventually([&] { return !others().empty(); }, apptest::upLimit())) << "no agent started";

        const std::string stall = live.probe.dir() + "/stall";
        Files::writeAtomically(stall, "600");
        ASSERT_TRUE(eventually([&] { return Files::exists(stall + "ed"); }, waitSeconds(20))) << "the stall did not begin";
        if (byKeys)
            live.input.key("ctrl+q");
        else
            ::kill(live.app->pid(), SIGTERM);  // the app alone, as `kill` or a session manager sends it
        const auto status = live.app->finish(waitSeconds(answerWithin + 10));
        ASSERT_TRUE(status.has_value()) << "still running: " << live.output();
        EXPECT_EQ(*status, 1) << live.output();
        EXPECT_TRUE(Text::contains(live.output(), "did not answer the quit")) << live.output();
        EXPECT_FALSE(Files::exists(Instances::supportDir() + "/control.json"));
        EXPECT_FALSE(Files::exists(Instances::path(live.app->pid())));
        EXPECT_TRUE(eventually([&] { return others().empty(); }, waitSeconds(10))) << Text::joined(others(), "\n");
    }
}

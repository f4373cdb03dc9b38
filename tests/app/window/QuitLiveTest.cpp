// Quitting the real `Pevra` while a task it has just made is still coming up: its screen, its
// conversation and its run (reading the project, building, launching) are all starting when
// SIGTERM arrives. The app must end with status 0 every time, never by a signal of its own: a
// start left running once the process began to exit used the crypto library after its cleanup.
#include "LiveWindow.h"
#include "LiveRun.h"
#include "control/Instances.h"
#include "platform/Defaults.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace pevra;
using namespace pevra::testkit;

TEST(QuitLive, SigtermRightAfterANewTaskEndsCleanly) {
    if (!QFileInfo::exists("/usr/bin/Xvfb") || !QFileInfo::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveDisplay display;
    ASSERT_FALSE(display.name.empty()) << "no X server";
    LiveProject p("Greeter");
    copyFixtureRepository("Greeter", p.folder);
    Files::writeAtomically(p.home.home() + "/Library/Preferences/" + Defaults::standardDomain + ".json",
                           JSONValue{{"onboardingDone", true}, {"tourSeen", true}, {"tourDone", true},
                                     {"recentProjects", {p.folder}}, {"selectedProject", p.folder}}.dump());
    Files::writeAtomically(p.home.home() + "/.claude.json", R"({"oauthAccount":{"emailAddress":"dev@example.com"}})");
    Files::createDirectories(p.home.home() + "/.local/bin");
    ASSERT_EQ(::symlink((binaryDir() + "/standin/agents/claude").c_str(), (p.home.home() + "/.local/bin/claude").c_str()), 0);
    ScopedEnv env;
    env.set("DISPLAY", display.name);
    env.set("QT_QPA_PLATFORM", "xcb");
    env.set("QT_QUICK_BACKEND", "software");
    Files::createDirectories(p.home.home() + "/tmp");
    env.set("TMPDIR", p.home.home() + "/tmp");

    // The signal at once, then later and later, each time at another step of the task's start.
    for (const int delayMs : {0, 300, 600, 1000, 1500, 2500, 4000}) {
        SCOPED_TRACE("SIGTERM " + std::to_string(delayMs) + " ms after the task was made");
        auto app = std::make_unique<LiveRun>(PEVRA_APP_BINARY, std::vector<std::string>{});
        ASSERT_TRUE(eventually([&] { return Files::exists(Instances::supportDir() + "/control.json"); }, waitSeconds(60)))
            << app->output();
        auto made = p.ctl({"newtask", "folder=" + p.folder, "prompt=Say hello in French"});
        ASSERT_EQ(made["ok"], true) << made.dump() << app->output();
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        app->signal(SIGTERM);
        const auto status = app->finish(waitSeconds(120));
        EXPECT_EQ(status, 0) << app->output();
        EXPECT_FALSE(Text::contains(app->output(), "fatal signal")) << app->output();
        EXPECT_FALSE(Files::exists(Instances::supportDir() + "/control.json"));
    }
}

// `make app` on a fresh home and a machine without a display: the setup finds the stand-in agent
// as it finds the stand-in Xcode, and Ctrl-C in the terminal (SIGINT to the foreground job, the
// app's) quits the app cleanly and ends all the script started, saying so, with nothing of ours
// on the terminal but the script's own lines.
#include "MakeApp.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;

TEST(MakeApp, FindsTheStandInAgentAndCtrlCEndsAllItStarted) {
    if (!Files::exists("/usr/bin/Xvfb") || !Files::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::FreshMachine machine;
    apptest::MakeApp made(machine);
    ASSERT_TRUE(made.started()) << made.output();
    apptest::Prober probe(made.probes);
    apptest::XInput x(made.display);

    auto welcome = probe.until([](const Probe& pr) { return pr.rectOf("continue") && pr.has("Made for making."); },
                               waitSeconds(120));
    ASSERT_TRUE(welcome && welcome->rectOf("continue")) << made.output();
    ASSERT_TRUE(x.findWindow(waitSeconds(30)));
    x.click(welcome->rectOf("continue")->center());
    auto setup = probe.until("makeapp-setup", [](const Probe& pr) { return pr.textOf("claudeStatus") == "Installed"; },
                             waitSeconds(120));
    EXPECT_TRUE(setup && setup->textOf("claudeStatus") == "Installed") << (setup ? setup->dump() : "") << made.output();

    // The terminal's Ctrl-C goes to its foreground job: the app's process group.
    const pid_t pid = made.appPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(-::getpgid(pid), SIGINT), 0);
    EXPECT_EQ(made.app->finish(waitSeconds(120)), 0) << made.output();
    const std::string said = made.output();
    EXPECT_TRUE(Text::contains(said, "ended: stand-in-GitHub keyring session-bus virtual-display")) << said;
    for (const char* noise : {"X11 connection", "XDG_RUNTIME_DIR", "QStandardPaths", "Error"})
        EXPECT_FALSE(Text::contains(said, noise)) << noise << " in:\n" << said;
    EXPECT_TRUE(eventually([&] { return machine.leftovers(made.display).empty(); }, waitSeconds(60)))
        << Text::joined(machine.leftovers(made.display), "\n");
}

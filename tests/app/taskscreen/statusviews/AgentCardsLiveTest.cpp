// The cards' Terminal fallbacks with the stand-in agent and Terminal: they run on a worker and the
// command reaches the terminal.
#include "taskscreen/AgentCardsVM.h"
#include "StoreTestKit.h"
#include "TestKit.h"
#include "agents/DevEnvironment.h"
#include "support/Files.h"

#include <QThreadPool>

#include <unistd.h>

using namespace pevra;

TEST(AgentCardsLive, UseTerminalInsteadRunsTheSignInInTheTerminal) {
    testkit::StandinHome home;
    testkit::ScopedEnv env;
    env.set("PEVRA_STANDIN_SCENARIO", std::nullopt);
    Files::createDirectories(home.home() + "/.local/bin");
    const std::string claude = testkit::binaryDir() + "/standin/agents/claude";
    ASSERT_EQ(::symlink(claude.c_str(), (home.home() + "/.local/bin/claude").c_str()), 0);
    DevEnvironment::resetCaches();
    struct Reset {
        ~Reset() { DevEnvironment::resetCaches(); }
    } reset;

    AgentCardsVM cards;
    cards.loginInTerminal();  // returns at once; the terminal's run is a worker's
    const std::string log = home.home() + "/Library/Logs/Pevra-standin/Terminal.log";
    EXPECT_TRUE(tasktest::pump([&] { return Files::read(log).value_or("").find("auth login") != std::string::npos; },
                               testkit::waitSeconds(30)))
        << Files::read(log).value_or("(no log)");
    QThreadPool::globalInstance()->waitForDone(int(testkit::waitSeconds(30) * 1000));
}

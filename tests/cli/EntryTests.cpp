// The tool's entry: usage text, dispatch by the first argument, and surviving a closed output.
#include "CliTestKit.h"
#include "Entry.h"
#include "platform/Subprocess.h"
#include "TestKit.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;

// The tool is run as a child process, and its status and output show which way the first argument
// led. Usage goes to standard output with status 1, while the mcp server exits with 0 once its
// input ends. Subcommand names are case-sensitive, so "Run" and "MCP" count as unknown.
TEST(Entry, UsageForMissingOrUnknownSubcommand) {
    const std::string golden =
        "pevra 0.0.1\n"
        "usage: pevra run <project-folder> [--scheme NAME] [--device NAME] [--auto-rebuild] [--full-simulator]\n"
        "       pevra simulators [--shut-down-idle]\n"
        "       pevra storage [--prune [days]]\n";
    EXPECT_EQ(cli::usageText(), golden);
    StandinHome home;
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"Run"}, {"x"}, {"MCP"}}) {
        auto run = runPevra(args);
        EXPECT_EQ(run.out, golden) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(run.status, 1);
    }
}

TEST(Entry, FirstArgumentAloneSelectsTheServer) {
    StandinHome home;
    // The extra argument "x" is ignored, and the ping still gets its empty result.
    auto run = runPevra({"mcp", "x"}, R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
    EXPECT_EQ(run.status, 0);
    auto replies = replyLines(run.out);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["result"], JSONValue::object());
}

TEST(Entry, ClosedOutputIsNoSignalDeath) {
    StandinHome home;
    Subprocess::Options o;
    o.executable = pevra::testkit::built(PEVRA_CLI);
    o.arguments = {"mcp"};
    o.environment = FakeControl::environment();
    o.stdinPipe = true;
    o.stderrPath = "/dev/null";
    auto child = Subprocess::spawn(o);
    ::close(child->takeStdout());
    // The read end of the tool's output is already closed, so its replies hit a broken pipe, which
    // would kill it by SIGPIPE if left at the default action.
    std::string input;
    for (int i = 0; i < 50; ++i) input += R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n";
    (void)!::write(child->stdinFd(), input.data(), input.size());
    child->closeStdin();
    auto status = child->waitFor(60);
    ASSERT_TRUE(status.has_value());
    EXPECT_FALSE(child->exitedBySignal());
    EXPECT_EQ(*status, 0);
}

TEST(Entry, StampIsClockTime) {
    auto s = cli::stamp();
    // Twelve characters fit two-digit hours, minutes and seconds plus three decimals:
    // 2+1+2+1+2+1+3.
    ASSERT_EQ(s.size(), 12u);
    EXPECT_EQ(s[2], ':');
    EXPECT_EQ(s[5], ':');
    EXPECT_EQ(s[8], '.');
}

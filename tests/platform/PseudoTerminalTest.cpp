/*
 * Runs shell scripts on a pseudo-terminal and checks their input, output, exit status and
 * termination. TerminalRun starts the child and collects what the two callbacks deliver, under one
 * mutex; the tests wait on its condition variable for some text or for the end. The last test
 * checks the macOS command line without running it.
 */
#include "TestKit.h"
#include "platform/PseudoTerminal.h"
#include "support/PlatformError.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace pevra;

namespace {

/// One run's output and end, gathered from the reader thread.
struct TerminalRun {
    // Guards output and status, which the callbacks write while a test may be waiting on them.
    std::mutex m;
    std::condition_variable cv;
    std::string output;
    std::optional<int> status;
    // Declared last and therefore released first, while the mutex and the text that the callbacks
    // use still exist.
    std::shared_ptr<PseudoTerminal> terminal;

    TerminalRun(const std::string& script, std::map<std::string, std::string> env = PseudoTerminal::dumbTerminalEnvironment()) {
        PseudoTerminal::Options o;
        o.executable = "/bin/sh";
        o.arguments = {"-c", script};
        o.environment = std::move(env);
        terminal = PseudoTerminal::spawn(
            o,
            [this](std::string_view chunk) {
                std::lock_guard lock(m);
                output.append(chunk);
                cv.notify_all();
            },
            [this](int s) {
                std::lock_guard lock(m);
                status = s;
                cv.notify_all();
            });
    }
    // Searches the whole text gathered so far, because a phrase can be split over two chunks.
    bool waitOutput(const std::string& part) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return output.find(part) != std::string::npos; });
    }
    int waitEnd() {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return status.has_value(); });
        // If no end comes within 30 seconds, -999 is returned, which matches none of the expected
        // statuses.
        return status.value_or(-999);
    }
};

}  // namespace

TEST(PseudoTerminal, ChildTalksToATerminal) {
    // The script says "tty" only if input, output and errors are all terminals. It then blocks in
    // read until the test writes a line, and the status 7 shows that the child's own exit code
    // comes through.
    TerminalRun run("test -t 0 && test -t 1 && test -t 2 && echo \"tty $TERM\"; read line; echo \"got [$line]\"; exit 7");
    ASSERT_TRUE(run.waitOutput("tty dumb"));
    EXPECT_TRUE(run.terminal->write("code-42\n"));
    EXPECT_EQ(run.waitEnd(), 7);
    EXPECT_NE(run.output.find("got [code-42]"), std::string::npos) << run.output;
    EXPECT_FALSE(run.terminal->isRunning());
}

TEST(PseudoTerminal, OutputIsReadToTheEndBeforeTheExitIsReported) {
    TerminalRun run("i=0; while [ $i -lt 2000 ]; do echo \"line $i\"; i=$((i+1)); done; echo last");
    EXPECT_EQ(run.waitEnd(), 0);
    std::lock_guard lock(run.m);
    // The terminal turns each line break into \r\n. Finding the last lines right after the end was
    // reported shows that the output had been read first.
    EXPECT_NE(run.output.find("line 1999\r\nlast"), std::string::npos);
}

TEST(PseudoTerminal, TerminateAndLaunchFailure) {
    TerminalRun run("echo ready; sleep 60");
    ASSERT_TRUE(run.waitOutput("ready"));
    run.terminal->terminate();
    // The child is ended by a signal, and the status is that signal's number, 15 for SIGTERM.
    EXPECT_EQ(run.waitEnd(), 15);
    run.terminal->terminate();  // after the end: nothing to signal, nothing happens

    PseudoTerminal::Options o;
    // A program that cannot be started is reported by an exception from spawn itself, not through
    // the exit callback, which is null here.
    o.executable = "/nonexistent/program";
    EXPECT_THROW(PseudoTerminal::spawn(o, nullptr, nullptr), PlatformError);
}

TEST(PseudoTerminal, MacOSFormOfTheRun) {
    EXPECT_EQ(PseudoTerminal::scriptCommandLine("/Users/kim/.local/bin/claude", {"auth", "login"}),
              (std::vector<std::string>{"/usr/bin/script", "-q", "/dev/null", "/Users/kim/.local/bin/claude", "auth", "login"}));
    EXPECT_EQ(PseudoTerminal::dumbTerminalEnvironment()["TERM"], "dumb");
}

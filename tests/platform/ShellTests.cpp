/*
 * Runs real child processes through Shell::run and checks what the caller gets back: the streamed
 * lines, the two output strings, the status, and the timeout flag. Scripts go through sh(), so the
 * shell is the direct child and whatever it starts is a grandchild, which matters in the tests
 * about signals and open pipes. Options carry a timeout, a cancel handle, a folder or variables
 * into one run, while the developer folder is process-wide and has to be cleared again. Time
 * checks pair a lower bound, which proves the wait took place, with a loose upper one for slow
 * machines.
 */
#include "platform/RunHandle.h"
#include "platform/Shell.h"
#include "platform/Subprocess.h"
#include "support/Files.h"
#include "support/Text.h"
#include "TestKit.h"

#include <atomic>
#include <csignal>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace pevra;
using namespace std::chrono;

namespace {

// The script travels as one argument after -c, so the options apply to the shell. A script that
// starts with exec replaces the shell, and a signal then hits the tool itself.
ShellResult sh(const std::string& script, Shell::Options options = {}) {
    return Shell::run("/bin/sh", {"-c", script}, options);
}

double secondsSince(steady_clock::time_point t) { return duration<double>(steady_clock::now() - t).count(); }

}  // namespace

TEST(Shell, LineCallbackSplitsOnNewlinesOnly) {
    // The printf text holds backslash escapes for the shell's printf to expand, while lines and
    // out hold the real bytes expected afterwards.
    struct Case {
        const char* printf;
        std::vector<std::string> lines;
        std::string out;
    };
    const Case cases[] = {
        {"a\\nb\\n", {"a", "b"}, "a\nb\n"},
        {"a\\nb", {"a"}, "a\nb"},                // the unterminated last line stays only in out
        {"a\\r\\nb\\n", {"a\r", "b"}, "a\r\nb\n"},  // CR is kept
        {"a\\n\\nb\\n", {"a", "", "b"}, "a\n\nb\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        Shell::Options options;
        options.log = [&](const std::string& l) { lines.push_back(l); };
        auto r = sh(std::string("printf '") + c.printf + "'", options);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(lines, c.lines) << c.printf;
        EXPECT_EQ(r.out, c.out) << c.printf;
    }
}

TEST(Shell, LinesArriveWhileTheToolRunsAndLargeOutputNeverBlocks) {
    std::vector<std::string> lines;
    Shell::Options options;
    options.log = [&](const std::string& l) { lines.push_back(l); };
    // 200k lines on stdout and 1 MB on stderr at once: both pipes are drained together.
    auto r = sh("seq 1 200000; head -c 1000000 /dev/zero | tr '\\0' x >&2", options);
    EXPECT_TRUE(r.ok());
    // seq ends each number with a newline, the last one too, so no line is held back as
    // unterminated.
    ASSERT_EQ(lines.size(), 200000u);
    EXPECT_EQ(lines.back(), "200000");
    EXPECT_EQ(r.err.size(), 1000000u);
}

// Octal 377 is the byte 0xFF, which UTF-8 never uses. It comes back as U+FFFD, the three bytes EF
// BF BD, and the text around it is kept.
TEST(Shell, StatusOutputsAndInvalidUTF8) {
    auto r = sh("printf 'ok\\377\\n'; echo err >&2; exit 3");
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.out, "ok\xEF\xBF\xBD\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_FALSE(r.timedOut);
}

TEST(Shell, LaunchFailureThrowsAndCwdApplies) {
    // A tool that cannot be started is an exception, not a status, so callers can tell it from a
    // tool that ran and failed.
    EXPECT_ANY_THROW(Shell::run("/nonexistent/tool", {}));
    testkit::TempDir dir;
    Shell::Options options;
    options.cwd = dir.path();
    auto r = Shell::run("/bin/pwd", {}, options);
    EXPECT_EQ(r.out, dir.path() + "\n");
    // A missing folder fails the launch too; the tool is not run in some other folder instead.
    options.cwd = dir.path() + "/missing";
    EXPECT_ANY_THROW(Shell::run("/bin/pwd", {}, options));
}

TEST(Shell, ChildrenNeverReadOurStandardInput) {
    auto r = sh("cat; echo done");  // with our stdin it would wait forever
    EXPECT_EQ(r.out, "done\n");
}

TEST(Shell, TimeoutTerminatesThenKills) {
    // For a child ended by a signal, status is the signal's number: 15 for SIGTERM, 9 for SIGKILL.
    // A child that exits by itself gives its own exit code.
    struct Case {
        const char* name;
        const char* script;
        int status;
        double minSeconds, maxSeconds;
    };
    const Case cases[] = {
        // Exits on SIGTERM: ended right at the timeout.
        {"exits on TERM", "exec sleep 30", 15, 0.2, 1.5},
        // Exits 0 when told to stop: ok stays true, timedOut is still reported.
        {"exits 0 on TERM", "trap 'exit 0' TERM; while :; do sleep 0.05; done", 0, 0.2, 1.5},
        // Ignores SIGTERM: SIGKILL about 2 s later.
        {"traps TERM", "trap '' TERM; while :; do sleep 0.05; done", 9, 2.0, 6.0},
    };
    for (const auto& c : cases) {
        Shell::Options options;
        // With 0.3 s, a child that obeys ends just after 0.3, above the 0.2 minimum. One that
        // ignores SIGTERM gets about 2 s more, so it ends near 2.3, inside 2.0 to 6.0.
        options.timeout = 0.3;
        auto start = steady_clock::now();
        auto r = sh(c.script, options);
        double took = secondsSince(start);
        EXPECT_TRUE(r.timedOut) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_GE(took, c.minSeconds) << c.name;
        EXPECT_LE(took, c.maxSeconds) << c.name;
    }
}

// The background sleep inherits both pipes and keeps them open after the shell exits. Waiting for
// end of file alone would take 30 s, so the run may drain for a limited time only.
TEST(Shell, DescendantHoldingThePipesCannotBlockForever) {
    auto start = steady_clock::now();
    auto r = sh("sleep 30 & echo started");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out, "started\n");
    EXPECT_LT(secondsSince(start), Shell::drainLimit + 5.0);
}

TEST(Shell, CancelledHandleEndsChildrenAndAttachAfterCancelToo) {
    auto handle = RunHandle::make();
    Shell::Options options;
    options.handle = handle;

    // Cancel while running, child ignores SIGTERM: killed about 2 s later.
    std::thread canceller([handle] {
        std::this_thread::sleep_for(milliseconds(300));
        handle->cancel();
    });
    auto start = steady_clock::now();
    auto r = sh("trap '' TERM; while :; do sleep 0.05; done", options);
    canceller.join();
    EXPECT_EQ(r.status, 9);
    EXPECT_FALSE(r.timedOut);
    // The cancel comes 0.3 s in and the kill about 2 s later, so roughly 2.3 s pass. Less than 2
    // would mean SIGKILL came without the grace period.
    EXPECT_GE(secondsSince(start), 2.0);
    // The handle must let go of a child once its run is over, or a later cancel could signal a
    // process id that now belongs to something else.
    EXPECT_EQ(handle->attachedCount(), 0u);

    // Already cancelled: ended right after launch, even when it ignores SIGTERM (the TERM may
    // land before the trap is set, so either signal may end it; it must not run on).
    start = steady_clock::now();
    r = sh("trap '' TERM; while :; do sleep 0.05; done", options);
    EXPECT_TRUE(r.status == 9 || r.status == 15) << r.status;
    EXPECT_LT(secondsSince(start), 8.0);
    // No trap here, so SIGTERM alone must end it and the status is exact.
    r = sh("exec sleep 30", options);
    EXPECT_EQ(r.status, 15);

    // A cancel sticks to the handle and ends each later run that uses it, until reset makes the
    // handle usable again.
    handle->reset();
    EXPECT_FALSE(handle->cancelled());
    EXPECT_TRUE(sh("true", options).ok());
}

TEST(Shell, AnEndedRunInAGroupOfItsOwnTakesWhatItStartedWithIt) {
    // A driver ended by a cancel or a timeout: the tool it started (here a sleep) goes with it.
    struct Case {
        const char* name;
        bool cancel;
    } cases[] = {{"cancelled", true}, {"timed out", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        const std::string pidFile = dir.path() + "/pid";
        auto handle = RunHandle::make();
        Shell::Options options;
        // Without a group of its own, only the shell would get the signal and the sleep it started
        // would live on.
        options.group = true;
        options.handle = handle;
        if (!c.cancel) options.timeout = 5.0;  // time enough for the shell to start the sleep on a loaded machine
        std::thread canceller([&] {
            if (!c.cancel) return;
            // Cancelling before the pid file exists could end the shell before it has started the
            // sleep, leaving nothing to check.
            testkit::eventually([&] { return Files::exists(pidFile); }, testkit::waitSeconds(20));
            handle->cancel();
        });
        // The pid is written under another name and then renamed, so a reader that sees the file
        // sees the whole number. The final wait keeps the shell alive until it is signalled.
        auto r = sh("sleep 60 & echo $! > " + pidFile + ".part && mv " + pidFile + ".part " + pidFile + "; wait", options);
        canceller.join();
        EXPECT_EQ(r.status, 15);
        const std::string pid(Text::trim(Files::read(pidFile).value_or(""), "\n"));
        ASSERT_FALSE(pid.empty());
        // Gone, or a zombie waiting for whoever took it over.
        auto running = [&] {
            // The line reads like "123 (sleep) Z 1". The name may itself contain a bracket, hence
            // the search from the end; the state letter stands two characters after the last one.
            auto stat = Files::read("/proc/" + pid + "/stat");
            if (!stat) return false;
            auto close = stat->rfind(')');
            return close == std::string::npos || stat->substr(close + 2, 1) != "Z";
        };
        EXPECT_TRUE(testkit::eventually([&] { return !running(); }, testkit::waitSeconds(20))) << "sleep " << pid << " runs on";
        // After a failed check the sleep is ended here, so it does not outlast the test.
        if (running()) ::kill(std::stoi(pid), SIGKILL);
    }
}

TEST(Shell, EnvironmentIsScrubbed) {
    testkit::ScopedEnv env;
    testkit::TempDir home;
    env.set("HOME", home.path());
    // The flag says whether the variable survives. The two kept names show that sharing the first
    // word of a dropped name is not enough to be dropped.
    const std::vector<std::pair<std::string, bool>> names = {
        {"DYLD_INSERT_LIBRARIES", false},
        {"MallocStackLogging", false},
        {"OS_ACTIVITY_DT_MODE", false},
        {"CLAUDECODE", false},
        {"CLAUDE_CODE_ENTRYPOINT", false},
        {"CLAUDE_CODE_SESSIONXYZ", false},
        {"CLAUDE_CODE_HOST_A", false},
        {"CLAUDE_PREVIEW_X", false},
        {"CLAUDE_FOO", true},
        {"PEVRA_KEEP", true},
    };
    for (const auto& [name, kept] : names) env.set(name, "1");
    auto vars = Shell::environment();
    for (const auto& [name, kept] : names) EXPECT_EQ(vars.count(name) > 0, kept) << name;

    // The map above is what Shell computes; this asks a real child what it was given.
    auto r = sh("env");
    for (const auto& [name, kept] : names) EXPECT_EQ(r.out.find(name + "=") != std::string::npos, kept) << name;
}

TEST(Shell, DeveloperDirNeedsUsrBinAndCallerWins) {
    testkit::ScopedEnv env;
    testkit::TempDir home;
    env.set("HOME", home.path());
    env.set("DEVELOPER_DIR", "/inherited");

    Shell::setDeveloperDir(home.path() + "/Xcode.app/Contents/Developer");
    EXPECT_FALSE(Shell::developerDir());  // no usr/bin inside
    EXPECT_EQ(Shell::environment()["DEVELOPER_DIR"], "/inherited");

    // Writing a file creates usr/bin, and the folder set earlier is now accepted without being set
    // again, so the check is made when asked, not when set.
    home.write("Xcode.app/Contents/Developer/usr/bin/.keep", "");
    EXPECT_EQ(Shell::developerDir(), home.path() + "/Xcode.app/Contents/Developer");
    EXPECT_EQ(Shell::environment()["DEVELOPER_DIR"], home.path() + "/Xcode.app/Contents/Developer");

    Shell::Options options;
    // A variable in the caller's options beats both the chosen folder and the inherited value.
    options.env["DEVELOPER_DIR"] = "/mine";
    EXPECT_EQ(sh("printf %s \"$DEVELOPER_DIR\"", options).out, "/mine");

    // An empty string and no value both clear the choice, which would otherwise carry over into
    // later tests in this process.
    Shell::setDeveloperDir(std::string());
    EXPECT_FALSE(Shell::developerDir());
    Shell::setDeveloperDir(std::nullopt);
    EXPECT_FALSE(Shell::developerDir());
}

TEST(Shell, ToolsResolveUnderTheStandinRoot) {
    testkit::ScopedEnv env;
    testkit::TempDir root;
    root.write("usr/bin/fake-tool", "#!/bin/sh\necho standin \"$@\"\n");
    ::chmod((root.path() + "/usr/bin/fake-tool").c_str(), 0755);
    // An absolute tool path is first looked for below this root, so /usr/bin/fake-tool finds the
    // script just written there.
    env.set("PEVRA_TOOL_ROOT", root.path());
    EXPECT_EQ(Shell::run("/usr/bin/fake-tool", {"x"}).out, "standin x\n");
    // Absent from the root: the real path runs.
    EXPECT_EQ(Shell::run("/bin/echo", {"real"}).out, "real\n");
}

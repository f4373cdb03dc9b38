// Driver runs: the real Swift driver on a pseudo-terminal, and the release rules on a scripted
// driver whose children the test plays.
#include "GreeterBuild.h"
#include "compile/DriverRun.h"
#include "compile/FileInjection.h"
#include "platform/Shell.h"
#include "platform/Subprocess.h"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace pevra;
using testkit::GreeterBuild;
using testkit::TempDir;
using testkit::eventually;

namespace {

// The recorded arguments begin after the tool's name, so swiftc is put in front for xcrun to look
// up. The run comes back unstarted.
std::shared_ptr<DriverRun> greeterKitDriver(const GreeterBuild& app) {
    const auto& kit = app.module("GreeterKit");
    std::vector<std::string> args = {"swiftc"};
    args.insert(args.end(), kit.driverArgs.begin(), kit.driverArgs.end());
    return std::make_shared<DriverRun>("/usr/bin/xcrun", args, FileInjection::workingFolder(kit), Shell::environment());
}

// GreeterBuild dates the sources ten seconds back before its build, so the fresh time of this
// write is what makes the driver see an edit. The read is dereferenced unchecked, so the source
// must exist.
void editKit(const GreeterBuild& app, const std::string& from, const std::string& to) {
    const std::string source = app.folder + "/GreeterKit/Greeter.swift";
    Files::writeAtomically(source, Text::replacingAll(*Files::read(source), from, to));
}

/// Children the test plays for a scripted driver.
struct FakeChildren {
    // A zombie has ended but is still in the process table, and that is when its status counts. A
    // child that has been reaped has no entry at all.
    struct Child {
        bool zombie = false;
        int status = 0;
        std::vector<std::string> args;
    };
    // The callbacks read the children while the test changes them, so each access takes this lock.
    std::mutex lock;
    std::map<pid_t, Child> children;

    // The callbacks capture this object, so it has to outlive the run that holds them. The tests
    // declare it before the run for that reason.
    DriverRun::ProcessInfo info() {
        DriverRun::ProcessInfo i;
        // The parent's pid is ignored: every entry counts as a child of whichever driver asks.
        i.children = [this](pid_t) {
            std::lock_guard l(lock);
            std::vector<pid_t> out;
            for (const auto& [pid, c] : children) out.push_back(pid);
            return out;
        };
        // A pid can be removed between the listing and this call, so a missing entry gives nullopt
        // rather than a made-up status.
        i.record = [this](pid_t pid) -> std::optional<std::pair<bool, int>> {
            std::lock_guard l(lock);
            auto it = children.find(pid);
            if (it == children.end()) return std::nullopt;
            return std::make_pair(it->second.zombie, it->second.status);
        };
        i.arguments = [this](pid_t pid) -> std::optional<std::vector<std::string>> {
            std::lock_guard l(lock);
            auto it = children.find(pid);
            if (it == children.end()) return std::nullopt;
            return it->second.args;
        };
        return i;
    }
    // Replaces the whole entry, which lets a test turn a running child into a failed zombie under
    // the same pid.
    void set(pid_t pid, Child c) {
        std::lock_guard l(lock);
        children[pid] = std::move(c);
    }
    // Plays the driver reaping a child: the pid vanishes without a zombie ever having been shown,
    // so its exit status stays unknown.
    void remove(pid_t pid) {
        std::lock_guard l(lock);
        children.erase(pid);
    }
};

// Only A.swift follows -primary-file. B.swift is a further input and is not counted as compiled by
// this child.
const std::vector<std::string> compileA = {"swift-frontend", "-frontend", "-c", "-primary-file", "/s/A.swift", "/s/B.swift"};
// With -emit-module and no primary file this is the interface job, which the run tracks apart from
// the compiles.
const std::vector<std::string> emitModule = {"swift-frontend", "-frontend", "-emit-module", "/s/A.swift", "/s/B.swift"};

/// A driver that prints the given steps, each after the test creates "go<n>" in the folder.
struct ScriptedDriver {
    TempDir dir;
    std::string script;
    // Each step is pasted between single quotes, so it must not contain one itself. Its newlines
    // are printed as they stand, and the %s format keeps a percent sign in a step from being
    // interpreted.
    explicit ScriptedDriver(const std::vector<std::string>& steps, int exitStatus = 0) {
        std::string text = "#!/bin/sh\ncd '" + dir.path() + "'\n";
        // Two steps give: wait for go0, print the first, wait for go1, print the second, exit.
        for (size_t i = 0; i < steps.size(); ++i)
            text += "while [ ! -e go" + std::to_string(i) + " ]; do sleep 0.01; done\nprintf '%s' '" + steps[i] + "'\n";
        // Nothing is waited for after the last step, so the go for that step also lets the driver
        // exit.
        text += "exit " + std::to_string(exitStatus) + "\n";
        script = dir.write("driver.sh", text);
        ::chmod(script.c_str(), 0755);
    }
    // The files are never removed, so a go given early is simply found when the script gets to
    // that step.
    void go(int step) const { dir.write("go" + std::to_string(step), ""); }
    std::shared_ptr<DriverRun> run(FakeChildren& fake) const {
        auto r = std::make_shared<DriverRun>(script, std::vector<std::string>{}, "", std::map<std::string, std::string>{});
        // Set before the run is started, so even the first scan sees the test's children and not
        // real ones.
        r->setProcessInfo(fake.info());
        r->setScanInterval(0.01);
        return r;
    }
};

}  // namespace

TEST(DriverRun, RealDriverCompilesUnderAPseudoTerminal) {
    GreeterBuild app;
    editKit(app, "Hello", "Hi");
    auto run = greeterKitDriver(app);
    run->start();
    // A quick compile may be over before the wait returns, so both outcomes are accepted here and
    // the status is checked only for an ended driver.
    auto progress = run->waitForCompiles(0.3);
    auto [status, output] = run->waitForExit();
    EXPECT_EQ(status, 0) << output;
    if (progress.state == DriverRun::Progress::State::ended) {
        EXPECT_EQ(progress.status, 0);
    }
    auto counts = run->counts();
    EXPECT_TRUE(counts.finishedFiles.count("Greeter.swift")) << output;
    EXPECT_GE(counts.startedLines, 1);
    EXPECT_GE(counts.compiles, 1);  // the frontend child was seen
    EXPECT_EQ(counts.compilesRunning, 0);
    EXPECT_EQ(counts.reaped, 0u);
    EXPECT_FALSE(counts.sawError);
    EXPECT_FALSE(counts.failedCompile);
    EXPECT_TRUE(run->hasExited());
    bool ran = false;
    run->whenExited([&] { ran = true; });
    EXPECT_TRUE(ran);  // at once, on this thread, after the exit
}

TEST(DriverRun, RealDriverErrorBlocksTheReleaseAndIsReturned) {
    GreeterBuild app;
    // A string literal becomes an integer, which gives a type error. If the fixture's text no
    // longer matched, nothing would be replaced and the driver would succeed.
    editKit(app, "\"Hello, \\(name)\\(punctuation)\"", "42");
    auto run = greeterKitDriver(app);
    run->start();
    auto progress = run->waitForCompiles(0.05);
    // Asserted, because the status and output checked next belong to a driver that has ended.
    ASSERT_EQ(progress.state, DriverRun::Progress::State::ended);
    EXPECT_NE(progress.status, 0);
    EXPECT_TRUE(Text::contains(progress.output, "error:")) << progress.output;
    auto counts = run->counts();
    EXPECT_TRUE(counts.sawError);
    EXPECT_FALSE(counts.released);
    EXPECT_FALSE(run->startedLaterJobs());
}

// Follows one run through its stages: a compile reaped before its remark, the release, a later
// compile, and the exit. The script stands still between the go calls, so each stage can be
// checked before the next begins.
TEST(DriverRun, ReleaseWaitsForCompilesThenNotesLaterJobs) {
    FakeChildren fake;
    ScriptedDriver driver({"remark: Starting Compiling A.swift\n", "remark: Finished Compiling A.swift\n",
                           "remark: Starting Compiling B.swift\n", "warning: last words without a newline"});
    auto run = driver.run(fake);
    fake.set(1001, {false, 0, compileA});
    fake.set(1002, {false, 0, emitModule});
    run->start();
    driver.go(0);
    // The compile comes from a process scan and the started line from the terminal. They arrive
    // independently, so both are awaited.
    ASSERT_TRUE(eventually([&] { return run->counts().compiles == 1 && run->counts().startedLines == 1; }));
    ASSERT_TRUE(run->counts().interfaceRunning);

    // The driver reaps the compile before its "Finished" remark: that holds the release back.
    fake.remove(1001);
    ASSERT_TRUE(eventually([&] { return run->counts().reaped == 1; }));
    std::atomic<bool> released = false;
    std::thread waiter([&] {
        auto p = run->waitForCompiles(0.05);
        EXPECT_EQ(p.state, DriverRun::Progress::State::compilesDone);
        released = true;
    });
    // Gives the waiter ample time to return too early, so a flag still false afterwards means the
    // missing remark really holds it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(released.load());
    driver.go(1);
    // The script is now waiting for go2, so the driver's exit cannot be what ends the wait. Child
    // 1002, the interface job, is still running, which shows that the release does not depend on
    // it.
    waiter.join();
    EXPECT_TRUE(released.load());
    EXPECT_EQ(run->counts().finishedFiles, std::set<std::string>{"A.swift"});
    EXPECT_FALSE(run->startedLaterJobs());

    driver.go(2);  // another compile after the release
    ASSERT_TRUE(eventually([&] { return run->startedLaterJobs(); }));
    bool exitedAction = false;
    // The driver still waits for go3, so the action is stored and runs only after the exit.
    run->whenExited([&] { exitedAction = true; });
    fake.remove(1002);
    driver.go(3);
    auto [status, output] = run->waitForExit();
    EXPECT_EQ(status, 0);
    // Text after the last newline must reach the output too, although no complete line was ever
    // seen.
    EXPECT_TRUE(Text::endsWith(output, "warning: last words without a newline")) << output;
    // The action may run slightly after waitForExit returns, hence the polling.
    EXPECT_TRUE(eventually([&] { return exitedAction; }));
}

TEST(DriverRun, NoReleaseWithoutCompilesOrWhenACompileFails) {
    {
        // No compile jobs at all: only the driver's exit ends the wait.
        FakeChildren fake;
        // The exit status of 3 shows that the wait hands on the driver's own status.
        ScriptedDriver driver({"remark: Starting Emitting module for M\n"}, 3);
        auto run = driver.run(fake);
        fake.set(2002, {false, 0, emitModule});
        run->start();
        driver.go(0);
        auto p = run->waitForCompiles(0.01);
        EXPECT_EQ(p.state, DriverRun::Progress::State::ended);
        EXPECT_EQ(p.status, 3);
        EXPECT_EQ(run->counts().compiles, 0);
    }
    {
        // A compile child that ends with a failure keeps the wait to the driver's end.
        FakeChildren fake;
        ScriptedDriver driver({"remark: Starting Compiling A.swift\n", "remark: Finished Compiling A.swift\n"}, 1);
        auto run = driver.run(fake);
        fake.set(3001, {false, 0, compileA});
        fake.set(3002, {false, 0, emitModule});
        run->start();
        driver.go(0);
        ASSERT_TRUE(eventually([&] { return run->counts().compiles == 1; }));
        // The failure can only be read while the child is a zombie. Once it is reaped, the table
        // no longer tells how it ended.
        fake.set(3001, {true, 1, compileA});
        // Must be seen before go1, because the script exits right after that step and the scan
        // would be racing the exit.
        ASSERT_TRUE(eventually([&] { return run->counts().failedCompile; }));
        driver.go(1);
        // The started and finished remarks now match, so the failed child alone is what prevents
        // compilesDone.
        auto p = run->waitForCompiles(0.01);
        EXPECT_EQ(p.state, DriverRun::Progress::State::ended);
        EXPECT_EQ(p.status, 1);
    }
}

TEST(DriverRun, CountsAreFinalOnceTheDriverHasExited) {
    // The process table can still show a compile (a stale scan) when the driver exits;
    // after the exit nothing of the driver runs any more.
    FakeChildren fake;
    ScriptedDriver driver({"remark: Starting Compiling A.swift\n", "remark: Finished Compiling A.swift\n"});
    auto run = driver.run(fake);
    fake.set(4001, {false, 0, compileA});
    fake.set(4002, {false, 0, emitModule});
    run->start();
    driver.go(0);
    ASSERT_TRUE(eventually([&] { return run->counts().compilesRunning == 1 && run->counts().interfaceRunning; }));
    // Both children stay in the fake table on purpose, so the zero counts below can only come from
    // the exit itself.
    driver.go(1);
    auto [status, output] = run->waitForExit();
    EXPECT_EQ(status, 0) << output;
    auto counts = run->counts();
    EXPECT_EQ(counts.compilesRunning, 0);
    EXPECT_FALSE(counts.interfaceRunning);
    // Compiles cleared by the driver's exit are not counted as reaped.
    EXPECT_EQ(counts.reaped, 0u);
    EXPECT_FALSE(counts.failedCompile);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a late scan changes nothing
    EXPECT_EQ(run->counts().compilesRunning, 0);
}

TEST(DriverRun, ChildKinds) {
    TempDir dir;
    // The quoted path has to stay one argument despite its space, and the blank line must not add
    // an argument.
    const std::string response = dir.write("args.resp", "-c -primary-file '/p/My File.swift'\n\n-o /p/My.o\n");
    struct Case {
        std::vector<std::string> args;
        DriverRun::Kind kind;
    };
    using T = DriverRun::Kind::Type;
    const std::vector<Case> cases = {
        {{"swift-frontend", "-frontend", "-c", "-primary-file", "/a/X.swift", "-primary-file", "/a/Y.swift"},
         {T::compile, {"X.swift", "Y.swift"}}},
        {{"swift-frontend", "-frontend", "@" + response}, {T::compile, {"My File.swift"}}},
        {{"swift-frontend", "-frontend", "-c", "/a/X.swift"}, {T::other, {}}},  // no primaries
        {{"swift-frontend", "-frontend", "-emit-module", "/a/X.swift"}, {T::interface, {}}},
        {{"swift-frontend", "-frontend", "-c", "-emit-module", "-primary-file", "/a/X.swift"}, {T::compile, {"X.swift"}}},
        {{"clang", "-c", "-primary-file", "/a/X.swift"}, {T::other, {}}},
        {{"swift-frontend", "-frontend", "@/missing/args.resp", "-emit-module"}, {T::interface, {}}},
    };
    // A primary file together with -c makes a compile even beside -emit-module. A response file
    // that cannot be read does not hide the arguments after it, and another program's name gives
    // other whatever its flags are.
    for (const auto& c : cases) EXPECT_EQ(DriverRun::kind(c.args), c.kind) << Text::joined(c.args, " ");
}

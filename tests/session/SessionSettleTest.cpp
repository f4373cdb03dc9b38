// Settling the driver runs a direct rebuild left behind, with scripted drivers whose output,
// status and timing the test decides.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

#include "BuildTestKit.h"
#include "compile/DriverRun.h"

using namespace pevra;
using namespace pevra::testkit;

namespace {

/// Children the test plays for a scripted driver: a compile job and the module emission.
struct PlayedChildren {
    // Guards `children`, which the test shrinks while a run may be asking about it.
    std::mutex lock;
    std::map<pid_t, std::vector<std::string>> children;
    // The three callbacks hold a pointer to this object, so it must outlive the run that uses
    // them.
    DriverRun::ProcessInfo info() {
        DriverRun::ProcessInfo i;
        // The parent pid is ignored: whoever asks gets the whole list.
        i.children = [this](pid_t) {
            std::lock_guard l(lock);
            std::vector<pid_t> out;
            for (const auto& [pid, args] : children) out.push_back(pid);
            return out;
        };
        i.record = [this](pid_t pid) -> std::optional<std::pair<bool, int>> {
            std::lock_guard l(lock);
            // A removed child has no record, just as it has no arguments below.
            if (!children.count(pid)) return std::nullopt;
            return std::make_pair(false, 0);
        };
        i.arguments = [this](pid_t pid) -> std::optional<std::vector<std::string>> {
            std::lock_guard l(lock);
            auto it = children.find(pid);
            if (it == children.end()) return std::nullopt;
            return it->second;
        };
        return i;
    }
    // Plays the end of a child: from now on it is missing from all three answers.
    void remove(pid_t pid) {
        std::lock_guard l(lock);
        children.erase(pid);
    }
};

/// A driver script: prints `steps` in order, each once the test creates "go<n>", then exits.
struct Script {
    TempDir dir;
    std::string path;
    Script(const std::vector<std::string>& steps, int status) {
        // The script works inside its own folder, where it looks for the go files. For one step
        // "ok" and status 0 it waits for go0, prints ok and exits with 0.
        std::string text = "#!/bin/sh\ncd '" + dir.path() + "'\n";
        for (size_t i = 0; i < steps.size(); ++i)
            text += "while [ ! -e go" + std::to_string(i) + " ]; do sleep 0.01; done\nprintf '%s\\n' '" + steps[i] + "'\n";
        text += "exit " + std::to_string(status) + "\n";
        path = dir.write("driver.sh", text);
        ::chmod(path.c_str(), 0755);
    }
    // The file stays, so a step may be released before the script reaches it. Steps still print in
    // order: go1 alone does nothing until go0 exists.
    void go(int step) const { dir.write("go" + std::to_string(step), ""); }
    std::shared_ptr<DriverRun> start(DriverRun::ProcessInfo info = DriverRun::ProcessInfo::system()) const {
        auto run = std::make_shared<DriverRun>(path, std::vector<std::string>{}, "", std::map<std::string, std::string>{});
        run->setProcessInfo(std::move(info));
        // A hundredth of a second between scans, so a change in the played children is noticed
        // quickly. Like the process info, it is set before the run starts.
        run->setScanInterval(0.01);
        run->start();
        return run;
    }
};

// A session with a build stamp held back, plus a record of its info and warning events. The lock
// covers events that arrive while a test reads them.
struct SettleSession {
    TestSession t;
    std::vector<Session::Event> events;
    std::mutex lock;
    SettleSession() {
        t->setOnEvent([this](const Session::Event& e) {
            std::lock_guard g(lock);
            if (e.kind == Session::Event::Kind::info || e.kind == Session::Event::Kind::warning) events.push_back(e);
        });
        // The stamp is only held in memory here. Once it is written to the build-stamp file it
        // reads "1234.5".
        t->drivers().stamp = BuildSupport::dateFrom1970(1234.5);
    }
    std::string stamp() { return Files::read(t->stateDir() + "/build-stamp").value_or("none"); }
    std::string lastText() {
        std::lock_guard g(lock);
        return events.empty() ? "" : events.back().text;
    }
};

/// A finished driver with the given output and status.
PendingDriver finished(const Script& script, const std::string& module) {
    // Releases the single step and waits for the exit, so settling finds this driver already
    // ended. The script must have exactly one step, or the wait would not return.
    auto run = script.start();
    script.go(0);
    run->waitForExit();
    PendingDriver p;
    p.run = run;
    p.module = module;
    return p;
}

}  // namespace

// With no driver pending, settling reports nothing and leaves the held stamp alone, neither
// written nor dropped.
TEST(SessionSettle, NothingPending) {
    SettleSession s;
    EXPECT_EQ(s.t->drivers().settle(false), std::nullopt);
    EXPECT_TRUE(s.events.empty());
    EXPECT_EQ(s.stamp(), "none");
    EXPECT_TRUE(s.t->drivers().stamp);
}

// Each case gives one ended driver a single fault and expects the same aftermath: the problem
// returned and announced, the pending list emptied, and the stamp dropped without being written.
TEST(SessionSettle, Problems) {
    TempDir files;
    const std::string module = files.write("obj/Kit.swiftmodule", "module bytes");
    // 25 characters of prefix and 300 x's, 325 in all. The message keeps the first 200, so 175 of
    // the x's remain.
    const std::string longError = "/p/Kit.swift:1:1: error: " + std::string(300, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> output;
        int status;
        std::optional<std::string> modulePath;
        std::optional<std::string> before;
        bool verify;
        bool interfaceChangedVariable;
        std::string problem;
    };
    // The first error line is quoted, not the note before it or the error after it. In the marked
    // case the old and new bytes are equal, so only the environment variable makes it a change; in
    // the last case, having no old bytes to compare counts as a change.
    const std::vector<Case> cases = {
        {"status 1 with an error line", {"note: first", longError, "error: second"}, 1, {}, {}, false, false,
         "Kit's driver failed after its files compiled (" + longError.substr(0, 200) + ")"},
        {"status 1 without one", {"warning: something"}, 1, {}, {}, false, false,
         "Kit's driver failed after its files compiled (status 1)"},
        {"no module file", {"ok"}, 0, files.path() + "/obj/Missing.swiftmodule", {}, false, false,
         "Kit's driver wrote no module file"},
        {"interface marked changed", {"ok"}, 0, module, "module bytes", true, true, "Kit's interface changed after all"},
        {"no bytes from before", {"ok"}, 0, module, {}, true, false, "Kit's interface changed after all"},
    };
    for (const auto& c : cases) {
        SettleSession s;
        ScopedEnv env;
        env.set("PEVRA_TEST_INTERFACE_CHANGED", c.interfaceChangedVariable ? std::optional<std::string>("1") : std::nullopt);
        // The lines form one step: the newlines inside the quoted text come out as separate lines
        // of output.
        Script script({Text::joined(c.output, "\n")}, c.status);
        PendingDriver p = finished(script, "Kit");
        p.modulePath = c.modulePath;
        p.moduleBefore = c.before;
        p.verify = c.verify;
        s.t->drivers().pending = {p};
        EXPECT_EQ(s.t->drivers().settle(false), c.problem) << c.name;
        EXPECT_EQ(s.lastText(), "the last direct rebuild isn't the whole build: " + c.problem) << c.name;
        EXPECT_TRUE(s.t->drivers().pending.empty()) << c.name;
        EXPECT_FALSE(s.t->drivers().stamp) << c.name;
        EXPECT_EQ(s.stamp(), "none") << c.name;
        // Only the cases that verify the interface leave an entry here; a failed driver or a
        // missing module does not.
        EXPECT_EQ(s.t->drivers().changedAfterAll.size(), c.verify ? 1u : 0u) << c.name;
    }
}

// Settles two drivers in two passes, one ended and one still running, to show that the stamp waits
// for the last of them.
TEST(SessionSettle, OnlyFinishedRunsAndTheHeldBackStamp) {
    SettleSession s;
    TempDir files;
    const std::string emitted = files.write("obj/Kit.swiftmodule", "new interface");
    const std::string place = files.write("products/Kit.swiftmodule/arm64.swiftmodule", "old interface");
    // Records where the emitted module was copied among the products; settling has to refresh that
    // copy.
    s.t->records().moduleCopies[emitted] = {place};

    Script done({"ok"}, 0);
    PendingDriver kit = finished(done, "Kit");
    kit.modulePath = emitted;
    // Differs from the emitted bytes, but verify is not turned on, so the change is copied into
    // place without being reported as a problem.
    kit.moduleBefore = "old interface";
    Script slow({"still going"}, 0);
    PendingDriver app;
    // Started but not released, so the script stays in its waiting loop through the first settle.
    app.run = slow.start();
    app.module = "App";
    s.t->drivers().pending = {kit, app};

    // With true, only ended runs are settled: Kit leaves the list and App stays. With false, as
    // below, settling also waits for the running ones.
    EXPECT_EQ(s.t->drivers().settle(true), std::nullopt);
    EXPECT_EQ(s.t->drivers().pending.size(), 1u);
    EXPECT_EQ(s.lastText(), "  Kit: interface finished in the background");
    EXPECT_EQ(Files::read(place), "new interface");
    EXPECT_EQ(s.stamp(), "none");  // App still runs
    EXPECT_TRUE(s.t->drivers().stamp);

    // Without this the script would never exit, and the settle below would have nothing to wait
    // for but a stuck driver.
    slow.go(0);
    EXPECT_EQ(s.t->drivers().settle(false), std::nullopt);
    EXPECT_TRUE(s.t->drivers().pending.empty());
    EXPECT_EQ(s.lastText(), "  App: interface finished in the background");
    EXPECT_EQ(s.stamp(), "1234.5");
    EXPECT_FALSE(s.t->drivers().stamp);
}

// Steps a driver through one finished compile, lets the wait for compiles succeed, then has it
// announce another file. It exits with 0, so the late compile is the only problem to report.
TEST(SessionSettle, ADriverThatCompiledMoreAfterTheRebuildWentOn) {
    SettleSession s;
    PlayedChildren children;
    // Made-up pids. The first is a compile job, with A.swift as its primary file; the second emits
    // the module.
    children.children[4001] = {"swift-frontend", "-frontend", "-c", "-primary-file", "/s/A.swift", "/s/B.swift"};
    children.children[4002] = {"swift-frontend", "-frontend", "-emit-module", "/s/A.swift", "/s/B.swift"};
    Script script({"remark: Starting Compiling A.swift", "remark: Finished Compiling A.swift",
                   "remark: Starting Compiling B.swift"},
                  0);
    auto run = script.start(children.info());
    script.go(0);
    // Both signs are needed before going on: the child seen by a scan and its "Starting" line
    // read. Removing the child earlier could mean that no scan ever saw it.
    ASSERT_TRUE(eventually([&] { return run->counts().compiles == 1 && run->counts().startedLines == 1; }));
    children.remove(4001);
    ASSERT_TRUE(eventually([&] { return run->counts().reaped == 1; }));
    script.go(1);
    // The module emission, 4002, is still listed at this point, but it is no compile and does not
    // hold up the result.
    ASSERT_EQ(run->waitForCompiles(0.01).state, DriverRun::Progress::State::compilesDone);
    // Order matters: the line for B.swift counts as a later job because the compiles were already
    // reported done.
    script.go(2);
    ASSERT_TRUE(eventually([&] { return run->startedLaterJobs(); }));
    children.remove(4002);
    PendingDriver p;
    p.run = run;
    p.module = "Kit";
    s.t->drivers().pending = {p};
    EXPECT_EQ(s.t->drivers().settle(false), "Kit compiled more after the rebuild went on");
}

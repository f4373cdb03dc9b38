// The real `Pevra` killed with SIGKILL and started again, as after a crash or a forced quit: it
// comes back on the task the person was on, and what the killed one started (the task's app on
// the stand-in simulator and its `simctl launch`) is ended by the new one, which nothing else would.
#include "LiveApp.h"
#include "support/Files.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>

using namespace pevra;
using namespace pevra::testkit;

namespace {

// The pids of the task apps running on the home's simulators and of their `simctl launch`
// (named by the device, which only this home has).
std::set<std::string> appProcesses(const std::string& home) {
    std::set<std::string> out;
    auto add = [&](const std::vector<std::string>& lines) {
        for (const auto& line : lines)
            if (!Text::contains(line, "simdaemon")) out.insert(line.substr(0, line.find(' ')));
    };
    const std::string devices = home + "/Library/Developer/CoreSimulator/Devices";
    add(processesMentioning(devices + "/"));
    for (const auto& udid : Files::list(devices).value_or(std::vector<std::string>{}))
        add(processesMentioning("launch --console-pty " + udid));
    return out;
}

bool anyRuns(const std::set<std::string>& pids) {
    for (const auto& pid : pids)
        if (::kill(std::stoi(pid), 0) == 0 && !Text::contains(Files::read("/proc/" + pid + "/stat").value_or(") Z"), ") Z"))
            return true;
    return false;
}

void killHard(apptest::LiveApp& live) {
    ::kill(live.app->pid(), SIGKILL);  // the app alone, not its process group: what it started lives on
    live.app->finish(waitSeconds(30));
}

// Started again; up once its own control file is there (the killed one's stays behind).
::testing::AssertionResult restart(apptest::LiveApp& live) {
    live.launch({.probes = false});
    const std::string control = Instances::supportDir() + "/control.json";
    if (eventually(
            [&] {
                auto json = Json::parse(Files::read(control).value_or("")).value_or(JSONValue());
                return json.is_object() && json.value("pid", 0) == live.app->pid();
            },
            apptest::upLimit()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the app did not come up again\n" << live.output();
}

}  // namespace

// The sample app, which keeps running once launched: a program that prints and exits is "ready"
// only for a moment, too short for a status poll to see after the restart.
TEST(RestartLive, AfterAKillTheTaskComesBackAndWhatTheKilledOneStartedEnds) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.project = "SampleTodos"});
    LiveProject& p = live.project;
    apptest::sampleRepository(p.folder);
    live.pastFirstRun();
    live.openedBefore();
    ASSERT_TRUE(live.start({.probes = false}));

    // A new task is selected at once, and its app runs.
    ASSERT_TRUE(live.newTask());
    const std::string worktree = live.taskWorktree();
    ASSERT_FALSE(worktree.empty());
    JSONValue status;
    auto ready = [&] {
        return eventually(
            [&] {
                status = live.reply({"status", "screenshot=false"}, worktree);
                return status.is_object() && status.value("state", "") == "ready";
            },
            waitSeconds(600));
    };
    ASSERT_TRUE(ready()) << status.dump() << live.output();
    const JSONValue task = live.reply({"diag"})["selectedTask"];
    ASSERT_TRUE(task.is_string() && task != "SampleTodos") << task.dump();

    // Killed and started again: the same task, not the checkout.
    killHard(live);
    ASSERT_TRUE(restart(live));
    EXPECT_TRUE(eventually([&] { return live.reply({"diag"})["selectedTask"] == task; }, waitSeconds(60)))
        << live.reply({"diag"}).dump();
    ASSERT_TRUE(ready()) << status.dump() << live.reply({"diag"}).dump() << live.output();

    // Another folder opened and selected (it holds no project, so nothing of it runs), the task's
    // app still running; killed again. Nothing of the new launch runs a task of the fixture, so
    // only the ledger of the killed app can end what it started.
    const std::string notes = live.home + "/Notes";
    Files::writeAtomically(notes + "/todo.txt", "buy milk\n");
    live.reply({"open", "folder=" + notes, "timeout=30"});
    ASSERT_TRUE(eventually([&] { return live.defaults().value("selectedProject", "") == notes; }, waitSeconds(30)));
    const auto left = appProcesses(live.home);
    ASSERT_GE(left.size(), 2u) << Text::joined(processesMentioning(live.home), "\n");
    killHard(live);
    ASSERT_TRUE(anyRuns(left)) << "the kill took the app's processes with it";
    ASSERT_TRUE(restart(live));
    EXPECT_TRUE(eventually([&] { return !anyRuns(left); }, waitSeconds(60)))
        << Text::joined(processesMentioning(live.home), "\n");
    // The projects come back with the control server, a moment after it answers.
    JSONValue diag;
    EXPECT_TRUE(eventually(
        [&] {
            diag = live.reply({"diag"});
            return diag.is_object() && diag.value("selectedProject", "") == "Notes";
        },
        waitSeconds(60)))
        << diag.dump();

    EXPECT_EQ(live.quit(), 0) << live.output();
}

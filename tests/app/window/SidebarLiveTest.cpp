// The real `Pevra` on the sample with one task, driven by right clicks and keys on the sidebar as
// a person does: the task row's menu renames the task in place, shows its worktree in the file
// manager and discards it after the confirmation; then, the checkout's run stopped, the footer's
// simulators menu shuts its idle simulator down. Each effect is checked where it lands: the tasks file, the opener's
// log, the repository's worktrees and branches, the simulator set.
#include "LiveApp.h"
#include "Places.h"
#include "git/Worktrees.h"
#include "simulator/Simulator.h"
#include "support/Text.h"

#include <QUrl>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;
using namespace pevra::apptest;

namespace {

std::vector<TaskRecord> savedTasks(const LiveApp& app) {
    return TasksFile::decode(Files::read(TasksFile::path(app.project.folder)).value_or("[]"));
}

/// The project's one task that is not its checkout's, as the tasks file holds it.
std::optional<TaskRecord> theTask(const LiveApp& app) {
    for (const auto& r : savedTasks(app))
        if (!r.isBase) return r;
    return std::nullopt;
}

/// A right click on the row, then a click on the menu's entry with these words; whether both
/// took, else what the window showed.
testing::AssertionResult chooseFromRowMenu(LiveApp& app, const QString& row, const QString& entry) {
    auto shown = app.probe.until([&](const Probe& pr) { return pr.shows(row); }, upLimit());
    if (!shown || !shown->shows(row)) return testing::AssertionFailure() << "no " << row.toStdString() << ": " << app.shown(shown);
    if (!app.input.click(shown->rectOf(row)->center(), 3)) return testing::AssertionFailure() << "the right click did not reach the window";
    auto menu = app.probe.until("row-menu", [&](const Probe& pr) { return pr.rectOfText(entry).has_value(); }, waitSeconds(20));
    if (!menu || !menu->rectOfText(entry))
        return testing::AssertionFailure() << "no \u201C" << entry.toStdString() << "\u201D after a right click on "
                                           << row.toStdString() << ": " << app.shown(menu);
    if (!app.input.click(menu->rectOfText(entry)->center())) return testing::AssertionFailure() << "the click on the entry did not reach the window";
    return testing::AssertionSuccess();
}

std::optional<SimDevice> cloneNamed(const std::string& name) {
    for (const auto& d : Simulator::allDevices())
        if (d.isPevraOwned() && d.displayName() == name) return d;
    return std::nullopt;
}

}  // namespace

TEST(SidebarLive, TaskRowMenuRenamesRevealsAndDiscardsThenTheFooterShutsAnIdleSimulatorDown) {
    if (!LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    LiveApp app({.agent = Agent::signedIn, .scenario = titleEditScenario(), .gitIdentity = true});
    places::sampleInstalled(app);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.windowShows()) << app.output();
    ASSERT_TRUE(places::sampleRunning(app)) << app.output();
    ASSERT_TRUE(app.newTask("Make the title say My list"));
    ASSERT_FALSE(app.taskWorktree().empty());
    auto task = theTask(app);
    ASSERT_TRUE(task && task->worktree && task->branch);
    const std::string worktree = *task->worktree, branch = *task->branch;
    // Its own simulator boots beside the checkout's.
    auto both = app.probe.until("two-booted", [](const Probe& pr) { return pr.textOf("bootedLine") == "2 simulators booted"; },
                                upLimit() * 2);
    ASSERT_TRUE(both && both->textOf("bootedLine") == "2 simulators booted") << app.shown(both);
    const QString row = QString::fromStdString("taskRow_" + task->title);
    // The agent's turn over, so the list holds still under the pointer: a row is made anew each
    // time the list changes, and a right click whose press and release straddle that is lost.
    auto settled = app.probe.until("turn-over", [](const Probe& pr) { return pr.textOf("rowSubtitle") == "needs review"; }, upLimit());
    ASSERT_TRUE(settled && settled->textOf("rowSubtitle") == "needs review") << app.shown(settled);

    // Rename in place: the title becomes a field with the keyboard; Return keeps the name.
    ASSERT_TRUE(chooseFromRowMenu(app, row, "Rename\u2026"));
    auto field = app.probe.until("rename-field", [](const Probe& pr) { return pr.shows("renameField"); }, waitSeconds(20));
    ASSERT_TRUE(field && field->shows("renameField")) << app.shown(field);
    app.input.key("ctrl+a");
    app.input.type("Empty list state");
    app.input.key("Return");
    EXPECT_TRUE(eventually([&] { auto t = theTask(app); return t && t->title == "Empty list state"; }, waitSeconds(20)))
        << Files::read(TasksFile::path(app.project.folder)).value_or("");
    const QString renamed = "taskRow_Empty list state";
    auto shown = app.probe.until("renamed", [&](const Probe& pr) { return pr.shows(renamed) && !pr.shows("renameField"); },
                                 waitSeconds(20));
    ASSERT_TRUE(shown && shown->shows(renamed)) << app.shown(shown);

    // The worktree's folder goes to the file manager.
    ASSERT_TRUE(chooseFromRowMenu(app, renamed, "Show Worktree in File Manager"));
    const std::string openLog = app.home + "/Library/Logs/Pevra-standin/open.log";
    const std::string address = QUrl::fromLocalFile(QString::fromStdString(worktree)).toString(QUrl::FullyEncoded).toStdString();
    EXPECT_TRUE(eventually([&] { return Text::contains(Files::read(openLog).value_or(""), address); }, waitSeconds(20)))
        << Files::read(openLog).value_or("(no log)");

    // Discard asks first, with the task's name and what goes with it; "Discard Task" takes the
    // worktree, the branch and the task.
    ASSERT_TRUE(chooseFromRowMenu(app, renamed, "Discard task\u2026"));
    auto alert = app.probe.until("discard-alert", [](const Probe& pr) { return pr.shows("confirmDiscardTask"); }, waitSeconds(20));
    ASSERT_TRUE(alert && alert->shows("confirmDiscardTask")) << app.shown(alert);
    EXPECT_TRUE(alert->has(QString::fromUtf8("Discard \u201cEmpty list state\u201d?"))) << alert->dump();
    EXPECT_TRUE(alert->textOf("discardMessage").startsWith(QString::fromStdString("This deletes the task's worktree and its branch " + branch)))
        << alert->dump();
    ASSERT_TRUE(app.input.click(alert->rectOf("confirmDiscardTask")->center()));
    auto gone = app.probe.until("discarded", [&](const Probe& pr) { return !pr.shows(renamed) && !pr.shows("confirmDiscardTask"); },
                                waitSeconds(30));
    EXPECT_TRUE(gone && !gone->shows(renamed)) << app.shown(gone);
    EXPECT_TRUE(eventually([&] { return !theTask(app); }, waitSeconds(20))) << Files::read(TasksFile::path(app.project.folder)).value_or("");
    EXPECT_TRUE(eventually([&] { return !Files::exists(worktree); }, waitSeconds(30))) << worktree;
    EXPECT_TRUE(eventually([&] { return Text::trim(Worktrees::git({"branch", "--list", branch}, app.project.folder)).empty(); },
                           waitSeconds(30)))
        << branch << " is still there";

    // Its simulator went with it. The checkout's run stopped (Stop Session) leaves its simulator
    // booted and idle: the footer's menu shuts it down at once.
    const auto saved = savedTasks(app);
    auto checkout = std::find_if(saved.begin(), saved.end(), [](const TaskRecord& r) { return r.isBase; });
    ASSERT_NE(checkout, saved.end());
    auto selected = app.probe.until("checkout", [](const Probe& pr) { return pr.textOf("bootedLine") == "1 simulator booted"; },
                                    upLimit());
    ASSERT_TRUE(selected && selected->textOf("bootedLine") == "1 simulator booted") << app.shown(selected);
    ASSERT_TRUE(app.input.click(selected->rectOf("checkoutRow")->center()));
    ASSERT_TRUE(app.probe.reaches(places::checkoutRunning, upLimit())) << app.output();
    app.input.key("ctrl+period");
    auto stopped = app.probe.until("stopped", [](const Probe& pr) { return pr.textOf("checkoutLine") == "run the app on your checkout"; },
                                   upLimit());
    ASSERT_TRUE(stopped && stopped->textOf("checkoutLine") == "run the app on your checkout") << app.shown(stopped);
    auto phone = cloneNamed(checkout->device);
    ASSERT_TRUE(phone && phone->isBooted()) << checkout->device;
    ASSERT_TRUE(stopped->shows("bootedButton"));
    ASSERT_TRUE(app.input.click(stopped->rectOf("bootedButton")->center()));
    auto menu = app.probe.until("booted-menu", [](const Probe& pr) { return pr.rectOfText("Shut Down Idle Simulators").has_value(); },
                                waitSeconds(20));
    ASSERT_TRUE(menu && menu->rectOfText("Shut Down Idle Simulators")) << app.shown(menu);
    ASSERT_TRUE(app.input.click(menu->rectOfText("Shut Down Idle Simulators")->center()));
    auto toast = app.probe.until("shut-down", [](const Probe& pr) { return pr.has("Shut down 1 simulator"); }, upLimit());
    ASSERT_TRUE(toast && toast->has("Shut down 1 simulator")) << app.shown(toast);
    phone = cloneNamed(checkout->device);
    ASSERT_TRUE(phone);
    EXPECT_FALSE(phone->isBooted());
    auto none = app.probe.until("none-booted", [](const Probe& pr) { return pr.textOf("bootedLine") == "No simulators booted"; }, upLimit());
    EXPECT_TRUE(none && none->textOf("bootedLine") == "No simulators booted") << app.shown(none);
}

// The real `Pevra` on an X server of its own with the stand-in agent, simulator and compiler, on a
// worktree task of a git copy of the sample app. Every wait is on a state the app shows (the
// session ready before the edit, the turn's last words, the rows drawn), never on a duration: the
// agent's edit reads "Edited ContentView.swift" with its hot reload chip, a click on that header
// opens its rows, and the phone's More menu runs an audit whose pill opens and closes its list and
// asks for a speed-up.
#include "LiveApp.h"
#include "tasks/TaskRecord.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;

namespace {

/// Two turns: a word while the first build runs, then (with the app up) the edit. The edit's own
/// reload record gives the header its chip; a wait after it would race that reload and may
/// rightly find nothing left to do.
JSONValue readyThenEdit() {
    return {{"turns", {
        {{"steps", {{{"text", "Ready."}}, {{"result", {{"total_cost_usd", 0.01}}}}}}},
        {{"steps", {apptest::agentEdit("t1", ".navigationTitle(\"To-dos\")", ".navigationTitle(\"My To-dos\")"),
                    {{"text", "Done."}}, {{"result", {{"total_cost_usd", 0.1}}}}}}}}}};
}

/// The limits of a loaded machine: the sample's first build with the real compiler, an answer.
const double buildLimit = waitSeconds(600);
const double answerLimit = waitSeconds(60);

}  // namespace

TEST(StatusApp, TheEditReadsHotItsHeaderOpensTheRowsAndTheAuditPillOpensItsList) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.project = "SampleTodos", .agent = apptest::Agent::signedIn, .scenario = readyThenEdit()});
    LiveProject& p = live.project;
    apptest::sampleRepository(p.folder, ".pevra.json\n.pevra/\n");
    live.pastFirstRun();
    apptest::Prober& probe = live.probe;
    probe.keepAs("status-live-");
    ASSERT_TRUE(live.start());

    // One worktree task, made by the app's store; it is selected and shown.
    ASSERT_TRUE(live.newTask());
    const std::string worktree = live.taskWorktree(answerLimit);
    ASSERT_FALSE(worktree.empty()) << "the task has no worktree";
    auto shown = probe.until("task", [](const Probe& pr) { return pr.rectOf("placeholder").has_value(); }, answerLimit);
    ASSERT_TRUE(shown && shown->rectOf("placeholder")) << live.shown(shown);
    apptest::XInput& input = live.input;
    ASSERT_TRUE(live.windowShows());
    auto say = [&](const Probe& from, const std::string& text) {
        input.enter(from.rectOf("placeholder").value_or(*shown->rectOf("placeholder")), text);
    };
    // The task's own session state, asked of the app in the worktree.
    auto state = [&] { return live.reply({"status"}, worktree).value("state", std::string()); };

    // The first message starts the task; the edit waits for the app to be up, so it reloads hot.
    say(*shown, "Hello");
    auto ready = probe.until("first-turn", [](const Probe& pr) { return pr.has("Ready."); }, buildLimit);
    ASSERT_TRUE(ready && ready->has("Ready.")) << live.shown(ready);
    ASSERT_TRUE(eventually([&] { return state() == "ready"; }, buildLimit)) << state() << live.output();
    say(*ready, "Make the title bigger");
    auto done = probe.until("edited", [](const Probe& pr) {
        return pr.has("Done.") && pr.textOf("stepsChip").startsWith("hot");
    }, buildLimit);
    ASSERT_TRUE(done && done->has("Done.")) << live.shown(done);
    EXPECT_EQ(done->textOf("stepsLine"), "Edited ContentView.swift") << done->dump();
    const QString chip = done->textOf("stepsChip");
    EXPECT_TRUE(chip.startsWith(QString::fromUtf8("hot \u00B7 ")) && chip.endsWith(" ms")) << chip.toStdString();
    EXPECT_FALSE(done->shows("stepRow"));

    // A click on the header opens one row per step, with the edit's own chip.
    input.click(done->rectOf("stepsLine")->center());
    // The rows grow in: the picture of their area counts once it differs from the closed header's.
    auto rowsDrawn = [&](const Probe& pr) {
        return apptest::changedPixels(done->image, pr.image, pr.rectOf("stepsRows").value_or(QRectF()).toRect().adjusted(0, 0, 0, 20));
    };
    auto open = probe.until("rows-open", [&](const Probe& pr) { return pr.shows("stepRow") && rowsDrawn(pr) > 10; }, answerLimit);
    ASSERT_TRUE(open && open->shows("stepRow")) << (open ? open->dump() : "");
    int rows = 0, edited = 0;
    for (const auto& t : open->texts) {
        rows += t.toObject()["objectName"].toString() == "stepRow";
        edited += t.toObject()["text"].toString() == "Edited ContentView.swift";
    }
    EXPECT_EQ(rows, 1);
    EXPECT_GE(edited, 2);  // the header and its row
    EXPECT_GT(rowsDrawn(*open), 10);

    // The More menu's audit: its pill, whose click opens the numbered list and a second closes it.
    auto more = [&](const Probe& from, const QString& item) -> std::optional<Probe> {
        input.click(from.rectOf("moreButton").value_or(QRectF()).center());
        auto menu = probe.until("menu", [&](const Probe& pr) { return pr.rectOfText(item).has_value(); }, answerLimit);
        if (!menu || !menu->rectOfText(item)) return std::nullopt;
        input.click(menu->rectOfText(item)->center());
        return menu;
    };
    ASSERT_TRUE(open->shows("moreButton")) << open->dump();
    ASSERT_TRUE(more(*open, "Audit This Screen")) << live.output();
    auto pill = probe.until("audit-pill", [](const Probe& pr) { return pr.textOf("auditLabel") != ""; }, answerLimit);
    ASSERT_TRUE(pill && pill->shows("auditPill")) << live.shown(pill);
    EXPECT_FALSE(pill->shows("auditListRows"));
    const QString label = pill->textOf("auditLabel");
    if (label.contains("issue")) {
        input.click(pill->rectOf("auditLabel")->center());
        auto list = probe.until("audit-list", [](const Probe& pr) { return pr.shows("auditListRows"); }, answerLimit);
        ASSERT_TRUE(list && list->shows("auditListRows")) << (list ? list->dump() : "");
        input.click(list->rectOf("auditLabel")->center());
        auto closed = probe.until("audit-closed", [](const Probe& pr) { return !pr.shows("auditListRows"); }, answerLimit);
        EXPECT_TRUE(closed && !closed->shows("auditListRows"));
    } else {
        ADD_FAILURE() << "the audit found nothing to list: " << label.toStdString();
    }

    // Speed Up Rebuilds before the session has learned anything: it says so, and makes no task.
    auto before = probe.until("before-speed-up", [](const Probe& pr) { return pr.shows("moreButton"); }, answerLimit);
    ASSERT_TRUE(before && before->shows("moreButton")) << live.shown(before);
    ASSERT_TRUE(more(*before, QString::fromUtf8("Speed Up Rebuilds\u2026")));
    auto told = probe.until("speed-up", [](const Probe& pr) { return pr.has("Nothing to speed up yet"); }, answerLimit);
    EXPECT_TRUE(told && told->has("Nothing to speed up yet")) << (told ? told->dump() : "");
    for (const auto& r : TasksFile::decode(Files::read(TasksFile::path(p.folder)).value_or("[]")))
        EXPECT_FALSE(Text::startsWith(r.title, "Speed up")) << r.title;

    EXPECT_EQ(live.quit(), 0) << live.output();
}

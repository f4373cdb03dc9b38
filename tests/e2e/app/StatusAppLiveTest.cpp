// The real `Pevra` on an X server of its own with the stand-in agent, simulator and compiler, on a
// worktree task of a git copy of the sample app. Every wait is on a state the app shows (the
// session ready before the edit, the turn's last words, the rows drawn), never on a duration: the
// agent's edit reads "Edited ContentView.swift" with its hot reload chip, a click on that header
// opens its rows, and the phone's More menu runs an audit whose pill opens and closes its list and
// asks for a speed-up.
#include "LiveWindow.h"
#include "TaskRecord.h"
#include "control/Instances.h"
#include "platform/Defaults.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <filesystem>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;

namespace {

int run(const std::string& program, const std::vector<std::string>& args,
        const std::optional<std::string>& folder = std::nullopt, std::string* output = nullptr) {
    return apptest::runProgram(program, args, folder, output);
}

JSONValue editStep() {
    return {{"tool", {{"id", "t1"}, {"name", "Edit"},
                      {"input", {{"file_path", "SampleTodos/ContentView.swift"},
                                 {"old_string", ".navigationTitle(\"To-dos\")"},
                                 {"new_string", ".navigationTitle(\"My To-dos\")"}}}}}};
}

/// The limits of a loaded machine: the sample's first build with the real compiler, an answer.
const double buildLimit = waitSeconds(600);
const double answerLimit = waitSeconds(60);

}  // namespace

TEST(StatusApp, TheEditReadsHotItsHeaderOpensTheRowsAndTheAuditPillOpensItsList) {
    if (!QFileInfo::exists("/usr/bin/Xvfb") || !QFileInfo::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveDisplay display;
    ASSERT_FALSE(display.name.empty()) << "no X server";
    LiveProject p("SampleTodos");
    std::filesystem::copy(sourceDir() + "/Examples/SampleTodos", p.folder, std::filesystem::copy_options::recursive);
    const std::vector<std::string> who = {"-c", "user.name=Person", "-c", "user.email=person@example.com"};
    auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), who.begin(), who.end());
        std::string out;
        EXPECT_EQ(run("/usr/bin/git", args, p.folder, &out), 0) << out;
    };
    git({"init", "-q", "-b", "main"});
    Files::writeAtomically(p.folder + "/.git/info/exclude", ".pevra.json\n.pevra/\n");
    git({"add", "-A"});
    git({"commit", "-qm", "sample"});

    // Two turns: a word while the first build runs, then (with the app up) the edit. The edit's own
    // reload record gives the header its chip; a wait after it would race that reload and may
    // rightly find nothing left to do.
    const std::string scenario = p.home.home() + "/scenario.json";
    Files::writeAtomically(scenario, JSONValue{{"turns", {
        {{"steps", {{{"text", "Ready."}}, {{"result", {{"total_cost_usd", 0.01}}}}}}},
        {{"steps", {editStep(), {{"text", "Done."}}, {{"result", {{"total_cost_usd", 0.1}}}}}}}}}}.dump());
    Files::writeAtomically(p.home.home() + "/.claude.json", R"({"oauthAccount":{"emailAddress":"dev@example.com"}})");
    Files::createDirectories(p.home.home() + "/.local/bin");
    ASSERT_EQ(::symlink((binaryDir() + "/standin/agents/claude").c_str(), (p.home.home() + "/.local/bin/claude").c_str()), 0);

    ScopedEnv env;
    env.set("DISPLAY", display.name);
    env.set("QT_QPA_PLATFORM", "xcb");
    env.set("QT_QUICK_BACKEND", "software");
    env.set("PEVRA_STANDIN_SCENARIO", scenario);
    Files::createDirectories(p.home.home() + "/tmp");
    env.set("TMPDIR", p.home.home() + "/tmp");
    Files::createDirectories(p.home.home() + "/Library/Preferences");
    Files::writeAtomically(p.home.home() + "/Library/Preferences/" + Defaults::standardDomain + ".json",
                           R"({"onboardingDone": true, "tourSeen": true, "tourDone": true})");
    apptest::Prober probe(p.home.home() + "/probes");
    int step = 0;
    auto until = [&](const std::string& name, const std::function<bool(const Probe&)>& condition, double limit) {
        auto got = probe.until(condition, limit);
        if (got) apptest::keep(got->image, QString::fromStdString("status-live-" + std::to_string(++step) + "-" + name));
        return got;
    };
    auto app = std::make_unique<LiveRun>(PEVRA_APP_BINARY, std::vector<std::string>{"--probe-dir", probe.dir()});
    ASSERT_TRUE(eventually([&] { return Files::exists(Instances::supportDir() + "/control.json"); }, waitSeconds(60)))
        << app->output();

    // One worktree task, made by the app's store; it is selected and shown.
    auto made = p.ctl({"newtask", "folder=" + p.folder});
    ASSERT_EQ(made["ok"], true) << made.dump() << app->output();
    // The store answers before its tasks file is on disk: a loaded machine may write it later.
    std::string worktree;
    ASSERT_TRUE(eventually([&] {
        for (const auto& r : TasksFile::decode(Files::read(TasksFile::path(p.folder)).value_or("[]")))
            if (r.worktree) worktree = *r.worktree;
        return !worktree.empty();
    }, answerLimit));
    auto shown = until("task", [](const Probe& pr) { return pr.rectOf("placeholder").has_value(); }, answerLimit);
    ASSERT_TRUE(shown && shown->rectOf("placeholder")) << (shown ? shown->dump() : "") << app->output();
    apptest::XInput input(display.name);
    ASSERT_TRUE(input.findWindow(waitSeconds(30)));
    auto say = [&](const Probe& from, const std::string& text) {
        input.click(from.rectOf("placeholder").value_or(*shown->rectOf("placeholder")).center());
        input.type(text);
        input.key("Return");
    };
    // The task's own session state, asked of the app in the worktree.
    auto state = [&] {
        std::string out;
        run(p.pevra, {"ctl", "status"}, worktree, &out);
        return Json::parse(out).value_or(JSONValue()).value("state", std::string());
    };

    // The first message starts the task; the edit waits for the app to be up, so it reloads hot.
    say(*shown, "Hello");
    auto ready = until("first-turn", [](const Probe& pr) { return pr.has("Ready."); }, buildLimit);
    ASSERT_TRUE(ready && ready->has("Ready.")) << (ready ? ready->dump() : "") << app->output();
    ASSERT_TRUE(eventually([&] { return state() == "ready"; }, buildLimit)) << state() << app->output();
    say(*ready, "Make the title bigger");
    auto done = until("edited", [](const Probe& pr) {
        return pr.has("Done.") && pr.textOf("stepsChip").startsWith("hot");
    }, buildLimit);
    ASSERT_TRUE(done && done->has("Done.")) << (done ? done->dump() : "") << app->output();
    EXPECT_EQ(done->textOf("stepsLine"), "Edited ContentView.swift") << done->dump();
    const QString chip = done->textOf("stepsChip");
    EXPECT_TRUE(chip.startsWith(QString::fromUtf8("hot \u00B7 ")) && chip.endsWith(" ms")) << chip.toStdString();
    EXPECT_FALSE(done->shows("stepRow"));

    // A click on the header opens one row per step, with the edit's own chip.
    input.click(done->rectOf("stepsLine")->center());
    auto open = until("rows-open", [](const Probe& pr) { return pr.shows("stepRow"); }, answerLimit);
    ASSERT_TRUE(open && open->shows("stepRow")) << (open ? open->dump() : "");
    int rows = 0, edited = 0;
    for (const auto& t : open->texts) {
        rows += t.toObject()["objectName"].toString() == "stepRow";
        edited += t.toObject()["text"].toString() == "Edited ContentView.swift";
    }
    EXPECT_EQ(rows, 1);
    EXPECT_GE(edited, 2);  // the header and its row
    EXPECT_GT(apptest::changedPixels(done->image, open->image,
                                     open->rectOf("stepsRows").value_or(QRectF()).toRect().adjusted(0, 0, 0, 20)), 10);

    // The More menu's audit: its pill, whose click opens the numbered list and a second closes it.
    auto more = [&](const Probe& from, const QString& item) -> std::optional<Probe> {
        input.click(from.rectOf("moreButton").value_or(QRectF()).center());
        auto menu = until("menu", [&](const Probe& pr) { return pr.rectOfText(item).has_value(); }, answerLimit);
        if (!menu || !menu->rectOfText(item)) return std::nullopt;
        input.click(menu->rectOfText(item)->center());
        return menu;
    };
    ASSERT_TRUE(open->shows("moreButton")) << open->dump();
    ASSERT_TRUE(more(*open, "Audit This Screen")) << app->output();
    auto pill = until("audit-pill", [](const Probe& pr) { return pr.textOf("auditLabel") != ""; }, answerLimit);
    ASSERT_TRUE(pill && pill->shows("auditPill")) << (pill ? pill->dump() : "") << app->output();
    EXPECT_FALSE(pill->shows("auditListRows"));
    const QString label = pill->textOf("auditLabel");
    if (label.contains("issue")) {
        input.click(pill->rectOf("auditLabel")->center());
        auto list = until("audit-list", [](const Probe& pr) { return pr.shows("auditListRows"); }, answerLimit);
        ASSERT_TRUE(list && list->shows("auditListRows")) << (list ? list->dump() : "");
        input.click(list->rectOf("auditLabel")->center());
        auto closed = until("audit-closed", [](const Probe& pr) { return !pr.shows("auditListRows"); }, answerLimit);
        EXPECT_TRUE(closed && !closed->shows("auditListRows"));
    } else {
        ADD_FAILURE() << "the audit found nothing to list: " << label.toStdString();
    }

    // Speed Up Rebuilds before the session has learned anything: it says so, and makes no task.
    auto before = until("before-speed-up", [](const Probe& pr) { return pr.shows("moreButton"); }, answerLimit);
    ASSERT_TRUE(before);
    ASSERT_TRUE(more(*before, QString::fromUtf8("Speed Up Rebuilds\u2026")));
    auto told = until("speed-up", [](const Probe& pr) { return pr.has("Nothing to speed up yet"); }, answerLimit);
    EXPECT_TRUE(told && told->has("Nothing to speed up yet")) << (told ? told->dump() : "");
    for (const auto& r : TasksFile::decode(Files::read(TasksFile::path(p.folder)).value_or("[]")))
        EXPECT_FALSE(Text::startsWith(r.title, "Speed up")) << r.title;

    app->signal(SIGTERM);
    EXPECT_EQ(app->finish(waitSeconds(120)), 0) << app->output();
}

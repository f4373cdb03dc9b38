// The real `Pevra` on an X server of its own, in a private home, with a git copy of the sample app
// and one worktree task made by the app's own store, the setup sheet over the window: Escape skips
// it, then typing a message and Return starts the task with the real compiler, the stand-in agent
// edits the app and waits for the reload, and the window (read through --probe-dir) shows the
// conversation while the phone's picture changes.
#include "LiveWindow.h"
#include "control/Instances.h"
#include "platform/Defaults.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

using namespace pevra;
using namespace pevra::testkit;

namespace {

using Display = apptest::LiveDisplay;
using apptest::Probe;
using apptest::Prober;

int run(const std::string& program, const std::vector<std::string>& args,
        const std::optional<std::string>& folder = std::nullopt, std::string* output = nullptr) {
    return apptest::runProgram(program, args, folder, output);
}
using apptest::changedPixels;

}  // namespace

TEST(TaskScreenApp, TypingAMessageStartsTheTaskAndTheAgentChangesTheApp) {
    if (!QFileInfo::exists("/usr/bin/Xvfb") || !QFileInfo::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    Display display;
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
    Files::writeAtomically(p.folder + "/.git/info/exclude", ".pevra.json\n");
    git({"add", "-A"});
    git({"commit", "-qm", "sample"});

    // The agent's turn: a word, an edit of the task's copy, a wait for the reload, "Done.".
    const std::string scenario = p.home.home() + "/scenario.json";
    Files::writeAtomically(scenario, JSONValue{{"turns", {{{"steps", {
        {{"text", "Making the title bigger."}},
        {{"tool", {{"id", "t1"}, {"name", "Edit"}, {"input", {{"file_path", "SampleTodos/ContentView.swift"},
            {"old_string", ".navigationTitle(\"To-dos\")"}, {"new_string", ".navigationTitle(\"My To-dos\")"}}}}}},
        {{"mcp", {{"server", "pevra"}, {"tool", "pevra_wait_for_reload"}, {"arguments", JSONValue::object()}}}},
        {{"text", "Done."}},
        {{"result", {{"total_cost_usd", 0.1}}}}}}}}}}.dump());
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
    // Setup not done, the tour seen before: only the setup sheet covers the window at start.
    Files::createDirectories(p.home.home() + "/Library/Preferences");
    Files::writeAtomically(p.home.home() + "/Library/Preferences/" + Defaults::standardDomain + ".json",
                           R"({"tourSeen": true, "tourDone": true})");
    const std::string probes = p.home.home() + "/probes";
    Prober probe(probes);
    auto app = std::make_unique<LiveRun>(PEVRA_APP_BINARY, std::vector<std::string>{"--probe-dir", probes});
    ASSERT_TRUE(eventually([&] { return Files::exists(Instances::supportDir() + "/control.json"); }, waitSeconds(60)))
        << app->output();

    // One worktree task, made by the app's store; it is selected and shown.
    auto made = p.ctl({"newtask", "folder=" + p.folder});
    ASSERT_EQ(made["ok"], true) << made.dump() << app->output();
    // A first run: the setup sheet lies over the task's screen.
    auto covered = probe.until([](const Probe& pr) { return pr.shows("placeholder") && pr.shows("onboarding"); },
                               waitSeconds(60));
    ASSERT_TRUE(covered && covered->shows("placeholder") && covered->shows("onboarding"))
        << (covered ? covered->dump() : "") << app->output();

    std::string window;
    ASSERT_EQ(run("/usr/bin/xdotool", {"search", "--sync", "--onlyvisible", "--name", "Pevra"}, std::nullopt, &window), 0) << window;
    window = std::string(Text::trim(Text::split(window, '\n').front()));
    auto xdo = [&](std::vector<std::string> args) {
        std::string out;
        EXPECT_EQ(run("/usr/bin/xdotool", args, std::nullopt, &out), 0) << out;
    };
    auto clickAt = [&](QPointF at) {
        xdo({"mousemove", "--window", window, std::to_string(int(at.x())), std::to_string(int(at.y())), "click", "1"});
    };
    // Keys typed now are the sheet's, not the composer's beneath it; Escape skips the setup, and
    // the composer, which came up under the sheet, has the keys without a click.
    xdo({"type", "--window", window, "--delay", "20", "x"});
    xdo({"key", "--window", window, "Escape"});
    auto shown = probe.until([](const Probe& pr) { return pr.shows("placeholder") && !pr.shows("onboarding"); },
                             waitSeconds(60));
    ASSERT_TRUE(shown && shown->shows("placeholder") && !shown->shows("onboarding"))
        << (shown ? shown->dump() : "") << app->output();
    const QImage before = shown->image;
    xdo({"type", "--window", window, "--delay", "20", "Make the title bigger"});
    xdo({"key", "--window", window, "Return"});

    // The task starts (the real compiler builds it), the message reaches the agent, and its reply
    // arrives with the tool steps.
    auto done = probe.until([](const Probe& pr) { return pr.has("Done."); }, waitSeconds(600));
    ASSERT_TRUE(done && done->has("Done.")) << (done ? done->dump() : "") << app->output();
    EXPECT_TRUE(done->has("Make the title bigger"));
    EXPECT_EQ(done->textOf("stepsLine"), "Edited ContentView.swift") << done->dump();  // the steps group
    bool edited = false;
    for (const auto& e : std::filesystem::recursive_directory_iterator(p.home.home(),
             std::filesystem::directory_options::skip_permission_denied)) {
        if (e.path().filename() != "ContentView.swift") continue;
        if (Text::contains(Files::read(e.path().string()).value_or(""), "My To-dos")) edited = true;
    }
    EXPECT_TRUE(edited) << "no copy of ContentView.swift was edited";
    EXPECT_FALSE(Text::contains(Files::read(p.folder + "/SampleTodos/ContentView.swift").value_or(""), "My To-dos"))
        << "the edit belongs to the task's worktree";
    const int w = before.width();
    EXPECT_GT(changedPixels(before, done->image, QRect(w - 470, 60, 460, before.height() - 120)), 50)
        << "the phone's picture did not change";

    // Up in the empty box brings the message back; Ctrl+J after a click elsewhere refocuses it.
    clickAt(done->rectOf("placeholder").value_or(shown->rectOf("placeholder").value()).center());
    xdo({"key", "--window", window, "Up"});
    auto recalled = probe.until([](const Probe& pr) { return pr.textOf("messageBox") == "Make the title bigger"; },
                                waitSeconds(20));
    ASSERT_TRUE(recalled) << app->output();
    EXPECT_EQ(recalled->textOf("messageBox"), "Make the title bigger") << recalled->dump();
    if (auto title = recalled->rectOf("taskTitle")) clickAt(title->center());
    xdo({"key", "--window", window, "ctrl+j"});
    xdo({"type", "--window", window, "!"});
    auto refocused = probe.until([](const Probe& pr) { return pr.textOf("messageBox").endsWith("!"); }, waitSeconds(20));
    ASSERT_TRUE(refocused);
    EXPECT_TRUE(refocused->textOf("messageBox").endsWith("!")) << refocused->dump();

    app->signal(SIGTERM);
    EXPECT_EQ(app->finish(waitSeconds(120)), 0) << app->output();
}

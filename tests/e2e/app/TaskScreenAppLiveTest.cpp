// The real `Pevra` on an X server of its own, in a private home, with a git copy of the sample app
// and one worktree task made by the app's own store, the setup sheet over the window: Escape skips
// it, then typing a message and Return starts the task with the real compiler, the stand-in agent
// edits the app and waits for the reload, and the window (read through --probe-dir) shows the
// conversation while the phone's picture changes.
#include "LiveApp.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;

namespace {

/// The agent's turn: a word, an edit of the task's copy, a wait for the reload, "Done.".
JSONValue editsTheTitle() {
    return {{"turns", {{{"steps", {
        {{"text", "Making the title bigger."}},
        apptest::agentEdit("t1", ".navigationTitle(\"To-dos\")", ".navigationTitle(\"My To-dos\")"),
        {{"mcp", {{"server", "pevra"}, {"tool", "pevra_wait_for_reload"}, {"arguments", JSONValue::object()}}}},
        {{"text", "Done."}},
        {{"result", {{"total_cost_usd", 0.1}}}}}}}}}};
}

}  // namespace

TEST(TaskScreenApp, TypingAMessageStartsTheTaskAndTheAgentChangesTheApp) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.project = "SampleTodos", .agent = apptest::Agent::signedIn, .scenario = editsTheTitle()});
    LiveProject& p = live.project;
    apptest::sampleRepository(p.folder);
    // Setup not done, the tour seen before: only the setup sheet covers the window at start.
    live.setDefaults({{"tourSeen", true}, {"tourDone", true}});
    ASSERT_TRUE(live.start());
    apptest::Prober& probe = live.probe;
    apptest::XInput& x = live.input;

    // One worktree task, made by the app's store; it is selected and shown, under the setup sheet.
    ASSERT_TRUE(live.newTask());
    auto covered = probe.until([](const Probe& pr) { return pr.shows("placeholder") && pr.shows("onboarding"); },
                               waitSeconds(60));
    ASSERT_TRUE(covered && covered->shows("placeholder") && covered->shows("onboarding")) << live.shown(covered);

    // Keys typed now are the sheet's, not the composer's beneath it; Escape skips the setup, and
    // the composer, which came up under the sheet, has the keys without a click.
    ASSERT_TRUE(live.windowShows());
    EXPECT_TRUE(x.type("x"));
    EXPECT_TRUE(x.key("Escape"));
    auto shown = probe.until([](const Probe& pr) { return pr.shows("placeholder") && !pr.shows("onboarding"); },
                             waitSeconds(60));
    ASSERT_TRUE(shown && shown->shows("placeholder") && !shown->shows("onboarding")) << live.shown(shown);
    const QImage before = shown->image;
    EXPECT_TRUE(x.type("Make the title bigger"));
    EXPECT_TRUE(x.key("Return"));

    // The task starts (the real compiler builds it), the message reaches the agent, and its reply
    // arrives with the tool steps.
    auto done = probe.until(
        [](const Probe& pr) {
            return pr.has("Done.") && pr.has("Make the title bigger") && pr.textOf("stepsLine") == "Edited ContentView.swift";
        },
        waitSeconds(600));
    ASSERT_TRUE(done && done->has("Done.")) << live.shown(done);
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
    EXPECT_GT(apptest::changedPixels(before, done->image, QRect(w - 470, 60, 460, before.height() - 120)), 50)
        << "the phone's picture did not change";

    // Up in the empty box brings the message back; Ctrl+J after a click elsewhere refocuses it.
    EXPECT_TRUE(x.click(done->rectOf("placeholder").value_or(shown->rectOf("placeholder").value()).center()));
    EXPECT_TRUE(x.key("Up"));
    auto recalled = probe.until([](const Probe& pr) { return pr.textOf("messageBox") == "Make the title bigger"; },
                                waitSeconds(20));
    ASSERT_TRUE(recalled) << live.output();
    EXPECT_EQ(recalled->textOf("messageBox"), "Make the title bigger") << recalled->dump();
    if (auto title = recalled->rectOf("taskTitle")) {
        EXPECT_TRUE(x.click(title->center()));
    }
    EXPECT_TRUE(x.key("ctrl+j"));
    EXPECT_TRUE(x.type("!"));
    auto refocused = probe.until([](const Probe& pr) { return pr.textOf("messageBox").endsWith("!"); }, waitSeconds(20));
    ASSERT_TRUE(refocused);
    EXPECT_TRUE(refocused->textOf("messageBox").endsWith("!")) << refocused->dump();

    EXPECT_EQ(live.quit(), 0) << live.output();
}

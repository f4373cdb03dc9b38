// A project whose first build fails, in the real `Pevra` on an X server of its own: a plain copy of
// the sample app (no git) with a type error, opened with Ctrl+O and run from its home. The phone
// says "Build failed"; a fix saved by another program rebuilds it, and the app runs and its runtime
// answers. Cleaned and run again with the error back, the phone's link opens the line in the
// editor, which deletes it and saves: the rebuilt app runs and answers, and so does a relaunch.
#include "LiveApp.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;

TEST(FirstBuildLive, AFailedFirstBuildRunsOnceTheFixIsSavedOutsideTheAppOrInTheEditor) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.project = "Plain/SampleTodos"});
    LiveProject& p = live.project;
    apptest::copySample(p.folder);
    const std::string contentView = p.folder + "/SampleTodos/ContentView.swift";
    const std::string good = Files::read(contentView).value_or("");
    const std::string broken = good + "let broken: Int = \"not an int\"\n";
    Files::writeAtomically(contentView, broken);
    live.pastFirstRun();
    ASSERT_TRUE(live.start());
    ASSERT_TRUE(live.windowShows());
    apptest::Prober& probe = live.probe;
    apptest::XInput& x = live.input;
    probe.keepAs("first-build-");

    // Ctrl+O in the window, the project's path typed into the panel; its home's Run app.
    auto welcome = probe.until([](const Probe& pr) { return pr.rectOf("welcomeMascot").has_value(); }, waitSeconds(30));
    ASSERT_TRUE(welcome && welcome->rectOf("welcomeMascot")) << live.shown(welcome);
    x.click(welcome->rectOf("welcomeMascot")->center());
    x.key("ctrl+o");
    ASSERT_TRUE(probe.reaches([](const Probe& pr) { return pr.shows("folderList"); }, waitSeconds(30))) << live.output();
    x.key("ctrl+l");
    x.type(p.folder + "/SampleTodos.xcodeproj");
    x.key("Return");
    auto home = probe.until("home", [](const Probe& pr) { return pr.shows("runAppButton"); }, waitSeconds(60));
    ASSERT_TRUE(home && home->shows("runAppButton")) << live.shown(home);
    x.click(home->rectOf("runAppButton")->center());

    const auto state = [&] { return live.reply({"status"}).value("state", ""); };
    // Whether the app's runtime answers: its element tree comes only through the runtime link.
    const auto answers = [&] { return Text::contains(live.reply({"ui"}).dump(), "things left to do"); };
    const QString place = QString::fromStdString("ContentView.swift:" + std::to_string(Text::split(good, '\n').size()));
    const auto buildFailed = [&](const char* step) {
        return probe.until(step, [&](const Probe& pr) { return pr.has("Build failed") && pr.rectOfText(place); }, waitSeconds(600));
    };
    auto failed = buildFailed("failed");
    ASSERT_TRUE(failed && failed->rectOfText(place)) << live.shown(failed);
    EXPECT_EQ(state(), "failed");

    // Another program saves the fix: the app is built and runs.
    Files::writeAtomically(contentView, good);
    EXPECT_TRUE(eventually([&] { return state() == "ready" && answers(); }, waitSeconds(600)))
        << live.reply({"status"}).dump() << live.reply({"logs"}).dump();

    // Ctrl+Shift+K cleans the build folder; with the error back, Run fails again.
    x.key("ctrl+shift+k");
    Files::writeAtomically(contentView, broken);
    auto cleaned = probe.until("cleaned", [](const Probe& pr) { return pr.rectOfText("Run").has_value(); }, waitSeconds(60));
    ASSERT_TRUE(cleaned && cleaned->rectOfText("Run")) << live.shown(cleaned);
    x.click(cleaned->rectOfText("Run")->center());
    failed = buildFailed("failed-again");
    ASSERT_TRUE(failed && failed->rectOfText(place)) << live.shown(failed);

    // The card's link selects the line in the editor; Delete and Ctrl+S save the fix, and the
    // rebuilt app runs.
    x.click(failed->rectOfText(place)->center());
    auto editing = probe.until("editor", [](const Probe& pr) { return pr.textOf("codeText").contains("let broken"); }, waitSeconds(30));
    ASSERT_TRUE(editing && editing->textOf("codeText").contains("let broken")) << live.shown(editing);
    x.key("Delete");
    ASSERT_TRUE(probe.reaches([](const Probe& pr) { return !pr.textOf("codeText").contains("let broken"); }, waitSeconds(30)));
    x.key("ctrl+s");
    EXPECT_TRUE(eventually([&] { return state() == "ready" && answers(); }, waitSeconds(600)))
        << live.reply({"status"}).dump() << live.reply({"logs"}).dump();
    EXPECT_FALSE(Text::contains(Files::read(contentView).value_or(""), "let broken"));
    auto running = probe.until("running", [](const Probe& pr) { return !pr.has("Build failed"); }, waitSeconds(60));
    EXPECT_TRUE(running && !running->has("Build failed")) << live.shown(running);

    // Ctrl+L relaunches: the new process answers too.
    const auto loaded = [&] {
        std::string last;
        for (const auto& line : live.reply({"logs"}).value("lines", JSONValue::array()))
            if (line.is_string() && Text::contains(line.get<std::string>(), "runtime loaded into")) last = line.get<std::string>();
        return last;
    };
    const std::string first = loaded();
    x.key("ctrl+l");
    EXPECT_TRUE(eventually([&] { return loaded() != first && state() == "ready" && answers(); }, waitSeconds(120)))
        << first << "\n" << live.reply({"logs"}).dump();

    EXPECT_EQ(live.quit(), 0) << live.output();
}

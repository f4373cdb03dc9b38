// A newcomer's whole road through `make app`: a fresh home with nothing put there, the script
// `make app` runs (scripts/app.sh, with its virtual display, keyring and stand-in GitHub), and
// only clicks and keys in the window: setup with the agent connected and signed in from there,
// the sample opened and running, a task typed in the composer that the stand-in agent does on the
// task's phone, its review, a merge on a machine with no git identity (the name and address given
// in the app), the sample put on the stand-in GitHub from Settings, a second task shipped as a
// pull request with its chip and page, and Quit: nothing of Pevra's left but the booted simulator.
// Each step's picture is kept in build/test-screens/ as road-<n>-<step>.png.
#include "MakeApp.h"
#include "tasks/TaskRecord.h"
#include "git/TaskNaming.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;
using apptest::FreshMachine;
using apptest::MakeApp;

namespace {

std::string gitIn(const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-C", folder};
    all.insert(all.end(), args.begin(), args.end());
    std::string out;
    apptest::runProgram("/usr/bin/git", all, std::nullopt, &out);
    return out;
}

}  // namespace

TEST(NewcomerRoad, MakeAppFromAFreshHomeToAMergedChangeAndAPullRequest) {
    if (!Files::exists("/usr/bin/Xvfb") || !Files::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    FreshMachine machine;
    MakeApp made(machine);
    ASSERT_TRUE(made.started()) << made.output();
    const std::string& home = machine.home;
    const std::string& probes = made.probes;
    auto& app = made.app;
    const std::string& display = made.display;
    EXPECT_TRUE(Text::contains(made.output(), "the stand-in GitHub listens on http://127.0.0.1:")) << made.output();

    apptest::Prober probe(probes);
    apptest::XInput x(display);
    probe.keepAs("road-");
    auto shown = [&](const std::optional<Probe>& pr) { return (pr ? pr->dump() : std::string("no probe")) + app->output(); };
    // An item once it rests: a page sliding in reports where the item is on its way, and a click sent
    // there lands beside it once the page is in place.
    auto atRest = [&](const std::string& step, const char* name) {
        apptest::Settled settled;
        return probe.until(step, [&settled, name](const Probe& pr) { return settled(pr, name); }, waitSeconds(60));
    };
    auto click = [&](const std::optional<Probe>& pr, const char* name) {
        if (pr && pr->rectOf(name)) return x.click(pr->rectOf(name)->center());
        if (auto item = probe.itemRect(name)) return x.click(item->center());
        return false;
    };

    // Welcome, then setup: the checks pass on the stand-in Xcode and Claude Code is installed.
    auto welcome = probe.until("welcome", [](const Probe& pr) { return pr.rectOf("continue") && pr.has("Made for making."); },
                               waitSeconds(120));
    ASSERT_TRUE(welcome && welcome->rectOf("continue")) << shown(welcome);
    ASSERT_TRUE(x.findWindow(waitSeconds(30)));
    click(welcome, "continue");
    // The setup page is taller than the sheet: the wheel brings the agent's rows above the footer.
    const auto inView = [&](const Probe& pr, const char* name) {
        auto item = pr.rectOf(name), footer = pr.rectOf("continue");
        if (!item || !footer) return false;
        if (item->bottom() < footer->top() - 8) return true;
        x.xdotool({"mousemove", "--window", x.window(), std::to_string(int(item->center().x())),
                   std::to_string(int(footer->top() - 60)), "click", "--repeat", "5", "5"});
        return false;
    };
    // The page slides in and grows as the Xcode checks answer: the click waits until Connect rests.
    apptest::Settled connectRests;
    auto setup = probe.until("setup",
                             [&](const Probe& pr) {
                                 return pr.textOf("claudeStatus") == "Installed" && !pr.has("Checking Xcode") &&
                                        inView(pr, "connect") && connectRests(pr, "connect");
                             },
                             waitSeconds(120));
    ASSERT_TRUE(setup && setup->textOf("claudeStatus") == "Installed") << shown(setup);
    click(setup, "connect");
    const QString connected = "Connected. Claude Code has Pevra's tools in every project.";
    auto registered = probe.until("connected", [&](const Probe& pr) { return pr.textOf("agentMessage") == connected && inView(pr, "signIn"); },
                                  waitSeconds(120));
    ASSERT_TRUE(registered && registered->textOf("agentMessage") == connected) << shown(registered);
    // Signed in from setup: the sign-in asks for the code its browser page shows, typed here.
    click(registered, "signIn");
    auto code = probe.until("code", [&](const Probe& pr) { return inView(pr, "codeField"); }, waitSeconds(60));
    ASSERT_TRUE(code && code->rectOf("codeField")) << shown(code);
    x.enter(*code->rectOf("codeField"), "PEVRA-CODE-1");
    auto signedIn = probe.until("signed-in", [](const Probe& pr) { return pr.has("Signed in as"); }, waitSeconds(60));
    ASSERT_TRUE(signedIn && signedIn->has("Signed in as")) << shown(signedIn);

    // The sample: opened, built with the real compiler and running on the phone.
    click(signedIn, "continue");
    auto last = probe.until([](const Probe& pr) { return pr.textOf("lastButton") == "Open the sample app"; }, waitSeconds(60));
    ASSERT_TRUE(last && last->rectOf("lastButton")) << shown(last);
    click(last, "lastButton");
    const std::string sample = home + "/Developer/SampleTodos";
    auto running = probe.until("running",
                               [](const Probe& pr) {
                                   return !pr.rectOf("onboarding") && pr.textOf("statusLine") == "Running your checkout";
                               },
                               waitSeconds(420));
    ASSERT_TRUE(running && running->textOf("statusLine") == "Running your checkout") << shown(running);
    if (auto tour = probe.until([](const Probe& pr) { return pr.rectOf("tourSkip").has_value(); }, waitSeconds(30));
        tour && tour->rectOf("tourSkip"))
        click(tour, "tourSkip");
    ASSERT_TRUE(probe.reaches([](const Probe& pr) { return !pr.rectOf("tourSkip") && pr.rectOf("newTaskButton"); },
                              waitSeconds(30)));

    // A task typed in the composer: the stand-in agent changes the title on the task's phone.
    const auto newTask = [&](const std::string& words, const char* step) {
        auto before = probe.until([](const Probe& pr) { return pr.rectOf("newTaskButton").has_value(); }, waitSeconds(30));
        if (!before || !click(before, "newTaskButton")) return false;
        auto blank = probe.until(step, [](const Probe& pr) { return pr.rectOf("placeholder").has_value(); }, waitSeconds(120));
        if (!blank || !blank->rectOf("placeholder")) return false;
        return x.enter(*blank->rectOf("placeholder"), words);
    };
    ASSERT_TRUE(newTask("Change the title to \"My list\"", "new-task"));
    const auto replied = [](const char* words) {
        return [words](const Probe& pr) { return pr.has(words) && !TaskNaming::isPlaceholder(pr.textOf("taskTitle").toStdString()); };
    };
    auto done = probe.until("title-changed", replied("and the phone shows it."), waitSeconds(420));
    ASSERT_TRUE(done && done->has("the title now reads")) << shown(done);
    std::string taskFolder;
    for (const auto& line : Text::split(gitIn(sample, {"worktree", "list", "--porcelain"}), '\n'))
        if (line.rfind("worktree ", 0) == 0 && line.substr(9) != sample) taskFolder = line.substr(9);
    ASSERT_FALSE(taskFolder.empty());
    std::string tree;
    apptest::runProgram(binaryDir() + "/pevra", {"ctl", "ui"}, taskFolder, &tree);
    EXPECT_TRUE(Text::contains(tree, "My list")) << tree;

    // The review, then the merge on a machine where git knows nobody: the app asks, sets them
    // with git, and merges.
    x.key("ctrl+d");
    auto review = probe.until("review", [](const Probe& pr) { return pr.textOf("counts") == QString::fromUtf8("1 file \u00b7 +1 \u22121"); },
                              waitSeconds(60));
    ASSERT_TRUE(review && review->has("My list")) << shown(review);
    x.key("Escape");
    ASSERT_TRUE(probe.reaches([](const Probe& pr) { return !pr.rectOf("counts"); }, waitSeconds(30)));
    x.key("ctrl+shift+m");
    auto asked = probe.until("identity", [&](const Probe& pr) { return pr.shows("identitySave") && probe.itemRect("identityName"); },
                             waitSeconds(60));
    ASSERT_TRUE(asked && asked->has("Git needs your name and e-mail")) << shown(asked);
    x.click(probe.itemRect("identityName")->center());
    x.type("Road Person");
    x.click(probe.itemRect("identityEmail")->center());
    x.type("road@example.com");
    click(asked, "identityHere");
    auto filled = probe.until([](const Probe& pr) { return pr.has("git config user.email road@example.com"); }, waitSeconds(30));
    ASSERT_TRUE(filled) << shown(filled);
    click(filled, "identitySave");
    auto merged = probe.until("merged", [](const Probe& pr) { return pr.has("Merged into main"); }, waitSeconds(120));
    EXPECT_TRUE(merged && merged->has("Merged into main")) << shown(merged);
    EXPECT_TRUE(Text::contains(Files::read(sample + "/SampleTodos/ContentView.swift").value_or(""), "My list"));
    EXPECT_EQ(gitIn(sample, {"log", "-1", "--format=%an <%ae>"}), "Road Person <road@example.com>\n");
    EXPECT_EQ(gitIn(sample, {"config", "--local", "user.name"}), "Road Person\n");

    // Settings › GitHub: connected to the stand-in, and the sample put there as origin.
    x.key("ctrl+shift+comma");
    auto settings = probe.until([&](const Probe&) { return probe.itemRect("row:project.github").has_value(); }, waitSeconds(60));
    ASSERT_TRUE(settings && probe.itemRect("row:project.github")) << shown(settings);
    x.click(probe.itemRect("row:project.github")->center());
    auto page = atRest("github", "connectGitHub");
    ASSERT_TRUE(page && page->rectOf("connectGitHub")) << shown(page);
    click(page, "connectGitHub");
    auto account = probe.until("github-connected",
                               [](const Probe& pr) { return pr.textOf("accountText").startsWith("Connected as") && pr.rectOf("createPush"); },
                               waitSeconds(60));
    ASSERT_TRUE(account && account->rectOf("createPush")) << shown(account);
    click(account, "createPush");
    auto pushed = probe.until("origin", [](const Probe& pr) { return pr.rectOf("repositoryRow").has_value(); }, waitSeconds(120));
    ASSERT_TRUE(pushed && pushed->rectOf("repositoryRow")) << shown(pushed);
    EXPECT_TRUE(Text::contains(gitIn(sample, {"remote", "get-url", "origin"}), "http://127.0.0.1:"));
    click(pushed, "back");

    // A second task shipped as a pull request: "Open PR", its chip, and its page.
    ASSERT_TRUE(newTask("Add a row \"Buy eggs\"", "second-task"));
    // The reply says the phone shows the row: an edit that did not reach this task's phone fails here.
    // Open PR comes once the task has finished testing, a moment after the reply.
    const auto shows = replied("and the phone shows it."), doesNot = replied("the phone doesn't show it yet");
    auto row = probe.until("row-added", [&](const Probe& p) { return (shows(p) || doesNot(p)) && p.rectOf("openPR"); },
                           waitSeconds(420));
    ASSERT_TRUE(row && row->has("and the phone shows it.") && row->has("is in the list") && row->rectOf("openPR")) << shown(row);
    click(row, "openPR");
    auto pr = probe.until("pull-request", [](const Probe& p) { return p.has("PR #1") && p.rectOfText("View on GitHub"); },
                          waitSeconds(180));
    ASSERT_TRUE(pr && pr->rectOfText("View on GitHub")) << shown(pr);
    x.click(pr->rectOfText("View on GitHub")->center());
    const std::string opened = home + "/Library/Logs/Pevra-standin/open.log";
    EXPECT_TRUE(eventually([&] { return Text::contains(Files::read(opened).value_or(""), "/pull/1"); }, waitSeconds(30)))
        << Files::read(opened).value_or("no open.log");

    // Quit: the app, its display, keyring and stand-in GitHub end; the simulator stays booted.
    x.key("ctrl+q");
    EXPECT_EQ(app->finish(waitSeconds(180)), 0) << app->output();
    EXPECT_TRUE(Text::contains(app->output(), "ended: ")) << app->output();
    EXPECT_FALSE(Text::contains(app->output(), "XDG_RUNTIME_DIR")) << app->output();
    EXPECT_TRUE(eventually([&] { return machine.leftovers(display).empty(); }, waitSeconds(60)))
        << Text::joined(machine.leftovers(display), "\n");
}

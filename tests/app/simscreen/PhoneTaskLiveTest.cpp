// One task of a git copy of the sample app in the real `Pevra`, on an X server of its own with the
// stand-in agent, simulator, compiler, Terminal and GitHub (a server of the test's own, `gh` and a
// private keyring), driven only by clicks and keys where the window shows its items and read back
// through the window's pictures. Signed out, the sign-in card takes the first message while the
// phone's picture keeps changing; then a type error reaches the tray, whose "Fix with Claude" asks
// the agent; a pick on the phone's screen travels with the next message; "Open PR" turns into the
// pull request's chip; and after a direct rebuild "Speed Up Rebuilds…" opens its task.
// Each step's picture is kept in build/test-screens/ as phone-task-<n>-<step>.png.
#include "LiveApp.h"
#include "FakeGitHub.h"
#include "PrivateKeyring.h"
#include "tasks/TaskRecord.h"
#include "git/GitHub.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;

namespace {

/// The limits of a loaded machine: the sample's first build with the real compiler, an answer.
const double buildLimit = waitSeconds(600);
const double answerLimit = waitSeconds(60);

constexpr const char* signInCode = "PEVRA-5517";

/// The agent's three scripted turns; later messages are answered "You said: …". Its browser
/// sign-in is refused until the test gives it a code.
JSONValue scenario(const JSONValue& login) {
    const std::string good = ".navigationTitle(\"To-dos\")", broken = ".navigationTitle(\"To-dos\" + 1)";
    return JSONValue{
        {"login", login},
        {"turns",
         {{{"steps", {{{"text", "Ready."}}, {{"result", {{"total_cost_usd", 0.01}}}}}}},
          {{"steps", {apptest::agentEdit("t1", good, broken), {{"text", "Done."}}, {{"result", {{"total_cost_usd", 0.02}}}}}}},
          {{"steps", {apptest::agentEdit("t2", broken, ".navigationTitle(\"My To-dos\")"), {{"text", "Fixed."}},
                      {{"result", {{"total_cost_usd", 0.02}}}}}}}}}};
}

/// A model class of the kind that slows the sample's module down: Speed Up has something to offer.
constexpr const char* slowStore = R"(
@Observable
final class TodoStore {
    var items: [TodoItem] = TodoItem.samples
    var filter: String = ""
    func add(_ item: TodoItem) { items.append(item) }
    func remove(at index: Int) { items.remove(at: index) }
    func clear() { items.removeAll() }
    func count() -> Int { items.count }
    func first() -> TodoItem? { items.first }
    func last() -> TodoItem? { items.last }
    var isEmpty: Bool { items.isEmpty }
}
)";

/// The 1-based line of the first line of `path` holding `text`, or 0.
int lineOf(const std::string& path, const std::string& text) {
    const auto lines = Text::split(Files::read(path).value_or(""), '\n');
    for (size_t i = 0; i < lines.size(); ++i)
        if (Text::contains(lines[i], text)) return int(i) + 1;
    return 0;
}

}  // namespace

TEST(PhoneTaskLive, SignInFixPickPullRequestAndSpeedUpInTheWindow) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.agent = apptest::Agent::signedOut,
                           .scenario = scenario({{"outcome", "error"}, {"message", "the sign-in was refused"}}),
                           .gitIdentity = true});
    LiveProject& p = live.project;
    const std::string& home = live.home;
    apptest::Prober& probe = live.probe;
    probe.keepAs("phone-task-");

    // The sample, with a heavy observable model, as a git repository whose origin is our GitHub.
    apptest::copySample(p.folder);
    {
        const std::string model = p.folder + "/SampleTodos/TodoItem.swift";
        Files::writeAtomically(model, "import Observation\n" + Files::read(model).value_or("") + slowStore);
    }
    apptest::commitAll(p.folder, ".pevra.json\n.pevra/\n");
    auto git = [&](const std::vector<std::string>& args) {
        std::string out;
        EXPECT_EQ(apptest::runProgram("/usr/bin/git", args, p.folder, &out), 0) << Text::joined(args, " ") << ": " << out;
    };
    std::string why;
    ASSERT_TRUE(gittest::usePrivateKeyring(&why)) << why;
    GitHub::disconnect();
    gittest::FakeGitHub server;
    server.gitRoot = home + "/served";
    git({"push", "-q", server.repository("octo", "app"), "main"});
    git({"remote", "add", "origin", server.base() + "/octo/app.git"});
    git({"fetch", "-q", "origin"});
    git({"branch", "-q", "-u", "origin/main"});
    live.pastFirstRun();
    live.setDefault("tourSeen", JSONValue::array({"main", "phone", "newTask", "git"}));
    server.configureClient();
    // `gh` is signed in; the app takes its token as the person's connection.
    Files::writeAtomically(home + "/.config/gh/hosts.yml",
                           "github.com:\n    oauth_token: " + server.validToken + "\n    user: octo\n");
    ASSERT_TRUE(GitHub::adoptCLIToken() && GitHub::isConnected());
    struct Disconnect {
        ~Disconnect() { GitHub::disconnect(); }
    } disconnect;

    ASSERT_TRUE(live.start({}, answerLimit));
    auto shown = [&](const std::optional<Probe>& pr) { return live.shown(pr); };

    // One worktree task, made by the app's store.
    ASSERT_TRUE(live.newTask());
    const std::string worktree = live.taskWorktree(answerLimit);
    ASSERT_FALSE(worktree.empty()) << "the task has no worktree";
    auto task = probe.until("task", [](const Probe& pr) { return pr.shows("placeholder"); }, answerLimit);
    ASSERT_TRUE(task && task->shows("placeholder")) << shown(task);
    apptest::XInput& x = live.input;
    ASSERT_TRUE(live.windowShows());
    auto say = [&](const Probe& from, const std::string& text) {
        x.enter(from.rectOf("placeholder").value_or(*task->rectOf("placeholder")), text);
    };
    auto state = [&] { return live.reply({"status"}, worktree).value("state", std::string()); };

    // Signed out: the first message starts the task, and the card says the browser sign-in failed.
    say(*task, "Hello");
    auto card = probe.until("sign-in-card", [](const Probe& pr) {
        return pr.has("The sign-in didn't finish") && pr.has("the sign-in was refused") && pr.rectOfText("Use Terminal instead");
    }, answerLimit);
    ASSERT_TRUE(card && card->has("The sign-in didn't finish")) << shown(card);
    EXPECT_TRUE(card->has("the sign-in was refused")) << shown(card);
    ASSERT_TRUE(card->rectOfText("Use Terminal instead")) << shown(card);
    x.click(card->rectOfText("Use Terminal instead")->center());
    const std::string terminal = home + "/Library/Logs/Pevra-standin/Terminal.log";
    EXPECT_TRUE(eventually([&] { return Text::contains(Files::read(terminal).value_or(""), "auth login"); }, answerLimit))
        << Files::read(terminal).value_or("(no Terminal log)");
    // Meanwhile the app is built and runs, and the phone's picture follows it: a tap on the first
    // to-do opens its page while the card stays.
    ASSERT_TRUE(eventually([&] { return state() == "ready"; }, buildLimit)) << state() << live.output();
    auto running = probe.until("card-and-phone", [&](const Probe&) { return probe.itemRect("", "screen").has_value(); },
                         answerLimit);
    const auto screen = probe.itemRect("", "screen");
    ASSERT_TRUE(running && screen) << shown(running);
    const QImage beforeTap = running->image.copy(screen->toRect());
    x.click(QPointF(screen->center().x(), screen->top() + screen->height() * 0.36));
    const auto tappedPage = [&](const Probe& pr) {
        return apptest::changedPixels(pr.image.copy(screen->toRect()), beforeTap, beforeTap.rect()) > 40;
    };
    auto tapped = probe.until("tapped-under-card", tappedPage, answerLimit);
    ASSERT_TRUE(tapped && tappedPage(*tapped)) << shown(tapped);
    EXPECT_TRUE(tapped->has("The sign-in didn't finish")) << shown(tapped);

    // The browser sign-in again, now with a code: the held message goes out.
    Files::writeAtomically(home + "/scenario.json",
                           scenario({{"code", signInCode}, {"email", "dev@example.com"}}).dump());
    ASSERT_TRUE(tapped->rectOfText("Try again")) << shown(tapped);
    x.click(tapped->rectOfText("Try again")->center());
    auto code = probe.until("code", [&](const Probe&) { return probe.itemRect("codeField").has_value(); }, answerLimit);
    ASSERT_TRUE(code && probe.itemRect("codeField")) << shown(code);
    x.enter(*probe.itemRect("codeField"), signInCode);
    auto ready = probe.until("signed-in", [](const Probe& pr) { return pr.has("Ready."); }, answerLimit);
    ASSERT_TRUE(ready && ready->has("Ready.")) << shown(ready);
    EXPECT_FALSE(ready->has("The sign-in didn't finish"));

    // A type error saved by the agent: after its turn the tray names the place; "Fix with Claude"
    // sends the fix request, whose bubble names it too, and the fix reloads and clears the tray.
    const std::string contentView = worktree + "/SampleTodos/ContentView.swift";
    const std::string place = "ContentView.swift:" + std::to_string(lineOf(contentView, ".navigationTitle(\"To-dos\")"));
    say(*ready, "Break the title");
    auto failed = probe.until("tray-failed", [&](const Probe& pr) {
        return pr.has("Done.") && pr.textOf("trayHeadline").toStdString() == "Didn't reload \u00B7 " + place &&
               pr.shows("trayFix");
    }, buildLimit);
    ASSERT_TRUE(failed && failed->shows("trayFix")) << shown(failed);
    EXPECT_EQ(failed->textOf("trayHeadline").toStdString(), "Didn't reload \u00B7 " + place);
    EXPECT_EQ(failed->textOf("trayFix"), "Fix with Claude");
    x.click(failed->rectOf("trayFix")->center());
    auto fixed = probe.until("fixed", [&](const Probe& pr) {
        return pr.has("Fixed.") && !pr.shows("trayFix") && pr.rectOfText(QString::fromStdString("Fix: " + place)) &&
               !pr.textOf("trayHeadline").startsWith("Didn't reload");
    }, buildLimit);
    ASSERT_TRUE(fixed && fixed->has("Fixed.")) << shown(fixed);
    EXPECT_TRUE(fixed->rectOfText(QString::fromStdString("Fix: " + place))) << shown(fixed);
    EXPECT_FALSE(fixed->textOf("trayHeadline").startsWith("Didn't reload")) << shown(fixed);
    ASSERT_TRUE(eventually([&] {
        auto rows = live.reply({"history"}, worktree).value("history", JSONValue::array());
        return !rows.empty() && rows.back().value("outcome", "") == "hot";
    }, answerLimit));

    // Ctrl+Shift+C and a click on the phone's screen: the pill counts the pick, chip 1 lands in the
    // composer, and the message carries it to the agent.
    x.key("ctrl+shift+c");
    auto picking = probe.until("pick-mode", [](const Probe& pr) {
        return pr.textOf("pickPillText") == "Click an element to add it to your message";
    }, answerLimit);
    ASSERT_TRUE(picking && picking->shows("pickPillText")) << shown(picking);
    EXPECT_EQ(picking->textOf("pickPillText"), "Click an element to add it to your message");
    // The pointer over an element of the screen names it in the pill (the screen's elements arrive
    // a moment after pick mode starts, and each move asks again); a click there picks it, and with
    // the pointer off the phone the pill counts it.
    const std::vector<double> rows = {0.2, 0.25, 0.3, 0.35, 0.4};
    size_t tries = 0;
    QPointF at;
    auto hovered = probe.until("pick-hover", [&](const Probe& pr) {
        if (tries > 0 && pr.shows("pickHoverTitle")) return true;
        at = QPointF(screen->left() + screen->width() * 0.3, screen->top() + screen->height() * rows[tries++ % rows.size()]);
        x.xdotool({"mousemove", "--window", x.window(), std::to_string(int(at.x())), std::to_string(int(at.y()))});
        return false;
    }, answerLimit);
    ASSERT_TRUE(hovered && hovered->shows("pickHoverTitle")) << shown(hovered);
    x.click(at);
    x.xdotool({"mousemove", "--window", x.window(), "600", "400"});
    auto picked = probe.until("picked", [&](const Probe& pr) {
        return pr.textOf("badge") == "1" &&
               pr.textOf("pickPillText").toStdString() == "1 added \u00B7 click more, or again to remove";
    }, answerLimit);
    ASSERT_TRUE(picked && picked->textOf("badge") == "1") << shown(picked);
    EXPECT_EQ(picked->textOf("pickPillText").toStdString(), "1 added \u00B7 click more, or again to remove");
    say(*picked, "Make this bigger");
    // The message shows before the agent's answer to it.
    auto echoed = probe.until("pick-sent", [](const Probe& pr) {
        return pr.has("Selected on the simulator screen, numbered as I picked them") && pr.has("You said: Make this bigger");
    }, answerLimit);
    EXPECT_TRUE(echoed && echoed->has("You said: Make this bigger")) << shown(echoed);
    if (echoed && echoed->rectOf("pickDone")) x.click(echoed->rectOf("pickDone")->center());

    // "Open PR": the branch goes to our GitHub and the cluster becomes the pull request's chip.
    auto split = probe.until("open-pr", [](const Probe& pr) { return pr.textOf("openPR") == "Open PR"; }, answerLimit);
    ASSERT_TRUE(split && split->rectOf("openPR")) << shown(split);
    x.click(split->rectOf("openPR")->center());
    auto chip = probe.until("pr-chip", [](const Probe& pr) { return !pr.shows("splitPR") && pr.has("View on GitHub"); },
                      answerLimit);
    ASSERT_TRUE(chip && !chip->shows("openPR")) << shown(chip);
    int posts = 0;
    for (const auto& r : server.requestsTo("/repos/octo/app/pulls")) posts += r.method == "POST";
    EXPECT_EQ(posts, 1);

    // A change that needs a rebuild, the tray's "Rebuild", then Speed Up: its task opens in front.
    {
        const std::string model = worktree + "/SampleTodos/TodoItem.swift";
        Files::writeAtomically(model, Text::replacingAll(Files::read(model).value_or(""), "    var title: String\n",
                                                         "    var title: String\n    var priority: Int = 0\n"));
    }
    auto rebuild = probe.until("needs-rebuild", [](const Probe& pr) { return pr.shows("rebuild"); }, buildLimit);
    ASSERT_TRUE(rebuild && rebuild->rectOf("rebuild")) << shown(rebuild);
    x.click(rebuild->rectOf("rebuild")->center());
    auto rebuilt = probe.until("rebuilt", [](const Probe& pr) { return !pr.shows("rebuild"); }, buildLimit);
    ASSERT_TRUE(rebuilt && !rebuilt->shows("rebuild")) << shown(rebuilt);
    ASSERT_TRUE(eventually([&] { return live.reply({"buildReport"}, worktree).contains("speedUp"); }, buildLimit));
    auto more = [&](const Probe& from, const QString& item) -> bool {
        if (!from.rectOf("moreButton")) return false;
        x.click(from.rectOf("moreButton")->center());
        auto menu = probe.until("menu", [&](const Probe& pr) { return pr.rectOfText(item).has_value(); }, answerLimit);
        if (!menu || !menu->rectOfText(item)) return false;
        x.click(menu->rectOfText(item)->center());
        return true;
    };
    auto before = probe.until("before-speed-up", [](const Probe& pr) { return pr.shows("moreButton"); }, answerLimit);
    ASSERT_TRUE(before && more(*before, QString::fromUtf8("Speed Up Rebuilds\u2026"))) << shown(before);
    const QString title = "Speed up SampleTodos rebuilds";
    auto opened = probe.until("speed-up-task", [&](const Probe& pr) {
        return pr.textOf("taskTitle") == title && pr.has("Make the SampleTodos module faster to rebuild");
    }, answerLimit);
    ASSERT_TRUE(opened && opened->textOf("taskTitle") == title) << shown(opened);
    // The store writes its file off the GUI thread, after the window shows the task.
    EXPECT_TRUE(eventually([&] {
        for (const auto& r : TasksFile::decode(Files::read(TasksFile::path(p.folder)).value_or("[]")))
            if (r.title == title.toStdString()) return true;
        return false;
    }, answerLimit)) << Files::read(TasksFile::path(p.folder)).value_or("no tasks file");

    EXPECT_EQ(live.quit(), 0) << live.output();
}

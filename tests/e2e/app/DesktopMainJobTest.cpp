// The desktop app's main job as a person does it: the real `Pevra` in a fresh home on an X server
// of its own, with the stand-in Xcode, simulator and claude. Driven only by clicks and keys at the
// places the window shows its items, read back through window pictures, `pevra ctl` and the files.
// Each step's picture is kept in build/test-screens/ as mainjob-<step>.png. Pixels are compared on
// the app's own window shots ("appshot"); the texts and the places of items still come from
// --probe-dir, because the accessibility tree this Qt gives a screen reader names the buttons
// only: no texts, no item names.
#include "LiveApp.h"
#include "control/Instances.h"
#include "git/TaskNaming.h"
#include "support/Json.h"
#include "xcode/SampleProject.h"
#include "TestKit.h"

#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;

namespace {

constexpr const char* signInCode = "PEVRA-4821";

/// The stand-in claude's turns for the task: the title's edit with two more changes (a comment the
/// person discards by ticking it, and the summary's words, which the person asks back), a wait for
/// the reload; then the words put back when asked. And the code its browser sign-in asks for.
constexpr const char* oldSummary = R"("1 thing left to do" : "\(left) things left to do")";
constexpr const char* newSummary = R"("1 thing left" : "\(left) things left")";
constexpr const char* comment = "// Finished ones hide on request.";

JSONValue scenario() {
    const JSONValue waitForReload = {
        {"mcp", {{"server", "pevra"}, {"tool", "pevra_wait_for_reload"}, {"arguments", JSONValue::object()}}}};
    return JSONValue{
        {"login", {{"code", signInCode}, {"email", "dev@example.com"}}},
        {"turns",
         {{{"steps",
            {{{"text", "Changing the title."}},
             apptest::agentEdit("t1", ".navigationTitle(\"To-dos\")", ".navigationTitle(\"My list\")"),
             apptest::agentEdit("t2", "private var visibleItems: [TodoItem] {\n",
                  std::string("private var visibleItems: [TodoItem] {\n        ") + comment + "\n"),
             apptest::agentEdit("t3", oldSummary, newSummary),
             waitForReload,
             {{"text", "Done."}},
             {{"result", {{"total_cost_usd", 0.1}}}}}}},
          {{"steps",
            {{{"text", "Putting the old words back."}},
             apptest::agentEdit("t4", newSummary, oldSummary),
             waitForReload,
             {{"text", "Undone."}},
             {{"result", {{"total_cost_usd", 0.05}}}}}}}}}};
}

/// Every visible item named `objectName`: its text and rect, in the window's order.
std::vector<std::pair<QString, QRectF>> named(const Probe& pr, const QString& objectName) {
    std::vector<std::pair<QString, QRectF>> out;
    for (const auto& t : pr.texts)
        if (t.toObject()["objectName"].toString() == objectName)
            out.emplace_back(t.toObject()["text"].toString(), Probe::rectIn(t.toObject()));
    return out;
}

/// The review's added line that holds `part`.
std::optional<QRectF> addedLine(const Probe& pr, const QString& part) {
    for (const auto& [text, rect] : named(pr, "diffLine"))
        if (text.startsWith("+") && text.contains(part)) return rect;
    return std::nullopt;
}

std::string git(const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-C", folder};
    all.insert(all.end(), args.begin(), args.end());
    std::string out;
    apptest::runProgram("/usr/bin/git", all, std::nullopt, &out);
    return out;
}

[[maybe_unused]] bool anyCopyHas(const std::string& root, const std::string& text, const std::string& except) {
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(root, std::filesystem::directory_options::skip_permission_denied)) {
        if (e.path().filename() != "ContentView.swift" || Text::contains(e.path().string(), except)) continue;
        if (Text::contains(Files::read(e.path().string()).value_or(""), text)) return true;
    }
    return false;
}

}  // namespace

TEST(DesktopMainJob, FirstRunToAMergedChangeAndARelaunch) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.agent = apptest::Agent::signedOut, .scenario = scenario(), .gitIdentity = true});
    LiveProject& p = live.project;
    const std::string& home = live.home;
    apptest::Prober& probe = live.probe;
    ASSERT_TRUE(live.start());
    auto shown = [&](const std::optional<Probe>& pr) { return live.shown(pr); };
    auto keep = [](const std::optional<Probe>& pr, const char* step) {
        if (pr) apptest::keep(pr->image, QString("mainjob-") + step);
    };

    apptest::XInput& x = live.input;
    // The first run: the welcome page, then the checks and the agent, then the project. The
    // sheet's footer and its page are separate items: wait for both.
    auto welcome = probe.until([](const Probe& pr) { return pr.rectOf("continue") && pr.has("Made for making."); },
                               waitSeconds(90));
    ASSERT_TRUE(welcome && welcome->has("Made for making.")) << shown(welcome);
    keep(welcome, "01-welcome");
    ASSERT_TRUE(live.windowShows());
    x.click(welcome->rectOf("continue")->center());

    // The setup page is taller than the sheet: the wheel brings the agent's row above the footer.
    // Claude is installed but signed out: the person signs in when the agent first needs it.
    apptest::Settled connectRests;
    auto connectShown = probe.until(
        [&](const Probe& pr) {
            auto connect = pr.rectOf("connect"), footer = pr.rectOf("continue");
            if (!connect || !footer || !pr.has("Not signed in") || pr.has("Checking Xcode")) return false;
            // The page slides in and grows as the Xcode checks answer: the click waits until Connect rests.
            if (connect->bottom() < footer->top() - 8) return connectRests(pr, "connect");
            x.xdotool({"mousemove", "--window", x.window(), std::to_string(int(connect->center().x())),
                       std::to_string(int(footer->top() - 60)), "click", "--repeat", "5", "5"});
            return false;
        },
        waitSeconds(120));
    keep(connectShown, "02-setup");
    ASSERT_TRUE(connectShown && connectShown->rectOf("connect")) << shown(connectShown);
    x.click(connectShown->rectOf("connect")->center());
    const QString connected = "Connected. Claude Code has Pevra's tools in every project.";
    auto registered = probe.until([&](const Probe& pr) { return pr.textOf("agentMessage") == connected; }, waitSeconds(120));
    keep(registered, "03-connected");
    ASSERT_TRUE(registered && registered->textOf("agentMessage") == connected) << shown(registered);
    auto store = Json::parse(Files::read(home + "/.claude.json").value_or("")).value_or(JSONValue());
    EXPECT_EQ(store["mcpServers"]["pevra"]["command"], binaryDir() + "/pevra") << store.dump();
    EXPECT_EQ(store["mcpServers"]["pevra"]["args"], JSONValue::array({"mcp"}));

    x.click(registered->rectOf("continue").value_or(welcome->rectOf("continue").value()).center());
    auto projectPage = probe.until(
        [](const Probe& pr) { return pr.rectOf("lastButton") && pr.textOf("lastButton") == "Open the sample app"; },
        waitSeconds(60));
    keep(projectPage, "04-project-page");
    ASSERT_TRUE(projectPage && projectPage->rectOf("lastButton")) << shown(projectPage);
    EXPECT_EQ(projectPage->textOf("lastButton"), "Open the sample app") << shown(projectPage);
    x.click(projectPage->rectOf("lastButton")->center());

    // The project window: the sample is installed, opened, and its checkout task selected. The
    // command is typed in the sample's folder, so it waits for the folder first.
    ASSERT_TRUE(eventually([&] { return Files::exists(p.folder) && p.ctl({"diag"})["selectedProject"] == "SampleTodos"; },
                           waitSeconds(180)))
        << live.output();
    EXPECT_TRUE(Files::exists(p.folder + "/SampleTodos/ContentView.swift"));
    // The checkout's task screen: the sample built with the real compiler, running on the phone.
    auto window = probe.until(
        [&](const Probe& pr) {
            return !pr.rectOf("onboarding") && pr.textOf("statusLine") == "Running your checkout" &&
                   pr.textOf("bootedLine") == "1 simulator booted" && pr.textOf("taskTitle") == "SampleTodos" &&
                   !pr.textOf("deviceName").isEmpty();
        },
        waitSeconds(300));
    keep(window, "05-project");
    ASSERT_TRUE(window && window->textOf("statusLine") == "Running your checkout") << shown(window);
    EXPECT_EQ(window->textOf("taskTitle"), "SampleTodos");
    EXPECT_FALSE(window->textOf("deviceName").isEmpty()) << shown(window);

    // The guided tour starts over the new project; the person skips it.
    auto tour = probe.until([](const Probe& pr) { return pr.rectOf("tourSkip").has_value(); }, waitSeconds(30));
    keep(tour, "06-tour");
    if (tour && tour->rectOf("tourSkip")) x.click(tour->rectOf("tourSkip")->center());
    ASSERT_TRUE(probe.reaches([](const Probe& pr) { return !pr.rectOf("tourSkip"); }, waitSeconds(30)));

    // The phone's screen in the window is the device's own picture, scaled to the screen's frame.
    auto phone = probe.until([&](const Probe&) { return probe.itemRect("", "screen").has_value(); }, waitSeconds(60));
    const auto screenRect = probe.itemRect("", "screen");
    ASSERT_TRUE(phone && screenRect) << shown(phone);
    const std::string udid = p.ctl({"status"}).value("udid", "");
    auto deviceShot = [&](const std::string& device, const std::string& path) {
        return apptest::runProgram(p.home.toolRoot() + "/usr/bin/xcrun", {"simctl", "io", device, "screenshot", path}) == 0
                   ? QImage(QString::fromStdString(path))
                   : QImage();
    };
    auto sameAsDevice = [&](const QImage& windowImage, double tolerance, const std::string& deviceUdid) {
        const QImage device = deviceShot(deviceUdid, home + "/device.png");
        if (device.isNull()) return false;
        const QImage inWindow = windowImage.copy(screenRect->toRect())
                                    .scaled(device.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        int far = 0, n = 0;
        for (int y = 0; y < device.height(); y += 9)
            for (int x = 0; x < device.width(); x += 9, ++n)
                if (apptest::colorDistance(device.pixelColor(x, y), inWindow.pixelColor(x, y)) > 48) ++far;
        return n > 0 && far <= n * tolerance;
    };
    // Pictures compared by pixel are the app's own window shots, not the probe's.
    QImage shot;
    EXPECT_TRUE(eventually([&] { return sameAsDevice(shot = live.windowShot(), 0.05, udid); }, waitSeconds(60)))
        << "the window's phone differs from the device";
    apptest::keep(shot, "mainjob-07-phone");

    // A click on the phone taps the app: the first to-do's row opens its page.
    const QImage beforeTap = shot.copy(screenRect->toRect());
    x.click(QPointF(screenRect->center().x(), screenRect->top() + screenRect->height() * 0.36));
    const auto tappedPixels = [&] {
        return apptest::changedPixels((shot = live.windowShot()).copy(screenRect->toRect()), beforeTap, beforeTap.rect());
    };
    EXPECT_TRUE(eventually([&] { return tappedPixels() > 40; }, waitSeconds(60))) << shown(probe.take());
    apptest::keep(shot, "mainjob-08-tapped");

    // The menus' keys act on the task in front: Ctrl+B rebuilds the checkout's app.
    const auto rebuilt = [&] {
        int n = 0;
        const JSONValue history = p.ctl({"history"});
        for (const auto& r : history.value("history", JSONValue::array()))
            if (r.value("outcome", "") == "rebuilt") ++n;
        return n;
    };
    const int rebuiltBefore = rebuilt();
    x.key("ctrl+b");
    EXPECT_TRUE(eventually([&] { return rebuilt() > rebuiltBefore; }, waitSeconds(300))) << p.ctl({"history"}).dump();
    keep(probe.take(), "08b-rebuilt");

    // New task: its own worktree, branch and device, and the composer takes the person's words.
    auto newTask = probe.until([](const Probe& pr) { return pr.rectOf("newTaskButton").has_value(); }, waitSeconds(30));
    ASSERT_TRUE(newTask && newTask->rectOf("newTaskButton")) << shown(newTask);
    x.click(newTask->rectOf("newTaskButton")->center());
    auto blank = probe.until(
        [&](const Probe& pr) { return pr.textOf("taskTitle") != "SampleTodos" && pr.rectOf("placeholder"); },
        waitSeconds(120));
    keep(blank, "09-new-task");
    ASSERT_TRUE(blank && blank->rectOf("placeholder")) << shown(blank);
    // The person was elsewhere a moment; the click into the composer brings the keyboard back.
    apptest::dropKeyboard(live.display.name);
    x.click(blank->rectOf("placeholder")->center());
    x.type("Make the title say My list");
    auto typed = probe.until([](const Probe& pr) { return pr.has("Make the title say My list"); }, waitSeconds(30));
    keep(typed, "10-typed");
    ASSERT_TRUE(typed && typed->has("Make the title say My list")) << "the typing never arrived: " << shown(typed);
    x.key("Return");

    // Signed out: the agent's card asks for the browser's code, typed into the window.
    auto signIn = probe.until([&](const Probe&) { return probe.itemRect("codeField").has_value(); }, waitSeconds(120));
    keep(signIn, "11-sign-in");
    ASSERT_TRUE(signIn && probe.itemRect("codeField")) << shown(signIn);
    x.enter(*probe.itemRect("codeField"), signInCode);
    ASSERT_TRUE(eventually([&] { return Text::contains(Files::read(home + "/.claude.json").value_or(""), "oauthAccount"); },
                           waitSeconds(60)))
        << shown(probe.take());

    // The held message goes again: the agent edits the task's copy and the phone shows it hot.
    const auto worktrees = [&] { return git(p.folder, {"worktree", "list", "--porcelain"}); };
    ASSERT_TRUE(eventually([&] { return Text::contains(worktrees(), "branch refs/heads/"); }, waitSeconds(60)));
    std::string taskFolder;
    for (const auto& line : Text::split(worktrees(), '\n'))
        if (line.rfind("worktree ", 0) == 0 && line.substr(9) != p.folder) taskFolder = line.substr(9);
    ASSERT_FALSE(taskFolder.empty()) << worktrees();
    ASSERT_TRUE(eventually(
        [&] {
            return Text::contains(Files::read(taskFolder + "/SampleTodos/ContentView.swift").value_or(""), "My list");
        },
        waitSeconds(180)))
        << shown(probe.take());
    // The task is named from the first message off the GUI thread: the name it keeps, not its
    // placeholder, is the one the relaunch must list.
    const auto hotShown = [](const Probe& pr) {
        return pr.has("Done.") && pr.has("hot") && !TaskNaming::isPlaceholder(pr.textOf("taskTitle").toStdString());
    };
    auto hot = probe.until(hotShown, waitSeconds(300));
    keep(hot, "12-hot");
    ASSERT_TRUE(hot && hotShown(*hot)) << shown(hot);
    std::string history;
    apptest::runProgram(p.pevra, {"ctl", "history"}, taskFolder, &history);
    EXPECT_TRUE(Text::contains(history, "\"outcome\": \"hot\"")) << history;
    const QString taskTitle = hot->textOf("taskTitle");
    // The task's phone is the device's own picture, now with the new title.
    std::string taskStatus;
    apptest::runProgram(p.pevra, {"ctl", "status"}, taskFolder, &taskStatus);
    const std::string taskUdid =
        Json::parse(taskStatus).value_or(JSONValue::object()).value("udid", std::string());
    EXPECT_NE(taskUdid, udid) << "the task runs on its own device";
    EXPECT_TRUE(eventually([&] { return sameAsDevice(shot = live.windowShot(), 0.05, taskUdid); }, waitSeconds(60)))
        << "the window's phone differs from the device";
    EXPECT_GT(apptest::changedPixels(shot.copy(screenRect->toRect()), beforeTap, beforeTap.rect()), 10);
    EXPECT_FALSE(Text::contains(Files::read(p.folder + "/SampleTodos/ContentView.swift").value_or(""), "My list"));

    // The changes review: the file's three hunks.
    const std::string taskFile = taskFolder + "/SampleTodos/ContentView.swift";
    const std::string checkoutFile = p.folder + "/SampleTodos/ContentView.swift";
    const auto counted = [](const char* numbers) { return QString::fromUtf8("1 file \u00b7 ") + QString::fromUtf8(numbers); };
    x.key("ctrl+d");
    // The counts come before the hunks' rows are laid out: wait for the line the next step clicks.
    auto review = probe.until(
        [&](const Probe& pr) {
            return pr.textOf("counts") == counted("+3 \u22122") && addedLine(pr, comment) && pr.has("My list");
        },
        waitSeconds(60));
    keep(review, "13-review");
    ASSERT_TRUE(review && review->textOf("counts") == counted("+3 \u22122")) << shown(review);
    EXPECT_TRUE(review->has("My list")) << shown(review);

    // A ticked line discarded: the comment's row, then the card's "Discard 1 line"; the worktree's
    // file loses that line alone.
    ASSERT_TRUE(addedLine(*review, comment)) << shown(review);
    x.click(addedLine(*review, comment)->center());
    auto ticked = probe.until([](const Probe& pr) { return pr.rectOf("discardTicked") && pr.has("Discard 1 line"); },
                              waitSeconds(30));
    keep(ticked, "14-ticked");
    ASSERT_TRUE(ticked && ticked->has("Discard 1 line")) << shown(ticked);
    x.click(ticked->rectOf("discardTicked")->center());
    auto lineGone = probe.until(
        // The rows are laid out after the counts: the discarded one may still show a moment.
        [&](const Probe& pr) {
            return pr.has("1 line discarded") && pr.textOf("counts") == counted("+2 \u22122") && !addedLine(pr, comment);
        },
        waitSeconds(60));
    keep(lineGone, "15-line-discarded");
    ASSERT_TRUE(lineGone && lineGone->has("1 line discarded")) << shown(lineGone);
    EXPECT_EQ(lineGone->textOf("counts"), counted("+2 \u22122")) << shown(lineGone);
    EXPECT_FALSE(addedLine(*lineGone, comment)) << shown(lineGone);
    {
        const std::string text = Files::read(taskFile).value_or("");
        EXPECT_FALSE(Text::contains(text, comment)) << text;
        EXPECT_TRUE(Text::contains(text, "My list") && Text::contains(text, newSummary)) << text;
    }

    // An undo by the agent: the summary hunk's "Ask Pevra" note goes to the agent as the person's
    // turn, and the agent puts the old words back.
    // The summary's card lies below the fold: the wheel over the hunks brings it up.
    auto summaryShown = probe.until(
        [&](const Probe& pr) {
            auto line = addedLine(pr, "things left\"");
            auto list = pr.rectOf("hunkList");
            if (line && list && line->bottom() < list->bottom()) return true;
            if (list)
                x.xdotool({"mousemove", "--window", x.window(), std::to_string(int(list->center().x())),
                           std::to_string(int(list->center().y())), "click", "--repeat", "3", "5"});
            return false;
        },
        waitSeconds(30));
    const auto summaryLine = summaryShown ? addedLine(*summaryShown, "things left\"") : std::nullopt;
    ASSERT_TRUE(summaryLine) << shown(summaryShown);
    std::optional<QRectF> summaryHeader;  // the last card header above the summary's line
    for (const auto& [text, rect] : named(*summaryShown, "rangeLabel"))
        if (rect.top() < summaryLine->top()) summaryHeader = rect;
    ASSERT_TRUE(summaryHeader) << shown(summaryShown);
    // The card's actions show while the pointer is over its header (the pointer left the first
    // card's header showing its own).
    const auto summaryAsk = [&](const Probe& pr) -> std::optional<QRectF> {
        for (const auto& [text, rect] : named(pr, "askButton"))
            if (std::abs(rect.center().y() - summaryHeader->center().y()) < 12) return rect;
        return std::nullopt;
    };
    auto asking = probe.until(
        [&](const Probe& pr) {
            if (summaryAsk(pr)) return true;
            x.xdotool({"mousemove", "--window", x.window(), std::to_string(int(summaryHeader->center().x())),
                       std::to_string(int(summaryHeader->center().y()))});
            return false;
        },
        waitSeconds(30));
    ASSERT_TRUE(asking && summaryAsk(*asking)) << shown(asking);
    x.click(summaryAsk(*asking)->center());
    auto popover = probe.until([](const Probe& pr) { return pr.rectOf("noteField") && pr.has("What should change here?"); },
                               waitSeconds(30));
    ASSERT_TRUE(popover && popover->has("What should change here?")) << shown(popover);
    x.click(popover->rectOf("noteField")->center());
    x.type("Keep the old words");
    keep(probe.until([](const Probe& pr) { return pr.has("Keep the old words"); }, waitSeconds(30)), "16-note");
    x.key("Return");
    auto undone = probe.until([](const Probe& pr) { return pr.has("Undone."); }, waitSeconds(300));
    keep(undone, "17-undone");
    ASSERT_TRUE(undone && undone->has("Undone.")) << shown(undone);
    EXPECT_TRUE(undone->has("Keep the old words")) << "the note is not in the conversation: " << shown(undone);
    // The note quotes the card it was asked on, not another one.
    EXPECT_TRUE(undone->has("things left\"") && !undone->has(".navigationTitle(\"To-dos\")")) << shown(undone);
    EXPECT_FALSE(undone->rectOf("counts")) << "the review stays open after the note";
    {
        const std::string text = Files::read(taskFile).value_or("");
        EXPECT_TRUE(Text::contains(text, oldSummary) && !Text::contains(text, newSummary)) << text;
        EXPECT_TRUE(Text::contains(text, "My list") && !Text::contains(text, comment)) << text;
    }
    // The review again: the title's change alone is left.
    x.key("ctrl+d");
    auto again = probe.until([&](const Probe& pr) { return pr.textOf("counts") == counted("+1 \u22121"); },
                             waitSeconds(60));
    keep(again, "18-review-left");
    ASSERT_TRUE(again && again->textOf("counts") == counted("+1 \u22121")) << shown(again);
    x.key("Escape");
    ASSERT_TRUE(probe.reaches([](const Probe& pr) { return !pr.rectOf("counts"); }, waitSeconds(30))) << live.output();

    // Merged into main by its key, Ctrl+Shift+M: the checkout has the title and nothing the person
    // took back; the worktree, branch and the task's device are gone.
    const auto holdsBefore = p.holds();
    x.key("ctrl+shift+m");
    ASSERT_TRUE(eventually([&] { return Text::contains(Files::read(checkoutFile).value_or(""), "My list"); },
                           waitSeconds(120)))
        << shown(probe.take());
    {
        const std::string text = Files::read(checkoutFile).value_or("");
        EXPECT_TRUE(Text::contains(text, oldSummary) && !Text::contains(text, comment)) << text;
    }
    auto mergedToast = probe.until([](const Probe& pr) { return pr.has("Merged into main"); }, waitSeconds(30));
    keep(mergedToast, "19-merged");
    EXPECT_TRUE(mergedToast && mergedToast->has("Merged into main")) << shown(mergedToast);
    EXPECT_TRUE(eventually([&] { return !Files::exists(taskFolder); }, waitSeconds(120))) << worktrees();
    // The branch goes last, after the worktree's folder.
    EXPECT_TRUE(eventually([&] { return git(p.folder, {"branch", "--format=%(refname:short)"}) == "main\n"; },
                           waitSeconds(60)))
        << git(p.folder, {"branch", "--format=%(refname:short)"});
    EXPECT_TRUE(eventually([&] { return p.holds().size() < holdsBefore.size(); }, waitSeconds(60)))
        << "the task's device is still held: " << Text::joined(p.holds(), ", ");
    EXPECT_EQ(git(p.folder, {"log", "-1", "--format=%an"}), "Dev Person\n");

    // Back on the checkout, Ctrl+. stops its session. The key acts on the task in front: it goes
    // once the checkout's screen shows.
    auto sidebar = probe.until([&](const Probe&) { return probe.itemRect("checkoutRow").has_value(); }, waitSeconds(30));
    ASSERT_TRUE(sidebar && probe.itemRect("checkoutRow")) << shown(sidebar);
    x.click(probe.itemRect("checkoutRow")->center());
    ASSERT_TRUE(probe.reaches([](const Probe& pr) { return pr.textOf("taskTitle") == "SampleTodos"; }, waitSeconds(30)))
        << live.output();
    x.key("ctrl+period");
    auto stopped = probe.until([](const Probe& pr) { return pr.textOf("statusLine").contains("Stopped"); }, waitSeconds(60));
    keep(stopped, "20-stopped");
    EXPECT_TRUE(stopped && stopped->textOf("statusLine").contains("Stopped")) << shown(stopped);

    // Ctrl+Q: the app ends with status 0; nothing of the session is left but booted devices.
    x.key("ctrl+q");
    EXPECT_EQ(live.app->finish(waitSeconds(120)), 0) << live.output();
    EXPECT_TRUE(eventually([&] { return p.leftovers().empty(); }, waitSeconds(60))) << Text::joined(p.leftovers(), "\n");

    // Relaunched: the project is back, with the merged task in its list.
    ASSERT_TRUE(live.start());
    auto relaunched = probe.until([&](const Probe& pr) { return pr.has("SampleTodos") && pr.has(taskTitle); },
                                  waitSeconds(120));
    keep(relaunched, "21-relaunched");
    ASSERT_TRUE(relaunched && relaunched->has("SampleTodos")) << shown(relaunched);
    EXPECT_TRUE(relaunched->has(taskTitle)) << taskTitle.toStdString() << shown(relaunched);
    EXPECT_EQ(live.quit(), 0) << live.output();
}

namespace {

/// Opens a folder as a person does: Ctrl+O, the parent's path typed into the panel (Ctrl+L), the
/// folder's row, "Open". Whether the panel took it.
bool openFolder(apptest::XInput& x, apptest::Prober& probe, const std::string& folder) {
    const std::filesystem::path path(folder);
    const QString name = QString::fromStdString(path.filename().string());
    x.key("ctrl+o");
    if (!probe.reaches([](const Probe& pr) { return pr.has("Choose a folder containing an Xcode project or workspace"); },
                       waitSeconds(30)))
        return false;
    x.key("ctrl+l");
    x.type(path.parent_path().string());
    x.key("Return");
    auto listed = probe.until([&](const Probe& pr) { return pr.rectOfText(name) && pr.rectOfText("Open"); }, waitSeconds(30));
    if (!listed || !listed->rectOfText(name) || !listed->rectOfText("Open")) return false;
    x.click(listed->rectOfText(name)->center());
    x.click(listed->rectOfText("Open")->center());
    return probe.reaches([](const Probe& pr) { return !pr.has("Choose a folder containing an Xcode project or workspace"); },
                         waitSeconds(30));
}

/// A turn that edits the title's line into `to`.
JSONValue editsTitle(const std::string& to, const std::vector<JSONValue>& after) {
    JSONValue steps = JSONValue::array({{{"text", "Changing the title."}}, apptest::agentEdit("t1", ".navigationTitle(\"To-dos\")", to)});
    for (const auto& step : after) steps.push_back(step);
    return {{"turns", {{{"steps", steps}}}}};
}

}  // namespace

// What goes wrong on the road, one case after another in the window: each shows its words there,
// the person's checkout keeps its bytes, and the app goes on making and running tasks.
TEST(DesktopMainJob, BadInputShowsItsWordsAndLosesNothing) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.agent = apptest::Agent::signedIn, .gitIdentity = true});
    live.setDefault("onboardingDone", true);
    LiveProject& p = live.project;
    SampleProject::install(pevra::testkit::sourceDir() + "/Examples/SampleTodos", p.folder);
    const std::string checkoutFile = p.folder + "/SampleTodos/ContentView.swift";
    const std::string original = Files::read(checkoutFile).value_or("");
    apptest::Prober& probe = live.probe;
    auto shown = [&](const std::optional<Probe>& pr) { return live.shown(pr); };
    const auto checkoutKept = [&] {
        return Files::read(checkoutFile).value_or("") == original && git(p.folder, {"status", "--porcelain"}).empty();
    };
    QSet<QString> titles = {"SampleTodos"};
    // New task from the sidebar: its screen with an empty composer.
    const auto newTask = [&](apptest::XInput& x) -> std::optional<Probe> {
        auto before = probe.until([](const Probe& pr) { return pr.rectOf("newTaskButton").has_value(); }, waitSeconds(30));
        if (!before || !before->rectOf("newTaskButton")) return before;
        x.click(before->rectOf("newTaskButton")->center());
        auto blank = probe.until(
            [&](const Probe& pr) { return !titles.contains(pr.textOf("taskTitle")) && pr.rectOf("placeholder"); },
            waitSeconds(120));
        if (blank) titles.insert(blank->textOf("taskTitle"));
        return blank;
    };

    // A simulator that will not boot (this first run of the app only): the sample opened from the
    // panel, the tour over it skipped, then a new task whose device never comes up.
    live.env.set("PEVRA_SIMCTL_FAIL", "boot,bootstatus");
    ASSERT_TRUE(live.start());
    {
        apptest::XInput& x = live.input;
        ASSERT_TRUE(live.windowShows(waitSeconds(60))) << live.output();
        ASSERT_TRUE(probe.reaches([](const Probe& pr) { return pr.has("Open a project to start."); }, waitSeconds(60)))
            << live.output();
        ASSERT_TRUE(openFolder(x, probe, p.folder)) << shown(probe.take());
        auto tour = probe.until([](const Probe& pr) { return pr.rectOf("tourSkip").has_value(); }, waitSeconds(60));
        if (tour && tour->rectOf("tourSkip")) x.click(tour->rectOf("tourSkip")->center());
        ASSERT_TRUE(probe.reaches([](const Probe& pr) { return pr.rectOf("newTaskButton") && !pr.rectOf("tourSkip"); },
                                  waitSeconds(30)))
            << live.output();
        ASSERT_TRUE(newTask(x)) << shown(probe.take());
        // The phone's card and the failure's notice (its title) both say why.
        const auto told = [](const Probe& pr) {
            return pr.has("The simulator didn't start") && pr.textsOf("title").contains("The simulator didn't start");
        };
        auto stuck = probe.until(told, waitSeconds(300));
        apptest::keep(stuck ? stuck->image : QImage(), "mainjob-bad-a-simulator-that-does-not-boot");
        EXPECT_TRUE(stuck && told(*stuck)) << shown(stuck);
        EXPECT_TRUE(checkoutKept()) << git(p.folder, {"status", "--porcelain"});
        x.key("ctrl+q");
        ASSERT_EQ(live.app->finish(waitSeconds(120)), 0) << live.output();
    }

    // The rest in one run with a working simulator: the project is back as it was left.
    live.env.set("PEVRA_SIMCTL_FAIL", std::nullopt);
    ASSERT_TRUE(live.start());
    apptest::XInput& x = live.input;
    ASSERT_TRUE(live.windowShows(waitSeconds(60))) << live.output();
    ASSERT_TRUE(probe.reaches([](const Probe& pr) { return pr.has("SampleTodos") && pr.rectOf("newTaskButton"); },
                              waitSeconds(60)))
        << live.output();

    struct Case {
        const char* name;
        JSONValue scenario;
        std::string prompt;  // empty: Return in the empty composer
        QStringList words;   // what the window says (any of them)
    };
    const std::vector<Case> cases = {
        {"a blank prompt", JSONValue::object(), "", {}},
        {"an edit that does not build", editsTitle(".navigationTitle(\"To-dos\"", {{{"text", "Done."}}}),
         // Built before the agent's edit lands, the running app fails the edit's reload; else its build fails.
         "Break the title", {"Build failed", "Didn't reload"}},
        {"an agent that crashes mid-turn", {{"turns", {{{"steps", {{{"text", "Starting."}}, {{"crash", 3}}}}}}}},
         "Crash now", {"The agent stopped in the middle of that (status 3)."}},
        // After them all, a task runs as it should.
        {"a good task after them", {{"turns", {{{"steps", {{{"text", "All good."}}}}}}}}, "Say something",
         {"All good."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        live.play(c.scenario);
        auto blank = newTask(x);
        ASSERT_TRUE(blank && blank->rectOf("placeholder")) << shown(blank);
        x.enter(*blank->rectOf("placeholder"), c.prompt);
        std::optional<Probe> after;
        if (c.prompt.empty()) {
            // Nothing goes: the composer stays empty and the agent never answers.
            after = probe.until([](const Probe& pr) { return pr.has("You said"); }, waitSeconds(5));
            EXPECT_TRUE(after && after->rectOf("placeholder") && !after->has("You said")) << shown(after);
            // A slow agent could answer after that look: a message sent next is answered after
            // anything the blank one started, so once its answer shows, no other may be there.
            const auto otherAnswer = [](const Probe& pr) {
                for (const auto& t : pr.texts) {
                    const QString text = t.toObject()["text"].toString();
                    if (text.contains("You said") && !text.contains("After the blank one")) return true;
                }
                return false;
            };
            auto box = probe.until([](const Probe& pr) { return pr.rectOf("placeholder").has_value(); }, waitSeconds(30));
            ASSERT_TRUE(box && box->rectOf("placeholder")) << shown(box);
            x.enter(*box->rectOf("placeholder"), "After the blank one");
            auto next = probe.until([](const Probe& pr) { return pr.has("You said: After the blank one"); }, waitSeconds(300));
            ASSERT_TRUE(next && next->has("You said: After the blank one")) << shown(next);
            EXPECT_FALSE(otherAnswer(*next)) << shown(next);
        } else {
            const auto says = [&](const Probe& pr) {
                return std::any_of(c.words.begin(), c.words.end(), [&](const QString& w) { return pr.has(w); });
            };
            after = probe.until(says, waitSeconds(300));
            EXPECT_TRUE(after && says(*after)) << shown(after);
        }
        apptest::keep(after ? after->image : QImage(), QString("mainjob-bad-") + QString(c.name).replace(' ', '-'));
        EXPECT_TRUE(checkoutKept()) << git(p.folder, {"status", "--porcelain"});
    }
    // The edit that did not build stays in its task's copy, for the agent or the person to mend.
    bool brokenKept = false;
    for (const auto& line : Text::split(git(p.folder, {"worktree", "list", "--porcelain"}), '\n'))
        if (line.rfind("worktree ", 0) == 0 &&
            Text::contains(Files::read(line.substr(9) + "/SampleTodos/ContentView.swift").value_or(""),
                           ".navigationTitle(\"To-dos\"\n"))
            brokenKept = true;
    EXPECT_TRUE(brokenKept) << git(p.folder, {"worktree", "list", "--porcelain"});

    // A checkout that does not build from the start: opened from the panel and run, the window
    // shows the build's words, and every file it had keeps its bytes.
    const std::string broken = live.home + "/Developer/BrokenTodos";
    SampleProject::install(pevra::testkit::sourceDir() + "/Examples/SampleTodos", broken);
    const std::string brokenFile = broken + "/SampleTodos/ContentView.swift";
    std::string brokenText = Files::read(brokenFile).value_or("");
    const std::string title = ".navigationTitle(\"To-dos\")";
    ASSERT_TRUE(Text::contains(brokenText, title));
    brokenText.replace(brokenText.find(title), title.size(), title.substr(0, title.size() - 1));
    Files::writeAtomically(brokenFile, brokenText);
    std::map<std::string, std::string> brokenFiles;
    for (const auto& e : std::filesystem::recursive_directory_iterator(broken))
        if (e.is_regular_file()) brokenFiles[e.path().string()] = Files::read(e.path().string()).value_or("");
    ASSERT_TRUE(openFolder(x, probe, broken)) << shown(probe.take());
    auto brokenHome = probe.until([](const Probe& pr) { return pr.rectOfText("Run app") || pr.rectOf("tourSkip"); },
                                  waitSeconds(60));
    if (brokenHome && brokenHome->rectOf("tourSkip")) {
        x.click(brokenHome->rectOf("tourSkip")->center());
        brokenHome = probe.until([](const Probe& pr) { return pr.rectOfText("Run app") && !pr.rectOf("tourSkip"); },
                                 waitSeconds(30));
    }
    ASSERT_TRUE(brokenHome && brokenHome->rectOfText("Run app")) << shown(brokenHome);
    x.click(brokenHome->rectOfText("Run app")->center());
    // The notice and the phone both settle on the failure, with the compiler's line.
    const auto toldBuild = [](const Probe& pr) {
        return pr.textsOf("title").contains("Build failed") && pr.has("expected ')' in expression list") &&
               !pr.has("Reading the project");
    };
    auto failed = probe.until(toldBuild, waitSeconds(300));
    apptest::keep(failed ? failed->image : QImage(), "mainjob-bad-a-project-that-does-not-build");
    EXPECT_TRUE(failed && toldBuild(*failed)) << shown(failed ? failed : probe.take());
    for (const auto& [path, bytes] : brokenFiles) EXPECT_EQ(Files::read(path), bytes) << path;

    // A folder that is not a project: the panel says so and opens nothing; its files stay as they
    // were, and the sample stays in the list.
    const std::string notes = live.home + "/Notes";
    Files::createDirectories(notes);
    Files::writeAtomically(notes + "/list.txt", "milk\n");
    x.key("ctrl+o");
    ASSERT_TRUE(probe.reaches([](const Probe& pr) { return pr.shows("folderList"); }, waitSeconds(30)));
    x.key("ctrl+l");
    x.type(live.home);
    x.key("Return");
    auto listed = probe.until([](const Probe& pr) { return pr.shows("folderRow_Notes") && pr.shows("folderOpen"); },
                              waitSeconds(30));
    ASSERT_TRUE(listed && listed->shows("folderRow_Notes")) << shown(listed);
    x.click(listed->rectOf("folderRow_Notes")->center());
    x.click(listed->rectOf("folderOpen")->center());
    auto refused = probe.until(
        [](const Probe& pr) { return pr.textOf("folderMessage").startsWith("No .xcodeproj or .xcworkspace in"); },
        waitSeconds(30));
    apptest::keep(refused ? refused->image : QImage(), "mainjob-bad-not-a-project");
    EXPECT_TRUE(refused && refused->textOf("folderMessage").contains("\u201CNotes\u201D")) << shown(refused);
    x.key("Escape");
    EXPECT_TRUE(probe.reaches([](const Probe& pr) { return !pr.shows("folderList"); }, waitSeconds(30)));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(notes)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"list.txt"});
    EXPECT_EQ(Files::read(notes + "/list.txt"), "milk\n");
    EXPECT_TRUE(Text::contains(live.defaults()["recentProjects"].dump(), p.folder)) << live.defaults().dump();
    EXPECT_TRUE(checkoutKept());
    EXPECT_EQ(live.quit(), 0) << live.output();
}

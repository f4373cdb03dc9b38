// The file browser and viewer in the real `Pevra` on an X server of its own: a worktree task of the
// sample app runs on the stand-in simulator (real compiler); the person opens ContentView.swift
// from the tree, edits a string the screen shows, and Ctrl+S saves it and hot reloads it into the
// running app. A write by someone else while the viewer is dirty makes the next save refuse.
#include "LiveApp.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <QImage>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <thread>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;

namespace {

// The first visible text item named `objectName` whose text is `text`.
std::optional<QRectF> item(const Probe& p, const QString& objectName, const QString& text) {
    for (const auto& t : p.texts) {
        const auto o = t.toObject();
        if (o["objectName"].toString() == objectName && o["text"].toString() == text) return Probe::rectIn(o);
    }
    return std::nullopt;
}

}  // namespace

TEST(FilesLive, ASavedEditInTheViewerReloadsIntoTheRunningAppAndAForeignWriteStopsTheNextSave) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.project = "SampleTodos"});
    LiveProject& p = live.project;
    apptest::sampleRepository(p.folder);
    live.pastFirstRun();
    ASSERT_TRUE(live.start());
    apptest::Prober& probe = live.probe;
    apptest::XInput& x = live.input;

    ASSERT_TRUE(live.newTask());
    auto shown = probe.until([](const Probe& pr) { return pr.rectOf("placeholder").has_value(); }, waitSeconds(60));
    ASSERT_TRUE(shown && shown->rectOf("placeholder")) << live.shown(shown);
    ASSERT_TRUE(live.windowShows());

    // The phone card's Run starts the task's app: the real compiler builds it, the stand-in
    // simulator runs it. A task may also be started already by the time its card shows.
    const auto started = [](const Probe& pr) {
        const QString status = pr.textOf("statusLine");
        return !status.isEmpty() && status != "Not running";
    };
    auto card = probe.until([&](const Probe& pr) { return pr.rectOf("runButton").has_value() || started(pr); },
                            waitSeconds(60));
    ASSERT_TRUE(card && (card->rectOf("runButton") || started(*card))) << live.shown(card);
    if (!started(*card)) x.click(card->rectOf("runButton")->center());
    const std::string worktree = live.taskWorktree();
    ASSERT_FALSE(worktree.empty()) << "the task has no worktree";
    JSONValue status;
    ASSERT_TRUE(eventually([&] {
        status = live.reply({"status", "screenshot=false"}, worktree);
        return status.value("state", "") == "ready";
    }, waitSeconds(600))) << status.dump() << live.output();
    const std::string contentView = worktree + "/SampleTodos/ContentView.swift";
    const auto uiShows = [&](const std::string& text) {
        return Text::contains(live.reply({"ui"}, worktree).dump(), text);
    };
    ASSERT_TRUE(eventually([&] { return uiShows("things left to do"); }, waitSeconds(60)));
    const size_t recordsBefore = live.reply({"history"}, worktree)["history"].size();

    // The files column, the folder opened, the file opened from its row.
    auto composer = probe.until([](const Probe& pr) { return pr.rectOf("placeholder").has_value(); }, waitSeconds(30));
    ASSERT_TRUE(composer && composer->rectOf("placeholder")) << live.shown(composer);
    // Whether the column is open, not whether its rows are read yet: an open one would close.
    if (composer->rectOf("fileTreeSlot").value_or(QRectF()).width() <= 0) x.key("ctrl+0");  // View > Toggle Files
    auto tree = probe.until([](const Probe& pr) { return item(pr, "rowName", "SampleTodos").has_value(); }, waitSeconds(20));
    ASSERT_TRUE(tree && item(*tree, "rowName", "SampleTodos")) << (tree ? tree->dump() : "");
    x.click(item(*tree, "rowName", "SampleTodos")->center());
    auto opened = probe.until([](const Probe& pr) { return item(pr, "rowName", "ContentView.swift").has_value(); },
                              waitSeconds(30));
    ASSERT_TRUE(opened && item(*opened, "rowName", "ContentView.swift")) << (opened ? opened->dump() : "");
    x.click(item(*opened, "rowName", "ContentView.swift")->center());
    auto viewing = probe.until(
        [](const Probe& pr) { return pr.rectOf("codeText") && pr.textOf("codeText").contains("things left to do"); },
        waitSeconds(30));
    ASSERT_TRUE(viewing && viewing->rectOf("codeText")) << (viewing ? viewing->dump() : "");
    EXPECT_TRUE(viewing->textOf("codeText").contains("things left to do"));

    // The caret before "left to do" of the summary's plural, then typing: the viewer is dirty.
    const QRectF code = *viewing->rectOf("codeText");
    x.click(QPointF(code.x() + 120, code.y() + 20));
    const auto lines = Text::split(Files::read(contentView).value_or(""), '\n');
    int summaryLine = -1;
    for (size_t i = 0; i < lines.size(); ++i)
        if (Text::contains(lines[i], "things left to do\"")) summaryLine = int(i);
    ASSERT_GE(summaryLine, 0);
    x.key("ctrl+Home");
    x.xdotool({"key", "--window", x.window(), "--repeat", std::to_string(summaryLine), "--delay", "15", "Down"});
    x.key("End");
    x.xdotool({"key", "--window", x.window(), "--repeat", "11", "--delay", "15", "Left"});
    x.type("still ");
    auto dirty = probe.until(
        [](const Probe& pr) { return pr.textOf("codeText").contains("things still left to do") && pr.has("Save  Ctrl+S"); },
        waitSeconds(30));
    ASSERT_TRUE(dirty && dirty->textOf("codeText").contains("things still left to do")) << (dirty ? dirty->dump() : "");
    EXPECT_TRUE(dirty->has("Save  Ctrl+S")) << dirty->dump();
    const QImage phoneBefore = dirty->image;

    // Ctrl+S: written, one reload record, the toast, and the new words on the phone.
    x.key("ctrl+s");
    // The toast landed: it slides in from above the window.
    auto saved = probe.until(
        [](const Probe& pr) { return pr.has("Reloading in the simulator") && pr.opacityOf("toastPill") == 1; },
        waitSeconds(60));
    ASSERT_TRUE(saved && saved->has("Reloading in the simulator")) << live.shown(saved);
    EXPECT_TRUE(saved->has("Saved ContentView.swift"));
    apptest::keep(saved->image, "files-live-saved");
    // The toast rests below the editor's header: the file's name and buttons stay in sight.
    const auto pill = saved->rectOf("toastPill");
    const auto header = saved->rectOf("header");
    ASSERT_TRUE(pill && header) << saved->dump();
    EXPECT_FALSE(pill->intersects(*header)) << "the toast covers the editor's header";
    EXPECT_TRUE(Text::contains(Files::read(contentView).value_or(""), "things still left to do"));
    ASSERT_TRUE(eventually([&] { return uiShows("things still left to do"); }, waitSeconds(240)))
        << live.reply({"history"}, worktree).dump();
    JSONValue history;
    eventually([&] {
        history = live.reply({"history"}, worktree)["history"];
        return history.size() > recordsBefore;
    }, waitSeconds(60));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // a second record would come now
    history = live.reply({"history"}, worktree)["history"];
    ASSERT_EQ(history.size(), recordsBefore + 1) << history.dump(2);
    EXPECT_EQ(history.back().value("outcome", ""), "hot") << history.dump(2);
    auto after = probe.until([&](const Probe& pr) {
        const int w = pr.image.width();
        return apptest::changedPixels(phoneBefore, pr.image, QRect(w - 470, 60, 460, pr.image.height() - 120)) > 0;
    }, waitSeconds(60));
    ASSERT_TRUE(after);
    apptest::keep(after->image, "files-live-reloaded");
    const int w = after->image.width();
    EXPECT_GT(apptest::changedPixels(phoneBefore, after->image, QRect(w - 470, 60, 460, after->image.height() - 120)), 0)
        << "the phone's picture did not change";

    // Someone else writes the file while the viewer holds an unsaved edit: the save refuses and
    // their text stays.
    x.type("x");
    ASSERT_TRUE(probe.reaches([](const Probe& pr) { return pr.has("Save  Ctrl+S"); }, waitSeconds(30)));
    const std::string theirs = Text::replacingAll(Files::read(contentView).value_or(""), "To-dos", "Agent's to-dos");
    Files::writeAtomically(contentView, theirs);
    x.key("ctrl+s");
    auto refused = probe.until([](const Probe& pr) { return pr.has("It changed on disk since you opened it."); },
                               waitSeconds(60));
    ASSERT_TRUE(refused && refused->has("It changed on disk since you opened it.")) << (refused ? refused->dump() : "");
    EXPECT_TRUE(refused->has("Couldn't save ContentView.swift"));
    apptest::keep(refused->image, "files-live-refused");
    EXPECT_EQ(Files::read(contentView).value_or(""), theirs);
    EXPECT_TRUE(refused->has("Save  Ctrl+S"));  // still dirty

    EXPECT_EQ(live.quit(), 0) << live.output();
}

// A file opened while no task's screen shows (here through `pevra ctl open_file`, as from the
// project's home) opens in the window's own panel. Clean, Escape closes it; with an unsaved edit,
// Escape and a click on the dimmed backdrop ask instead, and Discard Changes closes it with the file
// as it was.
TEST(FilesLive, AFileOpenedOutsideATaskShowsInThePanelWhichAsksBeforeItDropsAnEdit) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.project = "Greeter"});
    LiveProject& p = live.project;
    copyFixtureRepository("Greeter", p.folder);
    ASSERT_TRUE(live.startAsBefore());
    apptest::Prober& probe = live.probe;
    apptest::XInput& x = live.input;
    ASSERT_TRUE(live.showProjectHome());

    const std::string file = p.folder + "/Greeter/App.swift";
    const std::string original = Files::read(file).value_or("");
    // Settled: a shot mid-fade shows the home through the panel.
    const auto settled = [](const Probe& pr) {
        return item(pr, "fileName", "App.swift") && pr.textOf("codeText").contains("@main") && pr.opacityOf("fileName") == 1;
    };
    const auto open = [&] {
        auto reply = p.ctl({"open_file", "path=" + file});
        EXPECT_EQ(reply, (JSONValue{{"ok", true}, {"docked", false}}));
        return probe.until(settled, waitSeconds(30));
    };
    const auto closed = [](const Probe& pr) { return !item(pr, "fileName", "App.swift") && pr.rectOf("composerEditor"); };

    auto shown = open();
    ASSERT_TRUE(shown && settled(*shown)) << live.shown(shown);
    apptest::keep(shown->image, "files-live-panel");
    // The panel sits in the middle of the window over the home.
    const QRectF name = *item(*shown, "fileName", "App.swift");
    EXPECT_GT(name.x(), 100);
    EXPECT_TRUE(shown->has("Saved"));
    x.key("Escape");
    ASSERT_TRUE(probe.reaches(closed, waitSeconds(30)));

    // An edit, then Escape in the editor and a click on the backdrop: the bar asks each time.
    shown = open();
    ASSERT_TRUE(shown && settled(*shown)) << live.shown(shown);
    const QRectF code = *shown->rectOf("codeText");
    x.click(QPointF(code.x() + 40, code.y() + 10));
    x.key("ctrl+Home");
    x.type("// ");
    ASSERT_TRUE(probe.reaches([](const Probe& pr) { return pr.has("Save  Ctrl+S"); }, waitSeconds(30)));
    x.key("Escape");
    auto asked = probe.until([](const Probe& pr) { return pr.has("App.swift has unsaved changes."); }, waitSeconds(30));
    ASSERT_TRUE(asked && asked->has("App.swift has unsaved changes.")) << live.shown(asked);
    apptest::keep(asked->image, "files-live-panel-asks");
    ASSERT_TRUE(item(*asked, "fileName", "App.swift"));
    x.click(QPointF(20, asked->image.height() - 20));  // the backdrop
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto still = probe.until([](const Probe& pr) { return pr.has("App.swift has unsaved changes."); }, waitSeconds(30));
    ASSERT_TRUE(still && item(*still, "fileName", "App.swift")) << (still ? still->dump() : "");
    std::optional<QRectF> discard;
    for (const auto& t : still->texts)
        if (t.toObject()["text"].toString() == "Discard Changes") discard = Probe::rectIn(t.toObject());
    ASSERT_TRUE(discard) << still->dump();
    x.click(discard->center());
    ASSERT_TRUE(probe.reaches(closed, waitSeconds(30)));
    EXPECT_EQ(Files::read(file).value_or(""), original);

    // A long file opened at a far line (as an agent's link or a build issue does): the panel
    // scrolls so that line stands in the editor's view, selected.
    std::string longText;
    for (int i = 1; i <= 400; ++i) longText += "let value" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    const std::string longFile = p.folder + "/Greeter/Long.swift";
    Files::writeAtomically(longFile, longText);
    EXPECT_EQ(p.ctl({"open_file", "path=" + longFile, "line=300"}), (JSONValue{{"ok", true}, {"docked", false}}));
    // Where line 300 lies in the window: the text's top (moved up by the scroll), its padding,
    // then whole lines (401 of them: the text ends in a newline).
    const auto lineCentre = [](const Probe& pr, int line) {
        const QRectF text = *pr.rectOf("codeText");
        return text.y() + 12 + (line - 0.5) * (text.height() - 24) / 401;
    };
    const auto lineInView = [&](const Probe& pr) {
        if (!item(pr, "fileName", "Long.swift") || !pr.textOf("codeText").contains("value400") ||
            pr.opacityOf("fileName") != 1)
            return false;
        const auto view = pr.rectOf("editor");
        if (!view) return false;
        const double y = lineCentre(pr, 300);
        return y > view->top() && y < view->bottom();
    };
    auto far = probe.until(lineInView, waitSeconds(30));
    ASSERT_TRUE(far && lineInView(*far)) << live.shown(far);
    apptest::keep(far->image, "files-live-panel-line");
    // The selection's tint sits on that line, at the left of its text.
    const QRectF view = *far->rectOf("editor");
    const QColor tint = far->image.pixelColor(int(view.x() + 44 + 2), int(lineCentre(*far, 300)));
    const QColor plain = far->image.pixelColor(int(view.x() + 44 + 2), int(lineCentre(*far, 290)));
    EXPECT_NE(tint, plain) << "line 300 is not selected";
    x.key("Escape");
    ASSERT_TRUE(probe.reaches([](const Probe& pr) { return !item(pr, "fileName", "Long.swift"); }, waitSeconds(30)));

    EXPECT_EQ(live.quit(), 0) << live.output();
}

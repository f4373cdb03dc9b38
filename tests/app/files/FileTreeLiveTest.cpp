// The file tree's own actions in the real `Pevra`, clicked as a person does: "New File" in a
// folder's menu names the new file in an alert and opens it once named; "Rename…" and "Move to
// Trash…" ask first and then do it; "New File" below the rows makes it in the task's folder; a
// search result's "Attach to message" puts its chip in the composer, and a click opens that file.
#include "LiveApp.h"
#include "support/Files.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;

namespace {

// The first visible text item named `objectName` (any when empty) whose text is `text`.
std::optional<QRectF> item(const Probe& p, const QString& objectName, const QString& text) {
    for (const auto& t : p.texts) {
        const auto o = t.toObject();
        if ((objectName.isEmpty() || o["objectName"].toString() == objectName) && o["text"].toString() == text)
            return Probe::rectIn(o);
    }
    return std::nullopt;
}

}  // namespace

TEST(FileTreeLive, NewFileRenameTrashAndASearchResultDoWhatTheySay) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.project = "SampleTodos"});
    apptest::sampleRepository(live.project.folder);
    live.pastFirstRun();
    ASSERT_TRUE(live.start());
    apptest::Prober& probe = live.probe;
    apptest::XInput& x = live.input;
    ASSERT_TRUE(live.newTask());
    ASSERT_TRUE(probe.reaches([](const Probe& pr) { return pr.rectOf("placeholder").has_value(); }, waitSeconds(60)))
        << live.output();
    ASSERT_TRUE(live.windowShows());
    const std::string worktree = live.taskWorktree();
    ASSERT_FALSE(worktree.empty());
    const std::string folder = worktree + "/SampleTodos";

    auto composer = probe.until([](const Probe& pr) { return pr.rectOf("placeholder").has_value(); }, waitSeconds(30));
    ASSERT_TRUE(composer);
    if (composer->rectOf("fileTreeSlot").value_or(QRectF()).width() <= 0) x.key("ctrl+0");  // View > Toggle Files
    auto tree = probe.until([](const Probe& pr) { return item(pr, "rowName", "SampleTodos").has_value(); }, waitSeconds(20));
    ASSERT_TRUE(tree && item(*tree, "rowName", "SampleTodos")) << live.shown(tree);

    // "New File" in the folder's menu: the naming alert for "Untitled.swift"; named, it opens.
    x.click(item(*tree, "rowName", "SampleTodos")->center(), 3);
    auto menu = probe.until([](const Probe& pr) { return item(pr, "", "New File").has_value(); }, waitSeconds(20));
    ASSERT_TRUE(menu && item(*menu, "", "New File")) << live.shown(menu);
    x.click(item(*menu, "", "New File")->center());
    auto naming = probe.until([](const Probe& pr) { return pr.has("Name the file") && pr.rectOf("newName"); }, waitSeconds(20));
    ASSERT_TRUE(naming && naming->has("Name the file")) << live.shown(naming);
    EXPECT_EQ(naming->textOf("newName"), "Untitled.swift");
    apptest::keep(naming->image, "file-tree-live-naming");
    EXPECT_TRUE(Files::exists(folder + "/Untitled.swift"));
    x.key("ctrl+a");
    x.type("Detail.swift");
    x.key("Return");
    auto opened = probe.until([](const Probe& pr) { return item(pr, "fileName", "Detail.swift").has_value(); },
                              waitSeconds(30));
    ASSERT_TRUE(opened && item(*opened, "fileName", "Detail.swift")) << live.shown(opened);
    EXPECT_TRUE(Files::exists(folder + "/Detail.swift"));
    EXPECT_FALSE(Files::exists(folder + "/Untitled.swift"));
    x.key("Escape");  // the viewer closes: the conversation again

    // "Rename…": asked under the entry's name, then moved.
    auto row = probe.until([](const Probe& pr) { return item(pr, "rowName", "Detail.swift") && pr.rectOf("placeholder"); },
                           waitSeconds(30));
    ASSERT_TRUE(row && item(*row, "rowName", "Detail.swift")) << live.shown(row);
    x.click(item(*row, "rowName", "Detail.swift")->center(), 3);
    menu = probe.until([](const Probe& pr) { return item(pr, "", "Rename\u2026").has_value(); }, waitSeconds(20));
    ASSERT_TRUE(menu && item(*menu, "", "Rename\u2026")) << live.shown(menu);
    x.click(item(*menu, "", "Rename\u2026")->center());
    auto renaming = probe.until([](const Probe& pr) { return pr.has("Rename Detail.swift") && pr.rectOf("newName"); },
                                waitSeconds(20));
    ASSERT_TRUE(renaming && renaming->has("Rename Detail.swift")) << live.shown(renaming);
    x.key("ctrl+a");
    x.type("Renamed.swift");
    x.key("Return");
    ASSERT_TRUE(eventually([&] { return Files::exists(folder + "/Renamed.swift"); }, waitSeconds(30)));
    EXPECT_FALSE(Files::exists(folder + "/Detail.swift"));

    // "Move to Trash…": asked, then gone from the folder and the tree.
    row = probe.until([](const Probe& pr) { return item(pr, "rowName", "Renamed.swift").has_value() && !pr.rectOf("newName"); },
                      waitSeconds(30));
    ASSERT_TRUE(row && item(*row, "rowName", "Renamed.swift")) << live.shown(row);
    x.click(item(*row, "rowName", "Renamed.swift")->center(), 3);
    menu = probe.until([](const Probe& pr) { return item(pr, "", "Move to Trash\u2026").has_value(); }, waitSeconds(20));
    ASSERT_TRUE(menu && item(*menu, "", "Move to Trash\u2026")) << live.shown(menu);
    x.click(item(*menu, "", "Move to Trash\u2026")->center());
    auto asking = probe.until([](const Probe& pr) { return item(pr, "", "Move to Trash").has_value(); }, waitSeconds(20));
    ASSERT_TRUE(asking && asking->has("Move Renamed.swift to the Trash?")) << live.shown(asking);
    apptest::keep(asking->image, "file-tree-live-trash");
    x.click(item(*asking, "", "Move to Trash")->center());
    ASSERT_TRUE(eventually([&] { return !Files::exists(folder + "/Renamed.swift"); }, waitSeconds(30)));
    ASSERT_TRUE(probe.reaches([](const Probe& pr) { return pr.has("Moved Renamed.swift to the Trash"); }, waitSeconds(20)));

    // The area below the rows: "New File" there makes the file in the task's folder itself.
    auto below = probe.until([](const Probe& pr) { return pr.rectOf("treeFooter").has_value() && !pr.rectOf("newName"); },
                             waitSeconds(20));
    ASSERT_TRUE(below && below->rectOf("treeFooter")) << live.shown(below);
    x.click(below->rectOf("treeFooter")->center(), 3);
    menu = probe.until([](const Probe& pr) { return item(pr, "", "New Folder").has_value(); }, waitSeconds(20));
    ASSERT_TRUE(menu && item(*menu, "", "New File")) << live.shown(menu);
    x.click(item(*menu, "", "New File")->center());
    naming = probe.until([](const Probe& pr) { return pr.has("Name the file") && pr.rectOf("newName"); }, waitSeconds(20));
    ASSERT_TRUE(naming && naming->has("Name the file")) << live.shown(naming);
    EXPECT_TRUE(Files::exists(worktree + "/Untitled.swift"));
    ASSERT_TRUE(naming->rectOf("renameCancel"));
    x.click(naming->rectOf("renameCancel")->center());  // keeps the proposed name

    // A search result's menu attaches the file to the message: its chip shows in the composer.
    auto field = probe.until([](const Probe& pr) { return pr.rectOf("search").has_value() && !pr.rectOf("newName"); },
                             waitSeconds(20));
    ASSERT_TRUE(field && field->rectOf("search")) << live.shown(field);
    x.click(field->rectOf("search")->center());
    x.type("detailview");
    auto results = probe.until([](const Probe& pr) { return item(pr, "resultName", "TodoDetailView.swift").has_value(); },
                               waitSeconds(30));
    ASSERT_TRUE(results && item(*results, "resultName", "TodoDetailView.swift")) << live.shown(results);
    x.click(item(*results, "resultName", "TodoDetailView.swift")->center(), 3);
    menu = probe.until([](const Probe& pr) { return item(pr, "", "Attach to message").has_value(); }, waitSeconds(20));
    ASSERT_TRUE(menu && item(*menu, "", "Attach to message")) << live.shown(menu);
    x.click(item(*menu, "", "Attach to message")->center());
    auto chip = probe.until([](const Probe& pr) { return item(pr, "chipTitle", "TodoDetailView.swift").has_value(); },
                            waitSeconds(20));
    ASSERT_TRUE(chip && item(*chip, "chipTitle", "TodoDetailView.swift")) << live.shown(chip);
    apptest::keep(chip->image, "file-tree-live-attached");

    // A click on a search result opens the file.
    results = probe.until([](const Probe& pr) { return item(pr, "resultName", "TodoDetailView.swift").has_value(); },
                          waitSeconds(30));
    ASSERT_TRUE(results && item(*results, "resultName", "TodoDetailView.swift")) << live.shown(results);
    x.click(item(*results, "resultName", "TodoDetailView.swift")->center());
    ASSERT_TRUE(probe.reaches([](const Probe& pr) { return item(pr, "fileName", "TodoDetailView.swift").has_value(); },
                              waitSeconds(30)));

    EXPECT_EQ(live.quit(), 0) << live.output();
}

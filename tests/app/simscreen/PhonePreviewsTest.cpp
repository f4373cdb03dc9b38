// The #Preview picker follows its task's changed files: a file the task edits brings its previews
// under "In this task's changes", and a change undone sends them back.
#include "../tasks/StoreTestKit.h"
#include "simscreen/phone/PreviewsFilterModel.h"
#include "support/SerialQueue.h"

#include <filesystem>

using namespace pevra;
using namespace pevra::tasktest;

namespace {

AppPreviews::PreviewItem preview(const QString& file, int index) {
    AppPreviews::PreviewItem p;
    p.module = "Todos";
    p.file = file;
    p.fileID = "Todos/" + file;
    p.kind = "SwiftUI";
    p.index = index;
    return p;
}

}  // namespace

TEST(PhonePreviews, TheTasksChangedFilesComeFirstAndFollowItsEdits) {
    Harness h;
    h.makeRepository(h.project());
    // Git applies this exclude file to linked worktrees too, so a .pevra.json there is not listed
    // as untracked and cannot keep changedFiles() from emptying at the end.
    Files::writeAtomically(h.project() + "/.git/info/exclude", ".pevra.json\n");
    auto store = h.open();
    TaskVM* task = newTaskOn(*store, "Feed polish");
    ASSERT_TRUE(task && task->record().worktree);
    const std::string folder = *task->record().worktree;

    PreviewsFilterModel model;
    model.setTask(task);
    // List.swift stands first, so Feed.swift leading later comes from the grouping and not from
    // the input order.
    const std::vector<AppPreviews::PreviewItem> all = {preview("List.swift", 0), preview("Feed.swift", 0),
                                                     preview("Feed.swift", 1)};
    Files::createDirectories(folder + "/Todos");
    Files::writeAtomically(folder + "/Todos/Feed.swift", "// edited\n");
    task->refreshFiles();
    // The refresh may land later, so the test pumps until the path appears before it groups.
    ASSERT_TRUE(pump([&] { return model.changedFiles().contains("Todos/Feed.swift"); }))
        << model.changedFiles().join(",").toStdString();
    auto sections = PreviewsFilterModel::group(all, "", model.changedFiles());
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].title, "In this task's changes");
    ASSERT_EQ(sections[0].items.size(), 2u);
    EXPECT_EQ(sections[0].items[0].file, "Feed.swift");
    EXPECT_EQ(sections[1].title, "Everything else");

    // Deleting undoes the change only because the file was never committed; deleting a tracked
    // file would itself count as a change.
    std::filesystem::remove(folder + "/Todos/Feed.swift");
    task->refreshFiles();
    ASSERT_TRUE(pump([&] { return model.changedFiles().isEmpty(); }));
    sections = PreviewsFilterModel::group(all, "", model.changedFiles());
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].title, "");
    // Pool work is given time to finish before the model, store and harness are destroyed.
    GlobalPool::waitIdle(testkit::waitSeconds(30));
}

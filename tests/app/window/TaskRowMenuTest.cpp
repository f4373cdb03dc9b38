// A sidebar task row's context menu on real tasks of a git project: its entries by the task's
// state, and what each does outside the window (the worktree and branch gone, the tasks file
// without the task, the file manager and Xcode handed the right paths).
#include "../tasks/StoreTestKit.h"
#include "RecordingOpener.h"
#include "git/Worktrees.h"
#include "support/Text.h"
#include "tasks/TaskVM.h"
#include "window/TaskRowMenu.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::tasktest;
using Status = TaskRecord::Status;

namespace {

QString idOf(const TaskVM& t) { return t.id().toString(QUuid::WithoutBraces); }

/// The ids in the tasks file as written.
std::vector<QUuid> savedIds(const std::string& project) {
    std::vector<QUuid> out;
    for (const auto& r : TasksFile::decode(Files::read(TasksFile::path(project)).value_or("[]"))) out.push_back(r.id);
    return out;
}

bool branchExists(const std::string& repo, const std::string& branch) {
    return !Text::trim(Worktrees::git({"branch", "--list", branch}, repo)).empty();
}

struct RowMenu : ::testing::Test {
    Harness h;
    std::unique_ptr<ProjectStore> store;
    TaskRowMenu menu;
    void SetUp() override {
        h.makeRepository(h.project());
        git(h.project(), {"config", "user.name", "Person"});
        git(h.project(), {"config", "user.email", "person@example.com"});
        Files::writeAtomically(h.project() + "/.git/info/exclude", ".pevra.json\n");
        store = h.open();
        menu.setProject(store.get());
    }
    void TearDown() override {
        menu.setProject(nullptr);
        store.reset();
        settle();
    }
};

}  // namespace

TEST_F(RowMenu, EntriesFollowTheTasksState) {
    const struct {
        Status status;
        const char* last;
        const char* title;
        bool destructive;
    } cases[] = {
        {Status::idle, "discard", "Discard task\u2026", true},
        {Status::working, "discard", "Discard task\u2026", true},
        {Status::needsReview, "discard", "Discard task\u2026", true},
        {Status::done, "remove", "Remove from list", false},
    };
    for (const auto& c : cases) {
        TaskVM& t = store->append(record("Task", c.status));
        const QVariantList entries = menu.entries(idOf(t));
        ASSERT_EQ(entries.size(), 4);
        QStringList actions, titles;
        for (const auto& e : entries) {
            actions << e.toMap()["action"].toString();
            titles << e.toMap()["title"].toString();
        }
        EXPECT_EQ(actions, (QStringList{"rename", "openInXcode", "reveal", c.last}));
        EXPECT_EQ(titles, (QStringList{"Rename\u2026", "Open in Xcode", "Show Worktree in File Manager", c.title}));
        EXPECT_EQ(entries[3].toMap()["destructive"].toBool(), c.destructive);
        EXPECT_FALSE(entries[0].toMap()["destructive"].toBool());
    }
    EXPECT_TRUE(menu.entries("not a task").isEmpty());
    EXPECT_TRUE(menu.entries(QUuid::createUuid().toString(QUuid::WithoutBraces)).isEmpty());
}

// "Discard task…" only asks; "Cancel" keeps everything; "Discard Task" takes the worktree, its
// branch and the task away, and the tasks file no longer holds it.
TEST_F(RowMenu, DiscardAsksThenRemovesTheWorktreeBranchAndTask) {
    TaskVM* t = newTaskOn(*store, "Add a list");
    ASSERT_TRUE(t && t->record().worktree && t->record().branch);
    const std::string worktree = *t->record().worktree, branch = *t->record().branch;
    const QUuid id = t->id();
    Files::writeAtomically(worktree + "/List.swift", "struct List {}\n");
    ASSERT_TRUE(listed(*t, {"List.swift"}));
    ASSERT_TRUE(branchExists(h.project(), branch));

    QSignalSpy asked(&menu, &TaskRowMenu::discardingChanged);
    menu.choose(idOf(*t), "discard");
    EXPECT_EQ(menu.discarding(), idOf(*t));
    EXPECT_EQ(menu.discardTitle(), QString::fromUtf8("Discard \u201cAdd a list\u201d?"));
    EXPECT_EQ(menu.discardMessage().toStdString(),
              "This deletes the task's worktree and its branch " + branch +
                  ", with 1 changed file that haven't been merged. It can't be undone.");
    menu.cancelDiscard();
    EXPECT_EQ(menu.discarding(), "");
    EXPECT_EQ(asked.count(), 2);
    EXPECT_EQ(store->task(id), t);
    EXPECT_TRUE(Files::exists(worktree));

    menu.choose(idOf(*t), "discard");
    menu.confirmDiscard();
    EXPECT_EQ(menu.discarding(), "");
    EXPECT_EQ(store->task(id), nullptr);
    const auto saved = savedIds(h.project());
    EXPECT_EQ(std::count(saved.begin(), saved.end(), id), 0);
    EXPECT_TRUE(pump([&] { return !Files::exists(worktree) && !branchExists(h.project(), branch); }))
        << "the worktree or the branch " << branch << " is still there";
    // A second answer for a task that is gone does nothing.
    menu.confirmDiscard();
}

// A done task leaves the list and the tasks file; the others stay.
TEST_F(RowMenu, RemoveFromListDropsADoneTask) {
    TaskVM& done = store->append(record("Shipped", Status::done));
    TaskVM& other = store->append(record("Still going"));
    const QUuid gone = done.id(), kept = other.id();
    store->save();
    menu.choose(idOf(done), "remove");
    EXPECT_EQ(store->task(gone), nullptr);
    EXPECT_EQ(store->task(kept), &other);
    EXPECT_TRUE(pump([&] {
        const auto saved = savedIds(h.project());
        return std::count(saved.begin(), saved.end(), gone) == 0 && std::count(saved.begin(), saved.end(), kept) == 1;
    }));
}

// Rename in place: Return (or the field losing the keyboard) keeps a name with something in it,
// trimmed; Escape, a blank name or the same name leave the title.
TEST_F(RowMenu, RenameInPlaceKeepsOnlyARealNewName) {
    const struct {
        const char* typed;
        bool commit;
        const char* title;
    } cases[] = {
        {"  Empty state for the list \n", true, "Empty state for the list"},
        {"Something else", false, "Original"},
        {"   ", true, "Original"},
        {"Original", true, "Original"},
    };
    for (const auto& c : cases) {
        TaskVM& t = store->append(record("Original"));
        menu.choose(idOf(t), "rename");
        EXPECT_EQ(menu.renaming(), idOf(t));
        EXPECT_EQ(menu.renameText(), "Original");
        menu.setRenameText(c.typed);
        c.commit ? menu.commitRename() : menu.cancelRename();
        EXPECT_EQ(menu.renaming(), "") << c.typed;
        EXPECT_EQ(t.record().title, c.title) << c.typed;
        EXPECT_EQ(t.record().nameByUser.value_or(false), std::string(c.title) != "Original") << c.typed;
    }
    // The new name is in the tasks file.
    const auto saved = TasksFile::decode(Files::read(TasksFile::path(h.project())).value_or("[]"));
    EXPECT_TRUE(std::any_of(saved.begin(), saved.end(), [](const TaskRecord& r) { return r.title == "Empty state for the list"; }));
    // Another project shown drops a field left open.
    TaskVM& t = store->append(record("Open field"));
    menu.choose(idOf(t), "rename");
    menu.setProject(nullptr);
    EXPECT_EQ(menu.renaming(), "");
}

// The file manager gets the task's own folder; Xcode the project its folder holds, and nothing
// when it holds none.
TEST_F(RowMenu, RevealAndOpenInXcodeHandTheTasksFolderOver) {
    auto opener = std::make_shared<apptest::RecordingOpener>();
    UrlOpener::setCurrent(opener);
    Files::writeAtomically(h.project() + "/App.xcodeproj/project.pbxproj", "// !$*UTF8*$!\n{}\n");
    git(h.project(), {"add", "-A"});
    git(h.project(), {"commit", "-qm", "project"});
    TaskVM* t = newTaskOn(*store, "Add a list");
    ASSERT_TRUE(t && t->record().worktree);
    const std::string worktree = *t->record().worktree;

    menu.choose(idOf(*t), "reveal");
    ASSERT_EQ(opener->opened.size(), 1u);
    EXPECT_EQ(opener->opened[0], QUrl::fromLocalFile(QString::fromStdString(worktree)));

    menu.choose(idOf(*t), "openInXcode");
    EXPECT_TRUE(pump([&] { return opener->opened.size() == 2; }));
    ASSERT_EQ(opener->opened.size(), 2u);
    EXPECT_EQ(opener->opened[1], QUrl::fromLocalFile(QString::fromStdString(worktree + "/App.xcodeproj")));

    // A plain folder with no project: nothing opens.
    TaskVM& plain = store->append(record("Plain"));
    Files::removeAll(h.project() + "/App.xcodeproj");
    menu.choose(idOf(plain), "openInXcode");
    ASSERT_TRUE(settle());
    EXPECT_EQ(opener->opened.size(), 2u);
    UrlOpener::setCurrent(nullptr);
}

/*
 * Drives a task's status view models against a real git repository and checks what reaches git,
 * the conversation and the draft. Each test builds a Project, makes a task in it and calls setTask
 * on a TaskStatus before using the shipping, tray or flights model it hands out. File refreshes
 * and merges finish later, so the merge test pumps until the task shows the result.
 */
#include "taskscreen/ComposerVM.h"
#include "taskscreen/PickFlightsModel.h"
#include "taskscreen/ShippingVM.h"
#include "StoreTestKit.h"
#include "taskscreen/TaskStatus.h"
#include "taskscreen/TrayVM.h"
#include "git/Worktrees.h"

using namespace pevra;
using namespace pevra::tasktest;

namespace {

std::string gitOut(const std::string& folder, std::vector<std::string> args) { return Worktrees::git(args, folder); }

// The store is declared after the harness and so goes first, while the harness it was opened from
// still stands.
struct Project {
    Harness h;
    std::unique_ptr<ProjectStore> store;
    Project() {
        h.makeRepository(h.project());
        git(h.project(), {"config", "user.name", "Person"});
        git(h.project(), {"config", "user.email", "person@example.com"});
        // Keeps .pevra.json out of git's untracked files without adding a .gitignore, which would
        // itself be a change.
        Files::writeAtomically(h.project() + "/.git/info/exclude", ".pevra.json\n");
        store = h.open();
    }
    TaskVM* newTask(const std::string& title) { return newTaskOn(*store, title); }
};

}  // namespace

// A double click on "Merge into main" squashes the work once.
TEST(ShippingTask, ASecondMergeWhileOneRunsIsDropped) {
    Project p;
    TaskVM* t = p.newTask("Add a file");
    ASSERT_TRUE(t);
    Files::writeAtomically(*t->record().worktree + "/added.txt", "added\n");
    t->refreshFiles();
    ASSERT_TRUE(pump([&] { return t->files().size() == 1; }));
    const auto before = gitOut(p.h.project(), {"rev-list", "--count", "HEAD"});

    TaskStatus status;
    status.setTask(t);
    auto& vm = status.shipping();
    EXPECT_TRUE(vm.showRow());
    EXPECT_EQ(vm.cluster(), "merge");
    EXPECT_EQ(vm.reviewLabel(), "Review 1 file");
    vm.merge();
    // No pump has run since merge(), so the flag must be set before that call returns; the two
    // calls below rely on it to arrive mid-merge.
    EXPECT_TRUE(vm.facts().merging);
    EXPECT_EQ(vm.mergeTitle(), "Merging\u2026");
    vm.merge();
    vm.chooseRow(2);
    ASSERT_TRUE(pump([&] { return t->record().status == TaskRecord::Status::done; })) << t->lastError().value_or("");
    ASSERT_TRUE(pump([&] { return !t->merging(); }));
    // The squash adds one commit however many were asked for: from 1 commit the count goes to 2,
    // not 3.
    EXPECT_EQ(std::stoi(gitOut(p.h.project(), {"rev-list", "--count", "HEAD"})), std::stoi(before) + 1);
    EXPECT_FALSE(t->lastError()) << *t->lastError();
}

// "Fix with Claude" reaches the task's conversation with the file, line and diagnostics.
TEST(ShippingTask, TrayFixGoesToTheTasksConversation) {
    Project p;
    TaskVM* t = p.newTask("Fix it");
    ASSERT_TRUE(t);
    TaskStatus status;
    status.setTask(t);
    TrayVM::Inputs in;
    in.reloadFailure = RunActivity::ReloadFailure{BuildIssue{"/w/ContentView.swift", 9, std::nullopt, "expected '}'"}, "the log", std::nullopt};
    status.tray().setInputs(in);
    status.tray().fix();
    // The cast is unchecked and holds only while the harness gives its tasks scripted
    // conversations.
    auto& chat = static_cast<ScriptedConversation&>(t->chat());
    ASSERT_EQ(chat.sent.size(), 1u);
    EXPECT_EQ(chat.sent[0], "My last edit didn't compile, so it didn't reload: /w/ContentView.swift:9: expected '}'\n\n```\nthe log\n```\nFix it.");
}

// Picks reach the task's draft through the flights; a second pick of the same element takes it out.
TEST(ShippingTask, PicksGoThroughTheFlightsIntoTheDraft) {
    Project p;
    TaskVM* t = p.newTask("Pick things");
    ASSERT_TRUE(t);
    ComposerVM composer(*t);
    TaskStatus status;
    status.setTask(t);
    status.setComposer(&composer);
    PickedElement e;
    e.label = "Save";
    e.role = "button";
    e.frame = QRectF(0, 0, 10, 10);
    status.flights().pickFlight(e);  // nothing measured: straight in
    ASSERT_EQ(composer.draft().elements().size(), 1u);
    composer.draft().add("/tmp/notes.txt");
    PickedElement again = e;
    // With a new id the second pick can match the first only by what it describes, which is what
    // must take it out.
    again.id = QUuid::createUuid();
    status.flights().pickFlight(again);
    EXPECT_TRUE(composer.draft().elements().empty());
    EXPECT_EQ(composer.draft().attachments().count(), 1);  // the file stays
}

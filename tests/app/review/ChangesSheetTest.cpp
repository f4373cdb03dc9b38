/*
 * Runs the changes sheet's model against checkouts on disk and checks the files' bytes, the toasts
 * and the sheet's own state. The discard tests commit a base, write a later text, wait with
 * listed() until the task reports the changed paths, and then open a file with showFile().
 * Discards and diffs finish asynchronously, so the tests pump until a toast or a row shows the
 * result. Where the order of results matters, HeldDiffs stands in for the git that the sheet reads
 * its diffs with. The footer tests change the task's record or merge it, and read the text and
 * buttons that follow.
 */
#include "ReviewKit.h"

#include <QSignalSpy>


namespace pevra {
namespace {

using reviewtest::HeldDiffs;
using reviewtest::Project;
using reviewtest::rowOf;
using reviewtest::showFile;
using tasktest::listed;
using tasktest::pump;

// One discard: the committed text, the text on disk, the rows to tick and the bytes that must
// remain. A row is named by its full diff text with the sign in front, so the removed line "--
// rule" is ticked as "--- rule".
struct DiscardCase {
    const char* name;
    const char* base;
    const char* now;
    std::vector<std::string> tick;  // empty: the whole hunk
    const char* expected;
};

// Each discard leaves exactly the expected bytes in the checkout.
TEST(ChangesSheet, DiscardsLeaveExactlyTheExpectedBytes) {
    // Ticked lines go back to the base and the rest of the hunk stays. In "mixed, a pair" ticking
    // -b and +B restores b but keeps the added d. Beside a missing final newline, discarding c
    // leaves "a\nb\n", since the newline b gained is a separate change. The "--- rule" and "+++ x"
    // rows look like a diff's file headers and must still count as content, and the CRLF row keeps
    // its \r.
    const DiscardCase cases[] = {
        {"added", "a\nb\n", "a\nx\nb\n", {"+x"}, "a\nb\n"},
        {"removed", "a\nb\nc\n", "a\nc\n", {"-b"}, "a\nb\nc\n"},
        {"mixed, one added", "a\nb\nc\n", "a\nB\nc\nd\n", {"+d"}, "a\nB\nc\n"},
        {"mixed, a pair", "a\nb\nc\n", "a\nB\nc\nd\n", {"-b", "+B"}, "a\nb\nc\nd\n"},
        {"beside no newline", "a\nb", "a\nb\nc", {"+c"}, "a\nb\n"},
        {"a removed rule line", "a\n-- rule\nz\n", "a\nz\n", {"--- rule"}, "a\n-- rule\nz\n"},
        {"an added ++ line", "a\nz\n", "a\n++ x\nz\n", {"+++ x"}, "a\nz\n"},
        {"CRLF", "a\r\nb\r\n", "a\r\nx\r\nb\r\n", {"+x\r"}, "a\r\nb\r\n"},
        {"whole hunk", "a\nb\nc\n", "a\nB\nc\n", {}, "a\nb\nc\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        p.write("f.txt", c.base);
        p.commit();
        p.write("f.txt", c.now);
        auto& task = p.store->base();
        ASSERT_TRUE(listed(task, {"f.txt"}));
        ChangesSheetVM vm(task);
        ASSERT_TRUE(showFile(vm, "f.txt"));
        auto& rows = vm.hunkRows();
        if (c.tick.empty()) {
            rows.discardHunk(0);
        } else {
            for (const auto& t : c.tick) {
                // rowOf() gives -1 for a row that isn't there, which must not reach index() or
                // toggle().
                int at = rowOf(rows, t);
                ASSERT_GE(at, 0) << t;
                EXPECT_TRUE(rows.data(rows.index(at), HunkRowsModel::ChangeableRole).toBool()) << t;
                rows.toggle(at, false);
            }
            rows.discardTicked(0);
        }
        // The toast comes after the file has been written, so its arrival is the signal to read
        // the bytes.
        ASSERT_TRUE(pump([&] { return !p.h.toasts.empty(); }));
        EXPECT_EQ(p.read("f.txt"), c.expected);
        auto title = p.h.toasts.back().title.toStdString();
        // The title tells the two routes apart: discardHunk() reports a hunk, discardTicked() the
        // number of lines, with the singular for one.
        if (c.tick.empty())
            EXPECT_EQ(title, "Hunk discarded");
        else
            EXPECT_EQ(title, std::to_string(c.tick.size()) + (c.tick.size() == 1 ? " line discarded" : " lines discarded"));
        EXPECT_EQ(p.h.toasts.back().subtitle.value_or(""), "f.txt");
        p.drain();
    }
}

// The names are chosen to be awkward for git: a space, a leading dash that could be taken for an
// option, and non-ASCII letters, which git quotes in its listings by default.
TEST(ChangesSheet, FileDiscardRestoresTrackedAndDeletesNewFiles) {
    Project p;
    p.write("dir/tracked file.txt", "one\n");
    p.write("-dash.txt", "keep\n");
    p.commit();
    p.write("dir/tracked file.txt", "two\n");
    p.write("-dash.txt", "changed\n");
    // Written after the commit, so there is no earlier version to restore and a discard has to
    // delete it.
    p.write("\u00e9t\u00e9/n\u00e9.txt", "new\n");
    auto& task = p.store->base();
    ASSERT_TRUE(listed(task, {"-dash.txt", "dir/tracked file.txt", "\u00e9t\u00e9/n\u00e9.txt"}));
    ChangesSheetVM vm(task);
    ASSERT_TRUE(showFile(vm, "\u00e9t\u00e9/n\u00e9.txt"));
    EXPECT_GE(rowOf(vm.hunkRows(), "+new"), 0);
    // The three discards are confirmed one after another without waiting for the files, and their
    // toasts are awaited together below.
    for (const char* path : {"dir/tracked file.txt", "\u00e9t\u00e9/n\u00e9.txt", "-dash.txt"}) {
        vm.requestDiscardFile(path);
        // The question names the file without its folder: "tracked file.txt" for dir/tracked
        // file.txt.
        EXPECT_EQ(vm.property("confirmTitle").toString().toStdString(),
                  std::string("Discard all changes to ") + Files::lastComponent(path) + "?");
        // Confirming clears the pending path at once, before the discard itself has finished, so
        // the next request starts from an empty state.
        vm.confirmDiscard();
        EXPECT_FALSE(vm.confirmPath());
    }
    ASSERT_TRUE(pump([&] { return p.h.toasts.size() == 3; }));
    EXPECT_EQ(p.read("dir/tracked file.txt"), "one\n");
    EXPECT_EQ(p.read("-dash.txt"), "keep\n");
    EXPECT_FALSE(Files::exists(p.root + "/\u00e9t\u00e9/n\u00e9.txt"));
    EXPECT_EQ(p.toastTitles(), (std::vector<std::string>{"File discarded", "File discarded", "File discarded"}));
    // The last file gone: the list empties, the selection and the hunks with it.
    ASSERT_TRUE(pump([&] { return task.files().empty(); }));
    // The sheet follows the task's list with a step of its own, so the selection is waited for
    // separately.
    ASSERT_TRUE(pump([&] { return !vm.selectedFile(); }));
    EXPECT_EQ(vm.hunkRows().rowCount(), 0);
    // The text uses a middle dot and a real minus sign, not a hyphen.
    EXPECT_EQ(vm.countsText(), "0 files \u00b7 +0 \u22120");
}

TEST(ChangesSheet, StaleHunkFailsAndLeavesTheBytes) {
    Project p;
    p.write("f.txt", "a\nb\nc\n");
    p.commit();
    p.write("f.txt", "a\nB\nc\n");
    auto& task = p.store->base();
    ASSERT_TRUE(listed(task, {"f.txt"}));
    ChangesSheetVM vm(task);
    ASSERT_TRUE(showFile(vm, "f.txt"));
    p.write("f.txt", "a\nBB\nc\n");  // a later edit the card has not seen
    // The hunk shown turns b into B, but the file now says BB. The discard has to fail as a whole
    // and not write its idea of the file over the later edit.
    vm.discard(0);
    ASSERT_TRUE(pump([&] { return !p.h.toasts.empty(); }));
    EXPECT_EQ(p.h.toasts.back().title, "Couldn't discard");
    EXPECT_EQ(p.h.toasts.back().tint, "review");
    // The reason is just required to be there; its wording is left open.
    EXPECT_FALSE(p.h.toasts.back().subtitle.value_or("").isEmpty());
    EXPECT_EQ(p.read("f.txt"), "a\nBB\nc\n");
}

TEST(ChangesSheet, TwoDiscardsBackToBackBothLand) {
    Project p;
    std::string base, now;
    for (int i = 0; i < 40; ++i) {
        base += "line " + std::to_string(i) + "\n";
        now += (i == 2 || i == 30 ? "LINE " : "line ") + std::to_string(i) + "\n";
    }
    p.write("f.txt", base);
    p.commit();
    p.write("f.txt", now);
    auto& task = p.store->base();
    ASSERT_TRUE(listed(task, {"f.txt"}));
    ChangesSheetVM vm(task);
    ASSERT_TRUE(showFile(vm, "f.txt", 2));
    vm.discard(0);
    // Sent before the first discard has finished, with an index from the same diff. Both must
    // land; the second may not be lost or refused because the file has changed in between. The
    // first replaces one line by one, so the second hunk's position stays right.
    vm.discard(1);
    ASSERT_TRUE(pump([&] { return p.h.toasts.size() == 2; }));
    EXPECT_EQ(p.toastTitles(), (std::vector<std::string>{"Hunk discarded", "Hunk discarded"}));
    EXPECT_EQ(p.read("f.txt"), base);
}

// Between a discard and the file's fresh diff, the rows still shown are the file before it: they
// take no action, and the discarded line, ticked again, changes nothing.
TEST(ChangesSheet, RowsOfTheFileBeforeADiscardWaitForTheFreshDiff) {
    Project p;
    p.write("f.txt", "a\nb\n");
    p.commit();
    p.write("f.txt", "a\nx\ny\nb\n");
    auto& task = p.store->base();
    ASSERT_TRUE(listed(task, {"f.txt"}));
    ChangesSheetVM vm(task);
    ASSERT_TRUE(showFile(vm, "f.txt"));
    // Put in after the first diff is on screen, so that the one held back is the fresh diff that
    // follows the discard.
    HeldDiffs diffs;
    vm.setGit(diffs.git());
    auto& rows = vm.hunkRows();
    rows.toggle(rowOf(rows, "+x"), false);
    rows.discardTicked(0);
    ASSERT_TRUE(pump([&] { return p.h.toasts.size() == 1; }));
    EXPECT_EQ(p.read("f.txt"), "a\ny\nb\n");
    // current() is false while the rows describe the file as it was before the discard. This is
    // the state in which toggling and discarding must do nothing.
    EXPECT_FALSE(rows.current());
    ASSERT_GE(rowOf(rows, "+x"), 0);  // still shown, as it was
    rows.toggle(rowOf(rows, "+x"), false);
    rows.discardTicked(0);
    diffs.release.set_value();
    // Waits for both conditions: the rows must count as current again, and the discarded line must
    // be gone from them.
    ASSERT_TRUE(pump([&] { return rows.current() && rowOf(rows, "+x") < 0; }));
    p.drain();
    // A single toast shows that the second attempt was ignored outright; an attempt that ran and
    // failed would have added a toast of its own.
    EXPECT_EQ(p.toastTitles(), std::vector<std::string>{"1 line discarded"});
    EXPECT_EQ(p.read("f.txt"), "a\ny\nb\n");
    EXPECT_GE(rowOf(rows, "+y"), 0);
}

TEST(ChangesSheet, LateDiffOfAnEarlierSelectionIsDropped) {
    Project p;
    p.write("a.txt", "a\n");
    p.write("b.txt", "b\n");
    p.commit();
    p.write("a.txt", "A\n");
    p.write("b.txt", "B\n");
    auto& task = p.store->base();
    ASSERT_TRUE(listed(task, {"a.txt", "b.txt"}));
    ChangesSheetVM vm(task);
    HeldDiffs diffs;
    // Holds the diff of a.txt alone, so the one for b.txt can arrive first.
    vm.setGit(diffs.git("a.txt"));
    vm.select("a.txt");
    vm.select("b.txt");
    // a.txt's diff is let go when b.txt is already selected. Draining before the checks gives it
    // time to arrive and be dropped.
    diffs.release.set_value();
    p.drain();
    ASSERT_TRUE(pump([&] { return vm.hunkRows().hunkCount() == 1; }));
    EXPECT_GE(rowOf(vm.hunkRows(), "+B"), 0);
    EXPECT_EQ(rowOf(vm.hunkRows(), "+A"), -1);
    EXPECT_EQ(vm.selectedFile(), "b.txt");
}

// A sheet that compared just the number of changed files would miss one file being swapped for
// another and go on showing a.txt.
TEST(ChangesSheet, SelectionFollowsThePathsNotTheirCount) {
    Project p;
    p.write("a.txt", "a\n");
    p.write("b.txt", "b\n");
    p.commit();
    p.write("a.txt", "A\n");
    auto& task = p.store->base();
    ASSERT_TRUE(listed(task, {"a.txt"}));
    ChangesSheetVM vm(task);
    // Nothing is selected by hand here: appear() picks the file itself, and its diff follows.
    vm.appear();
    ASSERT_TRUE(pump([&] { return vm.hunkRows().hunkCount() == 1; }));
    EXPECT_EQ(vm.selectedFile(), "a.txt");
    // One changed file for another: the count stays 1.
    p.write("a.txt", "a\n");
    p.write("b.txt", "B\n");
    ASSERT_TRUE(listed(task, {"b.txt"}));
    // The selection moves before the new diff is there, so the wait covers both.
    ASSERT_TRUE(pump([&] { return vm.selectedFile() == "b.txt" && rowOf(vm.hunkRows(), "+B") >= 0; }));
}

TEST(ChangesSheet, ReviewNoteCarriesSixtyLinesAndGoesToTheAgent) {
    Worktrees::Hunk h;
    h.header = "@@ -1,70 +1,70 @@ func body() ";
    h.lines.push_back(h.header);
    // With the header the hunk has 71 lines. The note keeps the first 60, which are the header and
    // l0 to l58, so l59 to l69 are cut.
    for (int i = 0; i < 70; ++i) h.lines.push_back("+l" + std::to_string(i));
    std::string text = ChangesSheetVM::noteText("dir/f.swift", h, "keep it");
    std::string head = "Review note on `dir/f.swift` (@@ -1,70 +1,70 @@ func body()):\n\n```diff\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    // Takes the text between the opening fence and the closing one. The last line has no newline
    // in this piece, so 60 lines give 59 newlines.
    std::string fenced = text.substr(head.size(), text.find("\n```\n\n") - head.size());
    EXPECT_EQ(std::count(fenced.begin(), fenced.end(), '\n'), 59);  // 60 lines
    EXPECT_EQ(fenced.substr(fenced.rfind('\n') + 1), "+l58");
    EXPECT_EQ(text.substr(text.size() - 12), "```\n\nkeep it");

    Project p;
    p.write("f.txt", "a\n");
    p.commit();
    p.write("f.txt", "b\n");
    auto& task = p.store->base();
    ASSERT_TRUE(listed(task, {"f.txt"}));
    ChangesSheetVM vm(task);
    ASSERT_TRUE(showFile(vm, "f.txt"));
    int dismissed = 0;
    QObject::connect(&vm, &ChangesSheetVM::dismissRequested, [&] { ++dismissed; });
    auto* runner = p.h.runners[task.folder()];
    ASSERT_NE(runner, nullptr);
    runner->startable = false;  // the app runs: the note goes straight into the conversation
    // A note of spaces counts as empty: nothing is sent and the sheet stays open.
    vm.ask(0, "  ");
    EXPECT_EQ(dismissed, 0);
    vm.ask(0, "  use a guard ");
    EXPECT_EQ(dismissed, 1);
    auto* chat = dynamic_cast<tasktest::ScriptedConversation*>(&task.chat());
    ASSERT_NE(chat, nullptr);
    ASSERT_EQ(chat->sent.size(), 1u);
    // The note's surrounding spaces are trimmed before it is sent. That sent has one entry also
    // confirms the blank attempt didn't reach the conversation.
    EXPECT_EQ(chat->sent[0], "Review note on `f.txt` (@@ -1 +1 @@):\n\n```diff\n@@ -1 +1 @@\n-a\n+b\n\n```\n\nuse a guard");
    EXPECT_EQ(task.record().status, TaskRecord::Status::working);
}

TEST(ChangesSheet, FooterFollowsTheTask) {
    Project p("https://github.com/acme/app.git");
    // The remote is found asynchronously, and the footer's text names acme/app, so it has to be
    // known first.
    ASSERT_TRUE(pump([&] { return p.store->remote().has_value(); }));
    auto& task = p.store->base();
    ChangesSheetVM vm(task);
    // Reads the property anew at each call, so it shows the buttons for the record as it is at
    // that moment.
    auto titles = [&] {
        std::vector<std::string> out;
        for (const auto& b : vm.property("buttons").toList()) out.push_back(b.toMap()["title"].toString().toStdString());
        return out;
    };
    std::string footer = vm.property("footerText").toString().toStdString();
    EXPECT_EQ(footer, "Uncommitted changes on main. Commit them from the conversation, or move them to a task.");
    EXPECT_EQ(titles(), (std::vector<std::string>{"Open in Xcode"}));
    auto r = task.record();
    // Setting the path in the record is enough; no worktree is created here, because the footer
    // goes by the record.
    r.worktree = p.root + "/.pevra/worktrees/x";
    task.setRecord(r);
    EXPECT_EQ(vm.property("footerText").toString().toStdString(),
              "Open a PR on acme/app, or merge locally into main.");
    EXPECT_EQ(titles(), (std::vector<std::string>{"Open in Xcode", "Open draft PR", "Open PR"}));
    // Once the record carries a PR, the two buttons for opening one give way to the merge button,
    // the same for the three states tried.
    for (auto state : {GitHub::PR::State::merged, GitHub::PR::State::closed, GitHub::PR::State::open}) {
        GitHub::PR pr;
        pr.number = 4;
        pr.state = state;
        r.pr = pr;
        task.setRecord(r);
        EXPECT_EQ(titles(), (std::vector<std::string>{"Open in Xcode", "Merge into main"}));
    }
}

// The merge button's failure shows over the sheet, which stays open: the task's own line saying
// why lies under the sheet, out of sight.
TEST(ChangesSheet, AFailedMergeSaysWhyAndKeepsTheSheet) {
    Project p;
    auto& task = p.store->base();  // works on the checkout: nothing to merge
    ChangesSheetVM vm(task);
    // Connected before the merge is asked for, so a dismissal at whatever moment would be counted.
    QSignalSpy dismissed(&vm, &ChangesSheetVM::dismissRequested);
    vm.footer("merge");
    ASSERT_TRUE(pump([&] { return !p.h.toasts.empty(); }));
    EXPECT_EQ(p.h.toasts.back().title, "Couldn't merge");
    EXPECT_EQ(p.h.toasts.back().subtitle.value_or(""),
              "This task works on the checkout directly; there is nothing to merge.");
    EXPECT_EQ(p.h.toasts.back().tint, "review");
    EXPECT_EQ(dismissed.count(), 0);
}

// A merge from the menu's command (Ctrl+Shift+M) while the sheet is open: refused, the footer
// says why beside the merge button; once it goes through, the sheet closes, as after its own.
TEST(ChangesSheet, AMergeFromElsewhereIsRefusedInTheFooterAndClosesIt) {
    Project p;
    // A merge squashes the task into a commit on main, and git refuses to commit without a name
    // and an email.
    tasktest::git(p.root, {"config", "user.name", "T"});
    tasktest::git(p.root, {"config", "user.email", "t@e"});
    TaskVM* task = tasktest::newTaskOn(*p.store, "Add search");
    ASSERT_TRUE(task);
    // Written into the task's own worktree, not the checkout, so this is the change to be merged.
    Files::writeAtomically(*task->record().worktree + "/search.txt", "search\n");
    ASSERT_TRUE(listed(*task, {"search.txt"}));
    ChangesSheetVM vm(*task);
    QSignalSpy dismissed(&vm, &ChangesSheetVM::dismissRequested);
    // A new file in the main checkout, not even added to git, is enough to have the merge refused.
    p.write("notes.txt", "mine\n");
    task->mergeAndSay();
    ASSERT_TRUE(pump([&] { return vm.property("footerRefusal").toBool(); }));
    EXPECT_EQ(vm.property("footerText").toString().toStdString(),
              "Couldn't merge: Your checkout on main has uncommitted changes. Commit or stash them, then merge.");
    EXPECT_EQ(dismissed.count(), 0);
    Files::removeAll(p.root + "/notes.txt");
    // The same command again with the obstacle gone: now the sheet asks to close, the task is done
    // and the earlier refusal has left the footer.
    task->mergeAndSay();
    ASSERT_TRUE(pump([&] { return dismissed.count() > 0; }));
    EXPECT_EQ(task->record().status, TaskRecord::Status::done);
    EXPECT_FALSE(vm.property("footerRefusal").toBool());
    p.drain();
}

// Without a remote there is nowhere to open a PR, so a task with a worktree gets the merge button
// right away, and the text explains what merging does.
TEST(ChangesSheet, FooterWithoutRemote) {
    Project p;
    auto& task = p.store->base();
    ChangesSheetVM vm(task);
    auto r = task.record();
    r.worktree = p.root + "/.pevra/worktrees/x";
    task.setRecord(r);
    EXPECT_EQ(vm.property("footerText").toString().toStdString(),
              "Merging squashes into main, removes the worktree and frees its simulator.");
    auto buttons = vm.property("buttons").toList();
    // Asserted and not just expected, because the next line reads the second button.
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[1].toMap()["title"].toString(), "Merge into main");
}

}  // namespace
}  // namespace pevra

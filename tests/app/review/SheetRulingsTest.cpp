// The sheet's guards: cards of a file that is no longer the selection do nothing, a second
// merge click while one runs is ignored, and "Open in Xcode" hands over only a container.
#include "review/GitCardsVM.h"
#include "RecordingOpener.h"
#include "ReviewKit.h"


namespace pevra {
namespace {

using apptest::RecordingOpener;
using reviewtest::HeldDiffs;
using reviewtest::Project;
using reviewtest::showFile;
using tasktest::listed;
using tasktest::newTaskOn;
using tasktest::pump;


// HeldDiffs keeps b.txt's diff from landing until release is set, so after the select the rows
// still belong to a.txt while the selection is b.txt. Discarding a hunk, toggling a row,
// discarding lines and asking are all tried inside that gap.
TEST(SheetRulings, CardsOfAnEarlierFileActOnNothing) {
    Project p;
    p.write("a.txt", "a\n");
    p.write("b.txt", "b\n");
    p.commit();
    p.write("a.txt", "A\n");
    p.write("b.txt", "B\n");
    auto& task = p.store->base();
    ASSERT_TRUE(listed(task, {"a.txt", "b.txt"}));
    ChangesSheetVM vm(task);
    ASSERT_TRUE(showFile(vm, "a.txt"));
    HeldDiffs diffs;
    vm.setGit(diffs.git());
    vm.select("b.txt");
    EXPECT_FALSE(vm.hunkRows().current());  // a.txt's card still shows, disabled
    vm.discard(0);
    vm.hunkRows().toggle(1, false);
    vm.discardLines(0, {1});
    int dismissed = 0;
    QObject::connect(&vm, &ChangesSheetVM::dismissRequested, [&] { ++dismissed; });
    vm.ask(0, "note");
    // Released and drained before the files are read, so an action that had got through would have
    // left its mark by then.
    diffs.release.set_value();
    p.drain();
    ASSERT_TRUE(pump([&] { return vm.hunkRows().current(); }));
    EXPECT_EQ(p.read("a.txt"), "A\n");
    EXPECT_EQ(p.read("b.txt"), "B\n");
    EXPECT_TRUE(p.h.toasts.empty());
    EXPECT_EQ(dismissed, 0);
}

TEST(SheetRulings, OpenInXcodeOpensTheContainerOnly) {
    Project p;
    auto opener = std::make_shared<RecordingOpener>();
    UrlOpener::setCurrent(opener);
    auto& task = p.store->base();
    ChangesSheetVM vm(task);
    // There is no container in the root yet. Nothing signals that a request came to nothing, so
    // the work is drained and the event loop turned before the empty list is read.
    vm.footer("xcode");
    p.drain();
    QCoreApplication::processEvents();
    EXPECT_TRUE(opener->opened.empty());
    Files::createDirectories(p.root + "/App.xcodeproj");
    vm.footer("xcode");
    p.drain();
    ASSERT_TRUE(pump([&] { return !opener->opened.empty(); }));
    EXPECT_TRUE(opener->opened[0].isLocalFile());
    EXPECT_TRUE(opener->opened[0].toLocalFile().endsWith("/App.xcodeproj"));
    UrlOpener::setCurrent(nullptr);
}

TEST(SheetRulings, ASecondMergeWhileOneRunsIsIgnored) {
    Project p;
    tasktest::git(p.root, {"config", "user.name", "T"});
    tasktest::git(p.root, {"config", "user.email", "t@e"});
    TaskVM* task = newTaskOn(*p.store, "Add search");
    ASSERT_TRUE(task);
    // Written in the task's own worktree, so finding the file under the project root at the end
    // proves that the merge took place.
    Files::writeAtomically(*task->record().worktree + "/search.txt", "search\n");
    ASSERT_TRUE(listed(*task, {"search.txt"}));
    TaskGitCardVM card(*task);
    card.choose("merge");
    card.choose("merge");
    // The sheet is another view model over the same task, and no event loop turn separates its
    // request from the card's two. The refusal therefore has to rest on the task's state, not on
    // the card's.
    ChangesSheetVM sheet(*task);
    sheet.footer("merge");
    ASSERT_TRUE(pump([&] { return !task->merging(); }));
    p.drain();
    int merged = 0, failed = 0;
    for (const auto& t : p.h.toasts) {
        merged += t.title.startsWith("Merged into");
        failed += t.title == "Couldn't merge";
    }
    EXPECT_EQ(merged, 1);
    EXPECT_EQ(failed, 0) << p.h.toasts.back().subtitle.value_or("").toStdString();
    EXPECT_EQ(p.read("search.txt"), "search\n");
}

TEST(SheetRulings, CheckoutCardOutsideGitOpensTheSettings) {
    tasktest::Harness h;
    Files::createDirectories(h.project());
    auto store = h.open();
    CheckoutCardVM card(*store);
    EXPECT_EQ(card.face().subtitle, "Not a git repository");
    EXPECT_FALSE(card.face().actionable);
    card.tap();
    EXPECT_FALSE(card.isOpen());
    EXPECT_EQ(h.app.page, std::optional<std::string>("project:general"));
    GlobalPool::waitIdle(testkit::waitSeconds(20));
}


TEST(SheetRulings, BinaryAndVanishedFilesShowTheirHeadingOnly) {
    Project p;
    // The explicit length of 10 keeps the two NUL bytes, which would otherwise end the text after
    // eight. A NUL near the start is what makes git treat a file as binary.
    p.write("logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    p.write("gone.txt", "here\n");
    p.commit();
    p.write("logo.png", std::string("\x89PNG\r\n\x1a\n\1\1", 10));
    p.write("gone.txt", "changed\n");
    auto& task = p.store->base();
    ASSERT_TRUE(listed(task, {"gone.txt", "logo.png"}));
    ChangesSheetVM vm(task);
    vm.select("logo.png");
    p.drain();
    ASSERT_TRUE(pump([&] { return vm.hunkRows().current(); }));
    EXPECT_EQ(vm.hunkRows().hunkCount(), 0);
    EXPECT_EQ(vm.selectedFile(), "logo.png");
    Files::removeAll(p.root + "/gone.txt");  // gone between the list and its diff
    vm.select("gone.txt");
    // The diff is made when the file is selected, so it is a deletion of the committed line,
    // "here", and not the edit to "changed" that was listed.
    ASSERT_TRUE(pump([&] { return vm.hunkRows().current() && vm.hunkRows().hunkCount() == 1; }));
    EXPECT_GE(reviewtest::rowOf(vm.hunkRows(), "-here"), 0);
}


TEST(SheetRulings, HunksOfAwkwardPathsDiscard) {
    Project p;
    // Accented letters, which git escapes in its output by default, a space, and a file name that
    // starts with a dash.
    const std::string path = "d\u00e9j\u00e0 vu/-odd name.txt";
    p.write(path, "a\nb\r\nc\n");
    p.commit();
    p.write(path, "a\nB\r\nc\nd\n");
    auto& task = p.store->base();
    ASSERT_TRUE(listed(task, {path}));
    ChangesSheetVM vm(task);
    ASSERT_TRUE(showFile(vm, path));
    auto& rows = vm.hunkRows();
    // Only the added d is ticked, so the edit of b in the same hunk stays, and its CRLF ending
    // with it.
    rows.toggle(reviewtest::rowOf(rows, "+d"), false);
    rows.discardTicked(0);
    ASSERT_TRUE(pump([&] { return !p.h.toasts.empty(); }));
    EXPECT_EQ(p.h.toasts.back().title, "1 line discarded");
    EXPECT_EQ(p.read(path), "a\nB\r\nc\n");
    ASSERT_TRUE(pump([&] { return rows.hunkCount() == 1 && reviewtest::rowOf(rows, "+d") < 0; }));  // reloaded
    // Hunks are named by position, so 0 means the remaining B edit only once the rows have been
    // reloaded.
    vm.discard(0);
    ASSERT_TRUE(pump([&] { return p.h.toasts.size() == 2; }));
    EXPECT_EQ(p.h.toasts.back().title, "Hunk discarded");
    EXPECT_EQ(p.read(path), "a\nb\r\nc\n");
}

TEST(SheetRulings, NoRepositoryShowsNothingAndDiscardsNothing) {
    tasktest::Harness h;
    Files::createDirectories(h.project());
    Files::writeAtomically(h.project() + "/a.txt", "a\n");
    auto store = h.open();
    ChangesSheetVM vm(store->base());
    vm.appear();
    vm.select("a.txt");
    EXPECT_EQ(vm.hunkRows().rowCount(), 0);
    // With no diff to wait for, the empty rows count as current at once.
    EXPECT_TRUE(vm.hunkRows().current());
    vm.requestDiscardFile("a.txt");
    vm.confirmDiscard();
    QCoreApplication::processEvents();
    EXPECT_EQ(Files::read(h.project() + "/a.txt"), std::optional<std::string>("a\n"));
    EXPECT_TRUE(h.toasts.empty());
    EXPECT_EQ(vm.countsText(), "0 files \u00b7 +0 \u22120");
    GlobalPool::waitIdle(testkit::waitSeconds(20));
}

}  // namespace
}  // namespace pevra

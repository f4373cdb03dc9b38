#include "../tasks/StoreTestKit.h"
#include "Mascot.h"
#include "ProjectPanel.h"
#include "TaskVM.h"

#include <QSignalSpy>

using namespace pevra;
using namespace pevra::tasktest;
using Status = TaskRecord::Status;

namespace {

QStringList titlesOf(const QVariantList& rows) {
    QStringList out;
    for (const auto& r : rows) out << r.toMap()["title"].toString() + "@" + r.toMap()["stagger"].toString();
    return out;
}

}  // namespace

// A store with one task per state: the groups, footer and home follow it, and a status change
// reaches them through the store's signals.
TEST(ProjectPanel, FollowsTheStoreIntoGroupsFooterAndHome) {
    Harness h;
    h.makeRepository(h.project());
    // The store lists each task's files and derives its status from them, so the task waiting for
    // review has a worktree with a change in it.
    const std::string reviewTree = h.dir / "review-me";
    git(h.project(), {"worktree", "add", "-q", "-b", "review-me", reviewTree});
    Files::writeAtomically(reviewTree + "/Change.swift", "let x = 1\n");
    auto review = record("Review me", Status::needsReview);
    review.branch = "review-me";
    review.worktree = reviewTree;
    auto working = record("Working on it", Status::working);
    auto done = record("Shipped", Status::done);
    done.merged = std::chrono::system_clock::now() - std::chrono::hours(50);
    done.lastSummary = "**Fixed** the list\nand more";
    Files::writeAtomically(TasksFile::path(h.project()), *TasksFile::encode({review, working, done}));
    auto store = h.open();
    ASSERT_GE(store->tasks().size(), 3u);
    ASSERT_TRUE(settle());

    ProjectPanel panel;
    panel.setProject(store.get());
    const auto groups = panel.groups();
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].toMap()["title"].toString(), "Needs you");
    EXPECT_EQ(titlesOf(groups[0].toMap()["rows"].toList()), QStringList{"Review me@1"});
    EXPECT_EQ(titlesOf(groups[2].toMap()["rows"].toList()), QStringList{"Shipped@" + QString::number(2 + groups[1].toMap()["rows"].toList().size())});
    EXPECT_EQ(groups[0].toMap()["rows"].toList()[0].toMap()["subtitle"].toString(), "needs review");
    EXPECT_EQ(groups[0].toMap()["rows"].toList()[0].toMap()["discardMessage"].toString().toStdString(),
              "This deletes the task's worktree and its branch review-me, with 1 changed file that haven't been merged. "
              "It can't be undone.");
    EXPECT_EQ(panel.bootedLine(), "No simulators booted");
    EXPECT_EQ(panel.footerSummary(), "1 needs you");  // a loaded "working" task comes back idle
    EXPECT_TRUE(panel.footerReviewInk());
    EXPECT_EQ(panel.homeSummary(), "1 task needs your review.");
    EXPECT_TRUE(panel.homeStatus().startsWith("main · "));

    QStringList homeSubtitles;
    for (const auto& r : panel.homeRows()) homeSubtitles << r.toMap()["subtitle"].toString();
    EXPECT_TRUE(homeSubtitles.contains("Fixed the list")) << homeSubtitles.join("|").toStdString();

    QSignalSpy changes(&panel, &ProjectPanel::changed);
    // A task works while its run builds: the status follows the run, as in the app.
    TaskVM* reviewTask = store->task(review.id);
    ASSERT_TRUE(reviewTask);
    h.runners[reviewTask->folder()]->setState(Session::State::building);
    ASSERT_TRUE(pump([&] { return panel.footerSummary() == "1 working"; })) << panel.footerSummary().toStdString();
    EXPECT_EQ(panel.footerMood(), int(MascotMood::thinking));
    EXPECT_GE(changes.count(), 1);

    // The example prompts arrive from the walk; the fixture has no views, so the fallbacks.
    ASSERT_TRUE(pump([&] { return panel.examples().size() == 3; }))
        << "example prompts: " << panel.examples().join("|").toStdString();
    EXPECT_EQ(panel.examples()[0], "Add a settings screen with a dark mode toggle");
}

#include "../tasks/StoreTestKit.h"
#include "mascot/Mascot.h"
#include "window/ProjectPanel.h"
#include "shell/RelativeClock.h"
#include "tasks/TaskVM.h"
#include "support/Text.h"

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

// A plain folder offers git for tasks. The set-up runs off the GUI thread; one that fails (here
// the first commit's signing refuses) says why and leaves the folder plain with the offer
// back; taken again, it makes the repository and the offer goes.
TEST(ProjectPanel, APlainFolderOffersGitSetUpWhichLeavesTheFolderAsItWasWhenItFails) {
    Harness h;
    Files::createDirectories(h.project());
    Files::writeAtomically(h.project() + "/main.swift", "print(1)\n");
    auto store = h.open();
    ASSERT_FALSE(store->root());
    ProjectPanel panel;
    panel.setProject(store.get());
    EXPECT_TRUE(panel.offersGitSetUp());
    EXPECT_FALSE(panel.settingUpGit());
    EXPECT_EQ(panel.gitSetUpLabel(), "Set up git for tasks");
    EXPECT_EQ(panel.emptyNote(), "This folder isn't a git repository, so tasks run on the checkout directly.");

    {
        testkit::ScopedEnv env;
        env.set("GIT_CONFIG_COUNT", "2");
        env.set("GIT_CONFIG_KEY_0", "commit.gpgsign");
        env.set("GIT_CONFIG_VALUE_0", "true");
        env.set("GIT_CONFIG_KEY_1", "gpg.program");
        env.set("GIT_CONFIG_VALUE_1", "false");
        panel.setUpGit();
        EXPECT_TRUE(panel.settingUpGit());
        EXPECT_EQ(panel.gitSetUpLabel(), QString::fromUtf8("Setting up git\u2026"));
        ASSERT_TRUE(pump([&] { return !panel.settingUpGit(); }));
    }
    ASSERT_EQ(h.toasts.size(), 1u);
    EXPECT_EQ(h.toasts[0].title, "Couldn't set up git");
    EXPECT_FALSE(h.toasts[0].subtitle.value_or("").isEmpty());
    EXPECT_FALSE(store->root());
    EXPECT_FALSE(Files::exists(h.project() + "/.git"));
    EXPECT_FALSE(Files::exists(h.project() + "/.gitignore"));
    EXPECT_TRUE(panel.offersGitSetUp());
    EXPECT_EQ(panel.gitSetUpLabel(), "Set up git for tasks");

    panel.setUpGit();
    ASSERT_TRUE(pump([&] { return !panel.settingUpGit(); }));
    ASSERT_EQ(h.toasts.size(), 2u);
    EXPECT_EQ(h.toasts[1].title, "Tasks now get their own branch");
    EXPECT_TRUE(store->root());
    EXPECT_FALSE(panel.offersGitSetUp());
    EXPECT_EQ(panel.emptyNote(), "No tasks yet. New task (Ctrl+N) opens one, with its own branch and simulator.");
    panel.setUpGit();  // a repository now: nothing
    EXPECT_FALSE(panel.settingUpGit());
    ASSERT_TRUE(settle());
}

// The done rows' times move on with the app's one clock, and the rows are made again only when
// their words change.
TEST(ProjectPanel, TheDoneRowsTimesMoveOnWithTheAppsOneClock) {
    auto clock = std::make_shared<ManualClock>();
    Clock::setCurrent(clock);
    {
        Harness h;
        h.makeRepository(h.project());
        auto done = record("Shipped", Status::done);
        done.merged = clock->date() - std::chrono::seconds(10);
        Files::writeAtomically(TasksFile::path(h.project()), *TasksFile::encode({done}));
        auto store = h.open();
        ASSERT_TRUE(settle());
        ProjectPanel panel;
        panel.setProject(store.get());
        const auto subtitle = [&] {
            const auto groups = panel.groups();
            return groups.isEmpty() ? QString() : groups.back().toMap()["rows"].toList()[0].toMap()["subtitle"].toString();
        };
        EXPECT_EQ(subtitle(), "merged just now");
        clock->advance(100);
        RelativeClock::shared().tick();
        EXPECT_EQ(subtitle(), "merged 1 minute ago");
        QSignalSpy changes(&panel, &ProjectPanel::changed);
        clock->advance(1);
        RelativeClock::shared().tick();
        EXPECT_EQ(changes.count(), 0) << "the same words: nothing made again";
    }
    Clock::setCurrent(nullptr);
}

// The home says what the folder is to Pevra: no Xcode project in it, or not writable (where a
// task cannot start, and says why rather than git's words).
TEST(ProjectPanel, AFolderWithoutAProjectOrThatCannotBeWrittenIsToldAtOpen) {
    Harness h;
    h.makeRepository(h.project());
    auto store = h.open();
    ASSERT_TRUE(settle());
    ProjectPanel panel;
    panel.setProject(store.get());
    auto kinds = [&] {
        QStringList out;
        for (const auto& n : panel.folderNotes()) out << n.toMap()["kind"].toString();
        return out;
    };
    EXPECT_FALSE(panel.isProject());
    ASSERT_EQ(kinds(), QStringList{"notProject"});
    const auto note = panel.folderNotes()[0].toMap();
    EXPECT_EQ(note["title"].toString(), QString::fromUtf8("No .xcodeproj or .xcworkspace in \u201CMy App\u201D"));
    EXPECT_TRUE(note["body"].toString().endsWith("Open the folder that holds the .xcodeproj or .xcworkspace."));
    EXPECT_EQ(note["action"].toString(), "open");

    Files::createDirectories(h.project() + "/App.xcodeproj");
    store->refreshState();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(panel.isProject());
    EXPECT_TRUE(kinds().isEmpty());

    testkit::ReadOnlyFolder readOnly(h.project());
    if (!readOnly.ok()) GTEST_SKIP() << "cannot make a read-only folder here";
    store->refreshState();
    ASSERT_TRUE(settle());
    ASSERT_EQ(kinds(), QStringList{"readOnly"});
    const QString body = panel.folderNotes()[0].toMap()["body"].toString();
    EXPECT_TRUE(body.startsWith("That disk is read-only.") || body.startsWith("Pevra isn't allowed to write there.")) << body.toStdString();
    EXPECT_TRUE(body.contains("tasks can't start")) << body.toStdString();

    std::optional<std::string> why;
    bool answered = false;
    store->newTask("Bigger title", "", std::nullopt, false, [&](TaskVM* t, std::optional<std::string> m) {
        EXPECT_FALSE(t);
        why = m;
        answered = true;
    });
    ASSERT_TRUE(pump([&] { return answered; }));
    EXPECT_TRUE(Text::startsWith(why.value_or(""), "A task needs a git worktree inside the project, and Pevra can't write there."))
        << why.value_or("");
    EXPECT_FALSE(Files::exists(h.project() + "/.pevra"));
}

// The checkout row's second line and its symbol's tint follow the checkout's run; a task row's
// state line follows the agent driving its app.
TEST(ProjectPanel, TheCheckoutRowAndTaskRowsFollowTheirRuns) {
    Harness h;
    h.makeRepository(h.project());
    auto store = h.open();
    ProjectPanel panel;
    panel.setProject(store.get());
    EXPECT_FALSE(panel.checkoutRunning());
    EXPECT_EQ(panel.checkoutLine(), "run the app on your checkout");
    TaskVM& base = store->base();
    ASSERT_TRUE(pump([&] { return panel.checkoutLine() == "run the app on your checkout"; }));
    h.runners[base.folder()]->setState(Session::State::building);
    ASSERT_TRUE(pump([&] { return panel.checkoutRunning(); }));
    EXPECT_EQ(panel.checkoutLine().toStdString(), "running " + base.record().device);
    // A stop leaves the checkout's status as it was; the line follows the run all the same.
    h.runners[base.folder()]->setState(Session::State::ready);
    h.runners[base.folder()]->stop(false);
    ASSERT_TRUE(pump([&] { return !panel.checkoutRunning(); }));
    EXPECT_EQ(panel.checkoutLine(), "run the app on your checkout");

    // A task's row says "testing" while the agent drives its app, and no longer after.
    auto tryIt = record("Try it");
    tryIt.worktree = h.dir / "try-it";
    TaskVM& t = store->append(tryIt);
    auto line = [&] {
        for (const auto& g : panel.groups())
            for (const auto& r : g.toMap()["rows"].toList())
                if (r.toMap()["title"] == "Try it") return r.toMap()["subtitle"].toString();
        return QString();
    };
    EXPECT_EQ(line(), "idle");
    h.runners[t.folder()]->setDriving(true);
    ASSERT_TRUE(pump([&] { return line() == "testing"; })) << line().toStdString();
    h.runners[t.folder()]->setDriving(false);
    ASSERT_TRUE(pump([&] { return line() == "idle"; })) << line().toStdString();
}

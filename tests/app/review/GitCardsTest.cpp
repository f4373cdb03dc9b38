#include "review/GitCardsVM.h"
#include "GitFixture.h"
#include "ReviewKit.h"
#include "git/Worktrees.h"
#include "support/Text.h"

#include <QSignalSpy>

namespace pevra {
namespace {

using reviewtest::Project;
using tasktest::listed;
using tasktest::pump;

const Toast* lastToast(const Project& p) { return p.h.toasts.empty() ? nullptr : &p.h.toasts.back(); }

TEST(BranchSwitcher, SwitchesCreatesAndRefusesADirtyCheckout) {
    Project p;
    std::string origin = p.h.dir / "origin.git";
    tasktest::git(p.h.dir.path(), {"init", "-q", "--bare", "-b", "main", origin});
    tasktest::git(p.root, {"remote", "add", "origin", origin});
    tasktest::git(p.root, {"checkout", "-q", "-b", "feature"});
    p.write("feature.txt", "f\n");
    p.commit("feature");
    tasktest::git(p.root, {"push", "-q", "origin", "feature"});
    tasktest::git(p.root, {"checkout", "-q", "main"});
    tasktest::git(p.root, {"branch", "-q", "-D", "feature"});
    tasktest::git(p.root, {"fetch", "-q", "origin"});

    BranchSwitcherVM sw(*p.store);
    int relaunched = 0;
    sw.relaunch = [&] { ++relaunched; };
    sw.load();
    ASSERT_TRUE(pump([&] { return !sw.branches().empty(); }));
    EXPECT_EQ(sw.branches(), std::vector<std::string>{"main"});
    // No recent branch in a one-branch repository: the hint counts what can be searched.
    auto rows = sw.rowValues();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].title, "main");
    EXPECT_TRUE(rows[0].current);
    EXPECT_EQ(rows[1].title, "Type to search 1 local branch.");

    // A remote pick makes a local branch that tracks origin's.
    sw.setLists({"main"}, {}, {"origin/feature"});
    sw.setProperty("query", "feat");
    rows = sw.rowValues();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].detail, "Check out from origin");
    EXPECT_EQ(rows[1].title, "Create feat");
    sw.returnPressed();
    EXPECT_TRUE(sw.switching());
    sw.returnPressed();  // ignored while the first switch runs
    ASSERT_TRUE(pump([&] { return !sw.switching(); }));
    ASSERT_NE(lastToast(p), nullptr);
    EXPECT_EQ(lastToast(p)->title, "Switched to origin/feature");
    EXPECT_EQ(lastToast(p)->tint, "git");
    EXPECT_EQ(Worktrees::currentBranch(p.root), "feature");
    EXPECT_EQ(gittest::run(p.root, {"rev-parse", "--abbrev-ref", "feature@{upstream}"}), "origin/feature");
    EXPECT_EQ(relaunched, 1);
    EXPECT_TRUE(sw.property("query").toString().isEmpty());

    // A dirty checkout is refused with the exact words, and nothing follows.
    p.write("feature.txt", "dirty\n");
    sw.switchTo("main", false);
    ASSERT_TRUE(pump([&] { return !sw.switching(); }));
    EXPECT_EQ(lastToast(p)->title, "Couldn't switch");
    EXPECT_EQ(lastToast(p)->subtitle.value_or(""), "Commit or move your changes first; the checkout isn't clean.");
    EXPECT_EQ(relaunched, 1);
    tasktest::git(p.root, {"checkout", "-q", "--", "feature.txt"});

    // A new branch from the typed words, named from where the checkout was.
    p.store->refreshState();
    ASSERT_TRUE(pump([&] { return p.store->repository().branch() == "feature"; }));
    sw.setProperty("query", "New Screen!");
    sw.returnPressed();
    ASSERT_TRUE(pump([&] { return !sw.switching() && relaunched == 2; }));
    EXPECT_EQ(lastToast(p)->title, "Created new-screen");
    EXPECT_EQ(lastToast(p)->subtitle.value_or(""), "from feature");
    EXPECT_EQ(Worktrees::currentBranch(p.root), "new-screen");

    // A name git refuses is reported with git's own words.
    sw.switchTo("main..bad", true);
    ASSERT_TRUE(pump([&] { return !sw.switching(); }));
    EXPECT_EQ(lastToast(p)->title, "Couldn't switch");
    EXPECT_FALSE(lastToast(p)->subtitle.value_or("").isEmpty());
    EXPECT_EQ(relaunched, 2);
}

TEST(CheckoutMenu, CommitsExactlyTheIncludedFiles) {
    Project p;
    for (int i = 1; i <= 5; ++i) p.write("f" + std::to_string(i) + ".txt", "a\n");
    p.commit();
    for (int i = 1; i <= 5; ++i) p.write("f" + std::to_string(i) + ".txt", "b\n");
    auto& base = p.store->base();
    ASSERT_TRUE(listed(base, {"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"}));
    CheckoutCardVM card(*p.store);
    auto& menu = card.menu();
    EXPECT_EQ(card.face().title, "5 changes on main");
    std::vector<std::string> keys;
    for (const auto& r : menu.menuRows()) keys.push_back(r.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"commitBox", "divider", "review", "move", "putOnGitHub"}));
    for (const char* path : {"f1.txt", "f3.txt", "f5.txt"}) base.toggleIncluded(path);
    EXPECT_EQ(menu.property("commitTitle").toString(), "Commit 2 of 5");
    EXPECT_FALSE(menu.property("commitEnabled").toBool());  // no message yet
    menu.setMessage("  Update two files ");
    EXPECT_TRUE(menu.property("commitEnabled").toBool());
    card.setOpen(true);
    p.drain();
    menu.setMessage("  Update two files ");  // typed over the suggestion
    menu.commit();
    ASSERT_TRUE(pump([&] { return lastToast(p) != nullptr; }));
    EXPECT_EQ(lastToast(p)->title, "Committed to main");
    EXPECT_EQ(lastToast(p)->subtitle.value_or(""), "Update two files");
    EXPECT_FALSE(card.isOpen());
    EXPECT_TRUE(menu.message().empty());
    EXPECT_EQ(gittest::run(p.root, {"show", "--name-only", "--format=", "HEAD"}), "f2.txt\nf4.txt");
    // Files were left out: the body about every file does not go in.
    EXPECT_EQ(gittest::run(p.root, {"log", "-1", "--format=%B"}), "Update two files");

    // Everything unticked: no commit possible, and the tooltip says why.
    for (const char* path : {"f2.txt", "f4.txt"}) base.toggleIncluded(path);
    ASSERT_TRUE(pump([&] { return base.includedCount() == 0 && base.files().size() == 3; }));
    EXPECT_FALSE(menu.property("commitEnabled").toBool());
    EXPECT_EQ(menu.property("commitTooltip").toString(), "Every file is unticked in Review changes");
}

TEST(CheckoutMenu, SuggestionFillsAnUntypedMessageAndRestyles) {
    Project p;
    p.write("Login.swift", "struct A {}\n");
    p.commit();
    p.write("Login.swift", "struct A {}\nstruct LoginView {}\n");
    auto& base = p.store->base();
    ASSERT_TRUE(listed(base, {"Login.swift"}));
    CheckoutMenuVM menu(*p.store);
    menu.opened();
    p.drain();
    ASSERT_TRUE(pump([&] { return !menu.message().empty(); }));
    EXPECT_EQ(menu.message(), menu.lastSuggestion());
    EXPECT_FALSE(menu.commitBody().empty());
    // A typed message stays when the menu opens again; only the body follows the diff.
    menu.setMessage("fix: my words");
    menu.opened();
    p.drain();
    QCoreApplication::processEvents();
    EXPECT_EQ(menu.message(), "fix: my words");
    // Switching to the conventional style strips the typed prefix into the picker.
    auto s = p.store->settings();
    s.commitStyle = "conventional";
    p.store->setSettings(s);
    EXPECT_EQ(menu.message(), "my words");
    EXPECT_EQ(menu.commitTypeValue(), "fix");
    EXPECT_EQ(menu.property("placeholder").toString(), "what changed, lowercase");
}

TEST(CheckoutMenu, MoveToATaskNamesItFromTheBranch) {
    Project p;
    p.write("a.txt", "a\n");
    p.commit();
    p.write("a.txt", "b\n");
    auto& base = p.store->base();
    ASSERT_TRUE(listed(base, {"a.txt"}));
    CheckoutMenuVM menu(*p.store);
    menu.choose("move");
    ASSERT_TRUE(pump([&] {
        for (const auto& t : p.h.toasts)
            if (t.title == "Moved to a task" || t.title == "Couldn't move the changes") return true;
        return false;
    }));
    EXPECT_EQ(lastToast(p)->title, "Moved to a task");
    bool named = false;
    for (auto* t : p.store->tasks()) named = named || t->record().title == "Changes from main";
    EXPECT_TRUE(named);
}

TEST(CheckoutCard, PicksTheTaskCardForAWorktreeTask) {
    Project p;
    CheckoutCardVM card(*p.store);
    EXPECT_EQ(card.taskCard(), nullptr);
    EXPECT_EQ(card.face().subtitle, "Local only, no remote");
    auto r = tasktest::record("Fix login");
    r.worktree = p.root + "/.pevra/worktrees/fix-login";
    r.branch = "fix-login";
    auto& task = p.store->append(r);
    p.store->select(task.id());
    ASSERT_NE(card.taskCard(), nullptr);
    EXPECT_EQ(card.taskCard()->face().title, "fix-login");
    auto done = task.record();
    done.status = TaskRecord::Status::done;
    task.setRecord(done);
    EXPECT_EQ(card.taskCard(), nullptr);
    // Outside git the tap opens the project's general settings instead of the menu.
}

// A remote added from settings ("Create & push") shows on the card as soon as the project reads
// it again, not at some later change of the checkout.
TEST(CheckoutCard, AnAddedRemoteShowsAtOnce) {
    Project p;
    CheckoutCardVM card(*p.store);
    p.drain();
    EXPECT_EQ(card.face().subtitle, "Local only, no remote");
    tasktest::git(p.root, {"remote", "add", "origin", "https://github.com/octo/groceries.git"});
    QSignalSpy heard(&card, &CheckoutCardVM::changed);
    bool read = false;
    p.store->refresh().readRemote([&] { read = true; });
    ASSERT_TRUE(pump([&] { return read; }));
    EXPECT_GT(heard.count(), 0);
    EXPECT_EQ(card.face().subtitle, "Up to date with octo/groceries");
}

// A window shows the git card as soon as it opens the project, before the project's tasks are
// read: the card then follows the checkout task the file holds, so a commit or an edit shows.
TEST(GitCards, TheCheckoutCardFollowsTheCheckoutTaskReadAfterIt) {
    Project p;
    p.store->base();  // the tasks file holds a checkout task
    p.drain();
    p.store.reset();
    auto store = std::make_unique<ProjectStore>(p.root, p.h.registry, p.h.services());
    CheckoutCardVM card(*store);  // before the file is read
    ASSERT_TRUE(pump([&] { return store->loaded(); }));
    p.drain();
    EXPECT_EQ(card.property("title").toString(), "main");
    // The card hears the checkout task the file holds, not the one made before it was read.
    QSignalSpy heard(&card, &CheckoutCardVM::changed);
    emit store->base().filesChanged();
    EXPECT_GT(heard.count(), 0);
    p.write("README.md", "changed\n");
    store->base().refreshFiles();
    EXPECT_TRUE(pump([&] { return card.property("title").toString() == "1 change on main"; }))
        << card.property("title").toString().toStdString();
    tasktest::git(p.root, {"commit", "-qam", "edit"});
    store->base().refreshFiles();
    EXPECT_TRUE(pump([&] { return card.property("title").toString() == "main"; }))
        << card.property("title").toString().toStdString();
    p.drain();
    store.reset();
}

}  // namespace
}  // namespace pevra

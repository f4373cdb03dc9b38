#include "review/GitCardsVM.h"
#include "GitFixture.h"
#include "PRProject.h"
#include "RecordingOpener.h"
#include "ReviewKit.h"
#include "git/Worktrees.h"
#include "support/Text.h"

#include <QSignalSpy>

#include <algorithm>

namespace pevra {
namespace {

using reviewtest::Project;
using tasktest::listed;
using tasktest::pump;

const Toast* lastToast(const Project& p) { return p.h.toasts.empty() ? nullptr : &p.h.toasts.back(); }
std::string lastTitle(const Project& p) { return p.h.toasts.empty() ? "" : p.h.toasts.back().title.toStdString(); }
bool offersSwitcher(CheckoutCardVM& card) {
    const auto rows = card.menu().menuRows();
    return std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.key == "switcher"; });
}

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

// The settings file Pevra writes into the checkout (untracked, or an edit of a committed one) is
// no change of the person's: the menu still offers the switch, which goes through and keeps the
// file as it was. A change of the person's beside it still refuses.
TEST(BranchSwitcher, TheAppsOwnSettingsFileDoesNotHoldASwitchBack) {
    for (bool tracked : {false, true}) {
        SCOPED_TRACE(tracked ? "edited" : "untracked");
        Project p;
        if (tracked) {
            p.write(".pevra.json", "{}\n");
            p.commit("settings");
        }
        tasktest::git(p.root, {"branch", "other"});
        p.write(".pevra.json", "{\"name\": \"Mine\"}\n");
        ASSERT_TRUE(listed(p.store->base(), {".pevra.json"}));
        CheckoutCardVM card(*p.store);
        EXPECT_TRUE(offersSwitcher(card));

        card.switcher().switchTo("other", false);
        ASSERT_TRUE(pump([&] { return !card.switcher().switching(); }));
        ASSERT_NE(lastToast(p), nullptr);
        EXPECT_EQ(lastTitle(p), "Switched to other") << lastToast(p)->subtitle.value_or("").toStdString();
        EXPECT_EQ(Worktrees::currentBranch(p.root), "other");
        EXPECT_EQ(p.read(".pevra.json"), "{\"name\": \"Mine\"}\n");

        p.write("README.md", "mine\n");
        ASSERT_TRUE(listed(p.store->base(), {".pevra.json", "README.md"}));
        EXPECT_FALSE(offersSwitcher(card));
        card.switcher().switchTo("main", false);
        ASSERT_TRUE(pump([&] { return !card.switcher().switching(); }));
        EXPECT_EQ(lastTitle(p), "Couldn't switch");
        EXPECT_EQ(Worktrees::currentBranch(p.root), "other");
    }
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

// git refuses the commit: the button shakes, the toast says why, and the typed message and the
// open menu stay for another try.
TEST(CheckoutMenu, AFailedCommitShakesAndKeepsTheMessage) {
    Project p;
    p.write("a.txt", "a\n");
    p.commit();
    p.write("a.txt", "b\n");
    ASSERT_TRUE(listed(p.store->base(), {"a.txt"}));
    CheckoutCardVM card(*p.store);
    auto& menu = card.menu();
    card.setOpen(true);
    p.drain();
    menu.setMessage("Change a");
    const std::string history = gittest::run(p.root, {"log", "--format=%s"});
    p.write(".git/index.lock", "");
    menu.commit();
    ASSERT_TRUE(pump([&] { return lastToast(p) != nullptr; }));
    EXPECT_EQ(lastToast(p)->title, "Couldn't commit");
    EXPECT_TRUE(lastToast(p)->subtitle.value_or("").contains("index.lock")) << lastToast(p)->subtitle->toStdString();
    EXPECT_EQ(lastToast(p)->tint, "review");
    EXPECT_EQ(lastToast(p)->duration, 6.0);
    EXPECT_EQ(menu.property("commitShake").toInt(), 1);
    EXPECT_EQ(menu.message(), "Change a");
    EXPECT_TRUE(card.isOpen());
    EXPECT_EQ(gittest::run(p.root, {"log", "--format=%s"}), history);
}

// A clean checkout ahead of its GitHub origin offers the push and the repository's page; one
// without an origin offers to put it on GitHub, which opens the project's GitHub settings.
TEST(CheckoutMenu, AheadOfGitHubPushesOrShowsItAndWithoutAnOriginPutsItThere) {
    tasktest::PRProject p;
    ASSERT_TRUE(p.setUp()) << p.why;
    ASSERT_TRUE(p.signIn());
    const std::string root = p.h.project();
    Files::writeAtomically(root + "/later.txt", "later\n");
    tasktest::git(root, {"add", "-A"});
    tasktest::git(root, {"commit", "-qm", "later"});
    auto& base = p.store->base();
    base.refreshFiles();
    ASSERT_TRUE(pump([&] { return base.ahead() == 1; }));
    CheckoutMenuVM menu(*p.store);
    auto rows = menu.menuRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].key, "push");
    EXPECT_EQ(rows[0].title, "Push to octo/app");
    EXPECT_EQ(rows[0].detail, "1 commit to main");
    EXPECT_EQ(rows[1].key, "github");
    EXPECT_EQ(rows[1].title, "View on GitHub");

    auto opener = std::make_shared<apptest::RecordingOpener>();
    UrlOpener::setCurrent(opener);
    menu.choose("github");
    UrlOpener::setCurrent(nullptr);
    EXPECT_EQ(opener->texts(), std::vector<QString>{QString::fromStdString(p.store->remote()->webURL())});
    QSignalSpy closed(&menu, &CheckoutMenuVM::closeMenu);
    menu.choose("push");
    EXPECT_EQ(closed.count(), 1);
    ASSERT_TRUE(p.waitToast("Pushed main"));
    EXPECT_EQ(gittest::run(p.bare, {"log", "-1", "--format=%s", "main"}), "later");
    p.store->base().refreshFiles();
    ASSERT_TRUE(pump([&] { return base.ahead() == 0; }));
    rows = menu.menuRows();
    EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const auto& r) { return r.key == "push"; }));

    Project local;
    CheckoutMenuVM offer(*local.store);
    rows = offer.menuRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().key, "putOnGitHub");
    EXPECT_EQ(rows.back().title, "Put it on GitHub\u2026");
    EXPECT_EQ(rows.back().detail, "Create a repository or add an origin");
    offer.choose("putOnGitHub");
    EXPECT_EQ(local.h.app.page, std::optional<std::string>("project:github"));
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

// Moving the checkout's changes to a task leaves Pevra's settings file in the checkout as it was
// (untracked, or an edit of a committed one): the project keeps its settings, and the task's
// worktree holds only the person's changes.
TEST(CheckoutMenu, MoveToATaskLeavesTheAppsOwnFileInTheCheckout) {
    for (bool tracked : {false, true}) {
        SCOPED_TRACE(tracked ? "edited" : "untracked");
        Project p;
        const std::string committed = "{\"name\": \"Old\"}\n", mine = "{\"name\": \"Mine\"}\n";
        if (tracked) {
            p.write(".pevra.json", committed);
            p.commit("settings");
        }
        p.write(".pevra.json", mine);
        p.write("README.md", "moved\n");
        p.write("New.swift", "new\n");
        ASSERT_TRUE(listed(p.store->base(), {".pevra.json", "New.swift", "README.md"}));
        CheckoutMenuVM menu(*p.store);
        menu.choose("move");
        ASSERT_TRUE(pump([&] {
            for (const auto& t : p.h.toasts)
                if (t.title == "Moved to a task" || t.title == "Couldn't move the changes") return true;
            return false;
        }));
        ASSERT_EQ(lastTitle(p), "Moved to a task");
        TaskVM* moved = nullptr;
        for (auto* t : p.store->tasks())
            if (t->record().worktree) moved = t;
        ASSERT_NE(moved, nullptr);
        const std::string worktree = *moved->record().worktree;
        EXPECT_EQ(p.read(".pevra.json"), mine);
        EXPECT_EQ(p.read("README.md"), "hello\n");
        EXPECT_FALSE(Files::exists(p.root + "/New.swift"));
        EXPECT_EQ(Files::read(worktree + "/README.md").value_or(""), "moved\n");
        EXPECT_EQ(Files::read(worktree + "/New.swift").value_or(""), "new\n");
        EXPECT_EQ(Files::read(worktree + "/.pevra.json"), tracked ? std::optional<std::string>(committed) : std::nullopt);
        EXPECT_EQ(gittest::run(p.root, {"stash", "list"}), "");
    }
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

// The count follows the checkout's files while it stays dirty: a file deleted while another stays
// changed, or one more in a new folder, is counted at the project's next refresh.
TEST(CheckoutCard, TheCountFollowsTheFilesWhileTheCheckoutStaysDirty) {
    Project p;
    CheckoutCardVM card(*p.store);
    const auto after = [&](const std::string& title) {
        p.store->refreshState();
        const bool shown = pump([&] { return card.face().title == title; });
        p.drain();  // no listing still under way sees the next change
        return shown;
    };
    p.write("a.txt", "a\n");
    p.write("b.txt", "b\n");
    ASSERT_TRUE(after("2 changes on main")) << card.face().title;
    Files::removeAll(p.root + "/b.txt");
    EXPECT_TRUE(after("1 change on main")) << card.face().title;
    p.write("notes/c.txt", "c\n");
    EXPECT_TRUE(after("2 changes on main")) << card.face().title;
    p.write("notes/d.txt", "d\n");
    EXPECT_TRUE(after("3 changes on main")) << card.face().title;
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

#include "StoreTestKit.h"

#include "git/Worktrees.h"
#include "support/Text.h"

#include <filesystem>

using namespace pevra;
using namespace pevra::tasktest;
using Status = TaskRecord::Status;

namespace {


std::string worktreeGit(const std::string& folder, std::vector<std::string> args) { return Worktrees::git(args, folder); }

bool hasBranch(const std::string& folder, const std::string& branch) {
    return !worktreeGit(folder, {"branch", "--list", branch}).empty();
}

/// A git project with a bare origin on the disk, opened.
struct Shipping {
    Harness h;
    std::unique_ptr<ProjectStore> store;
    std::string origin;
    Shipping() {
        h.makeRepository(h.project());
        // The person's own identity, which the merge commits in the checkout carry.
        git(h.project(), {"config", "user.name", "Person"});
        git(h.project(), {"config", "user.email", "person@example.com"});
        origin = h.dir / "origin.git";
        git(h.dir.path(), {"init", "-q", "--bare", "-b", "main", origin});
        git(h.project(), {"remote", "add", "origin", origin});
        git(h.project(), {"push", "-q", "-u", "origin", "main"});
        // The project's settings file stays out of the checkout's changes here.
        Files::writeAtomically(h.project() + "/.git/info/exclude", ".pevra.json\n");
        store = h.open();
    }
    /// Creates a task from a prompt and waits for it.
    TaskVM* newTask(const std::string& title) {
        TaskVM* made = nullptr;
        std::optional<std::string> message;
        bool answered = false;
        store->newTask(title, "", std::nullopt, false, [&](TaskVM* t, std::optional<std::string> m) {
            made = t;
            message = m;
            answered = true;
        });
        EXPECT_TRUE(pump([&] { return answered; }));
        EXPECT_FALSE(message) << *message;
        return made;
    }
    std::optional<std::string> merge(TaskVM* t) {
        std::optional<std::string> result = "unanswered";
        bool answered = false;
        t->merge([&](std::optional<std::string> r) {
            result = r;
            answered = true;
        });
        EXPECT_TRUE(pump([&] { return answered; }));
        return result;
    }
    std::vector<std::string> toastTitles() const {
        std::vector<std::string> out;
        for (const auto& t : h.toasts) out.push_back(t.title.toStdString());
        return out;
    }
};

std::optional<std::string> commit(TaskVM& base, const std::string& message) {
    std::optional<std::string> result = "unanswered";
    bool answered = false;
    base.commitCheckout(message, [&](std::optional<std::string> r) {
        result = r;
        answered = true;
    });
    EXPECT_TRUE(pump([&] { return answered; }));
    return result;
}

}  // namespace

// The checkout's commit leaves excluded files out, follows the project's style, and says what
// stopped it; a push toasts the branch.
TEST(TaskShip, CheckoutCommitsAndPushes) {
    Shipping s;
    ProjectSettings settings = s.store->settings();
    settings.commitStyle = "conventional";
    s.store->setSettings(settings);
    TaskVM& base = s.store->base();
    EXPECT_EQ(commit(base, "anything"), std::optional<std::string>("Nothing to commit."));
    Files::writeAtomically(s.h.project() + "/a.txt", "a\n");
    Files::writeAtomically(s.h.project() + "/secret.txt", "s\n");
    ASSERT_TRUE(listed(base, {"a.txt", "secret.txt"})) << Text::joined(paths(base), " ");
    base.toggleIncluded("secret.txt");
    base.toggleIncluded("gone.txt");
    base.toggleIncluded("gone.txt");
    base.toggleIncluded("never-listed.txt");
    EXPECT_EQ(base.includedCount(), 1);
    EXPECT_EQ(commit(base, "Add the a file"), std::nullopt);
    EXPECT_EQ(worktreeGit(s.h.project(), {"log", "-1", "--format=%s"}), "feat: add the a file\n");
    ASSERT_TRUE(pump([&] { return base.files().size() == 1 && base.ahead() == 1; }));
    EXPECT_EQ(base.files()[0].path, "secret.txt");
    EXPECT_EQ(commit(base, "more"), std::optional<std::string>("Nothing left to commit once those files are left out."));
    EXPECT_EQ(base.record().status, Status::idle);  // never up for review

    base.pushCheckout();
    ASSERT_TRUE(pump([&] { return !s.h.toasts.empty() && !base.pushing(); }));
    EXPECT_EQ(s.h.toasts.back().title, "Pushed main");
    EXPECT_FALSE(s.h.toasts.back().subtitle);  // no GitHub remote
    ASSERT_TRUE(pump([&] { return base.ahead() == 0; }));

    git(s.h.project(), {"remote", "set-url", "origin", s.h.dir / "missing.git"});
    s.h.toasts.clear();
    Files::writeAtomically(s.h.project() + "/b.txt", "b\n");
    commit(base, "b");
    base.pushCheckout();
    ASSERT_TRUE(pump([&] { return !s.h.toasts.empty(); }));
    EXPECT_EQ(s.h.toasts.back().title, "Push failed");
    EXPECT_EQ(s.h.toasts.back().duration, 6);
}

// Uncommitted changes move onto a new first task, selected and not started; the checkout is clean.
TEST(TaskShip, ChangesMoveToANewTask) {
    Shipping s;
    TaskVM& base = s.store->base();
    Files::writeAtomically(s.h.project() + "/README.md", "changed\n");
    Files::writeAtomically(s.h.project() + "/new.txt", "new\n");
    TaskVM* moved = nullptr;
    bool answered = false;
    s.store->newTasks().moveChangesToTask("Carry on", [&](TaskVM* t) {
        moved = t;
        answered = true;
    });
    ASSERT_TRUE(pump([&] { return answered; }));
    ASSERT_TRUE(moved);
    EXPECT_EQ(s.store->tasks().front(), moved);
    EXPECT_EQ(s.store->selectedTaskID(), moved->id());
    EXPECT_EQ(moved->record().lastSummary, "Moved from main");
    EXPECT_NE(moved->record().status, Status::working);
    EXPECT_TRUE(s.h.runners[moved->folder()]->calls.empty());
    ASSERT_TRUE(pump([&] { return moved->files().size() == 2; }));
    base.refreshFiles();
    ASSERT_TRUE(pump([&] { return base.files().empty(); }));
    EXPECT_TRUE(Worktrees::isClean(s.h.project()));
}

// New tasks: their own worktree and branch (numbered when the slug is taken), or the checkout;
// a folder without a repository gets none.
TEST(TaskShip, NewTasksGetWorktreesAndAnswers) {
    Shipping s;
    TaskVM* first = s.newTask("Make the title bigger");
    TaskVM* second = s.newTask("Make the title bigger");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->record().branch, std::optional<std::string>("pevra/make-the-title-bigger"));
    EXPECT_EQ(second->record().branch, std::optional<std::string>("pevra/make-the-title-bigger-2"));
    EXPECT_EQ(second->record().slug, first->record().slug);
    EXPECT_EQ(s.store->tasks().front(), second);
    EXPECT_EQ(s.store->selectedTaskID(), second->id());
    EXPECT_EQ(second->record().status, Status::working);

    // A blank task while a creation runs answers at once.
    std::vector<std::optional<std::string>> answers;
    bool created = false;
    s.store->newTask("Slow", "", std::nullopt, false, [&](TaskVM*, std::optional<std::string>) { created = true; });
    EXPECT_TRUE(s.store->newTasks().creatingTask());
    s.store->newBlankTask([&](TaskVM* t, std::optional<std::string> m) {
        EXPECT_FALSE(t);
        answers.push_back(m);
    });
    EXPECT_EQ(answers, std::vector<std::optional<std::string>>{"A task is already being created."});
    ASSERT_TRUE(pump([&] { return created; }));
    EXPECT_FALSE(s.store->newTasks().creatingTask());

    Harness plain;
    Files::createDirectories(plain.project());
    auto store = plain.open();
    std::optional<std::string> message;
    TaskVM* made = nullptr;
    store->newTask("T", "go", std::nullopt, false, [&](TaskVM* t, std::optional<std::string> m) { message = m; });
    EXPECT_EQ(message, std::optional<std::string>("This folder isn't a git repository, so a task can't get its own branch."));
    store->newTask("T", "go", std::nullopt, true, [&](TaskVM* t, std::optional<std::string>) { made = t; });
    ASSERT_TRUE(made);
    EXPECT_FALSE(made->record().worktree);
    EXPECT_EQ(store->tasks().front(), made);
    ASSERT_TRUE(pump([&] { return true; }));
    bool blank = false;
    store->newBlankTask([&](TaskVM* t, std::optional<std::string> m) { blank = !t && !m; });
    EXPECT_TRUE(blank);
    EXPECT_FALSE(store->selectedTaskID());
}

// A repository without a commit has nothing to branch from: the answer says so, and no task is added.
TEST(TaskShip, ARepositoryWithoutACommitMakesNoTask) {
    Harness h;
    Files::createDirectories(h.project());
    git(h.project(), {"init", "-q", "-b", "main"});
    auto store = h.open();
    const size_t before = store->tasks().size();
    std::optional<std::string> message;
    bool answered = false;
    store->newTask("First", "go", std::nullopt, false, [&](TaskVM* t, std::optional<std::string> m) {
        EXPECT_FALSE(t);
        message = m;
        answered = true;
    });
    ASSERT_TRUE(pump([&] { return answered; }));
    ASSERT_TRUE(message.has_value());
    EXPECT_TRUE(Text::startsWith(*message, "Couldn't make a worktree for the task: ")) << *message;
    EXPECT_TRUE(Text::endsWith(*message, ". A repository needs at least one commit to branch from.")) << *message;
    EXPECT_EQ(store->tasks().size(), before);
    EXPECT_FALSE(store->newTasks().creatingTask());
}

// A completion that finds the project closed still answers.
TEST(TaskShip, CreationAnswersWhenTheProjectClosed) {
    Shipping s;
    std::optional<std::string> message;
    bool answered = false;
    s.store->newTask("Late", "", std::nullopt, false, [&](TaskVM* t, std::optional<std::string> m) {
        EXPECT_FALSE(t);
        message = m;
        answered = true;
    });
    s.store.reset();
    ASSERT_TRUE(pump([&] { return answered; }));
    EXPECT_EQ(message, std::optional<std::string>("The project was closed."));
}

// A blank task is named once from its first message, its branch following; the person's own
// name wins over the naming.
TEST(TaskShip, BlankTasksAreNamedByTheirFirstMessage) {
    Shipping s;
    auto blank = [&] {
        TaskVM* made = nullptr;
        bool answered = false;
        s.store->newBlankTask([&](TaskVM* t, std::optional<std::string>) {
            made = t;
            answered = true;
        });
        EXPECT_TRUE(pump([&] { return answered; }));
        return made;
    };
    TaskVM* t = blank();
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->record().placeholder.value_or(false));
    EXPECT_TRUE(TaskNaming::isPlaceholder(t->record().title));
    std::string oldBranch = *t->record().branch;
    t->nameFromFirstMessage("   ");
    EXPECT_FALSE(t->flags().naming());
    t->nameFromFirstMessage("Add a dark mode toggle");
    EXPECT_TRUE(t->flags().naming());
    ASSERT_TRUE(pump([&] { return !t->flags().naming() && t->record().branch != oldBranch; }, testkit::waitSeconds(40)));
    std::string named = t->record().title;
    EXPECT_FALSE(t->record().placeholder.value_or(false));
    EXPECT_TRUE(hasBranch(s.h.project(), *t->record().branch)) << *t->record().branch << " " << worktreeGit(s.h.project(), {"branch"});
    t->nameFromFirstMessage("Something else entirely");
    EXPECT_FALSE(t->flags().naming());
    EXPECT_EQ(t->record().title, named);

    TaskVM* u = blank();
    ASSERT_TRUE(u);
    std::string branch = *u->record().branch;
    u->nameFromFirstMessage("Add a dark mode toggle");
    u->rename("  Mine  ");
    ASSERT_TRUE(pump([&] { return !u->flags().naming(); }, testkit::waitSeconds(40)));
    EXPECT_EQ(u->record().title, "Mine");
    EXPECT_EQ(u->record().branch, branch);
    size_t saves = s.h.writes.size();
    u->rename("Mine");
    u->rename(" \n ");
    EXPECT_EQ(s.h.writes.size(), saves);
}

// Merging: the base task has nothing to merge, a dirty checkout refuses and keeps the task, a
// clean one squash-merges and finishes the task; discard deletes the branch whatever the setting.
TEST(TaskShip, MergeAndDiscard) {
    Shipping s;
    EXPECT_EQ(s.merge(&s.store->base()),
              std::optional<std::string>("This task works on the checkout directly; there is nothing to merge."));

    TaskVM* t = s.newTask("Add a file");
    ASSERT_TRUE(t);
    std::string worktree = *t->record().worktree, branch = *t->record().branch;
    Files::writeAtomically(worktree + "/added.txt", "added\n");
    Files::writeAtomically(s.h.project() + "/README.md", "dirty\n");
    auto refused = s.merge(t);
    EXPECT_EQ(refused, std::optional<std::string>(
                           "Your checkout on main has uncommitted changes. Commit or stash them, then merge."));
    EXPECT_EQ(t->lastError(), refused);
    EXPECT_NE(t->record().status, Status::done);
    EXPECT_EQ(Files::read(s.h.project() + "/README.md"), "dirty\n");
    git(s.h.project(), {"checkout", "--", "README.md"});

    t->mergeAndSay();
    ASSERT_TRUE(pump([&] { return t->record().status == Status::done; })) << t->lastError().value_or("");
    EXPECT_EQ(t->record().outcome, std::optional<std::string>("merged"));
    EXPECT_FALSE(t->record().worktree);
    EXPECT_TRUE(t->record().merged.has_value());
    EXPECT_EQ(chatOf(t).stops, 1);
    EXPECT_EQ(Files::read(s.h.project() + "/added.txt"), "added\n");
    EXPECT_EQ(worktreeGit(s.h.project(), {"log", "-1", "--format=%s"}), "Add a file\n");
    ASSERT_TRUE(pump([&] { return !Files::exists(worktree) && !hasBranch(s.h.project(), branch); }));
    ASSERT_TRUE(pump([&] { return !s.h.toasts.empty(); }));
    EXPECT_EQ(s.h.toasts.back().title, "Merged into main");
    EXPECT_EQ(s.h.toasts.back().subtitle, QString("Add a file"));
    EXPECT_NE(s.store->task(t->id()), nullptr);  // stays listed

    ProjectSettings settings = s.store->settings();
    settings.deleteBranchAfterMerge = false;
    s.store->setSettings(settings);
    TaskVM* thrown = s.newTask("Throw away");
    ASSERT_TRUE(thrown);
    QUuid id = thrown->id();
    std::string thrownBranch = *thrown->record().branch, thrownTree = *thrown->record().worktree;
    thrown->discard();
    EXPECT_EQ(s.store->task(id), nullptr);
    ASSERT_TRUE(pump([&] { return !Files::exists(thrownTree) && !hasBranch(s.h.project(), thrownBranch); }));
}

// The project's name set in its settings writes .pevra.json into the checkout, untracked: the
// merge that follows goes through, leaving the file where it was and out of the merge's commit.
TEST(TaskShip, TheProjectsOwnSettingsFileDoesNotBlockAMerge) {
    Shipping s;
    Files::writeAtomically(s.h.project() + "/.git/info/exclude", "");
    ProjectSettings named = s.store->settings();
    named.title = "Groceries";
    s.store->setSettings(named);
    const std::string file = s.h.project() + "/.pevra.json";
    ASSERT_TRUE(Files::exists(file));
    TaskVM* t = s.newTask("Add a file");
    ASSERT_TRUE(t);
    Files::writeAtomically(*t->record().worktree + "/added.txt", "added\n");
    EXPECT_EQ(s.merge(t), std::nullopt);
    EXPECT_EQ(t->record().status, Status::done);
    EXPECT_EQ(worktreeGit(s.h.project(), {"show", "--name-only", "--format=%s", "HEAD"}), "Add a file\n\nadded.txt\n");
    EXPECT_EQ(worktreeGit(s.h.project(), {"status", "--porcelain"}), "?? .pevra.json\n");
    EXPECT_EQ(ProjectSettings::decode(Files::read(file).value_or("")).value_or(ProjectSettings{}).title, "Groceries");
}

// The agent names a blank task even when it wraps its answer in prose and a fence; a branch of
// that name already there gives the renamed branch a number.
TEST(TaskShip, TheAgentNamesABlankTask) {
    Shipping s;
    testkit::ScopedEnv env;
    std::string scenario = s.h.dir / "naming.json";
    Files::writeAtomically(scenario, JSONValue{{"oneShot", "Sure! Here it is:\n```json\n{\"title\": \"Dark mode toggle\", "
                                                           "\"type\": \"feat\", \"slug\": \"dark-mode-toggle\"}\n```\n"}}
                                         .dump());
    env.set("PEVRA_STANDIN_SCENARIO", scenario);
    installClaude(s.h.home.home());
    git(s.h.project(), {"branch", "pevra/dark-mode-toggle"});
    TaskVM* t = nullptr;
    s.store->newBlankTask([&](TaskVM* made, std::optional<std::string>) { t = made; });
    ASSERT_TRUE(pump([&] { return t != nullptr; }));
    t->nameFromFirstMessage("could you add a toggle for dark mode in the settings?");
    ASSERT_TRUE(pump([&] { return t->record().branch == "pevra/dark-mode-toggle-2"; }, testkit::waitSeconds(40)))
        << t->record().title << " " << t->record().branch.value_or("");
    EXPECT_EQ(t->record().title, "Dark mode toggle");
    EXPECT_EQ(worktreeGit(*t->record().worktree, {"rev-parse", "--abbrev-ref", "HEAD"}), "pevra/dark-mode-toggle-2\n");
}

// A worktree deleted under its task: the list empties, a merge reports the failure and keeps the
// task, and finishing still ends it.
TEST(TaskShip, AWorktreeDeletedUnderItsTask) {
    Shipping s;
    TaskVM* t = s.newTask("Vanishing");
    ASSERT_TRUE(t);
    std::string wt = *t->record().worktree;
    Files::writeAtomically(wt + "/a.txt", "a\n");
    t->refreshFiles();
    ASSERT_TRUE(pump([&] { return t->files().size() == 1; }));
    std::filesystem::remove_all(wt);
    t->refreshFiles();
    ASSERT_TRUE(pump([&] { return t->files().empty(); }));
    auto error = s.merge(t);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(t->record().status, Status::done);
    EXPECT_EQ(t->lastError(), error);
    t->finish(true);
    EXPECT_EQ(t->record().status, Status::done);
    ASSERT_TRUE(pump([&] { return !hasBranch(s.h.project(), "pevra/vanishing"); }));
}

// A merge where git's settings name nobody: the person is asked first and the merge waits for
// the answer; declined, it says what git needs; once git has a name and address it merges with
// them, and an earlier failure no longer shows.
TEST(TaskShip, AMergeWithoutAGitIdentityAsksThenMergesWithIt) {
    Shipping s;
    TaskVM* t = s.newTask("Anonymous");
    ASSERT_TRUE(t);
    Files::writeAtomically(*t->record().worktree + "/a.txt", "a\n");
    Files::writeAtomically(s.h.project() + "/dirty.txt", "x\n");
    git(s.h.project(), {"add", "dirty.txt"});
    ASSERT_TRUE(s.merge(t).has_value());
    ASSERT_TRUE(t->lastError().has_value());
    git(s.h.project(), {"rm", "-q", "--cached", "dirty.txt"});
    std::filesystem::remove(s.h.project() + "/dirty.txt");
    git(s.h.project(), {"config", "--unset", "user.name"});
    git(s.h.project(), {"config", "--unset", "user.email"});

    std::optional<std::string> result = "unanswered";
    bool answered = false;
    const auto merge = [&] {
        answered = false;
        t->merge([&](std::optional<std::string> r) {
            result = r;
            answered = true;
        });
    };
    merge();
    ASSERT_TRUE(pump([&] { return s.h.identityAsked.size() == 1; }));
    EXPECT_EQ(s.h.identityAsked[0], *s.store->root());
    EXPECT_FALSE(answered);
    EXPECT_FALSE(t->merging());
    s.h.identityAnswer(false);
    ASSERT_TRUE(answered);
    EXPECT_EQ(result, std::optional<std::string>("Git needs your name and e-mail address to commit the merge."));
    EXPECT_EQ(t->flags().mergeRefusal(), result);
    EXPECT_NE(t->record().status, Status::done);

    // Given, but the merge is refused: the question hears why and stays for another try; the
    // caller hears it once, and the task keeps the refusal for the buttons that merge.
    merge();
    ASSERT_TRUE(pump([&] { return s.h.identityAsked.size() == 2; }));
    Worktrees::setIdentity(*s.store->root(), "Ada Person", "ada@example.com", false);
    Files::writeAtomically(s.h.project() + "/dirty.txt", "x\n");
    s.h.identityAnswer(true);
    ASSERT_TRUE(pump([&] { return answered; }));
    const std::string refused = "Your checkout on main has uncommitted changes. Commit or stash them, then merge.";
    EXPECT_EQ(result, std::optional<std::string>(refused));
    ASSERT_EQ(s.h.identityHeard.size(), 1u);
    EXPECT_EQ(s.h.identityHeard[0], std::optional<std::string>(refused));
    EXPECT_EQ(t->flags().mergeRefusal(), std::optional<std::string>(refused));
    EXPECT_NE(t->record().status, Status::done);

    // Tried again from the question once the checkout is clean: merged, and the question told.
    std::filesystem::remove(s.h.project() + "/dirty.txt");
    answered = false;
    s.h.identityAnswer(true);
    ASSERT_TRUE(pump([&] { return t->record().status == Status::done; })) << t->lastError().value_or("");
    ASSERT_TRUE(pump([&] { return s.h.identityHeard.size() == 2; }));
    EXPECT_EQ(s.h.identityHeard[1], std::nullopt);
    EXPECT_FALSE(answered);  // the caller heard the first outcome only
    EXPECT_EQ(t->flags().mergeRefusal(), std::nullopt);
    EXPECT_EQ(t->lastError(), std::nullopt);
    EXPECT_EQ(worktreeGit(s.h.project(), {"log", "-1", "--format=%an <%ae>"}), "Ada Person <ada@example.com>\n");
}

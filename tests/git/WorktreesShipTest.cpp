/*
 * Checks how finished work leaves a task's worktree: committed, squashed into the checkout,
 * pushed, or opened as a pull request, plus moving loose changes into a new worktree and setting
 * the name commits carry. Merging, pushing and opening a pull request commit the worktree's loose
 * files themselves, so these tests write files and go straight to the operation. Each test builds
 * its own repositories with a local origin, then asks git directly for the log and status.
 * Refusals are checked by their exact text where Pevra words them, and by what must be left
 * untouched afterwards.
 */
#include "GitFixture.h"
#include "git/Worktrees.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "support/Text.h"

#include <gtest/gtest.h>

using namespace pevra;
using gittest::run;

TEST(Shipping, CommitAllUsesThePlaceholderAndLeavesExcludedFiles) {
    gittest::Repos repos;
    auto task = Worktrees::create(repos.root(), "task", "");
    Files::writeAtomically(task.path + "/a.txt", "a\n");
    Files::writeAtomically(task.path + "/skip.txt", "s\n");
    // With both files excluded nothing is left to commit, so the call returns false and the
    // history stays at its single commit instead of gaining an empty one.
    EXPECT_FALSE(Worktrees::commitAll(task.path, "Only skipped", {"a.txt", "skip.txt"}));
    EXPECT_EQ(run(task.path, {"rev-list", "--count", "HEAD"}), "1");
    EXPECT_TRUE(Worktrees::commitAll(task.path, "Add a", {"skip.txt"}));
    // A commit in a task's worktree carries the placeholder as both author and committer, although
    // the repository has a configured name.
    EXPECT_EQ(run(task.path, {"log", "-1", "--format=%s|%an|%cn"}), "Add a|Pevra|Pevra");
    EXPECT_EQ(run(task.path, {"status", "--porcelain"}), "?? skip.txt");
}

TEST(Shipping, CommitCheckout) {
    gittest::Repos repos;
    // EXPECT_THROW checks only the exception's type, so the inner block compares the text and
    // throws again to let the outer check see it.
    EXPECT_THROW(
        {
            try {
                Worktrees::commitCheckout(repos.root(), "x", {});
            } catch (const PevraError& e) {
                EXPECT_STREQ(e.what(), "Nothing to commit.");
                throw;
            }
        },
        PevraError);
    repos.write("only.txt", "x");
    try {
        Worktrees::commitCheckout(repos.root(), "x", {"only.txt"});
        FAIL();
    } catch (const PevraError& e) {
        // A clean checkout and one whose changes are all excluded get different messages, because
        // the person can do something about the second.
        EXPECT_STREQ(e.what(), "Nothing left to commit once those files are left out.");
    }
    Worktrees::commitCheckout(repos.root(), "Mine", {});
    // In the person's own checkout their configured name is used, unlike in a task's worktree.
    EXPECT_EQ(run(repos.root(), {"log", "-1", "--format=%s|%an"}), "Mine|Ada Person");
    // Without a configured e-mail the placeholder steps in.
    run(repos.root(), {"config", "--unset", "user.email"});
    repos.write("more.txt", "x");
    Worktrees::commitCheckout(repos.root(), "Theirs", {});
    // Name and address are replaced as a pair: user.name is still set here, yet the author's name
    // becomes the placeholder too.
    EXPECT_EQ(run(repos.root(), {"log", "-1", "--format=%an|%ae"}), std::string("Pevra|") + Worktrees::placeholderEmail);
}

TEST(Shipping, SquashMergeAndConflictRestoresTheCheckout) {
    gittest::Repos repos;
    repos.write("shared.txt", "base\n");
    repos.commit("Shared");
    auto task = Worktrees::create(repos.root(), "good", "");
    Files::writeAtomically(task.path + "/feature.txt", "feature\n");
    // The feature file was never committed in the worktree, so the merge has to commit it on the
    // task's branch before squashing.
    Worktrees::merge(repos.root(), task.path, task.branch, "Add feature");
    // The first 19 characters are the subject, the separator and "Ada Per", which leaves out the
    // parent hash that differs on each run.
    EXPECT_EQ(run(repos.root(), {"log", "-1", "--format=%s|%an|%P"}).substr(0, 19), "Add feature|Ada Per");
    EXPECT_EQ(repos.read("feature.txt"), "feature\n");

    // The worktree must be created before the checkout's next commit. Both sides then change the
    // same line starting from "base", which is what makes the merge conflict.
    auto clash = Worktrees::create(repos.root(), "clash", "");
    Files::writeAtomically(clash.path + "/shared.txt", "task side\n");
    repos.write("shared.txt", "checkout side\n");
    repos.commit("Checkout side");
    // An unrelated untracked file is enough to refuse the merge, and this check comes before the
    // conflict is ever met.
    repos.write("dirty.txt", "x");
    try {
        Worktrees::merge(repos.root(), clash.path, clash.branch, "Clash");
        FAIL();
    } catch (const PevraError& e) {
        EXPECT_STREQ(e.what(), "Your checkout on main has uncommitted changes. Commit or stash them, then merge.");
    }
    Files::removeAll(repos.root() + "/dirty.txt");
    // Remembered so that the failed merge can be shown to leave no commit behind; the status and
    // file checks below cover the index and the working files.
    std::string head = run(repos.root(), {"rev-parse", "HEAD"});
    try {
        Worktrees::merge(repos.root(), clash.path, clash.branch, "Clash");
        FAIL();
    } catch (const PevraError& e) {
        std::string m = e.what();
        // Searching backwards from position 0 can only match at the start, so this is a test for
        // the prefix.
        EXPECT_EQ(m.rfind("Merge failed: ", 0), 0u) << m;
        EXPECT_NE(m.find(". Your checkout was restored."), std::string::npos);
    }
    EXPECT_EQ(run(repos.root(), {"rev-parse", "HEAD"}), head);
    EXPECT_EQ(run(repos.root(), {"status", "--porcelain"}), "");
    EXPECT_EQ(repos.read("shared.txt"), "checkout side\n");
}

// The app's own settings file in the project folder (a subfolder here) is no change of the
// person's: left unstaged, untracked or edited, it neither blocks the merge nor goes into its
// commit, and a merge that fails leaves it as it was. Staged, it would ride along: that refuses.
TEST(Shipping, TheAppsOwnFileInTheCheckoutDoesNotBlockAMerge) {
    const std::string refused = "Your checkout on main has uncommitted changes. Commit or stash them, then merge.";
    struct Case {
        const char* name;
        bool tracked;   // the file is committed on main before the task starts
        bool staged;    // the person ran git add on the new contents
        bool conflict;  // the task's branch clashes with main, so the merge fails
        bool refuses;
    };
    for (const Case& c : {Case{"untracked", false, false, false, false}, Case{"edited", true, false, false, false},
                          Case{"staged", true, true, false, true}, Case{"edited, merge fails", true, false, true, false},
                          Case{"untracked, merge fails", false, false, true, false}}) {
        SCOPED_TRACE(c.name);
        gittest::Repos repos;
        const std::string project = repos.root() + "/App";
        repos.write("App/main.swift", "base\n");
        if (c.tracked) repos.write("App/.pevra.json", "{\"title\": \"Old\"}\n");
        repos.commit("Base");
        // The task is created from the subfolder, yet its path is the root of the whole worktree,
        // which is why the file below is written under App again.
        auto task = Worktrees::create(project, "feature", "");
        Files::writeAtomically(task.path + "/App/main.swift", "task side\n");
        if (c.conflict) {
            // Committed after the task was created, so main and the branch change the same line
            // differently and the squash can't succeed.
            repos.write("App/main.swift", "checkout side\n");
            repos.commit("Checkout side");
        }
        const std::string head = run(repos.root(), {"rev-parse", "HEAD"});
        // The write returns the file's full path, and that path is what the merge is given as the
        // file to overlook. It is written after the last commit on main, so it stays an
        // uncommitted change.
        const std::string settings = repos.write("App/.pevra.json", "{\"title\": \"Mine\"}\n");
        if (c.staged) run(repos.root(), {"add", "App/.pevra.json"});
        // Stays empty when the merge goes through, so the success cases can check that nothing was
        // thrown.
        std::string error;
        try {
            Worktrees::merge(repos.root(), task.path, task.branch, "Feature", {settings});
        } catch (const PevraError& e) {
            error = e.what();
        }
        // Checked in all the cases: whether the merge succeeds, refuses or fails, the person's
        // contents must survive.
        EXPECT_EQ(Files::read(settings), std::optional<std::string>("{\"title\": \"Mine\"}\n"));
        if (c.refuses) {
            EXPECT_EQ(error, refused);
        } else if (c.conflict) {
            EXPECT_TRUE(Text::startsWith(error, "Merge failed: ")) << error;
            EXPECT_EQ(run(repos.root(), {"rev-parse", "HEAD"}), head);
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(repos.read("App/main.swift"), "task side\n");
            // The listing names a single file, which proves the settings were not swept into the
            // merge commit.
            EXPECT_EQ(run(repos.root(), {"show", "--name-only", "--format=%s", "HEAD"}), "Feature\n\nApp/main.swift");
            // Git prints a space before the M for an edit that is not staged; it is missing here
            // because run returns its output trimmed. The file must still be unstaged or untracked
            // after the merge.
            EXPECT_EQ(run(repos.root(), {"status", "--porcelain"}), c.tracked ? "M App/.pevra.json" : "?? App/.pevra.json");
        }
    }
    // Another untracked file is the person's, and still refuses.
    gittest::Repos repos;
    auto task = Worktrees::create(repos.root(), "other", "");
    Files::writeAtomically(task.path + "/x.txt", "x\n");
    const std::string settings = repos.write(".pevra.json", "{}\n");
    repos.write("notes.txt", "mine\n");
    try {
        // The exemption covers only the paths handed in, so notes.txt still counts as a change
        // although .pevra.json does not.
        Worktrees::merge(repos.root(), task.path, task.branch, "Other", {settings});
        FAIL();
    } catch (const PevraError& e) {
        EXPECT_EQ(e.what(), refused);
    }
}

TEST(Shipping, PushPullAndUpstreamQuestions) {
    gittest::Repos repos;
    auto task = Worktrees::create(repos.root(), "ship", "");
    EXPECT_FALSE(Worktrees::hasUnpushed(task.path));  // clean, no upstream
    EXPECT_FALSE(Worktrees::hasUpstream(task.path));
    // Without an upstream there is nothing to count against, and the answer is 0, not an error.
    EXPECT_EQ(Worktrees::aheadOfOrigin(task.path), 0);
    Files::writeAtomically(task.path + "/s.txt", "s\n");
    // A file that is not yet committed already counts as unpushed work, since push would commit
    // and send it.
    EXPECT_TRUE(Worktrees::hasUnpushed(task.path));
    // Commits the loose file under the given message, pushes the branch and sets its upstream,
    // which the next checks rely on.
    Worktrees::push(task.path, task.branch, "Ship it", {});
    EXPECT_EQ(run(repos.origin(), {"log", "-1", "--format=%s", task.branch}), "Ship it");
    EXPECT_TRUE(Worktrees::hasUpstream(task.path));
    EXPECT_FALSE(Worktrees::hasUnpushed(task.path));
    // Pushing again with nothing new makes no empty commit.
    Worktrees::push(task.path, task.branch, "Again", {});
    EXPECT_EQ(run(repos.origin(), {"log", "-1", "--format=%s", task.branch}), "Ship it");

    repos.write("c.txt", "c\n");
    repos.commit("Local");
    EXPECT_EQ(Worktrees::aheadOfOrigin(repos.root()), 1);
    // This push has to come before the other repository pulls. "Theirs" then builds on "Local",
    // and the checkout can later move forward without a merge.
    Worktrees::pushCheckout(repos.root());
    EXPECT_EQ(Worktrees::aheadOfOrigin(repos.root()), 0);

    // Someone else pushes; the checkout fast-forwards.
    std::string other = repos.makeRepo("other", false);
    run(other, {"remote", "add", "origin", repos.origin()});
    run(other, {"pull", "-q", "origin", "main"});
    Files::writeAtomically(other + "/theirs.txt", "t\n");
    run(other, {"add", "-A"});
    run(other, {"commit", "-q", "-m", "Theirs"});
    run(other, {"push", "-q", "origin", "main"});
    repos.write("dirty.txt", "x");
    try {
        Worktrees::pullBase(repos.root());
        FAIL();
    } catch (const PevraError& e) {
        EXPECT_STREQ(e.what(), "Your checkout has uncommitted changes, so main wasn't pulled.");
    }
    Files::removeAll(repos.root() + "/dirty.txt");
    // The app's own file alone does not hold the pull back.
    const std::string settings = repos.write(".pevra.json", "{}\n");
    // With the settings path passed in, the untracked file no longer counts as a change; it must
    // also still be there, unaltered, after the pull.
    Worktrees::pullBase(repos.root(), {settings});
    EXPECT_EQ(repos.read("theirs.txt"), "t\n");
    EXPECT_EQ(repos.read(".pevra.json"), "{}\n");
}

TEST(Shipping, PushWithoutOriginReportsGitsOwnError) {
    gittest::Repos repos;
    run(repos.root(), {"remote", "remove", "origin"});
    try {
        Worktrees::pushCheckout(repos.root());
        FAIL();
    } catch (const PevraError& e) {
        // With no remote there is no address to probe, so the command reaches git and its message,
        // which names the missing origin, is passed on.
        EXPECT_NE(std::string(e.what()).find("origin"), std::string::npos) << e.what();
    }
}

TEST(Shipping, OpenPRWithGh) {
    gittest::Repos repos;
    auto task = Worktrees::create(repos.root(), "pr", "");
    Files::writeAtomically(task.path + "/p.txt", "p\n");
    std::string url = Worktrees::openPR(repos.root(), task.path, task.branch, "Add p");
    EXPECT_EQ(url, "https://github.com/" + Files::lastComponent(Files::deletingLastComponent(repos.origin())) +
                       "/origin/pull/1");
    EXPECT_EQ(run(repos.origin(), {"log", "-1", "--format=%s", task.branch}), "Add p");
    // A second time the existing pull request is found.
    EXPECT_EQ(Worktrees::openPR(repos.root(), task.path, task.branch, "Add p"), url);
}

TEST(Shipping, OpenPRWithoutGhPushesAndSaysSo) {
    gittest::Repos repos;
    // Skips when the gh that would be found is not the one from the test's own tool folder,
    // because the machine's gh must not be used here.
    if (Worktrees::which({"gh"}) && !Files::exists(testkit::binaryDir() + "/standin/root/usr/bin/gh"))
        GTEST_SKIP() << "this machine has its own gh";
    testkit::TempDir emptyRoot;
    testkit::ScopedEnv env;
    env.set("PEVRA_TOOL_ROOT", emptyRoot.path());
    // Asked again after the tool root was pointed at an empty folder, as gh might still be found
    // somewhere else.
    if (Worktrees::which({"gh"})) GTEST_SKIP() << "this machine has its own gh";
    auto task = Worktrees::create(repos.root(), "nogh", "");
    Files::writeAtomically(task.path + "/n.txt", "n\n");
    // A missing gh is not an error: the work is committed and pushed, and the returned text says
    // so. Callers therefore can't assume that the result is an address.
    EXPECT_EQ(Worktrees::openPR(repos.root(), task.path, task.branch, "No gh"),
              "Pushed pevra/nogh. Install the GitHub CLI (gh) to open pull requests from Pevra.");
    EXPECT_EQ(run(repos.origin(), {"log", "-1", "--format=%s", "pevra/nogh"}), "No gh");
}

TEST(Shipping, MoveChangesToWorktree) {
    gittest::Repos repos;
    repos.write("README.md", "edited\n");
    repos.write("Untracked.swift", "new\n");
    // Both an edited tracked file and an untracked one have to travel, and the checkout they came
    // from must end up clean.
    auto moved = Worktrees::moveChangesToWorktree(repos.root(), "carry", "");
    EXPECT_TRUE(Worktrees::isClean(repos.root()));
    EXPECT_EQ(Files::read(moved.path + "/README.md").value_or(""), "edited\n");
    EXPECT_EQ(Files::read(moved.path + "/Untracked.swift").value_or(""), "new\n");
    // No stash entry may remain after the move, or the person would find one they never made.
    EXPECT_EQ(run(repos.root(), {"stash", "list"}), "");

    // A clean checkout with an older stash of the person's: the stash stays where it is.
    repos.write("README.md", "stashed by the person\n");
    run(repos.root(), {"stash", "push", "-q", "-m", "mine"});
    // With nothing to carry over, the new worktree must start from the committed README. Taking
    // the newest stash regardless would put the person's text there and remove their entry.
    auto clean = Worktrees::moveChangesToWorktree(repos.root(), "empty", "");
    EXPECT_EQ(Files::read(clean.path + "/README.md").value_or(""), "# App\n");
    EXPECT_NE(run(repos.root(), {"stash", "list"}).find("mine"), std::string::npos);

    testkit::TempDir outside;
    try {
        Worktrees::moveChangesToWorktree(outside.path(), "x", "");
        FAIL();
    } catch (const PevraError& e) {
        EXPECT_STREQ(e.what(), "not a git repository");
    }
}

// The name and address a merge commit carries: none until git's settings name someone (a guess
// from the machine's names does not count), then set through git itself for the repository or
// for the person, and words that git would mangle are refused with nothing set.
TEST(Shipping, IdentityIsAskedOfGitsSettingsAndSetThroughGit) {
    gittest::Repos repos;
    run(repos.root(), {"config", "--unset", "user.name"});
    run(repos.root(), {"config", "--unset", "user.email"});
    EXPECT_EQ(Worktrees::identity(repos.root()), std::nullopt);
    // The two questions differ when nothing is set: identity gives no value, while
    // configuredIdentity gives both fields, empty, as they stand in the settings.
    EXPECT_EQ(Worktrees::configuredIdentity(repos.root()), (Worktrees::Identity{"", ""}));

    struct Bad {
        const char *name, *email, *why;
    };
    // Git writes an author as a name followed by the address in angle brackets on one line, so
    // line breaks and brackets in a name are refused. An address needs an @ and may hold no space.
    for (const Bad& b : {Bad{"", "a@b.c", "Give a name"}, Bad{"Ada\nLovelace", "a@b.c", "Give a name"},
                         Bad{"Ada <x>", "a@b.c", "Give a name"}, Bad{"Ada", "", "Give an e-mail"},
                         Bad{"Ada", "a b@c.d", "Give an e-mail"}, Bad{"Ada", "nobody", "Give an e-mail"}}) {
        SCOPED_TRACE(b.name + std::string(" / ") + b.email);
        try {
            Worktrees::setIdentity(repos.root(), b.name, b.email, false);
            // ADD_FAILURE records the failure and lets the loop go on to the remaining cases,
            // where FAIL would leave the test.
            ADD_FAILURE() << "accepted";
        } catch (const PevraError& e) {
            EXPECT_TRUE(Text::startsWith(e.what(), b.why)) << e.what();
        }
        // Checked after each refusal, since a good name paired with a bad address must not leave
        // the name behind.
        EXPECT_EQ(Worktrees::identity(repos.root()), std::nullopt);
    }

    // Spaces around the name are trimmed before it is stored. The last argument, false, keeps the
    // setting in this repository, so no global file may appear.
    Worktrees::setIdentity(repos.root(), "  Ada Lovelace ", "ada@example.com", false);
    EXPECT_EQ(Worktrees::identity(repos.root()), (Worktrees::Identity{"Ada Lovelace", "ada@example.com"}));
    EXPECT_EQ(run(repos.root(), {"config", "--local", "user.email"}), "ada@example.com");
    EXPECT_FALSE(Files::exists(repos.home() + "/.gitconfig"));

    // Everywhere: the person's global settings, which any other repository of theirs reads.
    const std::string other = repos.makeRepo("other");
    // A repository's own settings win over the global ones, so they have to go first for the
    // global name to show.
    run(other, {"config", "--unset", "user.name"});
    run(other, {"config", "--unset", "user.email"});
    // The leading dash checks that the name reaches git as a value and is not read as an option.
    Worktrees::setIdentity(other, "-Grace", "grace@example.com", true);
    EXPECT_EQ(run(repos.home(), {"config", "--global", "user.name"}), "-Grace");
    EXPECT_EQ(Worktrees::identity(other), (Worktrees::Identity{"-Grace", "grace@example.com"}));
}

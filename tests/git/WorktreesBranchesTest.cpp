/*
 * Runs the worktree functions on real git repositories in temporary folders and reads the results
 * back through git and the file system. A slug and a branch pattern go into create, which makes a
 * folder under .pevra/worktrees and a branch; the path and branch it returns are what the renaming
 * and removing tests pass on. The remaining tests cover setting up a repository, listing and
 * checking out branches, setting the remote and taking over an older worktrees folder. The git
 * tests each build their own repositories, but the GitHub login is shared by the whole process and
 * has to be cleared after use.
 */
#include "GitFixture.h"
#include "git/GitHub.h"
#include "git/Worktrees.h"
#include "platform/Defaults.h"
#include "support/Files.h"
#include "support/PevraError.h"

#include <gtest/gtest.h>

using namespace pevra;
using gittest::run;

// Runs of spaces and punctuation become one hyphen, hyphens at the ends go, accented letters stay,
// and text with nothing left becomes "task". The limit is 40 characters. In the last row the
// hyphen is the 40th, so the cut would end on it; it is trimmed too and 39 characters remain.
TEST(TaskWorktrees, SlugTable) {
    struct Case {
        const char* text;
        const char* slug;
    } cases[] = {
        {"Fix the Login  screen!!", "fix-the-login-screen"},
        {"?!...", "task"},
        {"", "task"},
        {"Café crème", "café-crème"},
        {"--Dark__mode--", "dark-mode"},
        {"abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij", "abcdefghijabcdefghijabcdefghijabcdefghij"},
        {"abcdefghijabcdefghijabcdefghijabcdefghi jklm", "abcdefghijabcdefghijabcdefghijabcdefghi"},
    };
    for (auto& c : cases) EXPECT_EQ(Worktrees::slug(c.text), c.slug) << c.text;
}

TEST(TaskWorktrees, BranchPatternTable) {
    gittest::Repos repos;
    std::string nobody = repos.makeRepo("nobody");
    // Without a name in the repository's configuration {user} has nothing to draw on and becomes
    // "me", while the main repository gives "ada-person".
    run(nobody, {"config", "--unset", "user.name"});
    struct Case {
        const char* pattern;
        const char* type;
        std::string root;
        const char* want;
    } cases[] = {
        {"", "feat", repos.root(), "pevra/dark-mode"},
        {"{type}/{slug}", "fix", repos.root(), "fix/dark-mode"},
        {"{user}/{slug}", "feat", nobody, "me/dark-mode"},
        {"{user}/{slug}", "feat", repos.root(), "ada-person/dark-mode"},
        {"team/{slug}-{type}", "chore", repos.root(), "team/dark-mode-chore"},
    };
    for (auto& c : cases)
        EXPECT_EQ(Worktrees::branchName(c.pattern, "dark-mode", c.root, c.type), c.want) << c.pattern;
    // A known login fills {user} where the repository has no name, and goes through the same
    // clean-up as a slug: "Octo Cat" becomes octo-cat.
    GitHub::setLogin("Octo Cat");
    EXPECT_EQ(Worktrees::branchName("{user}/{slug}", "dark-mode", nobody, "feat"), "octo-cat/dark-mode");
    // The login outlives this test; left set, it could change what {user} gives in later tests of
    // the same process.
    GitHub::setLogin(std::nullopt);
}

TEST(TaskWorktrees, CreateAvoidsTakenNamesAndRecordsSubpath) {
    gittest::Repos repos;
    Files::createDirectories(repos.root() + "/App");
    repos.write("App/main.swift", "print(1)\n");
    // A new worktree holds what is committed, so without this commit App/main.swift would be
    // missing from it.
    repos.commit("App");

    // The project is a subfolder, but the worktree covers the whole repository and lies under its
    // root. projectSubpath leads from the worktree back to the project inside it.
    auto first = Worktrees::create(repos.root() + "/App", "dark-mode", "");
    EXPECT_EQ(first.path, repos.root() + "/.pevra/worktrees/dark-mode");
    EXPECT_EQ(first.branch, "pevra/dark-mode");
    EXPECT_EQ(first.projectSubpath, "App");
    EXPECT_TRUE(Files::exists(first.path + "/App/main.swift"));
    EXPECT_EQ(Worktrees::currentBranch(first.path), "pevra/dark-mode");
    // The worktrees folder never shows up as a change of the checkout.
    EXPECT_TRUE(Worktrees::isClean(repos.root()));

    // A folder in the way, then a branch whose folder is gone.
    Files::createDirectories(repos.root() + "/.pevra/worktrees/login");
    EXPECT_EQ(Worktrees::create(repos.root(), "login", "").branch, "pevra/login-2");
    run(repos.root(), {"branch", "pevra/search"});
    auto search = Worktrees::create(repos.root(), "search", "");
    EXPECT_EQ(search.path, repos.root() + "/.pevra/worktrees/search-2");
    EXPECT_EQ(search.projectSubpath, "");
}

// Numbering changes the slug, so a pattern without {slug} gives the same branch at every attempt.
// Once that branch exists no number can help, and create has to end with an error that names the
// missing part.
TEST(TaskWorktrees, CreateGivesUpOnAPatternWithoutSlug) {
    gittest::Repos repos;
    Worktrees::create(repos.root(), "one", "fixed-branch");
    try {
        Worktrees::create(repos.root(), "two", "fixed-branch");
        FAIL();
    } catch (const PevraError& e) {
        EXPECT_NE(std::string(e.what()).find("{slug}"), std::string::npos) << e.what();
    }
}

TEST(TaskWorktrees, BranchNamesFromSettingsAreChecked) {
    gittest::Repos repos;
    // Git refuses ".." and spaces in branch names, and a leading dash would be read as an option.
    // The listing below shows that a refused name leaves no worktree behind.
    for (const char* pattern : {"bad..name/{slug}", "-x{slug}", "has space/{slug}"})
        EXPECT_THROW(Worktrees::create(repos.root(), "task", pattern), PevraError) << pattern;
    EXPECT_EQ(run(repos.root(), {"worktree", "list", "--porcelain"}).find(".pevra"), std::string::npos);
    // This is a real option of git checkout, so it must be refused as a name before it gets to the
    // command line.
    EXPECT_THROW(Worktrees::checkout(repos.root(), "--orphan", true), PevraError);
}

TEST(TaskWorktrees, RemoveDeletesOnlyTaskWorktrees) {
    gittest::Repos repos;
    auto made = Worktrees::create(repos.root(), "gone", "");
    // Git refuses to remove a worktree with untracked files unless forced, so this file makes sure
    // that remove gets past that.
    repos.write(".pevra/worktrees/gone/dirty.txt", "x");
    Worktrees::remove(repos.root(), made.path, made.branch, true);
    EXPECT_FALSE(Files::exists(made.path));
    EXPECT_FALSE(gittest::succeeds(repos.root(), {"rev-parse", "--verify", "-q", "refs/heads/pevra/gone"}));

    // A path elsewhere is never deleted, whatever git says about it.
    testkit::TempDir elsewhere;
    std::string keep = elsewhere.write("keep.txt", "keep");
    Worktrees::remove(repos.root(), elsewhere.path(), std::nullopt, false);
    // This path starts with the worktrees folder, yet its two steps up lead to the repository
    // root. Comparing the beginning of the text would let it through and delete the checkout.
    Worktrees::remove(repos.root(), repos.root() + "/.pevra/worktrees/../../", std::nullopt, false);
    EXPECT_TRUE(Files::exists(keep));
    EXPECT_TRUE(Files::exists(repos.root() + "/README.md"));

    // A kept branch still moves the next task of that slug on.
    auto kept = Worktrees::create(repos.root(), "kept", "");
    Worktrees::remove(repos.root(), kept.path, kept.branch, false);
    EXPECT_EQ(Worktrees::create(repos.root(), "kept", "").branch, "pevra/kept-2");
}

TEST(TaskWorktrees, RenameBranch) {
    gittest::Repos repos;
    auto a = Worktrees::create(repos.root(), "otter", "");
    run(repos.root(), {"branch", "pevra/dark-mode"});
    // The wanted name is taken, so the branch gets a number. The caller has to keep the returned
    // name, as it can differ from the one asked for.
    EXPECT_EQ(Worktrees::renameBranch(a.path, a.branch, "pevra/dark-mode"), "pevra/dark-mode-2");
    EXPECT_EQ(Worktrees::currentBranch(a.path), "pevra/dark-mode-2");
    // Renaming a branch to its present name changes nothing; it must not count itself as a clash
    // and move on to another number.
    EXPECT_EQ(Worktrees::renameBranch(a.path, "pevra/dark-mode-2", "pevra/dark-mode-2"), "pevra/dark-mode-2");
    EXPECT_THROW(Worktrees::renameBranch(a.path, "pevra/dark-mode-2", "bad..name"), PevraError);
}

TEST(TaskWorktrees, EnsureIgnoredOnce) {
    gittest::Repos repos;
    Worktrees::ensureIgnored(repos.root());
    Worktrees::ensureIgnoredFrom(repos.root());
    std::string exclude = Files::read(repos.root() + "/.git/info/exclude").value_or("");
    // Equal first and last positions mean one entry, but they are also equal when there is none,
    // hence the second check.
    EXPECT_EQ(exclude.find(".pevra/"), exclude.rfind(".pevra/"));
    EXPECT_NE(exclude.find(".pevra/"), std::string::npos);
}

TEST(TaskWorktrees, SetUpRepository) {
    gittest::Repos repos;
    // Inside an existing repository: nothing happens.
    Files::createDirectories(repos.root() + "/Inner");
    Worktrees::setUpRepository(repos.root() + "/Inner");
    EXPECT_FALSE(Files::exists(repos.root() + "/Inner/.git"));

    testkit::TempDir fresh;
    fresh.write("App.swift", "let x = 1\n");
    // A folder outside any repository gets an ignore file, a main branch and a first commit under
    // the placeholder identity, with nothing left uncommitted.
    Worktrees::setUpRepository(fresh.path());
    EXPECT_EQ(run(fresh.path(), {"log", "-1", "--format=%s|%an|%ae"}),
              std::string("Initial commit|Pevra|") + Worktrees::placeholderEmail);
    EXPECT_EQ(Files::read(fresh.path() + "/.gitignore").value_or("").substr(0, 8), "# Xcode\n");
    EXPECT_EQ(Worktrees::currentBranch(fresh.path()), "main");
    EXPECT_TRUE(Worktrees::isClean(fresh.path()));

    // The first commit refused (signing set up with a program that fails): the error comes back
    // and the folder is a plain folder again, its own ignore file untouched.
    testkit::TempDir refused;
    refused.write("App.swift", "let x = 1\n");
    refused.write(".gitignore", "build/\n");
    testkit::ScopedEnv env;
    // Git reads these numbered pairs as configuration. Signing is switched on with the program
    // false, which exits with a failure, so each commit fails until env goes out of scope; the
    // last case below depends on that too.
    env.set("GIT_CONFIG_COUNT", "2");
    env.set("GIT_CONFIG_KEY_0", "commit.gpgsign");
    env.set("GIT_CONFIG_VALUE_0", "true");
    env.set("GIT_CONFIG_KEY_1", "gpg.program");
    env.set("GIT_CONFIG_VALUE_1", "false");
    EXPECT_THROW(Worktrees::setUpRepository(refused.path()), PevraError);
    EXPECT_FALSE(Files::exists(refused.path() + "/.git"));
    EXPECT_FALSE(Worktrees::repoRoot(refused.path()));
    EXPECT_EQ(Files::read(refused.path() + "/.gitignore").value_or(""), "build/\n");
    EXPECT_EQ(Files::read(refused.path() + "/App.swift").value_or(""), "let x = 1\n");
    // Without an ignore file of its own, the one written for it goes too.
    testkit::TempDir bare;
    bare.write("App.swift", "let x = 1\n");
    EXPECT_THROW(Worktrees::setUpRepository(bare.path()), PevraError);
    EXPECT_FALSE(Files::exists(bare.path() + "/.git"));
    EXPECT_FALSE(Files::exists(bare.path() + "/.gitignore"));
}

TEST(TaskWorktrees, BranchLists) {
    gittest::Repos repos;
    EXPECT_TRUE(Worktrees::worktreeBranches(repos.root()).empty());
    run(repos.root(), {"branch", "feature-a"});
    run(repos.root(), {"branch", "feature-b"});
    auto task = Worktrees::create(repos.root(), "task", "");
    // The branch of the main checkout is not listed, only that of the added worktree.
    EXPECT_EQ(Worktrees::worktreeBranches(repos.root()), std::vector<std::string>{"pevra/task"});
    auto listed = Worktrees::branches(repos.root());
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front(), "main");
    // A branch held by a task's worktree is left out of the choices; git would refuse to check it
    // out a second time.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "pevra/task"), 0);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "feature-a"), 1);

    // These checkouts make the history that recentBranches reports: newest first, without the
    // current branch, and no more than the given number. After a, b and main that is b, then a.
    run(repos.root(), {"checkout", "-q", "feature-a"});
    run(repos.root(), {"checkout", "-q", "feature-b"});
    run(repos.root(), {"checkout", "-q", "main"});
    EXPECT_EQ(Worktrees::recentBranches(repos.root(), 5), (std::vector<std::string>{"feature-b", "feature-a"}));
    EXPECT_EQ(Worktrees::recentBranches(repos.root(), 1), (std::vector<std::string>{"feature-b"}));

    // With no current branch there are no recent ones to report, and the detached state must not
    // turn up in the list as a branch called HEAD.
    run(repos.root(), {"checkout", "-q", "--detach"});
    EXPECT_TRUE(Worktrees::recentBranches(repos.root(), 5).empty());
    listed = Worktrees::branches(repos.root());
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "HEAD"), 0);
}

TEST(TaskWorktrees, RemoteBranchesAndCheckoutOfOriginBranch) {
    gittest::Repos repos;
    // A second repository plays another person who pushes a branch to the shared origin.
    std::string other = repos.makeRepo("other", false);
    run(other, {"remote", "add", "origin", repos.origin()});
    run(other, {"fetch", "-q", "origin"});
    run(other, {"checkout", "-q", "-b", "feature-x", "origin/main"});
    other += "";
    Files::writeAtomically(other + "/x.txt", "x\n");
    run(other, {"add", "-A"});
    run(other, {"commit", "-q", "-m", "X"});
    run(other, {"push", "-q", "origin", "feature-x"});

    // This creates origin/HEAD, which must not be listed as a branch. origin/main is left out as
    // well, since a local main exists. No line here fetches after the push, so remoteBranches has
    // to get feature-x from the remote itself.
    run(repos.root(), {"remote", "set-head", "origin", "main"});
    auto remote = Worktrees::remoteBranches(repos.root());
    EXPECT_EQ(remote, std::vector<std::string>{"origin/feature-x"});

    // One untracked file is enough for checkout to refuse, although git alone would let such a
    // switch pass.
    repos.write("dirty.txt", "x");
    EXPECT_THROW(Worktrees::checkout(repos.root(), "origin/feature-x", false), PevraError);
    Files::removeAll(repos.root() + "/dirty.txt");
    Worktrees::checkout(repos.root(), "origin/feature-x", false);
    EXPECT_EQ(Worktrees::currentBranch(repos.root()), "feature-x");
    // The new local branch follows the remote one, so a later pull or push knows its counterpart.
    // Now that it exists, the remote list is empty.
    EXPECT_EQ(run(repos.root(), {"rev-parse", "--abbrev-ref", "@{u}"}), "origin/feature-x");
    EXPECT_TRUE(Worktrees::remoteBranches(repos.root()).empty());
}

TEST(TaskWorktrees, AddRemoteAddsThenSets) {
    gittest::Repos repos;
    std::string fresh = repos.makeRepo("fresh");
    Worktrees::addRemote(fresh, "https://example.invalid/a/b.git");
    // git remote add fails when origin exists, so the second call has to change the address
    // instead.
    Worktrees::addRemote(fresh, "https://example.invalid/c/d.git");
    EXPECT_EQ(run(fresh, {"remote", "get-url", "origin"}), "https://example.invalid/c/d.git");
}

TEST(TaskWorktrees, AdoptsTheEarlierProductsFolder) {
    gittest::Repos repos;
    Files::createDirectories(repos.root() + "/.vimble/worktrees");
    // A worktree and its repository point at each other by path, so moving the folder alone would
    // break both links. The checks below therefore ask git from the repository and from inside the
    // moved worktree; the branch keeps its old name.
    run(repos.root(), {"worktree", "add", "-q", "-b", "vimble/old", repos.root() + "/.vimble/worktrees/old", "HEAD"});
    Worktrees::adoptLegacyDir(repos.root());
    EXPECT_FALSE(Files::exists(repos.root() + "/.vimble"));
    EXPECT_TRUE(Files::exists(repos.root() + "/.pevra/worktrees/old/README.md"));
    EXPECT_NE(run(repos.root(), {"worktree", "list", "--porcelain"}).find("/.pevra/worktrees/old"), std::string::npos);
    EXPECT_EQ(Worktrees::currentBranch(repos.root() + "/.pevra/worktrees/old"), "vimble/old");
    // With both folders present nothing moves.
    Files::createDirectories(repos.root() + "/.vimble");
    Worktrees::adoptLegacyDir(repos.root());
    EXPECT_TRUE(Files::exists(repos.root() + "/.vimble"));
}

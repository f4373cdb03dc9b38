/*
 * Checks the layer that runs git: which remote host a command would contact, what error text a
 * failure carries, and the small questions asked about a folder. A network command first has its
 * remote's address turned into a host and port, and a host that does not answer stops it before
 * git starts. Local commands and local remotes skip that step. Failures arrive as PevraError,
 * whose text is compared because it tells which layer refused.
 */
#include "DeadHosts.h"
#include "GitFixture.h"
#include "git/Worktrees.h"
#include "support/Files.h"
#include "support/PevraError.h"

#include <gtest/gtest.h>

using namespace pevra;
using gittest::run;

// An explicit port wins over the scheme's usual one, and an unknown scheme falls back to 443. The
// line break after the second address is tolerated, as git's output ends in one. No result means
// there is no host to probe.
TEST(GitRunner, EndpointTable) {
    struct Case {
        const char* url;
        std::optional<std::pair<std::string, int>> want;
    } cases[] = {
        {"git@github.com:owner/repo.git", std::pair<std::string, int>{"github.com", 22}},
        {"https://github.com/owner/repo.git\n", std::pair<std::string, int>{"github.com", 443}},
        {"http://git.example.com:8080/o/r.git", std::pair<std::string, int>{"git.example.com", 8080}},
        {"ssh://git@host.example/o/r", std::pair<std::string, int>{"host.example", 22}},
        {"git://host.example/o/r", std::pair<std::string, int>{"host.example", 9418}},
        {"foo://host.example/o/r", std::pair<std::string, int>{"host.example", 443}},
        {"host.example:owner/repo", std::nullopt},
        {"/srv/git/origin.git", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(Worktrees::endpoint(c.url), c.want) << c.url;
}

TEST(GitRunner, NetworkCommandToSilentHostFailsBeforeGitRuns) {
    gittest::Repos repos;
    std::string url = "http://127.0.0.1:" + std::to_string(testkit::closedPort()) + "/o/r.git";
    run(repos.root(), {"remote", "set-url", "origin", url});
    try {
        Worktrees::git({"push", "origin", "main"}, repos.root());
        FAIL() << "push went through";
    } catch (const PevraError& e) {
        // The exact wording matters: git would word a refused connection differently, so this text
        // shows that the probe ended the command.
        EXPECT_STREQ(e.what(), "Can't reach 127.0.0.1. Check your connection and try again.");
    }
}

TEST(GitRunner, HostBeginningWithDashIsRefused) {
    gittest::Repos repos;
    // Handed on to ssh, a host starting with a dash could be read as an option that runs a
    // command. That command would create the file looked for below, so its absence shows nothing
    // ran.
    run(repos.root(), {"remote", "set-url", "origin", "ssh://-oProxyCommand=touch%20pwned/o/r"});
    EXPECT_THROW(Worktrees::git({"fetch", "origin"}, repos.root()), PevraError);
    EXPECT_FALSE(Files::exists(repos.root() + "/pwned"));
}

TEST(GitRunner, LocalFailureTexts) {
    gittest::Repos repos;
    repos.write("README.md", "changed\n");
    // A quiet diff fails without any output at all.
    try {
        // Here git reports the difference by its exit code alone, so the error must be raised even
        // though there is no text to put in it.
        Worktrees::git({"diff", "--quiet"}, repos.root());
        FAIL();
    } catch (const PevraError& e) {
        EXPECT_STREQ(e.what(), "");
    }
    try {
        Worktrees::git({"checkout", "no-such-branch"}, repos.root());
        FAIL();
    } catch (const PevraError& e) {
        EXPECT_NE(std::string(e.what()).find("no-such-branch"), std::string::npos);
    }
}

TEST(GitRunner, PushToLocalOriginRunsWithoutAProbe) {
    gittest::Repos repos;
    repos.write("a.txt", "a\n");
    repos.commit("A");
    // The origin is a folder on disk, so it yields no endpoint and the push must go straight to
    // git.
    Worktrees::git({"push", "origin", "main"}, repos.root());
    EXPECT_EQ(run(repos.origin(), {"log", "-1", "--format=%s", "main"}), "A");
}

TEST(GitRunner, Queries) {
    gittest::Repos repos;
    Files::createDirectories(repos.root() + "/Sub/Deeper");
    EXPECT_EQ(Worktrees::repoRoot(repos.root() + "/Sub/Deeper"), repos.root());
    // A folder that does not exist gives no result, just like one outside a repository, and does
    // not throw.
    EXPECT_EQ(Worktrees::repoRoot(repos.root() + "/missing"), std::nullopt);
    testkit::TempDir outside;
    EXPECT_EQ(Worktrees::repoRoot(outside.path()), std::nullopt);
    EXPECT_FALSE(Worktrees::isRepo(outside.path()));
    EXPECT_TRUE(Worktrees::isRepo(repos.root()));
    EXPECT_TRUE(Worktrees::isClean(repos.root()));
    EXPECT_TRUE(Worktrees::hasCommits(repos.root()));
    EXPECT_FALSE(Worktrees::hasCommits(repos.makeRepo("empty", false)));
    EXPECT_EQ(Worktrees::currentBranch(repos.root()), "main");
    run(repos.root(), {"checkout", "-q", "--detach"});
    // On a detached checkout the answer is the word HEAD, so callers can't take each result for a
    // branch name.
    EXPECT_EQ(Worktrees::currentBranch(repos.root()), "HEAD");
    repos.write("new.txt", "x");
    EXPECT_FALSE(Worktrees::isClean(repos.root()));
}

TEST(GitRunner, UserNameIsAskedOncePerFolder) {
    gittest::Repos repos;
    std::string other = repos.makeRepo("other");
    run(other, {"config", "--unset", "user.name"});
    EXPECT_EQ(Worktrees::gitUser(repos.root()), "Ada Person");
    EXPECT_EQ(Worktrees::gitUser(other), "");
    run(repos.root(), {"config", "user.name", "Changed"});
    run(other, {"config", "user.name", "Now Set"});
    // The first answer for a folder is kept, the empty one included, so a name set later is not
    // seen through gitUser.
    EXPECT_EQ(Worktrees::gitUser(repos.root()), "Ada Person");
    EXPECT_EQ(Worktrees::gitUser(other), "");
}

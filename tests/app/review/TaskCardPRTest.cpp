// The task card against the stand-in GitHub: "Open pull request" turns its face to the PR.
#include "FakeGitHub.h"
#include "GitCardsVM.h"
#include "PrivateKeyring.h"
#include "StoreTestKit.h"
#include "git/GitHub.h"

namespace pevra {
namespace {

using namespace tasktest;

TEST(TaskCardPR, OpenPullRequestTurnsTheFace) {
    Harness h;
    std::string why;
    ASSERT_TRUE(gittest::usePrivateKeyring(&why)) << why;
    gittest::FakeGitHub server;
    server.configureClient();
    server.gitRoot = h.dir / "served";
    GitHub::disconnect();
    h.makeRepository(h.project());
    std::string bare = server.repository("octo", "app");
    git(h.project(), {"push", "-q", bare, "main"});
    git(h.project(), {"remote", "add", "origin", server.base() + "/octo/app.git"});
    git(h.project(), {"fetch", "-q", "origin"});
    git(h.project(), {"branch", "-q", "-u", "origin/main"});
    auto store = h.open();
    bool read = false;
    store->refreshRemote([&] { read = true; });
    ASSERT_TRUE(pump([&] { return read; }) && store->remote().has_value());
    Files::writeAtomically(h.home.home() + "/.config/gh/hosts.yml",
                           "github.com:\n    oauth_token: " + server.validToken + "\n    user: octo\n");
    ASSERT_TRUE(GitHub::adoptCLIToken() && GitHub::isConnected());

    TaskVM* task = nullptr;
    bool answered = false;
    store->newTask("Fix login", "", std::nullopt, false, [&](TaskVM* t, std::optional<std::string>) {
        task = t;
        answered = true;
    });
    ASSERT_TRUE(pump([&] { return answered; }));
    ASSERT_TRUE(task);
    Files::writeAtomically(*task->record().worktree + "/login.txt", "fixed\n");
    ASSERT_TRUE(listed(*task, {"login.txt"}));
    TaskGitCardVM card(*task);
    EXPECT_EQ(card.face().title, "1 change on " + *task->record().branch);
    card.choose("pr");
    card.choose("draft");  // ignored while the first push runs
    ASSERT_TRUE(pump([&] { return task->record().pr.has_value() && !task->pushing(); }));
    EXPECT_EQ(card.face().title, "PR #1 \u00b7 " + *task->record().branch);
    EXPECT_EQ(server.pull(2), nullptr);
    GlobalPool::waitIdle(testkit::waitSeconds(20));
    GitHub::disconnect();
}

}  // namespace
}  // namespace pevra

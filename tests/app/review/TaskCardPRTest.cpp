// The task card against the stand-in GitHub: "Open pull request" turns its face to the PR.
#include "review/GitCardsVM.h"
#include "PRProject.h"

namespace pevra {
namespace {

using namespace tasktest;

TEST(TaskCardPR, OpenPullRequestTurnsTheFace) {
    PRProject p;
    ASSERT_TRUE(p.setUp()) << p.why;
    ASSERT_TRUE(p.signIn());
    TaskVM* task = p.newTask("Fix login");
    ASSERT_TRUE(task);
    Files::writeAtomically(*task->record().worktree + "/login.txt", "fixed\n");
    ASSERT_TRUE(listed(*task, {"login.txt"}));
    TaskGitCardVM card(*task);
    EXPECT_EQ(card.face().title, "1 change on " + *task->record().branch);
    card.choose("pr");
    card.choose("draft");  // ignored while the first push runs
    ASSERT_TRUE(pump([&] { return task->record().pr.has_value() && !task->pushing(); }));
    EXPECT_EQ(card.face().title, "PR #1 \u00b7 " + *task->record().branch);
    EXPECT_EQ(p.server->pull(2), nullptr);
    GlobalPool::waitIdle(testkit::waitSeconds(20));
}

}  // namespace
}  // namespace pevra

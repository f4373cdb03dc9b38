// The shipping row on a project whose origin is the stand-in GitHub: "Open PR" pushes once and
// the cluster turns into the pull request's chip.
#include "PRProject.h"
#include "taskscreen/ShippingVM.h"
#include "taskscreen/TaskStatus.h"

using namespace pevra;
using namespace pevra::tasktest;

TEST(ShippingPR, OpenPRTurnsTheClusterIntoTheChip) {
    PRProject p;
    ASSERT_TRUE(p.setUp()) << p.why;
    ASSERT_TRUE(p.signIn());
    TaskVM* t = p.newTask("Make the title bigger");
    ASSERT_TRUE(t);
    Files::writeAtomically(*t->record().worktree + "/title.txt", "big\n");
    t->refreshFiles();
    ASSERT_TRUE(pump([&] { return t->files().size() == 1; }));

    TaskStatus status;
    status.setTask(t);
    auto& vm = status.shipping();
    EXPECT_EQ(vm.cluster(), "split");
    EXPECT_EQ(vm.mainPRTitle(), "Open PR");
    EXPECT_EQ(vm.popoverRows()[0].toMap()["detail"].toString(), "Ready for review on octo/app");
    vm.openPR();
    EXPECT_EQ(vm.mainPRTitle(), "Opening\u2026");
    vm.openPR();  // a second click while it pushes is dropped
    ASSERT_TRUE(pump([&] { return t->record().pr.has_value() && !t->pushing(); }, testkit::waitSeconds(60)));
    EXPECT_EQ(vm.cluster(), "pr");
    EXPECT_EQ(vm.prLabel(), "Open");
    EXPECT_TRUE(vm.linkURL().startsWith("http")) << vm.linkURL().toStdString();
    int posts = 0;
    for (const auto& r : p.server->requestsTo("/repos/octo/app/pulls"))
        if (r.method == "POST") ++posts;
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(p.server->pull(2), nullptr);
}

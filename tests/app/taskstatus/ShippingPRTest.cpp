// The shipping row on a project whose origin is the stand-in GitHub: "Open PR" pushes once and
// the cluster turns into the pull request's chip.
#include "FakeGitHub.h"
#include "PrivateKeyring.h"
#include "ShippingVM.h"
#include "StoreTestKit.h"
#include "TaskStatus.h"
#include "git/GitHub.h"

using namespace pevra;
using namespace pevra::tasktest;

TEST(ShippingPR, OpenPRTurnsTheClusterIntoTheChip) {
    Harness h;
    std::string why;
    // Stands before the first GitHub call: a failed ASSERT returns from the test, so disconnect()
    // isn't reached without the private keyring.
    ASSERT_TRUE(gittest::usePrivateKeyring(&why)) << why;
    gittest::FakeGitHub server;
    server.configureClient();
    server.gitRoot = h.dir / "served";
    GitHub::disconnect();
    // A failed ASSERT leaves the test early, so the disconnect sits in a destructor. Being
    // declared after the server, it runs while the server still exists.
    struct Disconnect {
        ~Disconnect() { GitHub::disconnect(); }
    } disconnect;
    h.makeRepository(h.project());
    const std::string bare = server.repository("octo", "app");
    // The first push goes straight to the bare repository's path; origin then gets the HTTP
    // address. The fetch has to come before the upstream is set, since it creates origin/main.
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

    TaskVM* t = nullptr;
    // Kept apart from t so that the wait also ends when the callback brings no task; the check on
    // t then fails at once instead of after the full wait.
    bool answered = false;
    store->newTask("Make the title bigger", "", std::nullopt, false, [&](TaskVM* made, std::optional<std::string>) {
        t = made;
        answered = true;
    });
    ASSERT_TRUE(pump([&] { return answered; }) && t);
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
    // Read without pumping events, so the title must change inside openPR() itself, before the
    // push has ended.
    EXPECT_EQ(vm.mainPRTitle(), "Opening\u2026");
    vm.openPR();  // a second click while it pushes is dropped
    // Both conditions are awaited, so the cluster isn't read while the request is recorded but the
    // push is still marked as running.
    ASSERT_TRUE(pump([&] { return t->record().pr.has_value() && !t->pushing(); }, testkit::waitSeconds(60)));
    EXPECT_EQ(vm.cluster(), "pr");
    EXPECT_EQ(vm.prLabel(), "Open");
    EXPECT_TRUE(vm.linkURL().startsWith("http")) << vm.linkURL().toStdString();
    // Only POSTs are counted, since the same path can also be asked for a list; one POST shows
    // that the second click sent nothing.
    int posts = 0;
    for (const auto& r : server.requestsTo("/repos/octo/app/pulls"))
        if (r.method == "POST") ++posts;
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(server.pull(2), nullptr);
}

#include "PRProject.h"
#include "StoreTestKit.h"

#include "DeadHosts.h"
#include "FakeGitHub.h"
#include "git/GitHub.h"
#include "git/Worktrees.h"
#include "platform/Defaults.h"
#include "platform/Paths.h"
#include "support/Text.h"

#include <filesystem>

using namespace pevra;
using namespace pevra::tasktest;
using Status = TaskRecord::Status;

namespace {

std::vector<std::string> lsTree(const std::string& bare, const std::string& branch) {
    return Text::split(Worktrees::git({"ls-tree", "--name-only", branch}, bare), '\n');
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

int privatePictures() {
    int n = 0;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(Paths::privateTemp(), ec))
        if (Text::startsWith(e.path().filename().string(), "pr-")) ++n;
    return n;
}

}  // namespace

// Not signed in: the task asks for GitHub first and pushes nothing.
TEST(TaskPR, OpeningNeedsGitHub) {
    PRProject p;
    ASSERT_TRUE(p.setUp()) << p.why;
    TaskVM* t = p.newTask("Make the title bigger");
    ASSERT_TRUE(t);
    t->openPR(false);
    const Toast* asked = p.waitToast("Connect GitHub first");
    ASSERT_TRUE(asked);
    asked->action();
    EXPECT_EQ(p.h.app.settingsPage(), std::optional<std::string>("project:github"));
    EXPECT_FALSE(t->pushing());
    EXPECT_TRUE(p.server->requestsTo("/repos/octo/app/pulls").empty());
}

// The life of a pull request: excluded files stay out of the first commit, the body carries the
// summary and the uploaded picture (its file gone afterwards); an update commits everything; a
// merge with work the pull request lacks keeps the worktree; the next merge check finishes the
// task; a finished task is not asked about again.
TEST(TaskPR, OpenUpdatePollAndFold) {
    PRProject p;
    ASSERT_TRUE(p.setUp()) << p.why;
    ASSERT_TRUE(p.signIn());
    TaskVM* t = p.newTask("Make the title bigger");
    ASSERT_TRUE(t);
    auto& run = *p.h.runners[t->folder()];
    run.shot = [](const std::string& path, int maxHeight) {
        EXPECT_EQ(maxHeight, 1200);
        Files::writeAtomically(path, std::string("\x89PNG\r\n\x1a\n", 8) + "picture");
    };
    TaskRecord r = t->record();
    r.lastSummary = "The title is bigger now.";
    t->setRecord(r);
    std::string wt = *t->record().worktree;
    Files::writeAtomically(wt + "/title.txt", "big\n");
    Files::writeAtomically(wt + "/notes.txt", "private\n");
    t->toggleIncluded("notes.txt");
    int before = privatePictures();

    t->openPR(false);
    const Toast* opened = p.waitToast("PR #1 opened");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->subtitle, QString("octo/app"));
    ASSERT_TRUE(t->record().pr.has_value());
    EXPECT_EQ(t->record().pr->number, 1);
    EXPECT_TRUE(t->flags().prURL().has_value());
    EXPECT_FALSE(t->pushing());
    auto* pull = p.server->pull(1);
    ASSERT_TRUE(pull);
    EXPECT_EQ(pull->title, "Make the title bigger");
    EXPECT_TRUE(Text::startsWith(pull->body, "The title is bigger now.\n\n\xE2\x80\x94\nOpened from Pevra.\n\n## In the simulator\n\n![The simulator after this change]("))
        << pull->body;
    EXPECT_EQ(privatePictures(), before);
    auto first = lsTree(p.bare, "pevra/make-the-title-bigger");
    EXPECT_TRUE(contains(first, "title.txt"));
    EXPECT_FALSE(contains(first, "notes.txt"));

    auto pushes = p.server->requestsTo("/octo/app.git/git-receive-pack");
    ASSERT_FALSE(pushes.empty());
    EXPECT_TRUE(Text::startsWith(pushes.back().authorization, "Basic "));  // the askpass token

    t->pushUpdate();
    ASSERT_TRUE(p.waitToast("Pushed to PR #1"));
    EXPECT_TRUE(contains(lsTree(p.bare, "pevra/make-the-title-bigger"), "notes.txt"));

    // Merged on GitHub while the task has work the pull request lacks: the worktree stays.
    pull->merged = true;
    pull->state = "closed";
    Files::writeAtomically(wt + "/later.txt", "later\n");
    t->pollPR();
    const Toast* kept = p.waitToast("PR #1 merged");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->subtitle, QString("This task has work the pull request doesn't have; its worktree stays"));
    EXPECT_TRUE(t->flags().unpushed());
    EXPECT_NE(t->record().status, Status::done);
    EXPECT_EQ(t->record().pr->state, GitHub::PR::State::merged);
    EXPECT_TRUE(Files::exists(wt));
}

// Merged without leftover work: the task finishes as "pr merged" and stops being polled.
TEST(TaskPR, AMergedPullRequestFinishesTheTask) {
    PRProject p;
    ASSERT_TRUE(p.setUp()) << p.why;
    ASSERT_TRUE(p.signIn());
    TaskVM* t = p.newTask("Add search");
    ASSERT_TRUE(t);
    std::string wt = *t->record().worktree, branch = *t->record().branch;
    Files::writeAtomically(wt + "/search.txt", "search\n");
    t->openPR(true);
    ASSERT_TRUE(p.waitToast("Draft PR #1 opened"));
    EXPECT_EQ(p.server->pull(1)->body, "Opened from Pevra.");  // no summary, no simulator
    std::string why;
    ASSERT_TRUE(p.server->mergePull(1, &why)) << why;
    t->pollPR();
    ASSERT_TRUE(pump([&] { return t->record().status == Status::done; }));
    EXPECT_EQ(t->record().outcome, std::optional<std::string>("pr merged"));
    const Toast* merged = p.waitToast("PR #1 merged");
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->subtitle, QString("main is up to date"));
    EXPECT_EQ(Files::read(p.h.project() + "/search.txt"), std::optional<std::string>("search\n"));  // fast-forwarded
    ASSERT_TRUE(pump([&] { return !Files::exists(wt); }));
    ASSERT_TRUE(pump([&] { return Worktrees::git({"branch", "--list", branch}, p.h.project()).empty(); }));
    size_t asked = p.server->requestsTo("/repos/octo/app/pulls/1").size();
    t->pollPR();
    pump([] { return false; }, 0.5);
    EXPECT_EQ(p.server->requestsTo("/repos/octo/app/pulls/1").size(), asked);
}

// A new pull request's check shows soon after it opens: the task looks 3 s after the push, then
// less and less often (9 s, 21 s), and stops following once the checks have an answer, leaving
// the project's 45 s poll. The clock is the test's.
TEST(TaskPR, TheChecksAreLookedAtSoonAfterThePushThenLessOften) {
    ManualTime time;  // the store's timers too
    PRProject p;
    ASSERT_TRUE(p.setUp()) << p.why;
    ASSERT_TRUE(p.signIn());
    TaskVM* t = p.newTask("Add search");
    ASSERT_TRUE(t);
    Files::writeAtomically(*t->record().worktree + "/search.txt", "search\n");
    time.advance(4);  // past the store's first look at its pull requests
    t->openPR(false);
    ASSERT_TRUE(p.waitToast("PR #1 opened"));
    auto* pull = p.server->pull(1);
    ASSERT_TRUE(pull);
    pull->sha = "feedface";
    pull->checkRuns = JSONValue::array({{{"name", "build"}, {"status", "in_progress"}}});
    auto looks = [&] {
        size_t n = 0;
        for (const auto& r : p.server->requestsTo("/repos/octo/app/pulls/1"))
            n += r.method == "GET" && r.path == "/repos/octo/app/pulls/1";
        return n;
    };
    auto checks = [&] { return t->record().pr ? t->record().pr->checks : GitHub::PR::Checks::none; };

    time.advance(3);
    EXPECT_TRUE(pump([&] { return looks() == 1 && checks() == GitHub::PR::Checks::pending; })) << looks();
    time.advance(5);
    ASSERT_TRUE(settle());
    EXPECT_EQ(looks(), 1u);
    time.advance(1);
    EXPECT_TRUE(pump([&] { return looks() == 2; })) << looks();
    ASSERT_TRUE(settle());
    pull->checkRuns = JSONValue::array({{{"name", "build"}, {"status", "completed"}, {"conclusion", "success"}}});
    time.advance(12);
    EXPECT_TRUE(pump([&] { return looks() == 3 && checks() == GitHub::PR::Checks::passing; })) << looks();
    // Answered: from here only the project's own look, 45 s after it opened.
    time.advance(25);
    ASSERT_TRUE(settle());
    EXPECT_EQ(looks(), 4u);
}

// A token GitHub no longer takes: the push is refused, the task keeps no pull request.
TEST(TaskPR, ARefusedTokenFailsTheOpening) {
    PRProject p;
    ASSERT_TRUE(p.setUp()) << p.why;
    GitHub::setToken("gho_revoked");
    TaskVM* t = p.newTask("Add search");
    ASSERT_TRUE(t);
    Files::writeAtomically(*t->record().worktree + "/search.txt", "search\n");
    t->openPR(false);
    const Toast* failed = p.waitToast("Couldn't open the PR");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->duration, 6);
    EXPECT_TRUE(t->lastError().has_value());
    EXPECT_FALSE(t->record().pr.has_value());
    EXPECT_FALSE(t->pushing());
    EXPECT_TRUE(p.server->requestsTo("/repos/octo/app/pulls").empty());
}

// A draft marked ready, then closed unmerged: the task ends with its worktree removed and no pull
// of the checkout. The checkout's own push names the branch and the repository.
TEST(TaskPR, MarkReadyCloseAndTheCheckoutsPush) {
    PRProject p;
    ASSERT_TRUE(p.setUp()) << p.why;
    ASSERT_TRUE(p.signIn());
    TaskVM* t = p.newTask("Try a layout");
    ASSERT_TRUE(t);
    std::string wt = *t->record().worktree;
    Files::writeAtomically(wt + "/layout.txt", "grid\n");
    t->openPR(true);
    ASSERT_TRUE(p.waitToast("Draft PR #1 opened"));
    EXPECT_TRUE(t->record().pr->isDraft);
    // GitHub refuses first: said for 2.6 s, and the pull request stays a draft.
    p.server->graphqlRefusal = "Pull request is in clean status";
    t->markReady();
    const Toast* refused = p.waitToast("Couldn't mark ready");
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->subtitle.value_or("").contains("Pull request is in clean status"))
        << refused->subtitle.value_or("").toStdString();
    EXPECT_EQ(refused->duration, 2.6);
    EXPECT_TRUE(t->record().pr->isDraft);
    p.server->graphqlRefusal.clear();
    t->markReady();
    ASSERT_TRUE(p.waitToast("PR #1 ready for review"));
    EXPECT_FALSE(t->record().pr->isDraft);

    p.server->pull(1)->state = "closed";
    t->pollPR();
    const Toast* closed = p.waitToast("PR #1 closed");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->subtitle, QString("Worktree removed"));
    EXPECT_EQ(closed->icon, "xmark");
    EXPECT_EQ(t->record().outcome, std::optional<std::string>("pr closed"));
    EXPECT_EQ(t->record().status, Status::done);
    ASSERT_TRUE(pump([&] { return !Files::exists(wt); }));

    TaskVM& base = p.store->base();
    Files::writeAtomically(p.h.project() + "/base.txt", "base\n");
    bool committed = false;
    base.commitCheckout("Base work", [&](std::optional<std::string> error) {
        EXPECT_FALSE(error) << *error;
        committed = true;
    });
    ASSERT_TRUE(pump([&] { return committed; }));
    base.pushCheckout();
    const Toast* pushed = p.waitToast("Pushed main");
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->subtitle, QString("octo/app"));
    EXPECT_TRUE(contains(lsTree(p.bare, "main"), "base.txt"));
}

// GitHub out of reach while the pull request is opened, first refusing connections, then taking
// them and never answering (within a short limit): each try fails with a sentence the person can
// act on, the task stays as it was (its commit, on the pushed branch, and its title), and once
// GitHub is back the same click opens the pull request without a second commit.
TEST(TaskPR, GitHubOutOfReachLosesNothingAndTheNextTryOpensIt) {
    PRProject p;
    ASSERT_TRUE(p.setUp()) << p.why;
    ASSERT_TRUE(p.signIn());
    TaskVM* t = p.newTask("Make the title bigger");
    ASSERT_TRUE(t);
    const std::string wt = *t->record().worktree, branch = *t->record().branch;
    Files::writeAtomically(wt + "/title.txt", "big\n");
    testkit::UnreachableGitHub unreachable;
    GitHub::setLimits({.connect = 2, .stall = 1, .total = 2});
    size_t failures = 0;
    for (const auto& c : unreachable.cases()) {
        SCOPED_TRACE(c.host);
        Defaults::standard().set("github.apiURL", "http://" + c.host);
        t->openPR(false);
        ++failures;
        std::vector<Toast> failed;
        ASSERT_TRUE(pump([&] {
            failed.clear();
            for (const auto& toast : p.h.toasts)
                if (toast.title == "Couldn't open the PR") failed.push_back(toast);
            return failed.size() == failures;
        })) << "no failure toast";
        EXPECT_EQ(failed.back().subtitle, QString::fromStdString(c.error));
        EXPECT_FALSE(t->pushing());
        EXPECT_EQ(t->lastError(), std::optional<std::string>(c.error));
        EXPECT_FALSE(t->record().pr.has_value());
        EXPECT_EQ(t->record().title, "Make the title bigger");
        EXPECT_EQ(Worktrees::git({"log", "-1", "--format=%s"}, wt), "Make the title bigger\n");
        EXPECT_TRUE(contains(lsTree(p.bare, branch), "title.txt"));
    }
    EXPECT_TRUE(p.server->requestsTo("/repos/octo/app/pulls").empty());

    GitHub::setLimits({});
    Defaults::standard().set("github.apiURL", p.server->base());
    t->openPR(false);
    ASSERT_TRUE(p.waitToast("PR #1 opened"));
    ASSERT_TRUE(t->record().pr.has_value());
    EXPECT_EQ(p.server->pull(1)->title, "Make the title bigger");
    EXPECT_EQ(Worktrees::git({"rev-list", "--count", "main.." + branch}, wt), "1\n");
}

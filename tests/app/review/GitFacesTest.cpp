/*
 * Checks the functions that turn plain facts about a branch, a checkout or a pull request into the
 * words, icons and menu rows a card shows, and those that build commit messages and rank branch
 * names. Nothing here touches a repository or an event loop: a test fills in values, calls a
 * function and compares the result. Most tests loop over a table of cases, so new behaviour
 * usually means a new row. The branch test also feeds search results into the naming function,
 * which needs them to tell whether a name is taken.
 */
#include "review/GitFaces.h"

#include <gtest/gtest.h>

namespace pevra {
namespace {

using namespace GitFaces;
using State = GitHub::PR::State;

// Returns an optional so that it can sit in the same table column as std::nullopt. The number 7
// reappears in the expected "PR #7" texts, so the two must change together.
std::optional<GitHub::PR> pr(State state, bool draft = false) {
    GitHub::PR p;
    p.number = 7;
    p.url = "https://github.com/acme/app/pull/7";
    p.state = state;
    p.isDraft = draft;
    return p;
}

// Keeps the order of the rows, so comparing keys checks where a row stands as well as whether it
// is there.
std::vector<std::string> keys(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.key);
    return out;
}

TEST(TaskCard, FacesAndMenus) {
    struct Case {
        const char* name;
        std::optional<GitHub::PR> pr;
        int changes;
        bool remote, unpushed;
        Face face;
        std::vector<std::string> menu;
    };
    using V = std::vector<std::string>;
    const std::string pull = "arrow.triangle.pull";
    // With no PR, "merge" needs at least one change; an open PR offers it even at 0 changes, and a
    // merged one drops it even with 1. Unpushed work adds "push" and lights the face for the open
    // PR only: the merged and closed rows also have unpushed set, yet show neither.
    const Case cases[] = {
        {"no pr, clean", std::nullopt, 0, true, false,
         {"arrow.triangle.branch", "fix-login", "Task worktree, from main", false}, V{"github", "divider", "back"}},
        {"no pr, clean, no remote", std::nullopt, 0, false, false,
         {"arrow.triangle.branch", "fix-login", "Task worktree, from main", false}, V{"divider", "back"}},
        {"no pr, one change", std::nullopt, 1, true, false,
         {"circle.dotted.circle", "1 change on fix-login", "Open a PR, or merge it", true},
         V{"review", "pr", "draft", "merge", "github", "divider", "back"}},
        {"no pr, two changes, no remote", std::nullopt, 2, false, false,
         {"circle.dotted.circle", "2 changes on fix-login", "Merge it when it's ready", true},
         V{"review", "merge", "divider", "back"}},
        {"open draft, unpushed", pr(State::open, true), 2, true, true,
         {pull, "PR #7 \u00b7 fix-login", "Changes the PR doesn't have yet", true},
         V{"review", "push", "ready", "viewPR", "merge", "github", "divider", "back"}},
        {"open, pushed", pr(State::open), 0, true, false,
         {pull, "PR #7 \u00b7 fix-login", "Open on acme/app", false}, V{"viewPR", "merge", "github", "divider", "back"}},
        {"open, no remote", pr(State::open), 1, false, false,
         {pull, "PR #7 \u00b7 fix-login", "Open", false}, V{"review", "viewPR", "merge", "divider", "back"}},
        {"merged", pr(State::merged), 1, true, true,
         {pull, "PR #7 \u00b7 fix-login", "Merged on acme/app", false}, V{"review", "viewPR", "github", "divider", "back"}},
        {"closed with changes", pr(State::closed), 2, true, true,
         {pull, "PR #7 \u00b7 fix-login", "Closed on acme/app", false},
         V{"review", "viewPR", "merge", "github", "divider", "back"}},
    };
    for (const auto& c : cases) {
        // The checks share the same lines for every case, so the trace is what names the failing
        // one.
        SCOPED_TRACE(c.name);
        TaskFacts f;
        f.branch = "fix-login";
        f.changes = c.changes;
        f.pr = c.pr;
        // Without a slug the open PR's face reads just "Open", although the PR's url contains
        // acme/app: the repository name comes from the facts, not from that url.
        if (c.remote) {
            f.slug = "acme/app";
            f.webURL = "https://github.com/acme/app";
        }
        f.baseBranch = "main";
        f.checkoutBranch = "main";
        f.unpushed = c.unpushed;
        EXPECT_EQ(taskFace(f), c.face);
        EXPECT_EQ(keys(taskMenu(f)), c.menu);
    }
}

TEST(TaskCard, RowTexts) {
    TaskFacts f;
    f.branch = "Fix login";  // a record without a branch names its title
    f.changes = 1;
    f.slug = "acme/app";
    f.baseBranch = "main";
    // Differs from the base branch on purpose, so the texts show which field they use: the merge
    // row names main, the back row names dev.
    f.checkoutBranch = "dev";
    auto rows = taskMenu(f);
    EXPECT_EQ(rows[0].detail, "1 file this task changed");
    EXPECT_EQ(rows[1].detail, "Push Fix login and open it on acme/app");
    EXPECT_EQ(rows[3].title, "Merge into main locally");
    EXPECT_EQ(rows[4].detail, "acme/app");
    EXPECT_EQ(rows.back().title, "Back to dev");
    f.merging = true;
    f.pr = pr(State::open, true);
    // The push row needs unpushed to appear, and pushing then changes its title. With the draft PR
    // the order is review, push, ready, viewPR, merge, github, which gives the indices below.
    f.unpushed = f.pushing = true;
    rows = taskMenu(f);
    EXPECT_EQ(rows[1].title, "Pushing\u2026");
    EXPECT_EQ(rows[1].detail, "Commit and push to PR #7");
    EXPECT_EQ(rows[2].detail, "PR #7 is a draft");
    EXPECT_EQ(rows[3].title, "View PR #7 on GitHub");
    EXPECT_EQ(rows[4].title, "Merging\u2026");
    EXPECT_EQ(rows[5].detail, "acme/app, branch Fix login");
}

TEST(ReviewCounts, NounAgreesWithTheCount) {
    const std::pair<int, const char*> cases[] = {{0, "0 files \u00b7 +0 \u22120"},
                                                 {1, "1 file \u00b7 +0 \u22120"},
                                                 {2, "2 files \u00b7 +0 \u22120"},
                                                 {11, "11 files \u00b7 +0 \u22120"}};
    for (const auto& [files, text] : cases) EXPECT_EQ(changeCounts(files, 0, 0), text) << files;
    EXPECT_EQ(changeCounts(1, 3, 2), "1 file \u00b7 +3 \u22122");
}

TEST(CheckoutCard, Faces) {
    struct Case {
        int changes, ahead;
        const char* branch;
        bool root;
        std::optional<std::string> slug;
        Face face;
    };
    // Uncommitted changes win over unpushed commits: 1 change with 3 commits ahead still shows the
    // change. Commits ahead without a slug fall back to the word "origin" and leave the last flag
    // false.
    const Case cases[] = {
        {1, 3, "main", true, "acme/app", {"circle.dotted.circle", "1 change on main", "Commit or move to a task", true}},
        {2, 0, "main", true, std::nullopt, {"circle.dotted.circle", "2 changes on main", "Commit or move to a task", true}},
        {0, 1, "main", true, "acme/app", {"arrow.up.circle", "1 commit to push", "main is ahead of acme/app", true}},
        {0, 2, "main", true, std::nullopt, {"arrow.up.circle", "2 commits to push", "main is ahead of origin", false}},
        {0, 0, "main", false, std::nullopt, {"arrow.triangle.branch", "main", "Not a git repository", false}},
        {0, 0, "HEAD", true, std::nullopt, {"arrow.triangle.branch", "Detached checkout", "Local only, no remote", false}},
        {0, 0, "dev", true, "acme/app", {"arrow.triangle.branch", "dev", "Up to date with acme/app", false}},
    };
    for (const auto& c : cases) {
        // Filled by position, so the order must match the fields of CheckoutFacts; changes and
        // ahead are both ints and would swap silently.
        CheckoutFacts f{c.changes, c.ahead, c.branch, c.root, c.slug};
        EXPECT_EQ(checkoutFace(f), c.face) << c.changes << " " << c.ahead << " " << c.branch;
    }
}

TEST(CommitMessage, SuggestAndCompose) {
    struct Suggest {
        const char* text;
        bool conventional;
        const char* out;
        std::optional<std::string> type;
    } suggests[] = {
        {"feat(ui): Add button", false, "Add button", "feat"},
        {"feat(ui): Add button", true, "add button", "feat"},
        {"feat!: drop the old API", true, "drop the old API", "feat!"},
        {"feat(a): b (c): d", true, "d", "feat"},
        {"feat(a): b (c): d", false, "D", "feat"},
        {"Feat: thing", true, "feat: thing", std::nullopt},
        {"", true, "", std::nullopt},
        {"\u00c9crire", true, "\u00e9crire", std::nullopt},
    };
    // A scope is dropped from the type but "!" stays, and a capitalised "Feat:" is no prefix. In
    // "feat(a): b (c): d" the prefix runs to the last "): ", leaving "d". The first letter then
    // follows the style: lowercase when conventional, uppercase otherwise.
    for (const auto& s : suggests) {
        auto r = suggest(s.text, s.conventional);
        EXPECT_EQ(r.text, s.out) << s.text;
        EXPECT_EQ(r.type, s.type) << s.text;
    }
    struct Compose {
        const char* message;
        const char* type;
        bool conventional;
        const char* body;
        bool leftOut;
        const char* out;
    } composes[] = {
        {"  Add login screen  ", "fix", true, "", false, "fix: add login screen"},
        {"Add login screen", "fix", true, "- a.swift", false, "fix: add login screen\n\n- a.swift"},
        {"Add login screen", "feat", false, "", false, "Add login screen"},
        {"fix: x", "feat", true, "", false, "fix: x"},  // a typed prefix is kept
        {"Add login screen", "feat", true, "- every file", true, "feat: add login screen"},
        {" \t", "feat", true, "body", false, ""},
    };
    // A blank message gives an empty text even when there is a body, and leftOut drops the body.
    for (const auto& c : composes)
        EXPECT_EQ(commitText(c.message, c.type, c.conventional, c.body, c.leftOut), c.out) << c.message;
    // The result is the prefix length including the space after the colon: "fix(ui)!: " is 10
    // characters, so the message starts at index 10. Without that space there is no prefix.
    EXPECT_EQ(conventionalPrefix("fix(ui)!: x"), 10u);
    EXPECT_FALSE(conventionalPrefix("fix:x"));
}

TEST(BranchSearch, RankingAndCreateName) {
    // Marks remote matches with "@", so one string comparison covers name, order and origin.
    auto names = [](const std::vector<BranchMatch>& ms) {
        std::vector<std::string> out;
        for (const auto& m : ms) out.push_back(m.name + (m.remote ? "@" : ""));
        return out;
    };
    using V = std::vector<std::string>;
    // The query is trimmed and matched without regard to case, and an exact name comes before a
    // longer one.
    EXPECT_EQ(names(branchMatches(" Main ", {"maintenance", "main"}, {})), (V{"main", "maintenance"}));
    // Names that start with the query come before those that merely contain it, so "a-fix" is last
    // despite its first letter.
    EXPECT_EQ(names(branchMatches("fix", {"fix-b", "Fix-a", "a-fix"}, {})), (V{"Fix-a", "fix-b", "a-fix"}));
    // origin/feature is left out because a local feature exists; origin/feat-x stays and loses its
    // "origin/".
    EXPECT_EQ(names(branchMatches("feat", {"feature"}, {"origin/feature", "origin/feat-x"})), (V{"feature", "feat-x@"}));
    // Unicode scalar order, not UTF-16: U+FF5E sorts before U+1F600 although its UTF-16 unit is higher.
    EXPECT_EQ(names(branchMatches("x", {"x\U0001F600", "x\uFF5E"}, {})), (V{"x\uFF5E", "x\U0001F600"}));
    V twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back("b" + std::to_string(i + 10));
    // Twelve local names, b10 to b21, and one remote all match, but the list stops at 8 and local
    // names fill it first.
    auto cut = branchMatches("b", twelve, {"origin/bz"});
    EXPECT_EQ(cut.size(), 8u);
    EXPECT_FALSE(cut.back().remote);
    EXPECT_TRUE(branchMatches("  ", twelve, {}).empty());
    // No name is offered when a match already has it, whatever the case.
    EXPECT_EQ(createName("MAIN", branchMatches("MAIN", {"main"}, {})), std::nullopt);
    EXPECT_EQ(createName("New Screen!", {}), "new-screen");
    // Text with nothing usable in a branch name falls back to "task", while a blank query gives no
    // name at all.
    EXPECT_EQ(createName("!!!", {}), "task");
    EXPECT_EQ(createName(" \t", {}), std::nullopt);
}

}  // namespace
}  // namespace pevra

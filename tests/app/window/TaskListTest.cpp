/*
 * Checks the logic behind the task list without a window: how tasks fall into groups, and the
 * texts of the footer, the rows and the discard question. Records are built in memory and handed
 * to the functions under test, mostly as tables of input and expected text. Times are taken
 * relative to one clock reading per test, so results don't depend on when the test runs.
 */
#include <fmt/format.h>
#include "window/RelativeTime.h"
#include "window/TaskList.h"

#include <gtest/gtest.h>

using namespace pevra;
using Status = TaskRecord::Status;
using namespace std::chrono_literals;

namespace {

// Builds a record with a fresh id. Without `merged` a done task counts as undated. The device is
// set on every record, so a row shows it only where the rules for its line ask for it.
TaskRecord task(std::string title, Status status, std::optional<TaskRecord::Date> merged = std::nullopt) {
    TaskRecord r;
    r.id = QUuid::createUuid();
    r.title = std::move(title);
    r.status = status;
    r.merged = merged;
    r.device = "iPhone 16";
    return r;
}

// Groups hold indices into the vector that was grouped, not records, so `tasks` must be that same
// vector in the same order.
std::vector<std::string> titles(const std::vector<TaskRecord>& tasks, const std::vector<std::size_t>& at) {
    std::vector<std::string> out;
    for (auto i : at) out.push_back(tasks[i].title);
    return out;
}

}  // namespace

TEST(TaskGroups, GroupsByStatusAndShowsTheEightLatestDoneWithUndatedLast) {
    const auto t0 = std::chrono::system_clock::now();
    std::vector<TaskRecord> tasks{task("review", Status::needsReview), task("work", Status::working),
                                  task("idle", Status::idle)};
    // Twelve done: two undated, two sharing a date, the rest by day.
    tasks.push_back(task("undated1", Status::done));
    // d0 is dated t0 and each next one a day earlier, down to d7 at seven days. The two ties at t0
    // - 2h therefore belong between d0 and d1.
    for (int d = 0; d < 8; ++d) tasks.push_back(task(fmt::format("d{}", d), Status::done, t0 - d * 24h));
    tasks.push_back(task("tieA", Status::done, t0 - 2h));
    tasks.push_back(task("tieB", Status::done, t0 - 2h));
    tasks.push_back(task("undated2", Status::done));
    // The base task has the needsReview status, yet must not appear in needsYou, which holds
    // "review" alone.
    auto base = task("base", Status::needsReview);
    base.isBase = true;
    tasks.push_back(base);

    const auto g = groupTasks(tasks);
    EXPECT_EQ(titles(tasks, g.needsYou), (std::vector<std::string>{"review"}));
    EXPECT_EQ(titles(tasks, g.working), (std::vector<std::string>{"work", "idle"}));
    // Newest first, with equal dates in input order: d0, tieA, tieB and d1 to d5 make eight. d6,
    // d7 and both undated tasks fall past the limit.
    EXPECT_EQ(titles(tasks, g.done), (std::vector<std::string>{"d0", "tieA", "tieB", "d1", "d2", "d3", "d4", "d5"}));
    // The starts run on from group to group: 1, then 1 + 1 task = 2, then 2 + 2 tasks = 4.
    EXPECT_EQ(g.needsYouStart, 1);
    EXPECT_EQ(g.workingStart, 2);
    EXPECT_EQ(g.doneStart, 4);

    // With only a few done, the undated ones come after every dated one.
    std::vector<TaskRecord> few{task("u", Status::done), task("old", Status::done, t0 - 48h)};
    // The undated task comes first in the input and last in the result, so the expected indices
    // are 1, 0.
    EXPECT_EQ(titles(few, groupTasks(few).done), (std::vector<std::string>{"old", "u"}));
}

TEST(Footer, SummaryMoodAndInkFollowTheCounts) {
    struct Case {
        FooterCounts counts;
        const char* line;
        MascotMood mood;
        bool review;
    };
    // The counts are working, needing you and running, in that order. Running is named only when
    // the other two are zero: {2, 1, 3} leaves out the 3. The review ink needs a waiting task and
    // none working, so the first case is false despite its 1.
    const Case cases[] = {
        {{2, 1, 3}, "2 working · 1 needs you", MascotMood::thinking, false},
        {{0, 0, 3}, "3 running", MascotMood::ready, false},
        {{0, 2, 0}, "2 need you", MascotMood::ready, true},
        {{0, 0, 0}, "Here when you are.", MascotMood::ready, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(footerSummary(c.counts), c.line);
        EXPECT_EQ(footerMood(c.counts), c.mood) << c.line;
        EXPECT_EQ(footerInkIsReview(c.counts), c.review) << c.line;
    }
    EXPECT_EQ(bootedLine(0), "No simulators booted");
    EXPECT_EQ(bootedLine(1), "1 simulator booted");
    EXPECT_EQ(bootedLine(4), "4 simulators booted");
}

TEST(TaskRow, TheStateLineTakesTheFirstRuleThatApplies) {
    using State = Session::State;
    const auto now = std::chrono::system_clock::now();
    GitHub::PR pr;
    pr.number = 42;
    // Takes the record by value, lets `f` change that copy and returns it, so a table entry can
    // adjust a record in place.
    auto with = [](TaskRecord r, auto f) { f(r); return r; };
    std::string label = pr.label();
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (auto& ch : label) ch = char(std::tolower((unsigned char)ch));
    const std::string prLine = "PR #42 · " + label;
    auto merged = [&](std::optional<std::string> outcome, std::optional<TaskRecord::Date> when, bool hasPR) {
        return with(task("t", Status::done, when), [&](TaskRecord& r) {
            r.outcome = outcome;
            if (hasPR) r.pr = pr;
        });
    };
    struct Case {
        RowFacts facts;
        std::string line;
    };
    // Facts left out of an entry take their defaults. Neighbouring entries show which rule wins:
    // the first two differ only in the first flag, which turns "working" into "testing", and both
    // beat the building state. A PR in turn beats "ready". For done tasks the outcome picks the
    // verb, and a missing PR gives number 0.
    const std::vector<Case> cases = {
        {{task("t", Status::working), true, true, true, State::building}, "testing"},
        {{task("t", Status::working), false, true, true, State::building}, "working"},
        {{task("t", Status::needsReview), false, false, true, State::building}, "building"},
        {{task("t", Status::needsReview), false, false, true, State::launching}, "launching"},
        {{task("t", Status::working), false, false, false, State::failed}, "build failed"},
        {{task("t", Status::needsReview)}, "needs review"},
        {{with(task("t", Status::needsReview), [&](TaskRecord& r) { r.pr = pr; })}, prLine},
        {{task("t", Status::working), false, false, true, State::ready}, "ready · iPhone 16"},
        {{task("t", Status::working)}, "iPhone 16"},
        {{task("t", Status::idle)}, "idle"},
        {{task("t", Status::idle), false, false, false, State::ready}, "idle"},  // a state left from a stopped run
        {{task("t", Status::idle), false, false, true, State::ready}, "ready · iPhone 16"},
        {{with(task("t", Status::idle), [&](TaskRecord& r) { r.pr = pr; }), false, false, true, State::ready},
         prLine},
        {{merged(std::nullopt, std::nullopt, false)}, "merged "},
        {{merged("discarded", now - 10s, false)}, "discarded just now"},
        {{merged("pr merged", now - 30s, true)}, "PR #42 merged just now"},
        {{merged("pr closed", now - 30s, false)}, "PR #0 closed just now"},
        {{merged("pr merged", now - 3h, true)}, "PR #42 merged " + relativeTime(now - 3h, now)},
    };
    // The same `now` goes into the records and the call, so ages such as 30 seconds are exact
    // however slowly the test runs.
    for (const auto& c : cases) EXPECT_EQ(rowSubtitle(c.facts, now), c.line);
    // The last table entry takes its expected text from relativeTime itself, so this checks
    // separately that three hours ago mentions a 3.
    EXPECT_NE(relativeTime(now - 3h, now).find('3'), std::string::npos);
}

TEST(TaskRow, DiffCountAndDiscardMessage) {
    // Each entry is a path with its added and removed lines: 3 + 2 gives "+5". A side that sums to
    // zero gives an empty text, not "+0".
    auto d = diffCount({{"a", 3, 0}, {"b", 2, 0}});
    EXPECT_EQ(d.addedText, "+5");
    EXPECT_EQ(d.removedText, "");
    EXPECT_EQ(d.help, "2 files changed");
    d = diffCount({{"a", 0, 7}});
    EXPECT_EQ(d.addedText, "");
    // The sign is U+2212, the minus sign, not a hyphen. The escape takes exactly four hex digits,
    // so the 7 after it is the count.
    EXPECT_EQ(d.removedText, "\u22127");
    EXPECT_EQ(d.help, "1 file changed");

    EXPECT_EQ(discardMessage(std::string("fix-login"), 1),
              "This deletes the task's worktree and its branch fix-login, with 1 changed file that haven't been "
              "merged. It can't be undone.");
    // Without a branch the message speaks only of the task and its conversation, and names no
    // files.
    EXPECT_EQ(discardMessage(std::nullopt, 0), "This removes the task and its conversation. It can't be undone.");
    EXPECT_EQ(discardMessage(std::string("b"), 3),
              "This deletes the task's worktree and its branch b, with 3 changed files that haven't been merged. It "
              "can't be undone.");
}

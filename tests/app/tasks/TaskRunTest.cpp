#include "StoreTestKit.h"

#include "support/Clock.h"

using namespace pevra;
using namespace pevra::tasktest;
using Status = TaskRecord::Status;
using State = Session::State;
using Kind = TaskConversation::Message::Kind;

namespace {

/// A store of a git project with the given tasks, opened on a manual clock.
struct Tasks {
    ManualTime time;
    Harness h;
    std::unique_ptr<ProjectStore> store;
    explicit Tasks(std::vector<TaskRecord> records) {
        h.makeRepository(h.project());
        Files::writeAtomically(TasksFile::path(h.project()), *TasksFile::encode(records));
        store = h.open();
    }
    TaskVM* operator[](const TaskRecord& r) const { return store->task(r.id); }
};

}  // namespace

// One simulator runs one task: starting a task stops the others running on its simulator only.
TEST(TaskRun, StartStopsOtherTasksOnTheSameSimulator) {
    auto a = record("A"), b = record("B"), c = record("C");
    c.device = "iPhone 16e";
    Tasks t({a, b, c});
    runnerOf(t[a]).state_ = State::ready;
    runnerOf(t[c]).state_ = State::ready;
    t[b]->start();
    EXPECT_EQ(runnerOf(t[a]).calls, std::vector<std::string>{"stop"});
    EXPECT_TRUE(runnerOf(t[c]).calls.empty());
    EXPECT_EQ(t[b]->record().status, Status::working);
    EXPECT_EQ(runnerOf(t[b]).calls, std::vector<std::string>{"start"});
    EXPECT_TRUE(chatOf(t[b]).sent.empty());  // no prompt, nothing for the agent
}

// The first prompt waits, once a second, through building and launching for ready; an app that
// quit at once (its ready fell between two looks) has it too; a run that fails drops it and keeps
// the error.
TEST(TaskRun, FirstPromptWaitsForReadyAndIsDroppedOnFailure) {
    struct Case {
        std::vector<State> states;
        int sentAfter;  // the index of the state after which the prompt has gone; -1: never
    } cases[] = {
        {{State::building, State::launching, State::launching, State::ready}, 3},
        {{State::building, State::launching, State::appExited}, 2},
        {{State::building, State::failed}, -1},
        {{State::preparing, State::stopped}, -1},
    };
    for (const auto& c : cases) {
        auto a = record("A");
        Tasks t({a});
        auto& run = runnerOf(t[a]);
        run.state_ = State::preparing;
        run.error = "error: boom";
        t[a]->start(std::string("Make the title bigger"));
        for (size_t i = 0; i < c.states.size(); ++i) {
            run.setState(c.states[i]);
            t.time.advance(1.0);
            EXPECT_EQ(chatOf(t[a]).sent.size(), c.sentAfter >= 0 && int(i) >= c.sentAfter ? 1u : 0u)
                << int(c.states.back()) << " after " << i;
        }
        t.time.advance(3);
        EXPECT_EQ(chatOf(t[a]).sent.size(), c.sentAfter >= 0 ? 1u : 0u) << int(c.states.back());
        EXPECT_EQ(t[a]->lastError().has_value(), c.sentAfter < 0);
        if (c.states.back() == State::failed) {
            ASSERT_FALSE(t.h.toasts.empty());
            EXPECT_EQ(t.h.toasts.back().title, "Build failed");
        }
    }
}

// Three reloads 0.2 s apart list the files once, 0.6 s after the last.
TEST(TaskRun, ReloadsRefreshTheFilesOnceAfterTheLast) {
    auto a = record("A");
    Tasks t({a});
    Files::writeAtomically(t.h.project() + "/README.md", "changed\n");
    TaskVM* task = t[a];
    // The record has no worktree, so its list is the checkout's changes.
    ASSERT_TRUE(listed(*task, {"README.md"}));
    pump([] { return false; }, 0.3);
    Files::writeAtomically(t.h.project() + "/second.txt", "new\n");
    int published = 0;
    QObject::connect(task, &TaskVM::filesChanged, [&] { ++published; });
    for (int i = 0; i < 3; ++i) {
        runnerOf(task).onReload();
        t.time.advance(0.2);
    }
    EXPECT_EQ(published, 0);
    t.time.advance(0.4);
    ASSERT_TRUE(pump([&] { return published > 0; }));
    pump([] { return false; }, 0.3);
    EXPECT_EQ(published, 1);
    EXPECT_EQ(task->files().size(), 2u);
}

// The end of a turn: cost replaced, 140 characters of the last reply, holds applied unless a
// message waits, no rebuild after an interrupted turn.
TEST(TaskRun, TurnEndsRecordCostSummaryAndSettle) {
    struct Case {
        std::vector<TaskConversation::Message> messages;
        bool interrupted, queued;
        std::string summary;
        std::vector<std::string> calls;
    } cases[] = {
        {{{Kind::user, "hi"}, {Kind::assistant, std::string(500, 'x')}, {Kind::tool, "t"}}, false, false,
         std::string(140, 'x'), {"settle rebuild"}},
        {{{Kind::assistant, "Done \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"}}, true, false,
         "Done \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", {"settle"}},
        {{{Kind::user, "only me"}}, false, true, "", {}},
    };
    for (const auto& c : cases) {
        auto a = record("A");
        a.cost = 3;
        a.lastSummary = "old";
        Tasks t({a});
        chatOf(t[a]).messages_ = c.messages;
        chatOf(t[a]).onTurnDone(0.42, c.interrupted, c.queued);
        EXPECT_DOUBLE_EQ(t[a]->record().cost, 0.42);
        EXPECT_EQ(t[a]->record().lastSummary, c.summary);
        EXPECT_EQ(runnerOf(t[a]).calls, c.calls);
    }
}

// Status: working while anything runs; done is sticky; the base task is never up for review.
TEST(TaskRun, StatusFollowsRunConversationAndFiles) {
    auto a = record("A"), finished = record("Finished", Status::done), base = record("Base");
    base.isBase = true;
    Tasks t({a, finished, base});
    Files::writeAtomically(t.h.project() + "/README.md", "changed\n");
    for (TaskVM* task : {t[a], t[finished], t[base]}) ASSERT_TRUE(listed(*task, {"README.md"})) << paths(*task).size();
    EXPECT_EQ(t[a]->record().status, Status::needsReview);
    EXPECT_EQ(t[base]->record().status, Status::idle);
    EXPECT_EQ(t[finished]->record().status, Status::done);
    for (State s : {State::building, State::rebuilding, State::ready, State::failed}) {
        for (TaskVM* task : {t[a], t[finished], t[base]}) runnerOf(task).setState(s);
        bool busy = s == State::building || s == State::rebuilding;
        EXPECT_EQ(t[a]->record().status, busy ? Status::working : Status::needsReview);
        EXPECT_EQ(t[base]->record().status, busy ? Status::working : Status::idle);
        EXPECT_EQ(t[finished]->record().status, Status::done);
    }
    chatOf(t[a]).busy_ = true;
    t[a]->refreshStatus();
    EXPECT_EQ(t[a]->record().status, Status::working);
}

TEST(TaskRun, Shippable) {
    auto a = record("A"), base = record("Base"), plain = record("Plain"), finished = record("Finished", Status::done);
    base.isBase = true;
    Tasks t({a, base, plain, finished});
    // A worktree of its own, with a change.
    std::string wt = t.h.dir / "wt";
    git(t.h.project(), {"worktree", "add", "-q", "-b", "pevra/a", wt});
    Files::writeAtomically(wt + "/README.md", "changed\n");
    Files::writeAtomically(t.h.project() + "/README.md", "changed\n");
    for (auto* r : {&a, &finished}) {
        TaskRecord next = t[*r]->record();
        next.worktree = wt;
        next.branch = "pevra/a";
        t[*r]->setRecord(next);
    }
    for (TaskVM* task : t.store->tasks()) ASSERT_TRUE(listed(*task, {"README.md"}));
    EXPECT_TRUE(t[a]->shippable());
    EXPECT_FALSE(t[base]->shippable());
    EXPECT_FALSE(t[plain]->shippable());  // no worktree
    EXPECT_FALSE(t[finished]->shippable());
    chatOf(t[a]).busy_ = true;
    EXPECT_FALSE(t[a]->shippable());
}

/*
 * Sets up a loaded project store whose task runs are scripted and whose conversations share one
 * fake engine, under a clock that moves only when a test advances it. A test appends a task,
 * steers its run or chat through the casting helpers, then drains the pools and the event loop
 * before it reads a result. Teardown destroys the store first and lets leftover work finish before
 * the manual clock is taken away.
 */
#pragma once
// A real task for the task screen's tests: the store and the task's view model over a run whose
// state the test sets, and the chat view model over a fake agent. Every wait is bounded.
#include "../chat/ChatTestKit.h"
#include "../tasks/StoreTestKit.h"

#include "chat/TaskChat.h"
#include "support/SerialQueue.h"

namespace pevra::screentest {

using tasktest::Harness;
using tasktest::ScriptedRunner;

struct TaskScreen : ::testing::Test {
    Harness h;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<chattest::FakeEngine> engine = std::make_shared<chattest::FakeEngine>();
    std::unique_ptr<AppDefaults> defaults;
    std::unique_ptr<ProjectStore> store;

    void SetUp() override {
        Clock::setCurrent(clock);
        defaults = std::make_unique<AppDefaults>("dev.pevra.TaskScreenTest");
        auto s = h.services();
        s.makeConversation = [this](TaskRunner&) -> std::unique_ptr<TaskConversation> {
            return std::make_unique<TaskChat>(std::make_shared<chattest::FakeProject>(), engine, defaults.get());
        };
        Files::createDirectories(h.project());
        store = std::make_unique<ProjectStore>(h.project(), h.registry, s);
        ASSERT_TRUE(tasktest::pump([&] { return store->loaded(); }));
    }
    void TearDown() override {
        store.reset();
        drain();
        ChatTranscript::drainWrites(testkit::waitSeconds(10));
        GlobalPoolIdle();
        Clock::setCurrent(nullptr);
    }
    static void GlobalPoolIdle() {
        GlobalPool::waitIdle(testkit::waitSeconds(10));
        QThreadPool::globalInstance()->waitForDone(int(testkit::waitSeconds(10) * 1000));
    }
    void drain() {
        // A pool job can post an event and the event can start another job, so one round is not
        // enough; work chained deeper than three rounds is not waited for.
        for (int i = 0; i < 3; ++i) {
            GlobalPoolIdle();
            QCoreApplication::processEvents();
        }
    }
    void advance(double seconds) {
        clock->advance(seconds);
        drain();
    }
    TaskVM& task(const std::string& title) { return store->append(tasktest::record(title)); }
    // The casts here and in chat() are unchecked: they hold only while the services make a
    // ScriptedRunner and a TaskChat for the task.
    ScriptedRunner& runner(TaskVM& t) { return static_cast<ScriptedRunner&>(t.runner()); }
    ChatVM& chat(TaskVM& t) { return static_cast<TaskChat&>(t.chat()).chat(); }
};


}  // namespace pevra::screentest

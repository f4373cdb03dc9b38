// The one crossing to the GUI thread: steps run off it, answers come back on it, and nothing
// reaches a receiver that is gone.
#include "shell/GuiPost.h"
#include "TestKit.h"
#include "support/SerialQueue.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

using namespace pevra;

namespace {

// Runs the GUI thread's events until `condition` holds or the wait limit passes.
template <class F>
bool spinUntil(F condition) {
    // The test runs on the GUI thread itself, so events are handled between checks. Waiting
    // without them would hold up the very answers it waits for.
    return testkit::eventually([&] {
        QCoreApplication::processEvents();
        return condition();
    });
}

}  // namespace

TEST(GuiPost, AStepRunsOffTheGuiThreadAndItsResultComesBackOnIt) {
    QObject receiver;
    // Atomic because the step writes it on another thread. The two variables below it are touched
    // only on the GUI thread.
    std::atomic<QThread*> ranOn{nullptr};
    QThread* answeredOn = nullptr;
    std::optional<int> result;
    GuiPost::of(&receiver)->run(
        [&] {
            ranOn = QThread::currentThread();
            return 42;
        },
        [&](int value) {
            answeredOn = QThread::currentThread();
            result = value;
        });
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, 42);
    // Rules out a step that never stored its thread, since null would also pass the next
    // comparison.
    EXPECT_NE(ranOn.load(), nullptr);
    EXPECT_NE(ranOn.load(), QCoreApplication::instance()->thread());
    EXPECT_EQ(answeredOn, QCoreApplication::instance()->thread());
}

TEST(GuiPost, WhatAStepThrowsArrivesAsAFailureOnTheGuiThread) {
    struct Case {
        const char* name;
        std::function<int()> work;
        std::string expected;
    };
    // A standard exception arrives with its own text, "disk full" here. A thrown 7 has no text, so
    // the handler gets a fixed one.
    const Case cases[] = {
        {"a standard exception", [] () -> int { throw std::runtime_error("disk full"); }, "disk full"},
        {"anything else", [] () -> int { throw 7; }, "unknown error"},
    };
    for (const auto& c : cases) {
        QObject receiver;
        bool succeeded = false;
        std::optional<std::string> failure;
        QThread* failedOn = nullptr;
        GuiPost::of(&receiver)->run(c.work, [&](int) { succeeded = true; },
                                    [&](const std::string& message) {
                                        failedOn = QThread::currentThread();
                                        failure = message;
                                    });
        ASSERT_TRUE(spinUntil([&] { return failure.has_value(); })) << c.name;
        // A failure replaces the answer: the success handler must not have run as well.
        EXPECT_FALSE(succeeded) << c.name;
        EXPECT_EQ(*failure, c.expected) << c.name;
        EXPECT_EQ(failedOn, QCoreApplication::instance()->thread()) << c.name;
    }
}

TEST(GuiPost, AStepWithoutAFailureHandlerThatThrowsLeavesTheAppRunning) {
    QObject receiver;
    std::atomic<bool> thrown{false};
    // With no handler the exception has nowhere to go, but it must still be caught, because an
    // exception that leaves a thread ends the program.
    GuiPost::of(&receiver)->run([&] {
        thrown = true;
        throw std::runtime_error("lost");
    });
    ASSERT_TRUE(spinUntil([&] { return thrown.load(); }));
    // The flag is set before the throw, so seeing it is not enough. Waiting for the pool gives the
    // exception time to do its harm, if any.
    EXPECT_TRUE(GlobalPool::waitIdle(testkit::waitSeconds(20)));
    QCoreApplication::processEvents();
}

TEST(GuiPost, AnAnswerForAReceiverDeletedMeanwhileIsDroppedButTheStepStillRuns) {
    std::promise<void> release;
    // Each step holds its own copy of the shared future and waits on it. This keeps both
    // unfinished until the receiver has been deleted, whatever the speed of the threads.
    auto released = release.get_future().share();
    std::atomic<bool> stepDone{false};
    bool answered = false, failed = false;
    {
        auto receiver = std::make_unique<QObject>();
        auto post = GuiPost::of(receiver.get());
        post->run([released, &stepDone] {
            released.wait();
            stepDone = true;
            return 1;
        }, [&](int) { answered = true; });
        post->run([released] () -> int {
            released.wait();
            throw std::runtime_error("late");
        }, [&](int) { answered = true; }, [&](const std::string&) { failed = true; });
        receiver.reset();
        // The post itself outlives its receiver: it reports that the receiver is gone, and refuses
        // new work with false.
        EXPECT_FALSE(post->alive());
        EXPECT_FALSE(post->post([&] { answered = true; }));
    }
    release.set_value();
    ASSERT_TRUE(GlobalPool::waitIdle(testkit::waitSeconds(20)));
    // An answer queued by mistake would run here, before the flags are read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(stepDone.load());  // a write begun for a closed screen is not lost
    EXPECT_FALSE(answered);
    EXPECT_FALSE(failed);
}

TEST(GuiPost, AnAnswerAlreadyQueuedGoesWithItsReceiver) {
    auto receiver = std::make_unique<QObject>();
    bool answered = false;
    GuiPost::of(receiver.get())->run([] { return 1; }, [&](int) { answered = true; });
    // Unlike the test above, the step ends while the receiver still lives. No events are run
    // before the receiver goes, so the queued answer has to be dropped along with it.
    ASSERT_TRUE(GlobalPool::waitIdle(testkit::waitSeconds(20)));  // the answer waits in the queue
    receiver.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}

TEST(GuiPost, AResultThatCannotBeCopiedCrossesBack) {
    QObject receiver;
    std::unique_ptr<std::string> got;
    // A unique_ptr can only be moved, so a copy anywhere between the step and its handler would
    // not compile.
    GuiPost::of(&receiver)->run([] { return std::make_unique<std::string>("moved"); },
                                [&](std::unique_ptr<std::string> value) { got = std::move(value); });
    ASSERT_TRUE(spinUntil([&] { return got != nullptr; }));
    EXPECT_EQ(*got, "moved");
}

TEST(GuiPost, ATestsOwnWayOffTheGuiThreadTakesTheSteps) {
    QObject receiver;
    std::vector<std::function<void()>> taken;
    // The second argument takes the place of the usual pool: steps are handed to this function,
    // and the test decides when they run.
    auto post = GuiPost::of(&receiver, [&](std::function<void()> step) { taken.push_back(std::move(step)); });
    bool answered = false;
    post->run([] {}, [&] { answered = true; });
    ASSERT_EQ(taken.size(), 1u);
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);  // nothing ran on its own
    taken.front()();
    QCoreApplication::processEvents();
    EXPECT_TRUE(answered);
}

TEST(GuiPost, AHopFromAWorkerReachesOnlyALivingReceiverOnTheGuiThread) {
    auto kept = std::make_unique<QObject>();
    auto gone = std::make_unique<QObject>();
    // A QPointer turns null when its object is deleted. Both are made on the GUI thread, where the
    // objects live.
    QPointer<QObject> keptPointer(kept.get()), gonePointer(gone.get());
    QThread* ranOn = nullptr;
    int reachedGone = 0;
    std::thread worker([&] {
        GuiPost::toGui(keptPointer, [&] { ranOn = QThread::currentThread(); });
        GuiPost::toGui(gonePointer, [&] { ++reachedGone; });
    });
    // Joining first means both hops are sent while both receivers exist. No events have run by
    // then, so the second receiver is deleted with its call still undelivered.
    worker.join();
    gone.reset();
    ASSERT_TRUE(spinUntil([&] { return ranOn != nullptr; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(reachedGone, 0);
}

#include "shell/AppTimer.h"
#include "support/Clock.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

using namespace pevra;

namespace {

struct ManualTime : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    void SetUp() override { Clock::setCurrent(clock); }
    void TearDown() override { Clock::setCurrent(nullptr); }
    void advance(double seconds) {
        clock->advance(seconds);
        QCoreApplication::processEvents();
    }
};

}  // namespace

TEST_F(ManualTime, TimersFireOnTheClockAndOnTheContextThreadOnly) {
    QObject context;
    int once = 0, repeated = 0;
    auto single = AppTimer::after(2, &context, [&] { ++once; });
    auto every = AppTimer::every(0.5, &context, [&] { ++repeated; });
    advance(1.9);
    EXPECT_EQ(once, 0);
    EXPECT_EQ(repeated, 3);
    EXPECT_TRUE(single->isActive());
    advance(0.1);
    EXPECT_EQ(once, 1);
    EXPECT_FALSE(single->isActive());
    // A late GUI thread still sees every period: the next run is counted from the clock.
    clock->advance(1.0);
    EXPECT_EQ(repeated, 4);  // queued, not run on the clock's thread
    QCoreApplication::processEvents();
    EXPECT_EQ(repeated, 6);
    advance(10);
    EXPECT_EQ(once, 1);
    every->cancel();
    const int before = repeated;
    advance(5);
    EXPECT_EQ(repeated, before);
    EXPECT_FALSE(every->isActive());
}

TEST_F(ManualTime, ACancelledOrOrphanedTimerNeverRuns) {
    int runs = 0;
    auto context = std::make_unique<QObject>();
    auto orphaned = AppTimer::every(1, context.get(), [&] { ++runs; });
    auto cancelledLate = AppTimer::after(1, context.get(), [&] { ++runs; });
    clock->advance(1);  // both runs are queued for the context now
    cancelledLate->cancel();
    context.reset();  // and the context goes before they run
    QCoreApplication::processEvents();
    advance(5);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(orphaned->isActive());
    // The clock lets go of an orphaned repeating timer instead of keeping it forever.
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

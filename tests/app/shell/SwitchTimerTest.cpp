/*
 * Checks how a task switch is timed, from its start until the main loop first sleeps long enough
 * to count as settled. Most tests stand in for the loop on a hand-moved clock, calling the timer's
 * block and wake hooks themselves, so the recorded milliseconds are exact; the last one runs a
 * real Qt event loop. The timer, its on switch and the current clock are process-wide, so they are
 * set before a test and put back after it.
 */
#include "shell/MainWatchdog.h"
#include "shell/SwitchTimer.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

using namespace pevra;

namespace {

class SwitchTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::setCurrent(clock);
        MainWatchdog::setSwitchedOnByDefaults(true);
        SwitchTimer::reset();
    }
    void TearDown() override {
        SwitchTimer::reset();
        MainWatchdog::setSwitchedOnByDefaults(false);
        Clock::setCurrent(nullptr);
    }
    // The main loop as a list of steps: wait (clock moves), idle (about to block), wake.
    void idle(double after) {
        // The clock moves first, so the time counts as work done before the sleep; in wake() the
        // same order makes it the length of the sleep.
        clock->advance(after);
        SwitchTimer::aboutToBlock();
    }
    void wake(double after) {
        clock->advance(after);
        SwitchTimer::awake();
    }
    static std::function<QString()> label(const QString& text) {
        return [text] { return text; };
    }
    // One whole switch: busy for `ms`, then a 60 ms sleep that settles it, so its first idle and
    // its settled time both equal `ms`.
    void record(int ms) {
        SwitchTimer::start(label("t"));
        idle(ms / 1000.0);
        wake(0.06);
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

}  // namespace

TEST_F(SwitchTimerTest, ASwitchEndsAtTheFirstLongSleep) {
    SwitchTimer::start(label("Fix login · 3 messages"));
    wake(0.01);  // woken before ever going idle: nothing yet
    idle(0.03);
    EXPECT_TRUE(SwitchTimer::measuring());
    EXPECT_EQ(clock->pendingTimers(), 1u) << "going idle schedules a wake-up 60 ms later";
    wake(0.05);  // slept 50 ms: not settled yet
    // From 90 to 110 ms the clock passes the first wake-up, due at 100, so only those due at 170
    // and 180 are pending below.
    idle(0.02);
    idle(0.01);  // each going idle adds a wake-up chain of its own
    EXPECT_EQ(clock->pendingTimers(), 2u);
    wake(0.06);
    ASSERT_FALSE(SwitchTimer::measuring());
    ASSERT_EQ(SwitchTimer::recent().size(), 1u);
    // First idle came at 10 + 30 = 40 ms; the sleep that lasted began at 40 + 50 + 20 + 10 = 120
    // ms. The 60 ms of sleep itself is not counted.
    EXPECT_EQ(SwitchTimer::recent()[0].ms, 40);
    EXPECT_EQ(SwitchTimer::recent()[0].settled, 120);
    EXPECT_EQ(SwitchTimer::recent()[0].label, "Fix login · 3 messages");
}

TEST_F(SwitchTimerTest, QuickSuccessionRecordsOnlyTheSecondAndOffBuildsNoLabel) {
    SwitchTimer::start(label("first"));
    idle(0.01);
    // Replaces the unfinished first switch, and its times count from here, at 10 ms on the clock.
    SwitchTimer::start(label("second"));
    idle(0.04);
    wake(0.06);
    ASSERT_EQ(SwitchTimer::recent().size(), 1u);
    EXPECT_EQ(SwitchTimer::recent()[0].label, "second");
    EXPECT_EQ(SwitchTimer::recent()[0].ms, 40);
    EXPECT_EQ(SwitchTimer::recent()[0].settled, 40);

    MainWatchdog::setSwitchedOnByDefaults(false);
    bool built = false;
    SwitchTimer::start([&] {
        built = true;
        return QString("x");
    });
    EXPECT_FALSE(built);
    EXPECT_FALSE(SwitchTimer::measuring());
}

TEST_F(SwitchTimerTest, Report) {
    const JSONValue empty = {{"switches", 0}, {"medianMs", 0},           {"p90Ms", 0}, {"settledMedianMs", 0},
                             {"all", JSONValue::array()}, {"total", 0}, {"last", JSONValue::array()}, {"byTask", JSONValue::object()}};
    EXPECT_EQ(SwitchTimer::report(), empty);
    for (int ms : {40, 10, 30, 20}) record(ms);
    auto r = SwitchTimer::report();
    // Sorted, the four are 10, 20, 30, 40: with an even count the median is the upper middle one,
    // at index 2.
    EXPECT_EQ(r["medianMs"], 30);
    EXPECT_EQ(r["p90Ms"], 40);
    EXPECT_EQ(r["all"], JSONValue({40, 10, 30, 20}));
    EXPECT_EQ(r["byTask"], JSONValue({{"t", {{"medianMs", 30}, {"n", 4}}}}));
    EXPECT_EQ(r["last"][0], JSONValue({{"ms", 40}, {"settledMs", 40}, {"task", "t"}}));
    // The 101st switch drops the 20 oldest; "all" shows 30, "last" 60, "total" counts every one.
    SwitchTimer::reset();
    for (int i = 1; i <= 101; ++i) record(i);
    r = SwitchTimer::report();
    EXPECT_EQ(r["switches"], 81);
    EXPECT_EQ(r["total"], 101);
    EXPECT_EQ(r["all"].size(), 30u);
    // Newest is 101, so the last 30 begin at 72 and the last 60 at 42.
    EXPECT_EQ(r["all"][0], 72);
    EXPECT_EQ(r["last"].size(), 60u);
    EXPECT_EQ(r["last"][0]["ms"], 42);
    EXPECT_EQ(r["medianMs"], 61);  // of 21..101
    EXPECT_EQ(r["p90Ms"], 93);     // index 72 of 81
}

TEST(SwitchTimerLive, TheRealMainLoopEndsTheMeasurement) {
    MainWatchdog::setSwitchedOnByDefaults(true);
    SwitchTimer::reset();
    SwitchTimer::start([] { return QString("home"); });
    // A real loop that sleeps when it has nothing to do (processEvents with a time limit never does).
    QEventLoop loop;
    QTimer poll, limit;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!SwitchTimer::measuring()) loop.quit();
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Must stay well above 60 ms: a faster poll would keep waking the loop before a sleep could
    // count as settled.
    poll.start(200);
    limit.start(10000);
    loop.exec();
    EXPECT_FALSE(SwitchTimer::measuring());
    ASSERT_EQ(SwitchTimer::recent().size(), 1u);
    EXPECT_EQ(SwitchTimer::recent()[0].label, "home");
    EXPECT_LE(SwitchTimer::recent()[0].ms, SwitchTimer::recent()[0].settled);
    SwitchTimer::reset();
    MainWatchdog::setSwitchedOnByDefaults(false);
}

/*
 * Checks which keys of a group are admitted as new, and what durations the motion settings give.
 * Admission depends on elapsed time, so the ledger tests install a manual clock and step it by
 * hand. The motion test switches settings on one shared object, so it sets both before it starts
 * and clears both at its end.
 */
#include "Theme/AppearLedger.h"
#include "Theme/Motion.h"

#include <gtest/gtest.h>

using namespace pevra;

namespace {
class LedgerTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::setCurrent(clock); }
    void TearDown() override { Clock::setCurrent(nullptr); }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    AppearLedger ledger{nullptr};
};
}  // namespace

TEST_F(LedgerTest, EachRowOnceAndOnlyWhileItsListFirstShows) {
    EXPECT_TRUE(ledger.admit("sidebar", "a"));
    EXPECT_FALSE(ledger.admit("sidebar", "a"));
    EXPECT_FALSE(ledger.admit("sidebar", "a"));
    EXPECT_TRUE(ledger.admit("files", "a"));  // another group, another key
    clock->advance(0.1);
    EXPECT_TRUE(ledger.admit("sidebar", "b"));
    clock->advance(0.5);  // 0.6 s after the group's first row
    EXPECT_FALSE(ledger.admit("sidebar", "c"));
    EXPECT_TRUE(ledger.admit("home", "x"));  // a new group's clock starts now
}

TEST_F(LedgerTest, PastFourThousandKeysItStartsOver) {
    ledger.admit("g", "first");
    clock->advance(1);
    // The clock is a second on, too late for this group, yet refused keys are recorded as well:
    // "first" plus 4000 numbers makes 4001.
    for (int i = 0; i < 4000; ++i) ledger.admit("g", QString::number(i));
    EXPECT_EQ(ledger.size(), 4001u);
    EXPECT_TRUE(ledger.admit("g", "new"));  // emptied first, so the group's clock restarts
    EXPECT_EQ(ledger.size(), 1u);
    // Admitted a second time, because emptying the ledger also forgot that this key had been seen.
    EXPECT_TRUE(ledger.admit("g", "first"));
}

TEST(Motion, SpringsSettleAndInstantMakesEverythingZero) {
    auto& m = Motion::shared();
    m.setInstant(false);
    m.setReduceMotion(false);
    EXPECT_NEAR(Motion::springValue(0.25, 0.8, Motion::springSettle(0.25, 0.8)), 1, 0.002);
    EXPECT_NEAR(m.quickEasing().valueForProgress(1), 1, 1e-9);
    EXPECT_GT(m.quickEasing().valueForProgress(0.5), 0.9);  // a spring front-loads its motion
    EXPECT_GT(m.quickDuration(), 250);
    EXPECT_EQ(m.pressDuration(true), 100);
    EXPECT_EQ(m.pressDuration(false), m.quickDuration());
    // With reduced motion, press and release take the same fixed time instead of following the
    // quick spring.
    m.setReduceMotion(true);
    EXPECT_EQ(m.quickDuration(), 120);
    EXPECT_EQ(m.pressDuration(true), 150);
    EXPECT_EQ(m.pressDuration(false), 150);
    // Instant wins over reduced motion, which is still on here.
    m.setInstant(true);
    EXPECT_EQ(m.quickDuration(), 0);
    EXPECT_EQ(m.softDuration(), 0);
    EXPECT_EQ(m.pressDuration(true), 0);
    EXPECT_EQ(m.ms(0.48), 0);
    m.setInstant(false);
    m.setReduceMotion(false);
}

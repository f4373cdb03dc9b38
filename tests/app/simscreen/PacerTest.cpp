// Frame pacing: present on a new seed, sleep only when damage notices are known to work.
#include "simscreen/FramePacer.h"

#include <gtest/gtest.h>

using namespace pevra;

namespace {
struct Counts {
    int presents = 0, sleeps = 0, refreshes = 0, ticks = 0;
};
// Feeds one unchanging seed, so only the first tick has something new to present. The pacer clears
// running() itself when it goes to sleep; the loop checks that before each tick, so the tick that
// asks for sleep is still counted.
Counts run(FramePacer& p, int ticks, std::optional<uint32_t> seed) {
    Counts c;
    for (int i = 0; i < ticks && p.running(); ++i) {
        auto t = p.tick(seed);
        ++c.ticks;
        c.presents += t.present, c.sleeps += t.sleep, c.refreshes += t.refresh;
    }
    return c;
}
}  // namespace

TEST(FramePacer, SleepsOnlyOnceDamageHasBeenSeen) {
    struct Case {
        bool observed, seen;
        int ticksRun, sleeps;
    };
    const Case cases[] = {
        {true, true, 31, 1},     // first tick presents, 30 still ones sleep
        {true, false, 400, 0},   // the callback never fired: ticks on
        {false, true, 400, 0},   // no callback at all: ticks on
        {false, false, 400, 0},
    };
    for (const auto& c : cases) {
        FramePacer p;
        p.setRunning(true);
        p.setDamageObserved(c.observed);
        if (c.seen) p.damaged();
        Counts n = run(p, 400, 7u);
        EXPECT_EQ(n.presents, 1);
        EXPECT_EQ(n.sleeps, c.sleeps) << c.observed << c.seen;
        // A sleeping case ends at 1 + 30 = 31 ticks; the others use up the whole cap of 400.
        EXPECT_EQ(n.ticks, c.ticksRun) << c.observed << c.seen;
        EXPECT_EQ(p.running(), c.sleeps == 0);
    }
}

TEST(FramePacer, RereadsTheSurfaceAfter360StillTicksAndPresentsWhatItFinds) {
    FramePacer p;
    p.setRunning(true);
    // The first tick presents, which leaves 720 still ticks: two stretches of 360, one refresh
    // each.
    Counts n = run(p, 721, 5u);
    EXPECT_EQ(n.refreshes, 2);
    // Seed 5 has already been presented, so only the forced flag can make the next tick present.
    p.forcePresent();
    EXPECT_TRUE(p.tick(5u).present);
    // No surface: nothing happens, nothing counts.
    EXPECT_FALSE(p.tick(std::nullopt).present);
    EXPECT_EQ(p.staleTicks(), 0);
}

TEST(FramePacer, DamageWakesASleepingLinkAndNewSeedsPresentEachTime) {
    FramePacer p;
    p.setRunning(true);
    p.setDamageObserved(true);
    // This call also supplies the notice without which the run below would tick on and never
    // sleep.
    EXPECT_FALSE(p.damaged());  // running: nothing to wake
    run(p, 100, 1u);
    EXPECT_FALSE(p.running());
    EXPECT_TRUE(p.damaged());
    p.setRunning(true);
    int presents = 0;
    // Seeds 2 to 11 each differ from the one before, starting from the 1 already shown, hence ten
    // presents.
    for (uint32_t s = 2; s < 12; ++s) presents += p.tick(s).present;
    EXPECT_EQ(presents, 10);
    EXPECT_EQ(p.idleTicks(), 0);
}

TEST(FramePacer, VisibilityRules) {
    struct Case {
        Visibility v;
        bool drawable;
    };
    // Fields left out keep their defaults, which are drawable. Recording outweighs a locked screen
    // and an unexposed window, but not hidden.
    const Case cases[] = {
        {{}, true},
        {{.hidden = true, .recording = true}, false},
        {{.recording = true, .lockedOrAsleep = true, .windowExposed = false}, true},
        {{.lockedOrAsleep = true}, false},
        {{.hasWindow = false}, false},
        {{.windowExposed = false}, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].v.drawable(), cases[i].drawable) << i;
}

// Synthetic input: frame playback, gesture plans, window choice, rotation waits and the interaction
// commands' request-to-reply behaviour, over a manual clock and a recording gesture set.
#include "AccessibilitySettings.h"
#include "Gestures.h"
#include "Interaction.h"
#include "Previews.h"
#include "TouchSynth.h"
#include "link/RuntimeLinkWire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

using namespace pevra::runtime;

namespace {

/// A clock that moves only when the player waits.
struct ManualClock {
    // Seconds since the start of the test. Nothing but the wait callback below advances it.
    double now = 0;
    std::vector<double> slices;
    // Both callbacks capture this, so the clock must outlive the pacer it hands out. A wait
    // returns at once after adding its length to now, so a loop that polls the time until a
    // deadline ends without real sleeping, and slices keeps every wait in order.
    Pacer pacer() {
        return {[this] { return now; }, [this](double s) {
                    slices.push_back(s);
                    now += s;
                }};
    }
};

std::vector<int> phases(const TouchBatch& batch) {
    std::vector<int> out;
    for (const auto& t : batch) out.push_back(t.phase);
    return out;
}

}  // namespace

TEST(TouchSynthTest, OneFingerPlaysFiveFramesWithDigitizerFields) {
    ManualClock clock;
    std::vector<TouchBatch> sent;
    auto failed = playFingers({{{10, 20, 0}, {10, 20, 0.06}}}, true, clock.pacer(),
                              [&](const TouchBatch& b) { sent.push_back(b); });
    ASSERT_FALSE(failed);
    ASSERT_EQ(sent.size(), 5u);
    std::vector<int> seen;
    for (const auto& b : sent) seen.push_back(phases(b).at(0));
    EXPECT_EQ(seen, (std::vector<int>{touchBegan, touchMoved, touchMoved, touchMoved, touchEnded}));
    // The small margin absorbs rounding when a wait is computed as the difference of two times.
    for (double s : clock.slices) EXPECT_LE(s, 0.016 + 1e-12);

    // One touch becomes two records: the hand at position 0, then the finger. The second argument
    // comes back as the timestamp.
    auto began = hidRecords(sent.front(), 42);
    ASSERT_EQ(began.size(), 2u);
    const HidRecord& hand = began[0];
    EXPECT_TRUE(hand.hand);
    EXPECT_EQ(hand.transducer, 3u);
    EXPECT_EQ(hand.eventMask, 2u);
    EXPECT_TRUE(hand.touch);
    EXPECT_FALSE(hand.range);
    const HidRecord& finger = began[1];
    EXPECT_EQ(finger.timestamp, 42u);
    EXPECT_EQ(finger.index, 1u);
    EXPECT_EQ(finger.identity, 2u);
    EXPECT_EQ(finger.eventMask, 3u);
    EXPECT_DOUBLE_EQ(finger.majorRadius, 5.0);
    EXPECT_DOUBLE_EQ(finger.quality, 1.0);
    EXPECT_TRUE(finger.range && finger.touch);
    EXPECT_EQ(finger.displayIntegrated, 1);
    // The mask depends on the phase: the same finger carries 3 when it goes down and 4 in a move
    // frame. The lift below must also clear touch.
    EXPECT_EQ(hidRecords(sent[1], 0)[1].eventMask, 4u);
    EXPECT_FALSE(hidRecords(sent.back(), 0)[1].touch);
}

TEST(TouchSynthTest, SecondFingerJoinsLateAndTakesTheFirstIndexWhenAlone) {
    ManualClock clock;
    std::vector<TouchBatch> sent;
    // The first finger lifts at 0.2 s, the second goes down at 0.5 s from (50, 60).
    ASSERT_FALSE(playFingers({{{0, 0, 0}, {0, 0, 0.2}}, {{50, 60, 0.5}, {80, 60, 0.7}}}, true, clock.pacer(),
                             [&](const TouchBatch& b) { sent.push_back(b); }));
    // Set by the batch in which the second finger goes down. Until then every batch must hold the
    // first finger alone, which also shows that no empty batch is sent in the gap between 0.2 s
    // and 0.5 s.
    bool secondSeen = false;
    for (const auto& b : sent) {
        for (const auto& t : b)
            if (t.finger == 1 && t.phase == touchBegan) {
                EXPECT_EQ(t.x, 50);
                EXPECT_EQ(t.y, 60);
                EXPECT_EQ(b.size(), 1u);
                // The record's index counts positions within the batch, starting at 1, and is not
                // the finger's own number: finger 1 gets index 1 here because it is alone on the
                // screen.
                EXPECT_EQ(hidRecords(b, 0)[1].index, 1u);
                secondSeen = true;
            }
        // Checked after the inner loop, so the batch that brings the second finger down is already
        // exempt.
        if (!secondSeen) {
            EXPECT_EQ(b.size(), 1u);
            EXPECT_EQ(b[0].finger, 0u);
        }
    }
    EXPECT_TRUE(secondSeen);
    // The last batch must be the lift at the end of the second path, x 80, and not at an earlier
    // interpolated point.
    EXPECT_EQ(sent.back().back().phase, touchEnded);
    EXPECT_EQ(sent.back().back().x, 80);
}

// Each row breaks one precondition and leaves the others intact. In the last row one empty path
// refuses the whole gesture although its neighbour is playable, so the check has to come before
// the first send.
TEST(TouchSynthTest, RefusalsSendNothing) {
    struct Case {
        FingerPaths fingers;
        bool window;
        const char* text;
    };
    const Case cases[] = {
        {{{{1, 1, 0}}}, false, "no window"},
        {{}, true, "no fingers"},
        {{{{1, 1, 0}}, {}}, true, "empty finger path"},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        int sends = 0;
        auto failed = playFingers(c.fingers, c.window, clock.pacer(), [&](const TouchBatch&) { ++sends; });
        // A gesture that was wrongly accepted gives an empty string here, so the comparison fails
        // with a readable message instead of reading an empty optional.
        EXPECT_EQ(failed.value_or(""), c.text);
        EXPECT_EQ(sends, 0) << c.text;
    }
}

TEST(TouchSynthTest, OneSampleStaysDownBrieflyAndEndlessPathsStop) {
    ManualClock clock;
    std::vector<TouchBatch> sent;
    ASSERT_FALSE(playFingers({{{5, 5, 1}}}, true, clock.pacer(), [&](const TouchBatch& b) { sent.push_back(b); }));
    EXPECT_EQ(sent.back()[0].phase, touchEnded);
    EXPECT_NEAR(clock.now, 1.05, 0.05);

    ManualClock zero;
    int spins = 0;
    // A spin of zero length still calls the slice function once, with 0.001 s, so the caller's
    // loop gets one turn.
    paceSpin(0, zero.pacer(), [&](double s) {
        EXPECT_EQ(s, 0.001);
        ++spins;
    });
    EXPECT_EQ(spins, 1);
}

// The plan functions take durations in milliseconds and produce sample times in seconds, so a tap
// of 60 ends at 0.06.
TEST(GesturePlanTest, PathsOfTheNamedGestures) {
    const Point p{100, 200}, q{300, 200};
    EXPECT_EQ(plans::tap(p, 60)[0].back().t, 0.06);
    // Without the last flag the path slows down before the lift. At 0.18 s, 60 percent of the 300
    // ms, it is at x 270, 85 percent of the way from 100 to 300. The last sample comes 0.15 s
    // after the move time, at 0.45 s. With the flag set, only the start and the end remain.
    auto slow = plans::swipe(p, q, 300, false)[0];
    ASSERT_EQ(slow.size(), 4u);
    EXPECT_DOUBLE_EQ(slow[1].x, 270);
    EXPECT_DOUBLE_EQ(slow[1].t, 0.18);
    EXPECT_DOUBLE_EQ(slow[3].t, 0.45);
    EXPECT_EQ(plans::swipe(p, q, 300, true)[0].size(), 2u);
    // The finger rests until 0.6 s before it moves. The last sample at 1.2 s is 0.1 s more than
    // the 600 ms and 500 ms together.
    auto drag = plans::drag(p, q, 600, 500)[0];
    EXPECT_DOUBLE_EQ(drag[1].t, 0.6);
    EXPECT_DOUBLE_EQ(drag[3].t, 1.2);
    // At 90 degrees the fingers lie one above the other around the centre, each half the distance
    // away. The first starts at 200 - 100/2 = 150 and the second ends at 200 + 300/2 = 350. The
    // comparisons allow a margin because the cosine of 90 degrees does not come out as exactly 0.
    auto upright = plans::pinch(p, 100, 300, 90, 300);
    EXPECT_NEAR(upright[0][0].x, 100, 1e-9);
    EXPECT_NEAR(upright[0][0].y, 150, 1e-9);
    EXPECT_NEAR(upright[1][1].y, 350, 1e-9);
    // The number of samples grows with the duration, from 7 at 50 ms to 19 at 300 ms. A duration
    // that is infinite or absurdly large yields no plan at all, because a sample count derived
    // from it could not be held.
    EXPECT_EQ(plans::rotation(p, 80, 0, 90, 50)->at(0).size(), 7u);
    EXPECT_EQ(plans::rotation(p, 80, 0, 90, 300)->at(0).size(), 19u);
    EXPECT_FALSE(plans::rotation(p, 80, 0, 90, std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(plans::rotation(p, 80, 0, 90, 1e300));
}

TEST(GesturePlanTest, WindowChoice) {
    struct Case {
        std::vector<WindowFacts> windows;
        // Index into windows, or nullopt when no window qualifies. The second row shows that being
        // the key window does not rescue one that is ruled out by its first field.
        std::optional<size_t> chosen;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{{true, 1, true, 0, 390, 844}}, std::nullopt},
        {{{false, 0, false, 0, 390, 844}, {false, 1, false, 0, 390, 844}}, 1},
        // The key window wins over a higher level.
        {{{false, 1, true, 0, 390, 844}, {false, 1, false, 10, 390, 844}}, 0},
        // A smaller window on a higher level is passed over.
        {{{false, 1, false, 0, 390, 844}, {false, 1, false, 10, 100, 100}}, 0},
        {{{false, 1, false, 0, 390, 844}, {false, 1, false, 10, 390, 844}}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseWindow(c.windows), c.chosen);
}

// Names match without regard to case or underscores. Each mask is 1 shifted left by UIKit's
// interface orientation number, so landscape left, orientation 4, is 16. An unknown name gives
// nullopt, not a default.
TEST(GesturePlanTest, OrientationNames) {
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"portrait", 2}, {"Landscape_Left", 16}, {"landscapeleft", 16}, {"LANDSCAPERIGHT", 8},
        {"upsidedown", 4}, {"portraitUpsideDown", 4}, {"sideways", std::nullopt},
    };
    for (const auto& [name, mask] : cases) EXPECT_EQ(orientationMask(name), mask) << name;
}

// The wait ends at the turn, at an error, or after 2 s. An error that arrives early is held back
// until 0.5 s, as in the first row, where it is there at 0.2 s. From 0.5 s on it ends the wait as
// soon as it is seen, as at 1.0 s in the second row.
TEST(GesturePlanTest, RotationWaitsForALateAnswerTwoSecondsInAll) {
    struct Case {
        double errorAt, turnAt;
        bool ok;
        const char* text;
        // The clock reading at which the call must return, in seconds.
        double waited;
    };
    // Far beyond the 2 s limit, so the event does not happen within the wait.
    constexpr double never = 1e9;
    const Case cases[] = {
        {0.2, never, false, "not supported", 0.5},
        {1.0, never, false, "not supported", 1.0},
        {never, 1.2, true, "rotated to Landscape_Left (interface orientation 4)", 1.2},
        {never, never, false, "the interface did not turn to Landscape_Left (interface orientation 1)", 2.0},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        auto o = awaitRotation(
            "Landscape_Left", 16, clock.pacer(),
            [&]() -> std::optional<std::string> {
                // Polled repeatedly: the answer is absent at first and appears once the manual
                // clock reaches errorAt, the way a late callback would deliver it.
                if (clock.now >= c.errorAt) return "not supported";
                return std::nullopt;
            },
            [&] { return clock.now >= c.turnAt ? 4 : 1; });
        EXPECT_EQ(o.ok, c.ok);
        EXPECT_EQ(o.text, c.text);
        // The tolerance is about one polling slice, since an event is noticed only at the first
        // poll after it happens.
        EXPECT_NEAR(clock.now, c.waited, 0.017);
    }
}

namespace {

/// Records what would be played on a 390 by 844 window.
class RecordingGestures : public GestureInput {
public:
    // Holds accepted gestures only; a refused one leaves no entry, so the size of this list shows
    // whether anything reached the screen.
    std::vector<FingerPaths> played;
    std::vector<double> spins;
    bool hasWindow = true;
    // Normalized coordinates are fractions of the 390 by 844 window, so 0.5, 0.5 becomes 195, 422.
    // Others pass through unchanged.
    Point point(double x, double y, bool normalized) override {
        return normalized ? Point{x * 390, y * 844} : Point{x, y};
    }
    // The object's own address serves as a non-null window token; this class never reads through
    // it.
    WindowRef window() override { return hasWindow ? this : nullptr; }
    void spin(double s) override { spins.push_back(s); }
    Rect screenBounds() override { return {0, 0, 390, 844}; }
    // The plan limits are tested first, then the window, then the fingers, so a gesture with
    // several faults reports the first of these. The recording comes last, after every check has
    // passed.
    std::optional<std::string> perform(const FingerPaths& fingers) override {
        if (auto refused = plans::refusal(fingers)) return refused;
        if (!hasWindow) return "no window";
        if (fingers.empty()) return "no fingers";
        played.push_back(fingers);
        return std::nullopt;
    }
};

// A fresh command set with its own recorder. The member order matters: commands is built from a
// reference to gestures and reaches inspect through this, so both are declared before it and
// destroyed after it.
struct Commands {
    RecordingGestures gestures;
    Inspect inspect;
    InteractionCommands commands{gestures, [this]() -> Inspect& { return inspect; }};
    // Dereferences the answer unchecked, so a request that yields none must not be run through
    // this helper.
    Interaction::Result run(const nlohmann::json& request) { return *commands.run(request); }
};

}  // namespace

TEST(InteractionTest, AnswersExactlyTheInteractionCommandsTheWireDeclares) {
    const auto handled = InteractionCommands::commands();
    const std::set<std::string_view> rows(handled.begin(), handled.end());
    // The set swallows duplicates, so a command listed twice shows up only as a difference in
    // size. The comparison below then catches names missing on either side.
    EXPECT_EQ(rows.size(), handled.size()) << "a command has two rows";
    EXPECT_EQ(rows, std::set<std::string_view>(pevra::linkwire::interactionCommands.begin(),
                                               pevra::linkwire::interactionCommands.end()));
}

// Replies print coordinates cut toward zero and clamped to the 64-bit range: 12.9,-3.7 reads
// 12,-3. The time limit covers repeated taps as a whole, so a count of 1000 is refused before the
// first tap is played, while a count of -2 is raised to 1.
TEST(InteractionTest, RequestToReply) {
    struct Case {
        const char* request;
        bool ok;
        const char* text;
        // How many gestures must be played. A double tap and a tap with a count are separate
        // gestures, 2 and 3 here; a refusal must leave 0.
        size_t gestures;
    };
    const Case cases[] = {
        {R"({"cmd":"touch","x":120,"y":340})", true, "tap at 120,340", 1},
        {R"({"cmd":"touch","kind":"Double_Tap","x":1,"y":2})", true, "double_tap at 1,2", 2},
        {R"({"cmd":"touch","normalized":true,"x":0.5,"y":0.5})", true, "tap at 195,422", 1},
        {R"({"cmd":"touch","x":12.9,"y":-3.7})", true, "tap at 12,-3", 1},
        {R"({"cmd":"touch","x":1e300,"y":-1e300})", true, "tap at 9223372036854775807,-9223372036854775808", 1},
        {R"({"cmd":"touch","kind":"swipe","fromX":1,"fromY":2,"toX":3})", false, "need fromX/fromY/toX/toY", 0},
        {R"({"cmd":"touch","kind":"swipe","fromX":1,"fromY":2,"toX":3,"toY":4})", true, "swiped 1,2 \u2192 3,4", 1},
        {R"({"cmd":"touch","kind":"drag","fromX":1,"fromY":2,"toX":3,"toY":4})", true, "dragged 1,2 \u2192 3,4", 1},
        {R"({"cmd":"touch","kind":"pinch","y":2})", false, "need x and y (center)", 0},
        {R"({"cmd":"touch","kind":"pinch","x":5,"y":6})", true, "pinched at 5,6", 1},
        {R"({"cmd":"touch","kind":"rotate","x":5,"y":6})", true, "rotated two fingers at 5,6", 1},
        {R"({"cmd":"touch","kind":"custom","fingers":[[{"x":10,"y":20}]]})", true,
         "performed custom gesture with 1 finger(s)", 1},
        {R"({"cmd":"touch","kind":"custom","fingers":[]})", false, "no fingers", 0},
        {R"({"cmd":"touch","kind":"custom","fingers":"x"})", false, "need fingers: [[{x,y,t}]] (t in seconds)", 0},
        {R"({"cmd":"touch","kind":"flick","x":1,"y":1})", false, "unknown touch kind flick", 0},
        {R"({"cmd":"touch","x":"1","y":2})", false, "need x and y", 0},
        {R"({"cmd":"touch","x":1,"y":2,"durationMs":60001})", false, "gesture too long (at most 60 s)", 0},
        {R"({"cmd":"touch","kind":"long_press","x":1,"y":2,"durationMs":7e8})", false,
         "gesture too long (at most 60 s)", 0},
        {R"({"cmd":"touch","kind":"rotate","x":1,"y":2,"durationMs":1e300})", false,
         "gesture too long (at most 60 s)", 0},
        {R"({"cmd":"touch","kind":"custom","fingers":[[{"x":1,"y":1,"t":61}]]})", false,
         "gesture too long (at most 60 s)", 0},
        {R"({"cmd":"tap","x":3,"y":4,"count":10000000})", false, "gesture too long (at most 60 s)", 0},
        {R"({"cmd":"tap","x":3,"y":4,"count":1000})", false, "gesture too long (at most 60 s)", 0},
        {R"({"cmd":"tap","x":3,"y":4,"count":3})", true, "tapped at 3,4", 3},
        {R"({"cmd":"tap","x":3,"y":4,"count":-2})", true, "tapped at 3,4", 1},
        {R"({"cmd":"tap"})", false, "need x/y, ref, label, id or text", 0},
        {R"({"cmd":"view_at"})", false, "need x and y", 0},
        {R"({"cmd":"key","key":"Esc"})", false, "unknown key Esc; use enter, backspace, tab, dismiss, select_all", 0},
        {R"({"cmd":"key","key":"DISMISS"})", true, "keyboard dismissed", 0},
        {R"({"cmd":"rotate","orientation":"sideways"})", false, "unknown orientation sideways", 0},
        {R"({"cmd":"shake"})", true, "shake delivered", 0},
        {R"({"cmd":"describe"})", false, "unknown command describe", 0},
        {R"({})", false, "unknown command ", 0},
    };
    for (const auto& c : cases) {
        // New for each row, so the number of played gestures starts at 0.
        Commands cmds;
        auto r = cmds.run(nlohmann::json::parse(c.request));
        EXPECT_EQ(r.ok, c.ok) << c.request;
        EXPECT_EQ(r.text, c.text) << c.request;
        EXPECT_EQ(cmds.gestures.played.size(), c.gestures) << c.request;
        // Without extra data the reply still carries an empty object, not null, and this holds for
        // failures too.
        EXPECT_EQ(r.extra, nlohmann::json::object()) << c.request;
    }
}

// Looks at the paths behind the replies: milliseconds become seconds, and a long press without a
// duration is held for 0.8 s.
TEST(InteractionTest, TouchGeometry) {
    Commands cmds;
    cmds.run({{"cmd", "touch"}, {"x", 1}, {"y", 2}, {"durationMs", 1500}});
    EXPECT_DOUBLE_EQ(cmds.gestures.played.back()[0].back().t, 1.5);
    cmds.run({{"cmd", "touch"}, {"kind", "long_press"}, {"x", 1}, {"y", 2}});
    EXPECT_DOUBLE_EQ(cmds.gestures.played.back()[0].back().t, 0.8);
    cmds.run({{"cmd", "touch"}, {"kind", "pinch"}, {"normalized", true}, {"x", 0.5}, {"y", 0.5}, {"startDistance", 0.1}});
    // This reference points into played and is good only until the next run, whose push_back may
    // move the elements. The later checks therefore call back() again.
    auto& fingers = cmds.gestures.played.back();
    // With normalized set, a distance is a fraction of the window width: 0.1 of 390 is 39. Without
    // it, the same 0.1 below is taken as it stands.
    EXPECT_NEAR(fingers[1][0].x - fingers[0][0].x, 39, 1e-9);
    cmds.run({{"cmd", "touch"}, {"kind", "pinch"}, {"x", 5}, {"y", 5}, {"startDistance", 0.1}});
    EXPECT_NEAR(cmds.gestures.played.back()[1][0].x - cmds.gestures.played.back()[0][0].x, 0.1, 1e-9);
    cmds.run({{"cmd", "touch"}, {"kind", "custom"}, {"fingers", nlohmann::json::parse(R"([[{"x":1,"y":2},{"x":3},{"x":5,"y":6,"t":0.2}]])")}});
    // The middle sample has no y and is dropped, while the rest of the path is kept, so the sample
    // with t 0.2 moves up to position 1.
    ASSERT_EQ(cmds.gestures.played.back()[0].size(), 2u);
    EXPECT_DOUBLE_EQ(cmds.gestures.played.back()[0][1].t, 0.2);
    // A non-finite number counts as absent and takes its default.
    cmds.run({{"cmd", "touch"}, {"x", 1}, {"y", 2}, {"durationMs", std::numeric_limits<double>::infinity()}});
    EXPECT_DOUBLE_EQ(cmds.gestures.played.back()[0].back().t, 0.06);
}

// Steps run in order and stop at the first failure, and the reply lists the steps that ran. Each
// block uses its own Commands, so recorded spins do not carry over.
TEST(InteractionTest, Sequences) {
    {
        Commands cmds;
        auto r = cmds.run(nlohmann::json::parse(
            R"({"cmd":"sequence","steps":[{"op":"tap","x":10,"y":10},{"cmd":"describe"},{"cmd":"shake"}]})"));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, "step 2 (describe) failed: unknown command describe");
        // The failed step is listed as well, but the shake after it never runs. The first step
        // names its command with op, which is accepted in place of cmd.
        ASSERT_EQ(r.extra["results"].size(), 2u);
        EXPECT_EQ(r.extra["results"][0], nlohmann::json::parse(R"({"step":1,"cmd":"tap","ok":true,"detail":"tapped at 10,10"})"));
        // Two steps ran but only one pause was taken; nothing is waited for after the failure.
        EXPECT_EQ(cmds.gestures.spins, std::vector<double>{0.3});
    }
    {
        Commands cmds;
        auto r = cmds.run(nlohmann::json::parse(R"({"cmd":"sequence","steps":[{"x":1}]})"));
        // A step that names no command is shown as a question mark in the step label and the
        // results, while the inner error keeps the empty name.
        EXPECT_EQ(r.text, "step 1 (?) failed: unknown command ");
        EXPECT_EQ(r.extra["results"][0]["cmd"], "?");
    }
    {
        Commands cmds;
        auto r = cmds.run(nlohmann::json::parse(R"({"cmd":"sequence","steps":[]})"));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.text, "ran 0 step(s)");
        // An empty list of steps succeeds, and results is then an empty array, not null.
        EXPECT_EQ(r.extra["results"], nlohmann::json::array());
        // One entry that is not an object makes the whole list malformed. It is not reported as a
        // failure of step 2.
        EXPECT_EQ(cmds.run(nlohmann::json::parse(R"({"cmd":"sequence","steps":[{"cmd":"shake"},"x"]})")).text,
                  "need steps: [{cmd:\u2026}]");
    }
    {
        Commands cmds;
        auto r = cmds.run(nlohmann::json::parse(
            R"({"cmd":"sequence","normalized":true,"delayMs":0,"steps":[{"cmd":"touch","x":0.5,"y":0.5},{"cmd":"touch","x":0.5,"y":0.5,"normalized":false}]})"));
        // The sequence's normalized flag passes down to its steps, but a step's own value wins.
        // The second step is therefore at the plain point 0.5,0.5, which prints as 0,0.
        EXPECT_EQ(r.extra["results"][0]["detail"], "tap at 195,422");
        EXPECT_EQ(r.extra["results"][1]["detail"], "tap at 0,0");
    }
    {
        Commands cmds;
        auto r = cmds.run(nlohmann::json::parse(R"({"cmd":"sequence","delayMs":700000,"steps":[{"cmd":"shake"}]})"));
        // 700000 ms is 700 s, over the 600 s allowed for a sequence. The refusal must come before
        // any pause, so spins stays empty.
        EXPECT_EQ(r.text, "gesture too long (at most 600 s)");
        EXPECT_TRUE(cmds.gestures.spins.empty());
    }
}

TEST(InteractionTest, SequencesNestAtMostEightDeep) {
    // Wraps one shake in the given number of sequences. json::array is spelled out because a bare
    // brace list may be read as an object or a copy instead of a list with one element. The zero
    // delay leaves out the pauses.
    auto nested = [](int depth) {
        nlohmann::json request = {{"cmd", "shake"}};
        for (int i = 0; i < depth; ++i)
            request = {{"cmd", "sequence"}, {"delayMs", 0}, {"steps", nlohmann::json::array({request})}};
        return request;
    };
    Commands cmds;
    EXPECT_TRUE(cmds.run(nested(8)).ok);
    auto r = cmds.run(nested(9));
    EXPECT_FALSE(r.ok);
    // Searches instead of comparing the whole text, since each enclosing sequence puts its own
    // step label in front of the innermost error.
    EXPECT_NE(r.text.find("sequences nest at most 8 deep"), std::string::npos) << r.text;
}

// The coefficient is the reciprocal of the factor, so 0.3 gives 3.33 and is announced as 3x. A
// factor of 0 has no reciprocal, and that of 1e-50 is too large for a float; both are refused.
TEST(InteractionTest, SlowAnimations) {
    struct Case {
        const char* request;
        bool ok;
        const char* text;
        double coefficient;
    };
    const Case cases[] = {
        {R"({"cmd":"slow_animations"})", true, "animations slowed 10x", double(float(10))},
        {R"({"cmd":"slow_animations","factor":0.3})", true, "animations slowed 3x", 3.3333332538604736},
        {R"({"cmd":"slow_animations","on":false})", true, "animations at normal speed", 1},
        {R"({"cmd":"slow_animations","factor":0})", false, "factor: too close to 0", 0},
        {R"({"cmd":"slow_animations","factor":1e-50})", false, "factor: too close to 0", 0},
    };
    for (const auto& c : cases) {
        Commands cmds;
        float stored = 1;
        // The setter and getter share stored, so the command reads back what it wrote.
        cmds.commands.setAnimation({[&](float v) { stored = v; }, [&] { return stored; }});
        auto r = cmds.run(nlohmann::json::parse(c.request));
        EXPECT_EQ(r.ok, c.ok) << c.request;
        EXPECT_EQ(r.text, c.text) << c.request;
        if (c.ok) {
            // Exact equality works because the value has passed through a float:
            // 3.3333332538604736 is the float nearest to 1/0.3, widened to double.
            EXPECT_EQ(r.extra["coefficient"].get<double>(), c.coefficient) << c.request;
        }
        else EXPECT_EQ(stored, 1.0f) << c.request;
    }
}

TEST(InteractionTest, PreviewsNeedIos17) {
    Commands cmds;
    cmds.commands.setSystemMajor([] { return 16; });
    EXPECT_EQ(cmds.run({{"cmd", "preview"}}).text, "#Preview needs iOS 17 or later on the simulator");
    // The device runtime's version as the simulator passes it; unknown counts as current.
    const std::pair<const char*, int> versions[] = {{"16.4", 16}, {"18.5", 18}, {"", 17}, {"x", 17}, {nullptr, 17}};
    for (const auto& [text, major] : versions) {
        // A null entry stands for an unset variable, which is a different case from an empty one.
        // Both give 17, and so does text that is not a number, so an unknown version is not turned
        // away by the iOS 17 check.
        if (text) ::setenv("SIMULATOR_RUNTIME_VERSION", text, 1);
        else ::unsetenv("SIMULATOR_RUNTIME_VERSION");
        EXPECT_EQ(systemMajorFromEnvironment(), major) << (text ? text : "unset");
    }
    ::unsetenv("SIMULATOR_RUNTIME_VERSION");
}

// Without an action, a file selects show and its absence selects list. An explicit list stays a
// list when given only a file, but an index or a name turns it into show. Close ignores the file.
TEST(InteractionTest, PreviewActionsReachTheirMember) {
    // Records what the command asked of the previews.
    struct Recorder : Previews {
        // The last call as text, with a dash for each absent argument, so that absent and empty
        // can be told apart.
        std::string call;
        std::optional<Interaction::Result> list(const std::optional<std::string>& file) override {
            call = "list " + file.value_or("-");
            return Interaction::Result{true, "listed", nlohmann::json::object()};
        }
        std::optional<Interaction::Result> show(const std::optional<std::string>& file, std::optional<int64_t> index,
                                                const std::optional<std::string>& name) override {
            call = "show " + file.value_or("-") + " " + (index ? std::to_string(*index) : "-") + " " + name.value_or("-");
            // Answers with ok false, unlike the other two members, and with a text of its own, so
            // the reply can be traced to the member that gave it.
            return Interaction::Result{false, "shown", nlohmann::json::object()};
        }
        std::optional<Interaction::Result> close() override {
            call = "close";
            return Interaction::Result{true, "closed", nlohmann::json::object()};
        }
    };
    const std::pair<const char*, const char*> cases[] = {
        {R"({"cmd":"preview"})", "list -"},
        {R"({"cmd":"preview","file":"A.swift"})", "show A.swift - -"},
        {R"({"cmd":"preview","action":"List","index":-2.7,"name":"x"})", "show - -2 x"},
        {R"({"cmd":"preview","action":"list","file":"B"})", "list B"},
        {R"({"cmd":"preview","action":"close","file":"B"})", "close"},
        {R"({"cmd":"preview","action":"show","file":"C","index":1e300})", "show C 9223372036854775807 -"},
    };
    for (const auto& [request, call] : cases) {
        Commands cmds;
        Recorder recorder;
        cmds.commands.setPreviews([&]() -> Previews& { return recorder; });
        auto r = cmds.run(nlohmann::json::parse(request));
        EXPECT_EQ(recorder.call, call) << request;
        // The expected text follows from the recorded call, which shows that the member's own
        // answer is passed on.
        EXPECT_EQ(r.text, recorder.call.substr(0, 4) == "show" ? "shown" : recorder.call == "close" ? "closed" : "listed");
    }
    // The Swift part's answers, and what is made of one that is not.
    auto good = previewAnswer(R"({"ok":true,"text":"t","extra":{"index":1}})");
    EXPECT_TRUE(good.ok);
    EXPECT_EQ(good.extra, (nlohmann::json{{"index", 1}}));
    // Empty text, a non-object, an ok that is not a boolean and a null pointer all end in the same
    // reply. The list type is written out because string literals and nullptr have no common type
    // to deduce.
    for (const char* bad : std::initializer_list<const char*>{"", "[]", R"({"ok":1,"text":"t"})", nullptr})
        EXPECT_EQ(previewAnswer(bad).text, "previews gave no answer");
    // Before the Swift part was ever loaded, nothing is shown.
    auto previews = makeSwiftPreviews("/nonexistent/libPevraPreviews.so", [] { return nullptr; });
    // With nothing loaded, refresh has nothing to do and close still answers. Only list reports
    // that the library is unavailable, and just the start of its text is compared.
    EXPECT_FALSE(previews->refresh());
    EXPECT_EQ(previews->close()->text, "no preview was showing");
    EXPECT_EQ(previews->list(std::nullopt)->text.rfind("previews are unavailable: ", 0), 0u);
}

// The fraction is cut toward zero, NaN becomes 0, and values out of range clamp.
// 9223372036854775808.0 is 2^63, one more than the largest int64_t, so it must be clamped before
// the cast, which would be undefined. The last row, 2^63 - 1024, is the largest double below it
// and converts exactly.
TEST(InteractionTest, WholeNumbers) {
    const std::pair<double, int64_t> cases[] = {
        {12.9, 12}, {-3.7, -3}, {1e300, std::numeric_limits<int64_t>::max()},
        {-1e300, std::numeric_limits<int64_t>::min()}, {std::nan(""), 0}, {9223372036854775808.0, std::numeric_limits<int64_t>::max()}, {9.2233720368547748e18, 9223372036854774784},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(requests::whole(in), out) << in;
}

namespace {
// Global because the library's entries are plain function pointers, which cannot capture state.
int boldText = 0;
int getBold() { return boldText; }
void setBold(int on) { boldText = on; }
int off() { return 0; }
}  // namespace

TEST(AccessibilityTest, ReportsAndSwitches) {
    // Stands in for a symbol lookup by name. The functions are handed out as void*, so their
    // signatures must match what the command casts them back to. A null result means that the
    // library lacks that function.
    AccessibilityLibrary library{[](const char* name) -> void* {
        const std::string n = name;
        if (n == "_AXSEnhanceTextLegibilityEnabled") return reinterpret_cast<void*>(&getBold);
        if (n == "_AXSSetEnhanceTextLegibilityEnabled") return reinterpret_cast<void*>(&setBold);
        if (n == "_AXSReduceMotionEnabled") return reinterpret_cast<void*>(&off);
        return nullptr;
    }};
    std::vector<double> spins;
    // darker feeds increaseContrast, which comes from this separate callback and not from the
    // library.
    auto run = [&](const char* request, bool darker = false) {
        return accessibilityCommand(nlohmann::json::parse(request), library, [darker] { return darker; },
                                    [&](double s) { spins.push_back(s); });
    };
    // The global outlives a single run of the test, so it is reset in case the test is repeated in
    // the same process.
    boldText = 0;
    auto report = run("{}");
    EXPECT_EQ(report.text, "no accessibility settings on");
    // Only settings whose getter was found are listed, along with increaseContrast. The others are
    // left out instead of being reported as false.
    EXPECT_EQ(report.extra["settings"], nlohmann::json::parse(R"({"boldText":false,"reduceMotion":false,"increaseContrast":false})"));
    auto bold = run(R"({"setting":"boldText","on":true})");
    EXPECT_EQ(bold.text, "boldText on");
    EXPECT_EQ(bold.extra["on"], true);
    // Only the switch pauses, for 0.3 s; the plain report before it adds nothing.
    EXPECT_EQ(spins, std::vector<double>{0.3});
    EXPECT_EQ(run(R"({"setting":"boldText","on":"no"})").text, "boldText on");
    // Bold text is still on from the calls above, since the setter wrote to the shared global.
    EXPECT_EQ(run("{}", true).text, "on: boldText, increaseContrast");
    // buttonShapes is a known name, but this library has no function for it, so it gets the same
    // refusal as an unknown one.
    auto unknown = run(R"({"setting":"buttonShapes","on":true})");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.text, "setting: one of boldText, buttonShapes, differentiateWithoutColor, increaseContrast, "
                            "reduceMotion, reduceTransparency");
    // Without the library the command gives up as a whole, even for a plain report.
    EXPECT_EQ(accessibilityCommand(nlohmann::json::object(), std::nullopt, [] { return false; }, [](double) {}).text,
              "libAccessibility isn't in this simulator");
}

// Clicks, drags, scrolls and keys as touches and key operations, on a fake device.
#include "simscreen/InputMapper.h"
#include "support/Clock.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <mutex>

using namespace pevra;

namespace {

// One recorded touch, in the same units for both routes so that tests can compare them. Touches
// through the app carry edge -1, because the recorder reads no edge from the message.
struct Sent {
    std::string via;  // "hid" or "app"
    std::string command;
    double x, y;  // device points
    int edge;
};

/// A screen 402 x 874 points drawn 1:1 at (0, 0) in a 402 x 874 view, a device that records
/// every touch, and timers kept for the test to fire.
class InputFixture : public ::testing::Test {
protected:
    // The manual clock stands still until a test advances it, so throttles and grace times are
    // exact instead of depending on the machine's speed.
    void SetUp() override { Clock::setCurrent(clock); }
    void TearDown() override { Clock::setCurrent(nullptr); }

    InputMapper::Sinks sinks() {
        InputMapper::Sinks s;
        // The sinks read the fixture's fields at each call, so a test can change geometry or a
        // flag after the mapper was made.
        s.geometry = [this] { return geometry; };
        s.target = [this](int edge) {
            TouchTarget t;
            t.edge = edge;
            t.screen = geometry.portraitScreen();
            QSizeF S = t.screen;
            // Whether the target has a HID route is fixed when the target is made, and so is the
            // screen size it scales by. hidRefuses is read only when a touch is sent.
            if (hidPresent)
                t.hid = [this, S](double x, double y, int phase, int e) {
                    if (hidRefuses) return false;
                    static const char* names[] = {"touch_down", "touch_move", "touch_up"};
                    // The HID route gets fractions of the screen; scaling turns 0.5 of a 402 point
                    // width back into 201. The phase is an index into the names, so it must be 0,
                    // 1 or 2.
                    record({"hid", names[phase], x * S.width(), y * S.height(), e});
                    return true;
                };
            if (sessionPresent)
                t.post = [this](const JSONValue& m) {
                    record({"app", m["cmd"].get<std::string>(), m["x"].get<double>(), m["y"].get<double>(), -1});
                };
            return t;
        };
        s.pickMode = [this] { return pickMode; };
        s.pick = [this](QPointF p) {
            picks.push_back(p);
            return pickFinds;
        };
        s.hover = [this](std::optional<QPointF> p) { hovers.push_back(p); };
        s.clearAudit = [this] { ++auditsCleared; };
        s.live = [this] { return live; };
        s.takeScreenshot = [this] { ++screenshots; };
        s.after = [this](double seconds, std::function<void()> fn) {
            // Nothing runs by itself: the function is kept with its due time until advance()
            // reaches it. Moving the clock directly leaves it waiting.
            timers.push_back({clock->now() + Clock::seconds(seconds), std::move(fn)});
        };
        // Flicks are only noted here, so they leave no touches in `sent`; FlickLine has its own
        // test below.
        s.flick = [this](TouchTarget t, QPointF from, QPointF d) { flicks.push_back({std::move(t), from, d}); };
        return s;
    }
    void record(Sent s) {
        // Locked because FlickLine delivers its touches from its own queue while the test reads
        // the list.
        std::lock_guard lock(mutex);
        sent.push_back(std::move(s));
    }
    std::vector<Sent> taken() {
        std::lock_guard lock(mutex);
        // Empties the list as well, so each check sees only the touches since the one before.
        return std::exchange(sent, {});
    }
    /// Moves the clock and runs the timers that came due.
    void advance(double seconds) {
        clock->advance(seconds);
        auto now = clock->now();
        std::vector<std::function<void()>> due;
        // Due timers are moved out first and run after the loop: a timer function may call
        // `after`, which would invalidate the iterator. A timer added that way waits for the next
        // advance(), even if it is already due.
        for (auto it = timers.begin(); it != timers.end();)
            if (it->first <= now) due.push_back(std::move(it->second)), it = timers.erase(it);
            else ++it;
        for (auto& fn : due) fn();
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ScreenGeometry geometry = [] {
        ScreenGeometry g;
        g.bounds = {402, 874};
        g.pixelSize = {402, 874};
        return g;
    }();
    bool hidPresent = true, hidRefuses = false, sessionPresent = true, pickMode = false, pickFinds = false, live = true;
    std::mutex mutex;
    std::vector<Sent> sent;
    std::vector<QPointF> picks;
    std::vector<std::optional<QPointF>> hovers;
    int auditsCleared = 0, screenshots = 0;
    std::vector<std::pair<Clock::TimePoint, std::function<void()>>> timers;
    struct Flick {
        TouchTarget target;
        QPointF from, delta;
    };
    std::vector<Flick> flicks;
};

std::string commands(const std::vector<Sent>& s) {
    std::string out;
    // Drops the six characters of "touch_", so "touch_down" becomes "down". A command shorter than
    // that would make substr throw.
    for (auto& t : s) out += (out.empty() ? "" : " ") + t.command.substr(6);
    return out;
}

}  // namespace

// Of the two drags that come too soon, only the newest survives: 120 is replaced by 130, and the
// release sends 130 as a move before lifting at 140. Without that move the touch would jump from
// 110 straight to the lift.
TEST_F(InputFixture, DragMovesAreThrottledAndTheNewestSkippedOneGoesBeforeTheLift) {
    InputMapper m(sinks());
    m.press({100, 100}, true);
    clock->advance(0.01);
    m.drag({110, 110});      // sent
    clock->advance(0.002);
    m.drag({120, 120});      // too soon: pending
    m.drag({130, 130});      // replaces it
    m.release({140, 140});
    auto s = taken();
    EXPECT_EQ(commands(s), "down move move up");
    EXPECT_EQ(s[2].x, 130);
    EXPECT_EQ(s[3].x, 140);
    // The next gesture starts with nothing pending.
    clock->advance(1);
    m.press({50, 50}, true);
    m.release({50, 50});
    EXPECT_EQ(commands(taken()), "down up");
}

TEST_F(InputFixture, TouchesGoToTheDeviceElseTheAppElseNowhere) {
    struct Case {
        bool hid, refuses, session;
        std::string via;
    };
    const Case cases[] = {{true, false, true, "hid"}, {true, true, true, "app"}, {false, false, true, "app"},
                          {false, false, false, ""}};
    for (const auto& c : cases) {
        // Set before the mapper is used, as each press asks for a target built from these flags. A
        // device that refuses the touch must lead to the app, not to a lost click.
        hidPresent = c.hid, hidRefuses = c.refuses, sessionPresent = c.session;
        InputMapper m(sinks());
        m.press({201, 437}, true);
        m.release({201, 437});
        auto s = taken();
        if (c.via.empty()) {
            EXPECT_TRUE(s.empty());
            continue;
        }
        // An assertion that stops the test, because the next lines index the first touch.
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[0].via, c.via);
        // Device points either way (the fake scales the HID's fractions back).
        EXPECT_NEAR(s[0].x, 201, 1e-9);
        EXPECT_NEAR(s[0].y, 437, 1e-9);
    }
}

// The press at y 870 is 4 points from the bottom of 874, which gives edge 3. The drag to 500 is
// far from any edge and must still carry 3.
TEST_F(InputFixture, EdgeCodeStaysForTheWholeTouchAndALiftWithoutAPointUsesTheLastSent) {
    InputMapper m(sinks());
    m.press({201, 870}, true);
    clock->advance(0.1);
    m.drag({201, 500});
    // The geometry is lost before the lift (the view model went away).
    geometry.bounds = {0, 0};
    // With empty bounds the point (201, 400) cannot be mapped, so the lift repeats the last move
    // at (201, 500). The device still gets its "up" and no touch stays down.
    m.release({201, 400});
    auto s = taken();
    ASSERT_EQ(commands(s), "down move up");
    for (auto& t : s) EXPECT_EQ(t.edge, 3);
    EXPECT_EQ(s[2].x, s[1].x);
    EXPECT_EQ(s[2].y, s[1].y);
}

TEST_F(InputFixture, PickModeAndItsGraceNeverTouch) {
    pickMode = true;
    pickFinds = true;
    InputMapper m(sinks());
    m.press({100, 100}, true);
    m.release({100, 100});
    // Press and release together ask for one pick, not two.
    EXPECT_EQ(picks.size(), 1u);
    pickMode = false;
    clock->advance(0.2);
    m.press({100, 100}, true);  // within 0.35 s of the pick
    m.release({100, 100});
    EXPECT_TRUE(taken().empty());
    // Now 0.4 s after the pick. The ignored tap at 0.2 s did not start the grace again, or this
    // tap would be swallowed too.
    clock->advance(0.2);
    m.press({100, 100}, true);
    m.release({100, 100});
    EXPECT_EQ(commands(taken()), "down up");
    // Without live frames a tap refreshes the screenshot 0.3 s later.
    live = false;
    m.press({100, 100}, true);
    m.release({100, 100});
    // Goes through the fixture's advance(), since only that runs timers: none is due at 0.29 s,
    // and the screenshot comes by 0.31 s.
    advance(0.29);
    EXPECT_EQ(screenshots, 0);
    advance(0.02);
    EXPECT_EQ(screenshots, 1);
}

TEST_F(InputFixture, WheelNotchesFlickAndOtherScrollsAreOneTrackpadTouch) {
    using P = InputMapper::Phase;
    InputMapper m(sinks());
    // A notch without phases: a flick of six times ten points, through the flick line with HID.
    m.scroll({201, 437}, P::None, {}, {0, 120});
    ASSERT_EQ(flicks.size(), 1u);
    // One notch is an angle of 120 and becomes 60 points; the -240 below is two notches and
    // becomes 120 points upwards.
    EXPECT_EQ(flicks[0].delta, QPointF(0, 60));
    EXPECT_EQ(flicks[0].from, QPointF(201, 437));
    EXPECT_TRUE(taken().empty());
    // Without HID the swipe goes to the app at once, unclamped.
    hidPresent = false;
    // A second mapper, so nothing from the wheel flick above carries over.
    InputMapper app(sinks());
    app.scroll({201, 850}, P::None, {}, {0, -240});
    auto s = taken();
    EXPECT_EQ(commands(s), "down move up");
    EXPECT_EQ(s[2].y, 850 - 120);
    hidPresent = true;
    // Phase-less pixel scrolls: one touch that ends after 80 ms of quiet.
    InputMapper pad(sinks());
    pad.scroll({201, 437}, P::None, {0, 5}, {0, 40});
    advance(0.05);
    pad.scroll({201, 437}, P::None, {0, 5}, {0, 40});
    // 100 ms after the first scroll but only 50 ms after the second. The quiet time counts from
    // the latest scroll, so no lift may appear yet; 40 ms more makes 90 and ends the touch.
    advance(0.05);
    EXPECT_EQ(commands(taken()), "down move move");
    advance(0.04);
    s = taken();
    EXPECT_EQ(commands(s), "up");
    // The pixel deltas count here, not the angles: 437 + 5 + 5.
    EXPECT_NEAR(s[0].y, 447, 1e-9);
    EXPECT_EQ(flicks.size(), 1u);
    // A trackpad with phases; a begin outside the screen sends nothing for any later phase.
    pad.scroll({201, 437}, P::Began, {}, {});
    pad.scroll({201, 437}, P::Changed, {3, 4}, {});
    pad.scroll({201, 437}, P::Momentum, {3, 4}, {});
    pad.scroll({201, 437}, P::Ended, {}, {});
    s = taken();
    // Four phases give only one move: the momentum scroll adds none, and x stays 201 + 3.
    EXPECT_EQ(commands(s), "down move up");
    EXPECT_EQ(s[1].x, 204);
    // The 402 wide screen is centred in 802, so it spans x 200 to 602 and the scroll at x 5 begins
    // outside it.
    geometry.bounds = {802, 874};  // the screen now sits in the middle
    pad.scroll({5, 437}, P::Began, {}, {});
    pad.scroll({5, 437}, P::Changed, {3, 4}, {});
    pad.scroll({5, 437}, P::Ended, {}, {});
    EXPECT_TRUE(taken().empty());
}

TEST_F(InputFixture, FlicksRunInOrderOnTheirQueueWithTheTargetTheyStartedWith) {
    auto line = FlickLine::create();
    TouchTarget first = sinks().target(0);
    hidPresent = false;  // later changes do not reach a flick already taken
    line->flick(first, {100, 100}, {0, 60});
    line->flick(first, {200, 200}, {60, 0});
    // FlickLine paces itself by the clock, so the test advances one pause per round and sleeps
    // briefly to let the queue run. The lock is released before that, or record() could not add
    // touches. Gives up after 400 rounds.
    auto waitFor = [&](size_t n) {
        for (int i = 0; i < 400; ++i) {
            {
                std::lock_guard lock(mutex);
                if (sent.size() >= n) return true;
            }
            clock->advance(FlickLine::pause);
            QThread::msleep(2);
        }
        return false;
    };
    ASSERT_TRUE(waitFor(16));
    auto s = taken();
    ASSERT_EQ(s.size(), 16u);
    // Each flick is eight touches: a down, six moves of a sixth of the distance, and a lift. The
    // first eight belonging to one flick shows that the second waited for its end.
    EXPECT_EQ(commands({s.begin(), s.begin() + 8}), "down move move move move move move up");
    for (auto& t : s) EXPECT_EQ(t.via, "hid");
    // The sixth move has covered the whole distance, 100 + 60, and the lift stays on that point.
    EXPECT_EQ(s[6].y, 160);
    EXPECT_EQ(s[7].y, 160);
    EXPECT_EQ(s[8].x, 200);
    EXPECT_EQ(s[15].x, 260);
}

TEST(Keys, NamedKeysShortcutsAndTypedText) {
    struct Case {
        KeyPress key;
        bool pickMode;
        QString clipboard;
        KeyAction::Kind kind;
        QVariantMap op;
    };
    // The operation is compared as a whole map, so a missing or additional entry fails too.
    auto key = [](const char* name) { return QVariantMap{{"op", "key"}, {"key", name}}; };
    auto type = [](QString text) { return QVariantMap{{"op", "type"}, {"text", text}}; };
    // Rows differ in one detail to pin a rule: Escape leaves pick mode only while picking, and
    // paste needs a clipboard that is not empty. Control characters are removed from typed text,
    // so "a", U+0085, "b" is sent as "ab", and a press with nothing left sends nothing.
    const Case cases[] = {
        {{Qt::Key_Return, false, false, {}}, false, {}, KeyAction::Forward, key("enter")},
        {{Qt::Key_Enter, false, false, {}}, false, {}, KeyAction::Forward, key("enter")},
        {{Qt::Key_Tab, false, false, {}}, false, {}, KeyAction::Forward, key("tab")},
        {{Qt::Key_Backspace, false, false, {}}, false, {}, KeyAction::Forward, key("backspace")},
        {{Qt::Key_Escape, false, false, {}}, false, {}, KeyAction::Forward, key("dismiss")},
        {{Qt::Key_Escape, false, false, {}}, true, {}, KeyAction::LeavePick, {}},
        {{Qt::Key_Tab, true, false, {}}, false, {}, KeyAction::FocusNext, {}},
        {{Qt::Key_Tab, true, true, {}}, false, {}, KeyAction::FocusPrevious, {}},
        {{Qt::Key_Backtab, true, true, {}}, false, {}, KeyAction::FocusPrevious, {}},
        {{Qt::Key_V, true, false, "\x16"}, false, "pasted", KeyAction::Forward, {{"op", "paste"}, {"text", "pasted"}}},
        {{Qt::Key_V, true, false, "\x16"}, false, "", KeyAction::Nothing, {}},
        {{Qt::Key_A, true, false, "\x01"}, false, {}, KeyAction::Forward, key("select_all")},
        {{Qt::Key_X, true, false, "\x18"}, false, {}, KeyAction::Nothing, {}},
        {{Qt::Key_E, false, false, QString::fromUtf8("é")}, false, {}, KeyAction::Forward, type(QString::fromUtf8("é"))},
        {{Qt::Key_A, false, true, "A"}, false, {}, KeyAction::Forward, type("A")},
        {{0, false, false, "\x01"}, false, {}, KeyAction::Nothing, {}},
        {{Qt::Key_Delete, false, false, "\x7f"}, false, {}, KeyAction::Nothing, {}},
        {{0, false, false, QString::fromUtf8("a\u0085b")}, false, {}, KeyAction::Forward, type("ab")},
        {{Qt::Key_Up, false, false, QString(QChar(0xF700))}, false, {}, KeyAction::Nothing, {}},
        {{Qt::Key_Shift, false, false, {}}, false, {}, KeyAction::Nothing, {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        KeyAction a = mapKey(c.key, c.pickMode, c.clipboard);
        // The row's index is printed on failure, counted from 0.
        EXPECT_EQ(a.kind, c.kind) << i;
        EXPECT_EQ(a.op, c.op) << i;
    }
}

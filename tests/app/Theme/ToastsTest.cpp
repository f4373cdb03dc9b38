/*
 * Runs a Toasts queue against a clock the test moves by hand, so that durations, pauses and gaps
 * are exact and take no real time. show() presents at once when nothing is current and queues
 * otherwise. When the current toast leaves, by dismiss(), by withdraw() or at the end of its
 * countdown, the next one is taken off the queue and held for a 0.35 s gap before it appears. The
 * last tests cover showing from another thread and from QML.
 */
#include "Theme/Toasts.h"
#include "support/Clock.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

using namespace pevra;

namespace {

// Each test gets its own queue and clock, not Toasts::shared(). Members are built before SetUp
// runs, so the clock becomes current after toasts is constructed but before it is asked to show
// anything.
class ToastsTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::setCurrent(clock); }
    void TearDown() override { Clock::setCurrent(nullptr); }

    static Toast make(const QString& title, double duration = 2.6) {
        Toast t;
        t.title = title;
        t.duration = duration;
        return t;
    }
    QString showing() const { return toasts.current() ? toasts.current()->title : QString("-"); }
    // Advances in steps so that every timer along the way fires at its own time.
    void advance(double seconds) {
        // Rounded because 0.35 / 0.05 can come out just under 7, and a plain cast would then drop
        // a step.
        for (int i = 0; i < int(std::lround(seconds / 0.05)); ++i) clock->advance(0.05);
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Toasts toasts{nullptr};
};

}  // namespace

TEST_F(ToastsTest, ShowOnTheMainThreadPresentsAtOnceAndAnnounces) {
    QSignalSpy announced(&toasts, &Toasts::announced);
    Toast t = make("Committed");
    t.subtitle = "3 files";
    toasts.show(t);
    EXPECT_EQ(showing(), "Committed");
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.at(0).at(0).toString(), "Committed. 3 files");
    EXPECT_TRUE(toasts.ticking());
}

// A subtitle that is set but empty still brings the separator; one that was never set doesn't.
TEST_F(ToastsTest, AnnouncementText) {
    Toast t = make("Saved");
    EXPECT_EQ(Toasts::announcement(t), "Saved");
    t.subtitle = "";
    EXPECT_EQ(Toasts::announcement(t), "Saved. ");
    t.subtitle = "main.swift";
    EXPECT_EQ(Toasts::announcement(t), "Saved. main.swift");
}

TEST_F(ToastsTest, DurationsEndOnWholeTicks) {
    const struct {
        double duration;
        double lasts;  // seconds until dismissed
    } table[] = {{2.6, 2.75}, {5, 5.0}, {0, 0.25}, {-1, 0.25}, {0.25, 0.25}, {0.3, 0.5}};
    for (const auto& row : table) {
        toasts.show(make("t", row.duration));
        // Stops one tick short, which for the shortest rows is no time at all: the toast must at
        // least be there right after show().
        clock->advance(row.lasts - 0.25);
        EXPECT_TRUE(toasts.current()) << "duration " << row.duration << " ended early";
        clock->advance(0.25);
        EXPECT_FALSE(toasts.current()) << "duration " << row.duration << " outlived " << row.lasts;
        EXPECT_FALSE(toasts.ticking());
        EXPECT_EQ(clock->pendingTimers() > 0, false) << "a stopped timer still ticks";
    }
}

TEST_F(ToastsTest, QueuedToastsFollowInOrderAfterTheGap) {
    toasts.show(make("one", 1));
    toasts.show(make("two", 1));
    toasts.show(make("three", 1));
    EXPECT_EQ(showing(), "one");
    EXPECT_EQ(toasts.queued(), 2u);
    advance(1.0);
    EXPECT_EQ(showing(), "-");  // gone, the gap runs
    advance(0.3);
    EXPECT_EQ(showing(), "-");
    advance(0.05);
    EXPECT_EQ(showing(), "two");  // 0.35 s after the first left
    advance(1.0);
    EXPECT_EQ(showing(), "-");
    advance(0.35);
    EXPECT_EQ(showing(), "three");
    advance(1.0);
    EXPECT_EQ(showing(), "-");
    EXPECT_EQ(toasts.queued(), 0u);
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(ToastsTest, TheSameToastTwiceShowsTwice) {
    const Toast t = make("again", 0.5);
    toasts.show(t);
    toasts.show(t);  // same id as the one showing: queued, not dropped
    EXPECT_EQ(toasts.queued(), 1u);
    QSignalSpy changed(&toasts, &Toasts::currentChanged);
    advance(0.5 + 0.35);
    EXPECT_EQ(showing(), "again");
    EXPECT_EQ(changed.count(), 2);  // gone, then back
    advance(0.5);
    EXPECT_EQ(showing(), "-");
}

TEST_F(ToastsTest, PausedStopsTheCountdownWhereItIs) {
    toasts.show(make("hold", 1));
    clock->advance(0.5);
    EXPECT_DOUBLE_EQ(toasts.elapsed(), 0.5);
    toasts.setPaused(true);
    // Ten seconds would outlast the toast many times over; with the count held at 0.5, the
    // remaining two ticks are still owed after the pause.
    clock->advance(10);
    EXPECT_DOUBLE_EQ(toasts.elapsed(), 0.5);
    EXPECT_EQ(showing(), "hold");
    toasts.setPaused(false);
    clock->advance(0.25);
    EXPECT_EQ(showing(), "hold");
    clock->advance(0.25);
    EXPECT_EQ(showing(), "-");
}

TEST_F(ToastsTest, ToastShownInTheGapIsQueuedAgainNotLost) {
    toasts.show(make("first", 0.5));
    toasts.show(make("waiting", 0.5));
    toasts.show(make("later", 0.5));
    toasts.dismiss();  // gap starts: "waiting" is taken off the queue
    EXPECT_EQ(showing(), "-");
    toasts.show(make("in gap", 0.5));
    EXPECT_EQ(showing(), "in gap");  // nothing current: shown at once
    toasts.show(make("after gap toast", 0.5));
    // The queue now holds "later" and "after gap toast", with "waiting" set apart for the gap.
    // When the gap ends, "in gap" is displaced and goes back between those two, by arrival, not to
    // the end.
    advance(0.35);
    EXPECT_EQ(showing(), "waiting");  // the gap's toast takes the screen
    // Arrival order for the rest: "later", then "in gap", then the one shown after it.
    QStringList seen;
    for (int i = 0; i < 3; ++i) {
        toasts.dismiss();
        advance(0.35);
        seen << showing();
    }
    EXPECT_EQ(seen, (QStringList{"later", "in gap", "after gap toast"}));
}

// Withdrawing a key takes its toasts down wherever they are (on screen, in the gap, in the queue)
// and the others still follow in their order.
TEST_F(ToastsTest, WithdrawTakesDownEveryToastOfTheKey) {
    const auto keyed = [&](const QString& title, const QString& key) {
        Toast t = make(title, 1);
        t.key = key;
        return t;
    };
    const struct {
        const char* name;
        bool dismissFirst;  // the gap runs when the key is withdrawn
        std::vector<std::pair<QString, QString>> shown;  // title, key
        QString before;     // on screen before the withdrawal
        QStringList after;  // what shows next, one by one
    } table[] = {
        {"on screen", false, {{"refused", "merge:1"}, {"pushed", ""}}, "refused", {"pushed"}},
        {"queued", false, {{"pushed", ""}, {"refused", "merge:1"}, {"other", "merge:2"}}, "pushed", {"pushed", "other"}},
        {"in the gap", true, {{"first", ""}, {"refused", "merge:1"}, {"next", ""}}, "-", {"next"}},
        {"in the gap, alone", true, {{"first", ""}, {"refused", "merge:1"}}, "-", {"-"}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        Toasts queue{nullptr};
        for (const auto& [title, key] : row.shown) queue.show(keyed(title, key));
        if (row.dismissFirst) queue.dismiss();
        const auto now = [&] { return queue.current() ? queue.current()->title : QString("-"); };
        EXPECT_EQ(now(), row.before);
        queue.withdraw("merge:1");
        // The toasts without a key carry an empty one, so matching on it would take down "pushed"
        // and "next" as well.
        queue.withdraw("");  // no key names nothing
        QStringList seen;
        for (int i = 0; i < row.after.size(); ++i) {
            // Waits when a gap is running; in the "queued" row the first toast is still on screen
            // and is read without waiting. With nothing left to come, the wait ends on "-" again,
            // as the last row expects.
            if (now() == "-") advance(0.35);
            seen << now();
            queue.dismiss();
        }
        EXPECT_EQ(seen, row.after);
        advance(0.35);
        EXPECT_EQ(now(), "-");
        EXPECT_EQ(queue.queued(), 0u);
    }
}

TEST_F(ToastsTest, DismissWithNothingChangesNothing) {
    QSignalSpy changed(&toasts, &Toasts::currentChanged);
    toasts.dismiss();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(ToastsTest, ActivateDismissesFirstThenRunsTheAction) {
    bool ran = false;
    // Both start at values the action must overwrite, so the checks can't pass on their defaults.
    size_t queuedWhenRun = 99;
    bool currentWhenRun = true;
    Toast t = make("open it", 8);
    t.action = [&] {
        ran = true;
        queuedWhenRun = toasts.queued();
        currentWhenRun = bool(toasts.current());
    };
    toasts.show(t);
    toasts.show(make("next"));
    // This order lets an action call show() and have its toast appear at once, as nothing is
    // current by then.
    toasts.activate();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(currentWhenRun);
    EXPECT_EQ(queuedWhenRun, 0u);  // the next one is already taken for the gap
    advance(0.35);
    EXPECT_EQ(showing(), "next");
    toasts.activate();  // no action: only dismisses
    EXPECT_EQ(showing(), "-");
}

TEST_F(ToastsTest, ShowFromAnotherThreadArrivesThroughTheMainQueueInOrder) {
    // A call from another thread is posted, not run in place. After the join both posts have been
    // made, so "-" shows that they wait for processEvents() and not that the worker was slow.
    std::thread worker([this] {
        toasts.show(make("a"));
        toasts.show(make("b"));
    });
    worker.join();
    EXPECT_EQ(showing(), "-");  // not before the main queue runs the hop
    QCoreApplication::processEvents();
    EXPECT_EQ(showing(), "a");
    EXPECT_EQ(toasts.queued(), 1u);
}

TEST_F(ToastsTest, QmlShowReadsTheFields) {
    QJSEngine engine;
    // Passed to the script as flag and shared with it, so the property set by the action can be
    // read here.
    QJSValue called = engine.newObject();
    QJSValue value = engine.evaluate(
        "(function(flag) { return { title: 'Pushed', subtitle: 'pevra/fix', icon: 'arrow.up.right', tint: 'git',"
        " duration: 3, action: function() { flag.ran = true } } })");
    toasts.show(value.call({called}));
    ASSERT_TRUE(toasts.current());
    const QVariantMap m = toasts.currentValue().toMap();
    EXPECT_EQ(m["title"], "Pushed");
    EXPECT_EQ(m["subtitle"], "pevra/fix");
    EXPECT_EQ(m["hasSubtitle"], true);
    EXPECT_EQ(m["tint"], "git");
    EXPECT_EQ(m["duration"], 3.0);
    EXPECT_EQ(m["hasAction"], true);
    toasts.activate();
    EXPECT_TRUE(called.property("ran").toBool());
}

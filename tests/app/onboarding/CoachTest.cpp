/*
 * Checks the guided tour: which steps run, where the cut-out and the bubble go, when the tour
 * starts by itself and how anchors report their places. A tour is started first, and only then do
 * places report frames through setFrame; a step without a frame is left out of the numbering.
 * Progress is kept in the defaults as tourSeen and tourDone, and the next start reads it from
 * there. The geometry functions are tested with plain numbers, the anchor in a small QML scene.
 */
#include "shell/AppDefaults.h"
#include "AppTestKit.h"
#include "onboarding/Coach.h"
#include "onboarding/CoachAnchor.h"
#include "OnboardingKit.h"
#include "support/Clock.h"

#include <QQmlEngine>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::onboardingtest;

namespace {

struct CoachHarness {
    testkit::StandinHome home;
    std::unique_ptr<AppDefaults> defaults = std::make_unique<AppDefaults>("dev.pevra.CoachTest");
    std::unique_ptr<Coach> coach = std::make_unique<Coach>(*defaults);
    // Sorted, so tests do not depend on the order in which steps were seen. A missing value, or
    // one that is not an array, gives an empty list.
    std::vector<std::string> seen() const {
        std::vector<std::string> ids;
        if (auto v = defaults->value("tourSeen"); v && v->is_array())
            for (const auto& e : *v) ids.push_back(e.get<std::string>());
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    void anchorAll() {
        int y = 10;
        // y grows before it is used, so the places start at 60, 110, 160 and 210 and, being 30
        // high, do not overlap.
        for (const char* id : {"main", "phone", "newTask", "git"}) coach->setFrame(id, QRectF(10, y += 50, 200, 30));
    }
    ~CoachHarness() { defaults->waitForWrites(); }
};

std::vector<std::string> ids(const std::vector<CoachStep>& steps) {
    std::vector<std::string> out;
    for (const auto& s : steps) out.push_back(s.id);
    return out;
}

}  // namespace

TEST(Coach, TheCutOutFollowsARoundedPlacesCorners) {
    CoachHarness h;
    h.coach->startTour();
    h.coach->setFrame("main", {0, 0, 200, 30});
    // The last argument is the place's corner radius; without it the place counts as square.
    h.coach->setFrame("phone", {0, 100, 300, 600}, 44);
    EXPECT_EQ(h.coach->currentId(), "main");
    EXPECT_DOUBLE_EQ(h.coach->cutoutRadius(), 12);  // a square place: the ring's own rounding
    h.coach->next();
    EXPECT_EQ(h.coach->currentId(), "phone");
    EXPECT_DOUBLE_EQ(h.coach->cutoutRadius(), 50);  // the phone's corners, 6 points out
    EXPECT_NE(h.coach->dimmingPath({800, 600}, QRectF(10, 10, 300, 600), 50), h.coach->dimmingPath({800, 600}, QRectF(10, 10, 300, 600), 12));
}

TEST(Coach, StartLeavesOutSeenStepsAndNumbersOnlyAnchoredOnes) {
    CoachHarness h;
    h.coach->setFrame("main", {0, 0, 10, 10});
    EXPECT_TRUE(h.coach->frames().empty()) << "nothing is tracked outside a tour";
    h.defaults->set("tourSeen", JSONValue::array({"main", "phone"}));
    h.coach->startTour();
    // The four steps less the two seen ones, still in tour order.
    EXPECT_EQ(ids(h.coach->steps()), (std::vector<std::string>{"newTask", "git"}));
    EXPECT_FALSE(h.coach->showing()) << "running with nothing anchored";

    h.coach->setFrame("git", {0, 0, 10, 10});
    EXPECT_EQ(h.coach->currentId(), "git");
    // newTask has no frame yet, so git counts as 1 of 1 although it is second in the list.
    EXPECT_EQ(h.coach->number(), 1);
    EXPECT_EQ(h.coach->count(), 1);
    h.coach->setFrame("newTask", {0, 0, 10, 10});  // joins in list order
    // newTask comes before git and has not been passed yet, so it takes over as the current step
    // once its place appears.
    EXPECT_EQ(h.coach->currentId(), "newTask");
    EXPECT_EQ(h.coach->count(), 2);
    h.coach->next();
    EXPECT_EQ(h.coach->currentId(), "git");
    EXPECT_EQ(h.coach->number(), 2);
    h.coach->removeFrame("git");  // its place went away: the last anchored one shows
    EXPECT_EQ(h.coach->currentId(), "newTask");
    EXPECT_EQ(h.coach->number(), 1);

    // Every step seen before: all four run again.
    h.defaults->set("tourSeen", JSONValue::array({"main", "phone", "newTask", "git"}));
    // Leaving out the seen steps would leave none, so the whole list is used again.
    h.coach->startTour();
    EXPECT_EQ(h.coach->steps().size(), 4u);
    EXPECT_EQ(h.coach->index(), 0);
}

TEST(Coach, SkipEndsForGoodDoneOnlyWhenEveryStepWasShown) {
    {
        CoachHarness h;
        h.coach->startTour();
        h.anchorAll();
        h.coach->shown("main");
        h.coach->skip();
        // Skipping sets this even though only one of the four steps was shown.
        EXPECT_TRUE(h.defaults->boolean("tourDone"));
        EXPECT_FALSE(h.coach->running());
        EXPECT_TRUE(h.coach->frames().empty());
    }
    {
        // Done with one place never on screen: the tour is not over, and that step runs alone next.
        CoachHarness h;
        h.coach->startTour();
        // The phone step gets no frame, so the run passes over it and consists of three steps.
        for (const char* id : {"main", "newTask", "git"}) h.coach->setFrame(id, {0, 0, 10, 10});
        for (int i = 0; i < 3; ++i) {
            h.coach->shown(h.coach->currentId());
            h.coach->next();
        }
        // The third next() leaves the last anchored step and ends the run, but tourDone stays off
        // because phone was never shown.
        EXPECT_FALSE(h.coach->running());
        EXPECT_FALSE(h.defaults->boolean("tourDone"));
        EXPECT_EQ(h.seen(), (std::vector<std::string>{"git", "main", "newTask"}));
        h.coach->startTour();
        EXPECT_EQ(ids(h.coach->steps()), std::vector<std::string>{"phone"});
        h.coach->setFrame("phone", {0, 0, 10, 10});
        h.coach->shown("phone");
        h.coach->next();
        // With phone shown, the two runs together cover all four steps, and now the tour counts as
        // done.
        EXPECT_TRUE(h.defaults->boolean("tourDone"));
    }
}

TEST(Coach, PlacementStandsBesideTheCutOutAndStaysInside) {
    using namespace CoachGeometry;
    // The target is moved by the origin and grown by 6 on each side: 100 - 10 - 6 = 84, 200 - 20 -
    // 6 = 174, 50 + 12 = 62 and 20 + 12 = 32.
    const QRectF cut = cutout({100, 200, 50, 20}, {10, 20});
    EXPECT_EQ(cut, QRectF(84, 174, 62, 32));
    const QSizeF size(300, 120), bounds(1000, 800);
    // The centres are written out as the target's edge, a gap of 14 and half the bubble, which is
    // 150 across or 60 down. At the bounds a margin of 12 takes the place of the gap.
    struct Case {
        CoachEdge edge;
        QRectF target;
        QPointF centre;
    };
    const Case cases[] = {
        {CoachEdge::trailing, {100, 300, 60, 40}, {160 + 14 + 150, 320}},
        {CoachEdge::leading, {600, 300, 60, 40}, {600 - 14 - 150, 320}},
        {CoachEdge::top, {400, 400, 60, 40}, {430, 400 - 14 - 60}},
        {CoachEdge::bottom, {400, 400, 60, 40}, {430, 440 + 14 + 60}},
        {CoachEdge::leading, {20, 300, 60, 40}, {150 + 12, 320}},          // pushed back in, over the cut-out
        {CoachEdge::trailing, {900, 10, 60, 20}, {1000 - 150 - 12, 60 + 12}},  // both bounds
    };
    for (const auto& c : cases) EXPECT_EQ(bubbleCenter(c.target, c.edge, size, bounds), c.centre) << rawValue(c.edge);
    // Too small to fit: the far bound wins.
    EXPECT_EQ(bubbleCenter({0, 0, 10, 10}, CoachEdge::bottom, size, QSizeF(200, 100)), QPointF(200 - 150 - 12, 100 - 60 - 12));

    // The rectangle spans 9 to 111 in height, so its middle is 60 and the base of the pointer runs
    // from 52 to 68. On the trailing side it points left, back at the target.
    const auto p = pointer(QRectF(9, 9, 282, 102), CoachEdge::trailing, 0);
    EXPECT_EQ(p.a, QPointF(9, 52));
    EXPECT_EQ(p.tip, QPointF(0, 60));
    EXPECT_EQ(p.b, QPointF(9, 68));
    // The last argument draws the tip in: at 0 it stands 9 out from the rectangle, at 1 only 8.
    EXPECT_EQ(pointer(QRectF(9, 9, 282, 102), CoachEdge::top, 1).tip, QPointF(150, 111 + 8));
    // Without a cut-out the path still begins with the outline of the whole area, so everything is
    // dimmed.
    EXPECT_TRUE(dimmingPath({100, 50}, std::nullopt).startsWith("M 0 0 L 100.00 0 L 100.00 50.00"));
}

TEST(Coach, AutoStartWaitsThenChecksEveryGuard) {
    auto clock = std::make_shared<ManualClock>();
    Clock::setCurrent(clock);
    struct Case {
        const char* name;
        std::function<void(CoachHarness&, bool& guard)> meanwhile;
        bool starts;
    };
    const Case cases[] = {
        {"all hold", [](CoachHarness&, bool&) {}, true},
        {"onboarding shows or project closed", [](CoachHarness&, bool& guard) { guard = false; }, false},
        {"finished meanwhile", [](CoachHarness& h, bool&) { h.defaults->set("tourDone", true); }, false},
        {"a tour runs", [](CoachHarness& h, bool&) { h.coach->start({Coach::tourSteps()[3]}); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoachHarness h;
        bool guard = true;
        h.coach->setAutoStartGuard([&guard] { return guard; });
        h.coach->projectBecameCurrent("/p/Cards");
        // The wait is longer than 1.5 seconds and over by 1.7, so the tour may not have started
        // here yet.
        clock->advance(1.5);
        QCoreApplication::processEvents();
        EXPECT_FALSE(h.coach->running() && h.coach->steps().size() == 4);
        // Changes the state after the wait has begun, which shows that the guards are checked at
        // its end and not only when it is scheduled.
        c.meanwhile(h, guard);
        clock->advance(0.2);
        // Waits until the timer has left the clock; the events processed next deliver what it
        // posted.
        ASSERT_TRUE(pump([&] { return clock->pendingTimers() == 0; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(h.coach->running() && h.coach->steps().size() == 4, c.starts);
    }
    {
        // No project, or the tour over: nothing is even scheduled.
        CoachHarness h;
        h.defaults->set("tourDone", true);
        h.coach->projectBecameCurrent("/p/Cards");
        h.coach->projectBecameCurrent("");
        EXPECT_EQ(clock->pendingTimers(), 0u);
    }
    // The clock is shared by the whole process, so the manual one is taken out again.
    Clock::setCurrent(nullptr);
}

TEST(CoachAnchorView, ReportsItsWindowFrameOnlyDuringATourAndWithdrawsWhenHidden) {
    CoachHarness h;
    apptest::Scene scene(R"(
        import QtQuick
        import Pevra.Onboarding
        Item {
            Item {
                objectName: "box"; x: 40; y: 30; width: 100; height: 60
                Rectangle { objectName: "inner"; x: 10; y: 5; width: 50; height: 20
                    CoachAnchor { objectName: "anchor"; anchors.fill: parent; place: "main" } }
            }
        })",
                         {400, 300});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    auto* anchor = qobject_cast<CoachAnchor*>(scene.find("anchor"));
    ASSERT_TRUE(anchor);
    // The anchor now refers to the coach. The scene is declared after the harness, so the anchor
    // is destroyed first.
    anchor->setCoach(h.coach.get());
    scene.settle();
    EXPECT_TRUE(h.coach->frames().empty());
    h.coach->startTour();
    scene.settle();
    ASSERT_EQ(h.coach->frames().count("main"), 1u);
    // Window coordinates, added up over the parents: 40 + 10 = 50 and 30 + 5 = 35, with the size
    // of the inner item that the anchor fills.
    EXPECT_EQ(h.coach->frames().at("main"), QRectF(50, 35, 50, 20));
    // An ancestor moves: no signal of the anchor's own, the next frame reports it.
    scene.find("box")->setX(140);
    // Grabbing draws a frame, and that is when the anchor notices the move: 140 + 10 = 150.
    scene.grab();
    scene.settle();
    EXPECT_EQ(h.coach->frames().at("main"), QRectF(150, 35, 50, 20));
    // Hides the parent, not the anchor itself; the anchor must withdraw its frame all the same.
    scene.find("inner")->setVisible(false);
    scene.settle();
    EXPECT_EQ(h.coach->frames().count("main"), 0u);
    scene.find("inner")->setVisible(true);
    scene.grab();
    scene.settle();
    EXPECT_EQ(h.coach->frames().count("main"), 1u);
    h.coach->skip();
    // The anchor is still visible, but ending the tour drops the frames at once.
    EXPECT_TRUE(h.coach->frames().empty());
}

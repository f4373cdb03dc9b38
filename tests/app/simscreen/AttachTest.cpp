// Attaching to the simulator's framebuffer on a scripted bridge, and the pacing of its frames.
#include "FakeBridge.h"
#include "simscreen/FramebufferView.h"
#include "simscreen/ScreenDiagnostics.h"
#include "Theme/Toast.h"
#include "support/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testing;

namespace {

// Real milliseconds on QElapsedTimer, not time on the manual clock: it bounds waits for answers
// that arrive from worker threads.
constexpr int waitLimitMs = 10000;

// Two kinds of time run here. pumpUntil waits in real time for posted work and leaves the manual
// clock still; advance moves the manual clock and so drives what is paced by it.
class AttachFixture : public ::testing::Test {
protected:
    // The clock, the bridge and the toast hook are process-wide, so they are in place before a
    // test makes its first view. Forgetting the warnings lets a toast shown once per device appear
    // again in the next test.
    void SetUp() override {
        Clock::setCurrent(clock);
        FramebufferView::setBridge(bridge);
        FramebufferView::forgetWarningsForTesting();
        FramebufferView::showToast() = [this](const Toast& t) { toasts.push_back(t); };
    }
    // The views go first, while the bridge and clock they were made with are still installed. The
    // toast hook captures this fixture, so it has to be replaced before the fixture dies.
    void TearDown() override {
        views.clear();
        FramebufferView::setBridge(nullptr);
        FramebufferView::showToast() = [](const Toast&) {};
        Clock::setCurrent(nullptr);
    }
    // Each view is held by pointer, so a reference returned earlier stays valid when a second view
    // makes the vector grow.
    FramebufferView& view() {
        views.push_back(std::make_unique<FramebufferView>());
        return *views.back();
    }
    /// Runs GUI work until `done` holds (worker answers arrive as posted work); bounded.
    bool pumpUntil(const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > waitLimitMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        return true;
    }
    // Steps of 1/60 s, rounded to whole ticks: 2.05 s is 123 steps, 0.05 s is 3. Events are
    // processed three times per step, so work posted while handling a tick can run before the next
    // one.
    void advance(double seconds) {
        const double step = 1.0 / 60;
        for (int i = 0; i < int(std::lround(seconds / step)); ++i) {
            clock->advance(step);
            for (int k = 0; k < 3; ++k) QCoreApplication::processEvents();
        }
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeBridge> bridge = std::make_shared<FakeBridge>();
    std::vector<std::unique_ptr<FramebufferView>> views;
    std::vector<Toast> toasts;
};

}  // namespace

TEST_F(AttachFixture, ALateBootGoesLiveWithinTwoSecondsAndAnEmptyUdidNeverTries) {
    FramebufferView& v = view();
    QSignalSpy available(&v, &FramebufferView::available);
    // No events are processed between these calls, and the single signal awaited below belongs to
    // the last udid, "A".
    v.setUdid("EMPTY-NOT");
    v.setUdid("");
    FramebufferView& idle = view();
    idle.setUdid("");
    v.setUdid("A");
    ASSERT_TRUE(pumpUntil([&] { return available.count() == 1; }));
    EXPECT_FALSE(available.takeFirst().at(0).toBool());
    EXPECT_FALSE(v.live());
    EXPECT_TRUE(ScreenDiagnostics::attachInfo().startsWith("display: screenshots (no display port"));
    bridge->boot("A");
    // Just past two seconds. The first attempt failed before the boot, so the two attempts counted
    // below are that one and a single retry.
    advance(2.05);
    ASSERT_TRUE(pumpUntil([&] { return available.count() == 1; }));
    EXPECT_TRUE(available.takeFirst().at(0).toBool());
    EXPECT_TRUE(v.live());
    EXPECT_EQ(bridge->attemptsOf("A"), 2);
    EXPECT_EQ(bridge->attemptsOf(""), 0);
    ASSERT_TRUE(pumpUntil([] { return ScreenDiagnostics::attachInfo().startsWith("display: live · input: device"); }));
    JSONValue diag = ScreenDiagnostics::diagnostics();
    EXPECT_EQ(diag["attach"], ScreenDiagnostics::attachInfo().toStdString());
    EXPECT_TRUE(diag["phoneTicks"].is_number());
}

TEST_F(AttachFixture, LimitedInputIsToldOncePerDevice) {
    bridge->inputFails = true;
    bridge->boot("A");
    bridge->boot("B");
    FramebufferView& v = view();
    QSignalSpy available(&v, &FramebufferView::available);
    // Going back to a device attaches again and signals again, yet five switches give only two
    // toasts, one for each device.
    for (const char* udid : {"A", "B", "A", "B", "A"}) {
        int before = available.count();
        v.setUdid(udid);
        ASSERT_TRUE(pumpUntil([&] { return available.count() == before + 1; })) << udid;
    }
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(toasts[0].title, "Simulator input is limited");
    EXPECT_EQ(toasts[0].subtitle.value_or(""),
              "SimulatorKit: SimulatorKit has no IndigoHIDMessageForMouseNSEvent. Clicks reach the app only while it "
              "runs with Pevra's runtime.");
    EXPECT_EQ(toasts[0].icon, "hand.tap");
    EXPECT_EQ(toasts[0].duration, 8);
}

TEST_F(AttachFixture, AStaleAnswerIsReleasedNeverAttached) {
    bridge->boot("A");
    bridge->boot("B");
    bridge->hold("A");
    FramebufferView& v = view();
    QSignalSpy available(&v, &FramebufferView::available);
    v.setUdid("A");
    // Wait until the attempt on A has begun, so that its answer is still held when the view moves
    // on to B.
    ASSERT_TRUE(pumpUntil([&] { return bridge->attemptsOf("A") == 1; }));
    v.setUdid("B");
    ASSERT_TRUE(pumpUntil([&] { return available.count() == 1; }));
    bridge->release("A");
    ASSERT_TRUE(pumpUntil([&] {
        auto made = bridge->madeFor("A");
        // The bridge keeps weak pointers, so an expired one proves that nobody holds A's display
        // any more.
        return made.size() == 1 && made[0].expired();
    }));
    QCoreApplication::processEvents();
    EXPECT_EQ(available.count(), 1);
    ASSERT_EQ(bridge->madeFor("B").size(), 1u);
    auto b = bridge->madeFor("B")[0].lock();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->observed, 1);
    EXPECT_EQ(v.udid(), "B");
    EXPECT_TRUE(v.live());
}

TEST_F(AttachFixture, NewSeedsCopyOnceStillFramesCostNothingAndTheLinkSleepsOnlyAfterDamage) {
    bridge->boot("A");
    FramebufferView& v = view();
    QSignalSpy available(&v, &FramebufferView::available);
    v.setUdid("A");
    ASSERT_TRUE(pumpUntil([&] { return available.count() == 1; }));
    auto display = bridge->madeFor("A")[0].lock();
    // Six ticks over an unchanged seed give one copy.
    advance(0.1);
    EXPECT_EQ(display->copies, 1);
    quint64 frame = v.frameNumber();
    // The frame is the framebuffer, corners cleared.
    const QImage& image = v.frame();
    EXPECT_EQ(image.pixel(201, 437), qRgb(255, 0, 0));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(401, 873)), 0);
    // No damage seen yet: a still screen never sleeps.
    quint64 ticks = ScreenDiagnostics::ticks();
    advance(1.0);
    // A second is 60 ticks; 55 leaves some slack.
    EXPECT_GE(ScreenDiagnostics::ticks() - ticks, 55u);
    EXPECT_EQ(display->copies, 1);
    EXPECT_EQ(v.frameNumber(), frame);
    // A drawn frame: presented at once, before the next tick.
    display->draw(Qt::blue);
    // The manual clock stands still here, so this copy comes from the damage itself and not from a
    // tick.
    ASSERT_TRUE(pumpUntil([&] { return display->copies == 2; }));
    EXPECT_EQ(v.frame().pixel(201, 437), qRgb(0, 0, 255));
    // Still again: 30 ticks later the link sleeps.
    advance(1.0);
    ticks = ScreenDiagnostics::ticks();
    advance(1.0);
    EXPECT_EQ(ScreenDiagnostics::ticks(), ticks);
    // Damage wakes it with the new frame.
    display->draw(Qt::green);
    ASSERT_TRUE(pumpUntil([&] { return display->copies == 3; }));
    advance(0.1);
    EXPECT_GT(ScreenDiagnostics::ticks(), ticks);
    // Detached: screenshots again.
    v.detach();
    EXPECT_FALSE(v.live());
}

TEST_F(AttachFixture, AFrameDrawnDuringTheCopyIsCopiedAgain) {
    bridge->boot("A");
    FramebufferView& v = view();
    QSignalSpy available(&v, &FramebufferView::available);
    v.setUdid("A");
    ASSERT_TRUE(pumpUntil([&] { return available.count() == 1; }));
    auto display = bridge->madeFor("A")[0].lock();
    advance(0.05);
    EXPECT_EQ(v.presentedSeed(), 1u);
    // Every copy sees the counter move: none counts as presented, each tick copies again.
    display->bumpDuringCopy = true;
    display->draw(Qt::blue);
    // Six ticks, each free to copy again, while the presented seed stays at 1.
    advance(0.1);
    EXPECT_GE(display->copies, 3);
    EXPECT_EQ(v.presentedSeed(), 1u);
    display->bumpDuringCopy = false;
    advance(0.05);
    // Greater than 1 rather than an exact number, because the counter also moved during the
    // repeated copies.
    EXPECT_GT(v.presentedSeed(), 1u);
}

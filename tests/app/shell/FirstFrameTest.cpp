// Work the first frame does not show waits for it: it runs once the first kept window has drawn,
// or after a limit when it never draws, and never after the quit.
#include "shell/AppDefaults.h"
#include "shell/AppShell.h"
#include "TestKit.h"
#include "support/Clock.h"

#include <QCoreApplication>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pevra;

namespace {

// Puts the shell on a manual clock, so that the limit for the first frame passes only when a test
// moves the time.
struct FirstFrame : ::testing::Test {
    testkit::TempDir home;
    testkit::ScopedEnv env;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<AppDefaults> defaults;
    std::unique_ptr<AppShell> shell;
    std::vector<std::string> ran;

    void SetUp() override {
        env.set("HOME", home.path());
        // The clock has to be in place before the shell is made.
        Clock::setCurrent(clock);
        defaults = std::make_unique<AppDefaults>("dev.pevra.FirstFrameTest");
        shell = std::make_unique<AppShell>(*defaults, false);
    }
    void TearDown() override {
        // The shell was built on *defaults, so it goes first; the clock is set back last.
        shell.reset();
        defaults.reset();
        Clock::setCurrent(nullptr);
    }
    // Moving the clock only queues what is due for the GUI thread, so the events are run as well.
    void advance(double seconds) {
        clock->advance(seconds);
        QCoreApplication::processEvents();
    }
    void queue(const std::string& name) {
        shell->afterFirstFrame([this, name] { ran.push_back(name); });
    }
};

}  // namespace

TEST_F(FirstFrame, WorkWaitsForTheWindowsFirstFrameThenRunsInOrderOnce) {
    QQuickWindow window;
    window.resize(200, 100);
    shell->keepFrame(&window);
    queue("environment");
    queue("github");
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran.empty());
    EXPECT_FALSE(shell->firstFrameDone());

    window.show();
    // Drawing takes real time while the manual clock stands still, so the limit cannot be what
    // releases the work here.
    ASSERT_TRUE(testkit::eventually([&] {
        QCoreApplication::processEvents();
        return shell->firstFrameDone();
    }));
    EXPECT_EQ(ran, (std::vector<std::string>{"environment", "github"}));
    // Later work runs at once; later frames and the limit run nothing again.
    queue("later");
    EXPECT_EQ(ran, (std::vector<std::string>{"environment", "github", "later"}));
    window.update();
    advance(10);
    EXPECT_EQ(ran.size(), 3u);
}

TEST_F(FirstFrame, AWindowThatNeverDrawsHoldsTheWorkNoLongerThanTheLimit) {
    QQuickWindow window;  // never shown
    shell->keepFrame(&window);
    queue("environment");
    // After 2.9 seconds the work still waits, and after 3.1 in all it has run, so the limit lies
    // between the two.
    advance(2.9);
    EXPECT_TRUE(ran.empty());
    advance(0.2);
    EXPECT_EQ(ran, std::vector<std::string>{"environment"});
    EXPECT_TRUE(shell->firstFrameDone());
}

TEST_F(FirstFrame, AQuitBeforeTheFirstFrameStartsNothing) {
    QQuickWindow window;
    shell->keepFrame(&window);
    queue("github");
    shell->shutdown();
    advance(10);
    EXPECT_TRUE(ran.empty());
    // Once the shell is shut down, new work is not run at once, as it would be after a first
    // frame.
    queue("after quit");
    EXPECT_TRUE(ran.empty());
}

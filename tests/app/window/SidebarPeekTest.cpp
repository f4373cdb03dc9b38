#include "window/SidebarPeek.h"
#include "support/Clock.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pevra;

namespace {

struct Peek : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    void SetUp() override { Clock::setCurrent(clock); }
    void TearDown() override { Clock::setCurrent(nullptr); }
    void advance(double seconds) {
        clock->advance(seconds);
        QCoreApplication::processEvents();
    }
};

}  // namespace

TEST_F(Peek, LeavingClosesAfterTheDelayUnlessThePointerComesBack) {
    SidebarPeek peek;
    QSignalSpy changes(&peek, &SidebarPeek::peekChanged);
    peek.open();
    EXPECT_TRUE(peek.peek());
    peek.leaveSidebar();
    advance(0.3);
    peek.enterSidebar();  // back within the delay: stays open
    advance(1);
    EXPECT_TRUE(peek.peek());
    peek.leaveSidebar();
    advance(0.3);
    peek.leaveSidebar();  // leaving again restarts the full delay
    advance(0.3);
    EXPECT_TRUE(peek.peek());
    advance(0.1);
    EXPECT_FALSE(peek.peek());
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(Peek, OpeningCancelsAPendingCloseAndCrossingTheStripNeverCloses) {
    SidebarPeek peek;
    peek.open();
    advance(5);  // only leaving the sidebar itself starts the close
    EXPECT_TRUE(peek.peek());
    peek.leaveSidebar();
    advance(0.2);
    peek.open();
    advance(1);
    EXPECT_TRUE(peek.peek());
}

TEST_F(Peek, LeavingTheStripPastTheSidebarClosesButIntoItDoesNot) {
    SidebarPeek peek;
    // The pointer jumps from the strip over the sidebar: closes after the delay.
    peek.open();
    peek.leaveEdge();
    advance(0.3);
    EXPECT_TRUE(peek.peek());
    advance(0.2);
    EXPECT_FALSE(peek.peek());
    // Into the sidebar, the two reports in either order: stays open.
    peek.open();
    peek.leaveEdge();
    peek.enterSidebar();
    advance(1);
    EXPECT_TRUE(peek.peek());
    peek.leaveSidebar();
    peek.open();  // back over the strip
    peek.enterSidebar();
    peek.leaveEdge();
    advance(1);
    EXPECT_TRUE(peek.peek());
}

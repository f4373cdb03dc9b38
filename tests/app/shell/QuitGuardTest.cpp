// The quit guard on a GUI thread that answers, one held past the guard's wait, and one already in
// its orderly quit; and the ending of a process tree as a stuck app's children are ended.
#include "shell/QuitGuard.h"
#include "TestKit.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace pevra {
namespace {

using testkit::eventually;

struct Guard {
    std::atomic<int> stuck{0};
    QuitGuard guard{{.answerWithin = 0.3, .childrenGrace = 1, .onStuck = [this] { ++stuck; }}};
    Guard() { guard.start(); }
    /// Answers on this (the GUI) thread until the guard has weighed the ask.
    bool weighed(int asks) {
        return eventually([&] {
            QCoreApplication::processEvents();
            return guard.asked() >= asks;
        }, testkit::waitSeconds(10));
    }
};

TEST(QuitGuard, LeavesTheQuitToAGuiThreadThatAnswersAndEndsOneThatDoesNot) {
    Guard g;
    g.guard.quitAsked();
    ASSERT_TRUE(g.weighed(1));
    // The answer comes well within the wait here; give the guard's wait time to lapse all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    QCoreApplication::processEvents();
    EXPECT_EQ(g.stuck, 0);
    EXPECT_EQ(g.guard.unanswered(), 0);

    // Held past the wait: no answer came.
    g.guard.quitAsked();
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    EXPECT_TRUE(eventually([&] { return g.stuck == 1; }, testkit::waitSeconds(10)));
    QCoreApplication::processEvents();  // the late answer changes nothing
    EXPECT_EQ(g.guard.unanswered(), 1);
}

TEST(QuitGuard, AnOrderlyQuitUnderWayCountsAsTheAnswer) {
    Guard g;
    g.guard.orderlyQuitBegan();
    g.guard.quitAsked();
    std::this_thread::sleep_for(std::chrono::milliseconds(900));  // held, as a quit's shutdown holds it
    EXPECT_TRUE(eventually([&] { return g.guard.asked() == 1; }, testkit::waitSeconds(10)));
    EXPECT_EQ(g.stuck, 0);
}

TEST(QuitGuard, EndsEveryProcessBelowThisOneEvenOnesThatIgnoreSigterm) {
    // A child that ignores SIGTERM, and its own child in a session of its own.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGTERM, SIG_IGN);
        if (::fork() == 0) {
            ::setsid();
            ::execl("/bin/sleep", "sleep", "60", nullptr);
            _exit(127);
        }
        for (;;) ::pause();
    }
    ASSERT_GT(child, 0);
    ASSERT_TRUE(eventually([&] { return QuitGuard::descendants().size() >= 2; }, testkit::waitSeconds(10)));
    const auto below = QuitGuard::descendants();
    QuitGuard::endProcesses(below, 0.3);
    EXPECT_TRUE(eventually([&] { return QuitGuard::descendants().empty(); }, testkit::waitSeconds(10)))
        << QuitGuard::descendants().size() << " left";
}

}  // namespace
}  // namespace pevra

#include "shell/MainWatchdog.h"
#include "shell/StackSampler.h"
#include "TestKit.h"

#include <QCoreApplication>
#include <dlfcn.h>
#include <fmt/format.h>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace pevra;

// Keeps the GUI thread busy in a function of this program until `release` is set. Exported and
// never inlined, so that its samples name it.
namespace pevra_test {
__attribute__((noinline)) void spinTheGuiThread(const std::atomic<bool>& release) {
    while (!release.load(std::memory_order_relaxed)) {
        asm volatile("" ::: "memory");
    }
}
}  // namespace pevra_test

namespace {

// Internal linkage: never exported, as the program's own functions are not.
__attribute__((noinline)) int unexported(int x) {
    asm volatile("" ::: "memory");
    return x + 1;
}

using Named = std::vector<std::vector<std::string>>;

TEST(StackSampler, CondenseNamesWhereTheTimeWent) {
    const Named samples = {
        {"libc.so.6 __GI___poll", "libglib-2.0.so.0 g_main_context_iterate", "▸ main"},  // idle only
        {"▸ pevra::Store::load()", "▸ pevra::Store::open()", "libQt6Core.so.6 QObject::event(QEvent*)", "▸ main"},
        {"libc.so.6 read", "▸ pevra::Store::load()", "▸ pevra::Store::open()"},
        {"▸ pevra::Store::load()", "▸ pevra::Store::open()", "▸ pevra::Store::open()", "▸ pevra::Tasks::refresh()"},
    };
    const std::vector<std::string> expected = {
        "2/4 samples in:",
        "  ▸ pevra::Store::load()",
        "  ▸ pevra::Store::open()",
        "  libQt6Core.so.6 QObject::event(QEvent*)",
        "Pevra's frames:",
        "  3/4 ▸ pevra::Store::load()",
        "  3/4 ▸ pevra::Store::open()",
        "  1/4 ▸ pevra::Tasks::refresh()",
    };
    EXPECT_EQ(StackSampler::condense(samples, 4, 24), expected);
    // The line limit cuts the representative sample only.
    auto cut = StackSampler::condense(samples, 4, 1);
    ASSERT_EQ(cut.size(), 6u);
    EXPECT_EQ(cut[1], "  ▸ pevra::Store::load()");
    EXPECT_EQ(cut[2], "Pevra's frames:");
    // Only idle frames, or nothing at all: no lines.
    EXPECT_TRUE(StackSampler::condense({samples[0], {}}, 2, 24).empty());
    EXPECT_TRUE(StackSampler::condense({}, 0, 24).empty());
    // At most six own frames, by count, then by name.
    Named many;
    for (int i = 0; i < 8; ++i) many.push_back({"▸ f" + std::to_string(i), "▸ shared"});
    auto lines = StackSampler::condense(many, 8, 24);
    ASSERT_EQ(lines.size(), 1u + 2 + 1 + 6);
    EXPECT_EQ(lines[4], "  8/8 ▸ shared");
    EXPECT_EQ(lines[5], "  1/8 ▸ f0");
    EXPECT_EQ(lines.back(), "  1/8 ▸ f4");
}

// The program exports no symbols: its frames are named by their offset, which addr2line takes.
TEST(StackSampler, AnUnexportedFrameOfThisProgramIsNamedByItsOffset) {
    const auto address = reinterpret_cast<std::uintptr_t>(&unexported);
    Dl_info info{};
    ASSERT_TRUE(dladdr(reinterpret_cast<const void*>(address), &info));
    const auto offset = address - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    EXPECT_EQ(StackSampler::name(address, false), fmt::format("▸ +{:#x}", offset));
    EXPECT_EQ(StackSampler::name(address + 1, true), fmt::format("▸ +{:#x}", offset));
    EXPECT_EQ(StackSampler::name(0, false), "?");
}

TEST(StackSampler, Demangle) {
    const struct {
        std::string in, out;
    } table[] = {
        {"_ZN5pevra9SessionVM5startEv", "pevra::SessionVM::start()"},
        {"g_main_context_iteration", "g_main_context_iteration"},
        {"$s4main3FooV3baryyF", "$s4main3FooV3baryyF"},
        {"_Znot valid", "_Znot valid"},
        {std::string(200, 'x'), std::string(160, 'x') + "…"},
        {std::string(160, 'x'), std::string(160, 'x')},
    };
    for (const auto& row : table) EXPECT_EQ(StackSampler::demangle(row.in), row.out) << row.in;
}

class WatchdogRecords : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::setCurrent(clock);
        watchdog = std::make_unique<MainWatchdog>();  // started now, at 0 s
        watchdog->setLog([this](const std::string& line) { logged.push_back(line); });
    }
    void TearDown() override {
        watchdog.reset();
        Clock::setCurrent(nullptr);
    }
    Clock::TimePoint at(double seconds) { return start + Clock::seconds(seconds); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Clock::TimePoint start = clock->now();
    std::unique_ptr<MainWatchdog> watchdog;
    std::vector<std::string> logged;
};

TEST_F(WatchdogRecords, ReportSplitsLaunchStallsAndKeepsTheLongestLaterSample) {
    const std::vector<std::string> frames = {"1/1 samples in:", "  ▸ pevra::Store::load()", "  ▸ pevra::Store::open()",
                                             "Pevra's frames:"};
    watchdog->record(at(2), 900, frames);   // launch: never the longest sample
    watchdog->record(at(9.9), 400, {});
    for (int i = 0; i < 6; ++i) watchdog->record(at(11 + i), 60 + i, {});
    watchdog->record(at(20), 300, frames);
    watchdog->record(at(21), 200, frames);  // shorter: the 300 ms one stays
    watchdog->record(at(22), 700, {});      // longer but without samples
    clock->advance(30.5);
    const JSONValue expected = {
        {"enabled", true},
        {"stalls", 9},
        {"longestMs", 700},
        {"launchLongestMs", 900},
        {"recent",
         {{{"ms", 64}, {"secondsAgo", 15}, {"msAgo", 15500}}, {{"ms", 65}, {"secondsAgo", 14}, {"msAgo", 14500}},
          {{"ms", 300}, {"secondsAgo", 10}, {"msAgo", 10500}}, {{"ms", 200}, {"secondsAgo", 9}, {"msAgo", 9500}},
          {{"ms", 700}, {"secondsAgo", 8}, {"msAgo", 8500}}}},
        {"launchRecent", {{{"ms", 900}, {"secondsAgo", 28}, {"msAgo", 28500}}, {{"ms", 400}, {"secondsAgo", 20}, {"msAgo", 20600}}}},
        {"longestSample", {{"ms", 300}, {"frames", frames}}},
    };
    EXPECT_EQ(watchdog->report(10), expected) << watchdog->report(10).dump(1);
    EXPECT_EQ(logged.at(0), "main thread stalled 900 ms: 1/1 samples in: <   ▸ pevra::Store::load() <   ▸ pevra::Store::open()");
    EXPECT_EQ(logged.at(1), "main thread stalled 400 ms");
}

// A reader of "recent" counts the stalls since the settle time: the launch's own never join them,
// early on or late, and have a list of their own, timed to the millisecond.
TEST_F(WatchdogRecords, LaunchStallsStayOutOfTheRecentOnes) {
    watchdog->record(at(2), 900, {});
    watchdog->record(at(11), 1200, {});
    clock->advance(11.25);
    EXPECT_EQ(watchdog->report(10)["recent"], JSONValue({{{"ms", 1200}, {"secondsAgo", 0}, {"msAgo", 250}}}))
        << watchdog->report(10).dump(1);
    EXPECT_EQ(watchdog->report(10)["launchRecent"], JSONValue({{{"ms", 900}, {"secondsAgo", 9}, {"msAgo", 9250}}}));
    EXPECT_EQ(watchdog->report(10)["longestMs"], 1200);
    // Only launch stalls so far: none is recent.
    EXPECT_EQ(watchdog->report(20)["recent"], JSONValue::array());
    EXPECT_EQ(watchdog->report(20)["launchRecent"].size(), 2u);
}

TEST_F(WatchdogRecords, EmptyReportAndTheStallListBound) {
    const JSONValue empty = {{"enabled", true}, {"stalls", 0}, {"longestMs", 0}, {"launchLongestMs", 0},
                             {"recent", JSONValue::array()}, {"launchRecent", JSONValue::array()},
                             {"longestSample", JSONValue::object()}};
    EXPECT_EQ(watchdog->report(10), empty);
    for (int i = 0; i < 500; ++i) watchdog->record(at(i), i, {});
    EXPECT_EQ(watchdog->stalls().size(), 500u);
    watchdog->record(at(501), 501, {});
    auto stalls = watchdog->stalls();
    ASSERT_EQ(stalls.size(), 401u);
    EXPECT_EQ(stalls.front().ms, 100);
    EXPECT_EQ(stalls.back().ms, 501);
}

// The live watchdog on this program's GUI thread, with the real clock.
class WatchdogLive : public ::testing::Test {
protected:
    void begin(MainWatchdog::Timing timing = MainWatchdog::Timing{}) {
        watchdog = std::make_unique<MainWatchdog>(timing);
        watchdog->setLog([this](const std::string& line) {
            std::lock_guard guard(lock);
            logged.push_back(line);
        });
        watchdog->start();
        QTest::qWait(250);  // a few quiet cycles
        forgetLogs();
    }
    void forgetLogs() {
        std::lock_guard guard(lock);
        logged.clear();
    }
    std::vector<std::string> logs() {
        std::lock_guard guard(lock);
        return logged;
    }
    // Spins the GUI thread for `ms` from the moment the watchdog sends its next ping, then lets
    // the stall be recorded.
    void blockAfterNextPing(int ms) {
        const unsigned sent = watchdog->pingsSent();
        // The GUI thread must keep taking events while it waits: a ping still unanswered from before
        // is answered only here, and the next ping follows its answer.
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::duration<double>(testkit::waitSeconds(20));
        while (watchdog->pingsSent() <= sent && std::chrono::steady_clock::now() < end) QTest::qWait(10);
        ASSERT_GT(watchdog->pingsSent(), sent) << "no ping";
        std::atomic<bool> release{false};
        std::thread timer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            release = true;
        });
        pevra_test::spinTheGuiThread(release);
        timer.join();
        const size_t before = watchdog->stalls().size();
        const auto recorded = std::chrono::steady_clock::now() +
                              std::chrono::duration<double>(testkit::waitSeconds(20));
        while (watchdog->stalls().size() == before && std::chrono::steady_clock::now() < recorded) QTest::qWait(20);
        ASSERT_GT(watchdog->stalls().size(), before) << "the stall was not recorded";
    }

    std::mutex lock;
    std::vector<std::string> logged;
    std::unique_ptr<MainWatchdog> watchdog;  // last: its thread goes before the log it writes
};

TEST_F(WatchdogLive, AShortStallIsRecordedWithoutSamples) {
    // Sampling starts late enough that a loaded machine cannot stretch the short stall past it.
    MainWatchdog::Timing patient;
    patient.answerWithin = testkit::waitSeconds(5);
    begin(patient);
    blockAfterNextPing(120);
    const auto all = logs();
    std::vector<std::string> long_;
    for (const auto& line : all)
        if (std::stoi(line.substr(std::string("main thread stalled ").size())) >= 120) long_.push_back(line);
    ASSERT_EQ(long_.size(), 1u) << testing::PrintToString(all);
    EXPECT_EQ(long_[0].find(':'), std::string::npos) << long_[0];
}

TEST_F(WatchdogLive, ALongStallIsSampledAndNamesTheBlockingFunction) {
    begin();
    blockAfterNextPing(2000);
    const auto all = logs();
    auto line = std::find_if(all.begin(), all.end(), [](const std::string& l) {
        return std::stoi(l.substr(std::string("main thread stalled ").size())) >= 2000;
    });
    ASSERT_NE(line, all.end()) << testing::PrintToString(all);
    // "main thread stalled 2003 ms: N/T samples in: < ..."
    const auto colon = line->find(": ");
    ASSERT_NE(colon, std::string::npos) << *line;
    int n = 0, t = 0;
    ASSERT_EQ(std::sscanf(line->c_str() + colon + 2, "%d/%d samples in:", &n, &t), 2) << *line;
    // About 35: one at 300 ms, then every 50 ms while the stall lasts; a loaded machine stretches
    // the stall and may miss samples.
    const int ms = std::stoi(line->substr(std::string("main thread stalled ").size()));
    EXPECT_GE(t, 5) << *line;
    EXPECT_LE(t, 2 + (ms - 300) / 50) << *line;
    EXPECT_GE(n, 1);
    EXPECT_LE(n, t);
    EXPECT_NE(line->find("▸ pevra_test::spinTheGuiThread"), std::string::npos) << *line;
    EXPECT_EQ(watchdog->report(10)["launchLongestMs"].get<int>() >= 2000, true);
    EXPECT_EQ(watchdog->report(10)["longestSample"], JSONValue::object()) << "a stall in the first 10 s is never the longest";
}

TEST_F(WatchdogLive, SamplingStopsAtItsLimitAndTheStallKeepsItsFullLength) {
    MainWatchdog::Timing quick;
    quick.answerWithin = 0.1;
    quick.sampleEvery = 0.02;
    quick.maxSamples = 5;  // reached after about 0.2 s
    begin(quick);
    blockAfterNextPing(700);
    const auto all = logs();
    auto line = std::find_if(all.begin(), all.end(), [](const std::string& l) { return l.find("samples in:") != std::string::npos; });
    ASSERT_NE(line, all.end()) << testing::PrintToString(all);
    EXPECT_GE(std::stoi(line->substr(std::string("main thread stalled ").size())), 700) << *line;
    // Without the limit about 30 samples; a loaded machine may miss some of the five.
    int n = 0, t = 0;
    ASSERT_EQ(std::sscanf(line->c_str() + line->find(": ") + 2, "%d/%d samples in:", &n, &t), 2) << *line;
    EXPECT_GE(t, 1) << *line;
    EXPECT_LE(t, 5) << *line;
}

}  // namespace

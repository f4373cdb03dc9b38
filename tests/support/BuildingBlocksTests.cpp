#include "platform/Defaults.h"
#include "support/Clock.h"
#include "support/Dates.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/JsonDepth.h"
#include "support/SerialQueue.h"
#include "support/Text.h"
#include "TestKit.h"

#include <atomic>
#include <pthread.h>
#include <cmath>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace pevra;

TEST(Files, AtomicWriteKeepsTheOldFileOnFailure) {
    // The durable write and the hand-over to another process, which skips only the flushes.
    const std::pair<const char*, void (*)(const std::string&, std::string_view)> writes[] = {
        {"writeAtomically", [](const std::string& p, std::string_view d) { Files::writeAtomically(p, d); }},
        {"handOver", Files::handOver}};
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        testkit::TempDir dir;
        auto path = dir.write("a/b/c.txt", "old");
        EXPECT_EQ(*Files::read(path), "old");
        write(path, "new");
        EXPECT_EQ(*Files::read(path), "new");
        write(dir / "made/for/it.txt", "fresh");  // missing folders are made
        EXPECT_EQ(Files::read(dir / "made/for/it.txt"), "fresh");
        // A target that is a folder cannot be replaced: the write throws and the folder stays.
        Files::createDirectories(dir / "folder/inside");
        EXPECT_ANY_THROW(write(dir / "folder", "x"));
        EXPECT_TRUE(Files::isDirectory(dir / "folder/inside"));
        auto names = Files::list(dir / "folder");
        ASSERT_TRUE(names);
        EXPECT_EQ(*names, std::vector<std::string>{"inside"});  // no temporary left behind
        EXPECT_FALSE(Files::read(dir / "missing"));
    }
}

TEST(Files, AtomicWriteKeepsTheReplacedFilesModeAndSweepsStaleTemporaries) {
    testkit::TempDir dir;
    auto mode = [](const std::string& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    };
    const struct {
        std::optional<unsigned> before;  // the existing file's mode, none for a new file
        std::optional<unsigned> given;
        unsigned after;
    } table[] = {{{}, {}, 0644}, {{}, 0600, 0600}, {0755, {}, 0755}, {0600, {}, 0600}, {0755, 0644, 0644}};
    int n = 0;
    for (const auto& row : table) {
        std::string path = dir / ("f" + std::to_string(n++));
        if (row.before) {
            dir.write(Files::lastComponent(path), "old");
            ::chmod(path.c_str(), *row.before);
        }
        Files::writeAtomically(path, "new", row.given);
        EXPECT_EQ(mode(path), row.after) << path;
    }
    // A crashed writer's temporary goes with the next sweep; other files' temporaries stay.
    std::string target = dir / "tasks.json";
    dir.write(".tasks.json.tmp-Ab12Cd", "partial");
    dir.write(".other.json.tmp-Ab12Cd", "partial");
    dir.write(".tasks.json.tmp-keep.me", "not ours");
    Files::removeStaleTemporaries(target);
    EXPECT_FALSE(Files::exists(dir / ".tasks.json.tmp-Ab12Cd"));
    EXPECT_TRUE(Files::exists(dir / ".other.json.tmp-Ab12Cd"));
    EXPECT_TRUE(Files::exists(dir / ".tasks.json.tmp-keep.me"));
}

TEST(Defaults, ReadsWritesAndKeepsAnUnreadableFileUntilSet) {
    testkit::TempDir home;
    testkit::ScopedEnv env;
    env.set("HOME", home.path());
    Defaults d("test.domain");
    EXPECT_FALSE(d.string("k"));
    d.set("k", "v");
    d.set("n", 3);
    d.set("b", true);
    EXPECT_EQ(d.string("k"), "v");
    EXPECT_EQ(d.number("n"), 3.0);
    EXPECT_EQ(d.boolean("b"), true);
    d.remove("k");
    EXPECT_FALSE(d.string("k"));
    // Another process's write is seen at once.
    Defaults other("test.domain");
    other.set("x", "y");
    EXPECT_EQ(d.string("x"), "y");

    auto path = d.filePath();
    Files::writeAtomically(path, "{not json");
    EXPECT_FALSE(d.string("x"));
    d.remove("x");  // removing from an unreadable file changes nothing
    EXPECT_EQ(*Files::read(path), "{not json");
    d.set("fresh", 1);
    EXPECT_EQ(d.number("fresh"), 1.0);
}

TEST(Text, RepairAndUTF16Offsets) {
    EXPECT_EQ(Text::repairUTF8("ok"), "ok");
    EXPECT_EQ(Text::repairUTF8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Text::repairUTF8("\xe2\x82"), "\xEF\xBF\xBD");  // one truncated sequence, one mark
    std::string s = "a😀é";
    EXPECT_EQ(Text::utf16Length(s), 4u);
    EXPECT_EQ(Text::utf16Offset(s, 5), 3u);
    EXPECT_EQ(Text::utf8Offset(s, 3), 5u);
    EXPECT_EQ(Text::fromUTF16(Text::toUTF16(s)), s);
    EXPECT_EQ(Text::graphemes("e\xCC\x81x").size(), 2u);  // e + combining accent is one character
    EXPECT_EQ(Text::lowercased("ÄBC"), "äbc");
}

// Seconds since 2001 as the clock can hold them, and back to the same number.
TEST(Dates, SecondsSince2001WithinTheClocksRange) {
    using namespace std::chrono;
    EXPECT_EQ(Dates::from2001(0), Dates::Date(seconds(978307200)));
    EXPECT_EQ(Dates::from2001(-0.25), Dates::Date(seconds(978307200) - milliseconds(250)));
    for (double past : {8300000000.0, -10300000000.0, 1e300, -1e300, std::nan(""), HUGE_VAL})
        EXPECT_FALSE(Dates::from2001(past)) << past;
    // A date read writes back as a number that reads as the same date, whatever the number's
    // fraction (a half nanosecond, more digits than a double of our time holds).
    for (double x : {100.5, 0.0009765625, 800000000.123456789, 7.71e8 + 1.0 / 3, -978307200.5, 8000000000.3,
                     -9200000000.0, 8245064834.999999}) {
        auto date = Dates::from2001(x);
        ASSERT_TRUE(date) << x;
        EXPECT_EQ(Dates::from2001(Dates::secondsSince2001(*date)), date) << x;
    }
    EXPECT_EQ(Dates::secondsSince2001(Dates::Date(seconds(978307200 + 1000))), 1000.0);
}

TEST(JsonDepth, CountsBracketsOutsideStrings) {
    auto nested = [](size_t depth, std::string_view open, std::string_view close) {
        std::string s;
        for (size_t i = 0; i < depth; ++i) s += open;
        for (size_t i = 0; i < depth; ++i) s += close;
        return s;
    };
    const size_t limit = JsonDepth::limit;
    struct Case { std::string text; bool tooDeep; } cases[] = {
        {nested(limit, "[", "]"), false},
        {nested(limit + 1, "[", "]"), true},
        {nested(200000, "[", "]"), true},
        {nested(limit / 2, "{\"a\":[", "]}"), false},
        {nested(limit / 2 + 1, "{\"a\":[", "]}"), true},
        {"[\"" + nested(100000, "[", "]") + "\"]", false},        // inside a string
        {"[\"\\\"" + nested(100000, "[", "]") + "\"]", false},  // after an escaped quote
        {"[\"\\\\\"" + nested(limit + 1, "[", "]") + "]", true},  // after an escaped backslash
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonDepth::tooDeep(c.text), c.tooDeep) << c.text.substr(0, 16);
        // The engine's one JSON reader refuses what is too deep, whatever the caller checks.
        EXPECT_EQ(Json::parse(c.text).has_value(), !c.tooDeep) << c.text.substr(0, 16);
    }
}

TEST(SerialQueue, RunsInOrderAndTimersFollowTheClock) {
    auto clock = std::make_shared<ManualClock>();
    Clock::setCurrent(clock);
    auto q = SerialQueue::create("pevra.test");
    std::vector<int> order;
    for (int i = 0; i < 100; ++i) q->async([&, i] { order.push_back(i); });
    q->sync([] {});
    ASSERT_EQ(order.size(), 100u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(q->sync([&] { return q->sync([] { return 7; }); }), 7);  // nested sync runs inline

    std::atomic<int> fired{0};
    auto a = q->asyncAfter(300, [&] { fired += 1; });
    auto b = q->asyncAfter(300, [&] { fired += 10; });
    b->cancel();
    clock->advance(299);
    q->sync([] {});
    EXPECT_EQ(fired.load(), 0);
    clock->advance(2);
    q->sync([] {});
    EXPECT_EQ(fired.load(), 1);
    Clock::setCurrent(nullptr);

    std::promise<void> done;
    GlobalPool::async([&] { done.set_value(); });
    done.get_future().wait();

    // Work whose captures queue more work when they go (a child process reaped in the background)
    // must not hold the pool's lock while they do.
    struct QueuesOnRelease {
        explicit QueuesOnRelease(std::atomic<bool>* r) : reaped(r) {}
        std::atomic<bool>* reaped;
        ~QueuesOnRelease() {
            GlobalPool::async([r = reaped] { *r = true; });
        }
    };
    std::atomic<bool> reaped{false};
    GlobalPool::async([held = std::make_shared<QueuesOnRelease>(&reaped)] {});
    EXPECT_TRUE(testkit::eventually([&] { return reaped.load(); }));
}

namespace {
std::string threadName() {
    char name[16] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}
}  // namespace

// A waiting item names its worker for what it does; whatever the pool runs next that is not of its
// kind, and a worker waiting for work, carries the pool's own name again.
TEST(GlobalPool, AWorkerNamedByAWaitingItemTakesItsNameBackForOtherWork) {
    const double limit = testkit::waitSeconds(60);
    auto named = std::make_shared<std::promise<std::string>>();
    GlobalPool::async(GlobalPool::Lane::waits, [named] {
        GlobalPool::nameWorker("pevra.test.a-long-name");
        named->set_value(threadName());
    });
    auto namedFuture = named->get_future();
    ASSERT_EQ(namedFuture.wait_for(std::chrono::duration<double>(limit)), std::future_status::ready);
    EXPECT_EQ(namedFuture.get(), "pevra.test.a-lo");  // cut to what a thread's name holds
    ASSERT_TRUE(GlobalPool::waitIdle(limit));
    // Every worker of the pool, idle or running general work, is named for the pool again.
    for (int i = 0; i < 8; ++i) {
        auto general = std::make_shared<std::promise<std::string>>();
        GlobalPool::async([general] { general->set_value(threadName()); });
        auto generalFuture = general->get_future();
        ASSERT_EQ(generalFuture.wait_for(std::chrono::duration<double>(limit)), std::future_status::ready);
        EXPECT_EQ(generalFuture.get(), "pevra.global");
    }
}

TEST(GlobalPool, AFullWaitsLaneQueuesItsRestAndLeavesWorkersForOtherWork) {
    const double limit = testkit::waitSeconds(60);
    struct Held {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        int entered = 0;
        void release() {
            std::lock_guard hold(m);
            open = true;
            cv.notify_all();
        }
    };
    // Shared with the items, which outlive a failed assertion until the gate opens.
    auto held = std::make_shared<Held>();
    struct Opener {
        std::shared_ptr<Held> held;
        ~Opener() { held->release(); }
    } opener{held};
    constexpr int extra = 8;
    for (int i = 0; i < GlobalPool::laneLimit + extra; ++i)
        GlobalPool::async(GlobalPool::Lane::waits, [held, limit] {
            std::unique_lock hold(held->m);
            ++held->entered;
            held->cv.notify_all();
            held->cv.wait_for(hold, std::chrono::duration<double>(limit), [&] { return held->open; });
        });
    {
        std::unique_lock hold(held->m);
        ASSERT_TRUE(held->cv.wait_for(hold, std::chrono::duration<double>(limit),
                                      [&] { return held->entered >= GlobalPool::laneLimit; }));
    }
    // Every worker the lane may have is held, yet general work runs.
    auto ran = std::make_shared<std::promise<void>>();
    GlobalPool::async([ran] { ran->set_value(); });
    EXPECT_EQ(ran->get_future().wait_for(std::chrono::duration<double>(limit)), std::future_status::ready);
    EXPECT_EQ(GlobalPool::running(GlobalPool::Lane::waits), GlobalPool::laneLimit);
    {
        std::lock_guard hold(held->m);
        EXPECT_EQ(held->entered, GlobalPool::laneLimit);  // the rest wait their turn
    }
    held->release();
    EXPECT_TRUE(GlobalPool::waitIdle(limit));  // both lanes drained
    std::lock_guard hold(held->m);
    EXPECT_EQ(held->entered, GlobalPool::laneLimit + extra);
}

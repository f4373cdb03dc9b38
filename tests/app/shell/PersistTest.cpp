/*
 * Runs Persist's delayed writes against a writer that can fail on chosen paths, a manual clock and
 * a temporary folder, and checks the files left behind and the notices shown. The fixture installs
 * all three hooks before a test and takes them away after a drain, so tests share no pending
 * writes. Most checks follow one path: writeLater queues the bytes, drain waits for the writer,
 * and a thrown PlatformError comes back as a Toast. Two further tests use no fixture: one holds a
 * write open to reach drain's limit, the other kills a child process during its saves.
 */
#include "shell/Persist.h"
#include "TestKit.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/PlatformError.h"

#include "Theme/Toasts.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

using namespace pevra;

namespace {

// Fails the writes of files whose path is listed; writes the rest to disk.
class FailingWriter : public FileWriter {
public:
    // The error stays in force for every later write to the path, until another call replaces it
    // or the map is cleared.
    void fail(const std::string& path, int error) {
        std::lock_guard guard(lock);
        failing[path] = error;
    }
    void write(const std::string& path, std::string_view bytes) override {
        {
            // The lock covers only the lookup and the list, not the disk write below. Because a
            // listed path throws before the push, `order` holds just the writes that went on to
            // disk.
            std::lock_guard guard(lock);
            if (auto it = failing.find(path); it != failing.end()) throw PlatformError::fileWrite(it->second, path);
            order.push_back(std::string(bytes));
        }
        Files::writeAtomically(path, bytes);
    }
    std::mutex lock;
    std::map<std::string, int> failing;
    std::vector<std::string> order;
};

class PersistTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::setCurrent(clock);
        // Every manual clock starts at one time: move past the notices of earlier tests.
        static int tests = 0;
        // The counter outlives each fixture, so the first test starts 3600 s in, the second 7200
        // s. No test here advances more than 360 s, which leaves every start well over a minute
        // after the last notice of the one before.
        clock->advance(3600.0 * ++tests);
        Persist::setWriter(writer);
        Persist::setNotices([this](Toast t) {
            std::lock_guard guard(lock);
            shown.push_back(std::move(t));
        });
    }
    void TearDown() override {
        // The drain has to come first: the notice callback captures this fixture, and a write
        // still queued would go on to use hooks and members that are about to disappear.
        EXPECT_TRUE(Persist::drain(10));
        Persist::setWriter(nullptr);
        Persist::setNotices(nullptr);
        Clock::setCurrent(nullptr);
    }
    // Drains before reading, so the outcome of every write queued so far is in the returned copy.
    std::vector<Toast> notices() {
        EXPECT_TRUE(Persist::drain(10));
        std::lock_guard guard(lock);
        return shown;
    }

    testkit::TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FailingWriter> writer = std::make_shared<FailingWriter>();
    std::mutex lock;
    std::vector<Toast> shown;
};

}  // namespace

TEST_F(PersistTest, OneNoticePerSubjectPerMinuteCountedFromTheLastShown) {
    const std::string tasks = dir / "tasks.json", settings = dir / ".pevra.json";
    writer->fail(tasks, ENOSPC);
    writer->fail(settings, EACCES);
    const struct {
        double at;  // seconds since the first failure
        std::string path;
        size_t noticesAfter;
    } steps[] = {
        {0, tasks, 1},
        {0.5, settings, 2},  // another subject in the same second has its own notice
        {59, tasks, 2},      // 59 s after the shown one: quiet
        {60.6, settings, 3}, // 60.1 s after the settings notice
        {61, tasks, 4},      // 61 s after the last shown one (the quiet failure does not move the window)
        {62, tasks, 4},
    };
    double now = 0;
    for (const auto& step : steps) {
        // The table holds absolute times and the clock takes differences: going from 0.5 to 59
        // advances it by 58.5 s.
        clock->advance(step.at - now);
        now = step.at;
        Persist::writeLater("x", step.path, step.path == tasks ? "your tasks" : "the project's settings");
        EXPECT_EQ(notices().size(), step.noticesAfter) << "at " << step.at;
    }
    auto all = notices();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].title, "Couldn't save your tasks");
    EXPECT_EQ(all[0].subtitle, "Your disk is full. Free some space and Pevra saves again on the next change.");
    EXPECT_EQ(all[0].icon, "exclamationmark");
    EXPECT_EQ(all[0].tint, "review");
    EXPECT_EQ(all[0].duration, 8);
    EXPECT_EQ(all[1].title, "Couldn't save the project's settings");
    EXPECT_EQ(all[1].subtitle, "Pevra isn't allowed to write there.");
}

TEST_F(PersistTest, FailedWritesKeepTheOldFileAndSuccessesSayNothing) {
    const std::string path = dir.write("tasks.json", "old");
    const struct {
        int error;
        std::string words;
    } table[] = {{EROFS, "That disk is read-only."}, {EPERM, "Pevra isn't allowed to write there."}, {EIO, ""}};
    for (const auto& row : table) {
        // No write is pending here, since notices() drained the last one, so the list is cleared
        // without the lock.
        shown.clear();
        // Two minutes exceed the one-minute quiet time for a subject, so each row gets a notice of
        // its own.
        clock->advance(120);
        writer->fail(path, row.error);
        Persist::writeLater("new", path, "your tasks");
        auto all = notices();
        ASSERT_EQ(all.size(), 1u);
        // EIO has no fixed wording to compare; for it only the single notice and the untouched
        // file count.
        if (!row.words.empty()) {
            EXPECT_EQ(all[0].subtitle, QString::fromStdString(row.words));
        }
        EXPECT_EQ(*Files::read(path), "old");
    }
    writer->failing.clear();
    shown.clear();
    Persist::writeLater("new", path, "your tasks");
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(*Files::read(path), "new");
}

TEST_F(PersistTest, TheNoticeReachesTheToastQueue) {
    // Without the fixture's callback the notice takes its default way to the shared toast queue.
    Persist::setNotices(nullptr);
    const std::string path = dir / "tasks.json";
    writer->fail(path, EROFS);
    Persist::writeLater("x", path, "your tasks");
    ASSERT_TRUE(Persist::drain(10));
    auto& toasts = Toasts::shared();
    // Waits up to 500 × 10 ms, about 5 s. QTest::qWait runs the event loop, which a notice handed
    // to the GUI thread needs in order to arrive.
    for (int i = 0; i < 500 && !toasts.current(); ++i) QTest::qWait(10);
    ASSERT_TRUE(toasts.current());
    EXPECT_EQ(toasts.current()->title, "Couldn't save your tasks");
    EXPECT_EQ(toasts.current()->subtitle, "That disk is read-only.");
    EXPECT_EQ(toasts.current()->icon, "exclamationmark");
    EXPECT_EQ(toasts.current()->tint, "review");
    // 7.75 s and then 0.25 s make exactly the 8 s duration, so the toast is seen just before its
    // end and gone at it.
    clock->advance(7.75);
    EXPECT_TRUE(toasts.current());
    clock->advance(0.25);
    EXPECT_FALSE(toasts.current()) << "shown for 8 s";
    clock->advance(1);  // past the gap after it
}

TEST_F(PersistTest, RapidSavesLandInOrderAndTheBytesAreCopied) {
    const std::string path = dir / "tasks.json";
    std::string buffer;
    for (int i = 1; i <= 10; ++i) {
        buffer = "save " + std::to_string(i);
        Persist::writeLater(buffer, path, "your tasks");
    }
    // If Persist kept a view of the caller's buffer, a save still queued would now write this
    // text.
    buffer = "changed after the call";
    ASSERT_TRUE(Persist::drain(10));
    std::vector<std::string> expected;
    for (int i = 1; i <= 10; ++i) expected.push_back("save " + std::to_string(i));
    // Comparing the full list also shows that no save was merged into a later one or dropped.
    EXPECT_EQ(writer->order, expected);
    EXPECT_EQ(*Files::read(path), "save 10");
}

TEST(PersistDrain, GivesUpAtItsLimitWhileAWriteHangs) {
    struct SlowWriter : FileWriter {
        std::promise<void> release;
        // Initialised from `release`, so it must be declared after it. A shared future can be
        // waited on by more than one write.
        std::shared_future<void> go = release.get_future().share();
        void write(const std::string&, std::string_view) override { go.wait(); }
    };
    auto slow = std::make_shared<SlowWriter>();
    Persist::setWriter(slow);
    Persist::writeLater("x", "/nowhere/file", "your tasks");
    EXPECT_FALSE(Persist::drain(0.05));
    // The write has to be let go before the writer is removed, and the second drain shows that the
    // earlier timeout did not lose it.
    slow->release.set_value();
    EXPECT_TRUE(Persist::drain(10));
    Persist::setWriter(nullptr);
}

// A child saving a 2 MB file in a loop is killed at random moments: the file is always one whole
// version, and a dead write's temporary is gone after the next child's first write.
TEST(PersistCrash, KilledMidWriteLeavesAWholeVersionAndNoTemporaries) {
    testkit::TempDir dir;
    const std::string path = dir / "tasks.json";
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // Prints the seed with any failure, so that the same kill delays can be drawn again.
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto temporaries = [&] {
        std::set<std::string> found;
        for (const auto& n : Files::list(dir.path()).value_or(std::vector<std::string>{}))
            if (n != "tasks.json") found.insert(n);
        return found;
    };
    long next = 1;
    int killedMidWrite = 0;
    for (int round = 0; round < 50; ++round) {
        // Whatever the previous round's killed child left behind.
        auto before = temporaries();
        QProcess child;
        child.start(QString::fromStdString(pevra::testkit::built(PERSIST_CRASH_CHILD)), {QString::fromStdString(path), QString::number(next)});
        ASSERT_TRUE(child.waitForStarted(10000));
        // The child prints only after its drain succeeded, so from here on its first version is
        // complete on disk.
        ASSERT_TRUE(child.waitForReadyRead(30000)) << "the child wrote nothing";
        EXPECT_TRUE(child.readLine().startsWith("wrote")) ;
        for (const auto& t : before) EXPECT_FALSE(temporaries().count(t)) << t << " outlived the next write";
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(random)));
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(10000));
        // Counted but not asserted, because a kill may also fall between two writes and leave
        // nothing behind.
        killedMidWrite += !temporaries().empty();

        auto text = Files::read(path);
        ASSERT_TRUE(text) << "round " << round << ": no file";
        auto json = Json::parse(*text);
        ASSERT_TRUE(json && json->is_object()) << "round " << round << ": the file does not parse";
        long version = json->value("version", -1L);
        // The child started at `next` and had reported that version before the kill, so a lower
        // number would be a file from an earlier round.
        ASSERT_GE(version, next);
        EXPECT_EQ(json->value("pad", std::string()), std::string(2 * 1024 * 1024, char('a' + version % 26)))
            << "round " << round << ": not the content of version " << version;
        // If the kill left version 4, the next child starts at 1004. Its padding letter changes
        // too: 4 % 26 gives 'e', 1004 % 26 = 16 gives 'q'.
        next = version + 1000;  // the next child's versions are new ones
    }
    RecordProperty("killedMidWrite", killedMidWrite);
}

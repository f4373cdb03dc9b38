// A tasks file of 500 records saved again and again through Persist by a child that is killed at a
// random moment: the file left behind is always one whole save that the strict reader takes.
#include "shell/Persist.h"
#include "StoreTestKit.h"

#include <QProcess>

#include <csignal>
#include <cstdio>
#include <random>
#include <thread>

using namespace pevra;
using namespace pevra::tasktest;

namespace {

std::vector<TaskRecord> fiveHundred(long n) {
    std::vector<TaskRecord> out;
    for (int i = 0; i < 500; ++i) {
        auto r = record("Task " + std::to_string(i) + " with a title of some length");
        r.worktree = "/Users/someone/Sample Todos/.pevra/worktrees/task-" + std::to_string(i);
        r.lastSummary = std::string(140, char('a' + n % 26));
        r.cost = double(n);
        out.push_back(r);
    }
    return out;
}

}  // namespace

// The child: run by the test below with the file's path in PEVRA_TASKS_CRASH_FILE.
TEST(TasksFileCrash, DISABLED_ChildSavesUntilKilled) {
    const char* path = std::getenv("PEVRA_TASKS_CRASH_FILE");
    ASSERT_TRUE(path);
    for (long n = std::atol(std::getenv("PEVRA_TASKS_CRASH_FROM"));; ++n) {
        Persist::writeLater(*TasksFile::encode(fiveHundred(n)), path, "your tasks");
        ASSERT_TRUE(Persist::drain(30));
        std::printf("wrote %ld\n", n);
        std::fflush(stdout);
    }
}

TEST(TasksFileCrash, KilledWhileSavingLeavesAWholeFileTheStoreOpens) {
    Harness h;
    const std::string path = TasksFile::path(h.project());
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    long next = 1;
    for (int round = 0; round < 12; ++round) {
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("PEVRA_TASKS_CRASH_FILE", QString::fromStdString(path));
        env.insert("PEVRA_TASKS_CRASH_FROM", QString::number(next));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=TasksFileCrash.DISABLED_ChildSavesUntilKilled"});
        ASSERT_TRUE(child.waitForStarted(10000));
        bool wrote = false;
        for (int i = 0; i < 300 && !wrote; ++i) {
            child.waitForReadyRead(100);
            // Every waiting line is read: a line left unread keeps canReadLine() true for ever.
            while (child.canReadLine())
                if (child.readLine().startsWith("wrote")) wrote = true;
        }
        ASSERT_TRUE(wrote) << "the child saved nothing";
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(random)));
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(10000));

        auto text = Files::read(path);
        ASSERT_TRUE(text) << "round " << round;
        std::vector<TaskRecord> records;
        ASSERT_NO_THROW(records = TasksFile::decode(*text)) << "round " << round;
        ASSERT_EQ(records.size(), 500u);
        long saved = long(records.front().cost);
        ASSERT_GE(saved, next);
        for (const auto& r : records) EXPECT_EQ(r.cost, double(saved));  // one save, not a mix
        next = saved + 1000;
    }
    auto store = h.open();
    EXPECT_EQ(store->tasks().size(), 500u);
}

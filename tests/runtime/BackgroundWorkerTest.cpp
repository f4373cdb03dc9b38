// The runtime's background worker: a caller that will wait for a task gets it ahead of queued work.
#include "BackgroundWorker.h"
#include "TestKit.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace pevra::native;

TEST(BackgroundWorker, UrgentTasksRunAheadOfQueuedOnesInTheirOrder) {
    BackgroundWorker::start();
    ASSERT_TRUE(BackgroundWorker::started());
    struct Shared {
        std::atomic<bool> busy{false}, release{false};
        std::mutex lock;
        std::vector<std::string> ran;
        void note(const std::string& name) {
            std::lock_guard guard(lock);
            ran.push_back(name);
        }
        size_t count() {
            std::lock_guard guard(lock);
            return ran.size();
        }
    };
    auto shared = std::make_shared<Shared>();
    // Held busy so the rest queue up behind it (bounded, should the test end first).
    BackgroundWorker::post([shared] {
        shared->busy = true;
        pevra::testkit::eventually([&] { return shared->release.load(); });
    });
    ASSERT_TRUE(pevra::testkit::eventually([&] { return shared->busy.load(); }));
    BackgroundWorker::post([shared] { shared->note("queued"); });
    BackgroundWorker::postUrgent([shared] { shared->note("urgent 1"); });
    BackgroundWorker::postUrgent([shared] { shared->note("urgent 2"); });
    BackgroundWorker::post([shared] { shared->note("queued later"); });
    shared->release = true;
    ASSERT_TRUE(pevra::testkit::eventually([&] { return shared->count() == 4; }));
    std::lock_guard guard(shared->lock);
    EXPECT_EQ(shared->ran, (std::vector<std::string>{"urgent 1", "urgent 2", "queued", "queued later"}));
}

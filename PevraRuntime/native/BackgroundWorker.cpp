#include "BackgroundWorker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace pevra::native {

namespace {

struct Queue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool started = false;
};

Queue& queue() {
    static Queue* q = new Queue;  // never destroyed: the thread outlives static destruction
    return *q;
}

}  // namespace

void BackgroundWorker::start() {
    auto& q = queue();
    {
        std::lock_guard guard(q.lock);
        if (q.started) return;
        q.started = true;
    }
    std::thread([] {
        auto& q = queue();
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock guard(q.lock);
                q.wake.wait(guard, [&] { return !q.tasks.empty(); });
                task = std::move(q.tasks.front());
                q.tasks.pop_front();
            }
            task();
        }
    }).detach();
}

bool BackgroundWorker::started() {
    auto& q = queue();
    std::lock_guard guard(q.lock);
    return q.started;
}

void BackgroundWorker::post(std::function<void()> task) {
    auto& q = queue();
    std::lock_guard guard(q.lock);
    if (!q.started) return;
    q.tasks.push_back(std::move(task));
    q.wake.notify_one();
}

}  // namespace pevra::native

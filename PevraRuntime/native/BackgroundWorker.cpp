#include "BackgroundWorker.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace pevra::native {

namespace {

struct Queue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool started = false;
    // False in a forked child, which has no worker (and whose lock the worker may have held).
    std::atomic<bool> running{false};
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
    ::pthread_atfork(nullptr, nullptr, [] { queue().running = false; });
    q.running = true;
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

bool BackgroundWorker::started() { return queue().running; }

void BackgroundWorker::post(std::function<void()> task) {
    auto& q = queue();
    if (!q.running) return;
    std::lock_guard guard(q.lock);
    q.tasks.push_back(std::move(task));
    q.wake.notify_one();
}

}  // namespace pevra::native

#include "BackgroundWorker.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <utility>

namespace pevra::native {

namespace {

struct Queue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    size_t urgent = 0;  // tasks at the front waited for by a caller
    pthread_t thread{};
    cpu_set_t allowed{};  // the worker's processors before an urgent task steered it off the caller's
    bool steered = false;
    bool restoring = false;  // the worker is putting its policy back, outside the lock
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
    // Detached: the worker lives as long as the app; nothing joins a thread of a process that is ending.
    std::thread worker([] {
        // Batch: woken, it waits for a free processor or the end of the app thread's slice instead of
        // preempting it, so posting work never puts that work on the poster's clock. Same share of
        // the processor otherwise. Urgent work runs under the ordinary policy, woken at once.
        sched_param none{};
        auto& q = queue();
        {
            std::lock_guard guard(q.lock);
            if (q.urgent == 0) ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &none);
        }
        for (;;) {
            std::function<void()> task;
            bool urgent = false;
            {
                std::unique_lock guard(q.lock);
                q.wake.wait(guard, [&] { return !q.tasks.empty(); });
                task = std::move(q.tasks.front());
                q.tasks.pop_front();
                if (q.urgent > 0) {
                    --q.urgent;
                    urgent = true;
                }
            }
            task();
            if (urgent) {
                // Back to batch unless another urgent task came meanwhile (its poster lifted the policy).
                // The calls are made outside the lock, which posters would otherwise wait for.
                bool steered = false;
                cpu_set_t allowed;
                {
                    std::lock_guard guard(q.lock);
                    if (q.urgent > 0) continue;
                    q.restoring = true;
                    steered = std::exchange(q.steered, false);
                    allowed = q.allowed;
                }
                ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &none);
                if (steered) ::pthread_setaffinity_np(::pthread_self(), sizeof allowed, &allowed);
                bool lift = false;
                {
                    std::lock_guard guard(q.lock);
                    q.restoring = false;
                    lift = q.urgent > 0;  // posted meanwhile: its poster left the policy to this thread
                }
                if (lift) ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &none);
            }
        }
    });
    {
        std::lock_guard guard(q.lock);
        q.thread = worker.native_handle();
    }
    worker.detach();
    q.running = true;  // only now: an urgent post changes the thread's policy by its handle
}

bool BackgroundWorker::started() { return queue().running; }

void BackgroundWorker::postUrgent(std::function<void()> task) {
    auto& q = queue();
    if (!q.running) return;
    {
        std::lock_guard guard(q.lock);
        q.tasks.insert(q.tasks.begin() + std::ptrdiff_t(q.urgent), std::move(task));
        // A batch thread woken would wait for the poster's slice to end: the ordinary policy lets it
        // start on a free processor at once.
        // A worker putting its policy back lifts it again itself when it sees this task.
        if (q.urgent++ == 0 && !q.restoring) {
            sched_param none{};
            ::pthread_setschedparam(q.thread, SCHED_OTHER, &none);
            // Woken at the ordinary policy on the caller's own processor it would preempt the caller,
            // which then waits instead of working beside it: another processor, when there is one.
            const int here = ::sched_getcpu();
            if (here >= 0 && ::pthread_getaffinity_np(q.thread, sizeof q.allowed, &q.allowed) == 0 &&
                CPU_ISSET(here, &q.allowed) && CPU_COUNT(&q.allowed) > 1) {
                cpu_set_t others = q.allowed;
                CPU_CLR(here, &others);
                q.steered = ::pthread_setaffinity_np(q.thread, sizeof others, &others) == 0;
            }
        }
    }
    q.wake.notify_one();
}

void BackgroundWorker::post(std::function<void()> task) {
    auto& q = queue();
    if (!q.running) return;
    {
        std::lock_guard guard(q.lock);
        q.tasks.push_back(std::move(task));
    }
    // Woken after the unlock, the worker does not block again on the lock the poster still holds.
    q.wake.notify_one();
}

}  // namespace pevra::native

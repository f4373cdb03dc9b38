#include "support/SerialQueue.h"

#include "support/Clock.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace pevra {

void WorkItem::perform() {
    if (cancelled_.load()) return;
    if (done_.exchange(true)) return;
    if (fn_) fn_();
}

namespace {
thread_local const SerialQueue* tCurrentQueue = nullptr;
}

struct SerialQueue::Impl {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::shared_ptr<WorkItem>> items;
    bool stopping = false;
    std::atomic<bool> busy{false};
    std::thread thread;
};

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label) {
    return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(label)));
}

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), impl_(std::make_unique<Impl>()) {
    Impl* impl = impl_.get();
    impl->thread = std::thread([this, impl, name = label_.substr(0, 15)] {
        pthread_setname_np(pthread_self(), name.c_str());
        tCurrentQueue = this;
        std::unique_lock lock(impl->mutex);
        for (;;) {
            impl->cv.wait(lock, [impl] { return impl->stopping || !impl->items.empty(); });
            if (impl->items.empty()) break;  // stopping and drained
            auto item = std::move(impl->items.front());
            impl->items.pop_front();
            lock.unlock();
            impl->busy = true;
            item->perform();
            item.reset();
            impl->busy = false;
            lock.lock();
        }
        tCurrentQueue = nullptr;
    });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->cv.notify_one();
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
        // The last reference went away inside one of our own items: let the thread finish alone.
        // Its Impl must outlive it, so hand ownership to the thread's exit.
        impl_->thread.detach();
        (void)impl_.release();
        return;
    }
    if (impl_->thread.joinable()) impl_->thread.join();
}

void SerialQueue::async(std::function<void()> fn) { async(std::make_shared<WorkItem>(std::move(fn))); }

void SerialQueue::async(std::shared_ptr<WorkItem> item) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->items.push_back(std::move(item));
    }
    impl_->cv.notify_one();
}

std::shared_ptr<WorkItem> SerialQueue::asyncAfter(double seconds, std::function<void()> fn) {
    auto item = std::make_shared<WorkItem>(std::move(fn));
    std::weak_ptr<SerialQueue> weak = weak_from_this();
    Clock::current().after(seconds, [weak, item] {
        if (item->isCancelled()) return;
        if (auto queue = weak.lock()) queue->async(item);
    });
    return item;
}

bool SerialQueue::isCurrent() const { return tCurrentQueue == this; }

bool SerialQueue::isBusy() const { return impl_->busy.load(); }

namespace GlobalPool {
namespace {
constexpr int laneCount = 2;
/// Enough workers for both lanes to run in full.
constexpr int maxThreads = laneCount * laneLimit;

struct Item {
    std::function<void()> fn;
    uint64_t order = 0;  // when it was queued: the oldest runnable item of either lane goes first
};
struct LaneState {
    std::deque<Item> work;
    int running = 0;
    bool runnable() const { return !work.empty() && running < laneLimit; }
    /// Items a worker could take now.
    int takeable() const { return std::min(static_cast<int>(work.size()), laneLimit - running); }
};
struct Pool {
    std::mutex mutex;
    std::condition_variable cv;
    std::condition_variable drained;
    std::array<LaneState, laneCount> lanes;
    uint64_t queued = 0;
    int idle = 0;
    int threads = 0;

    /// The lane whose oldest item may run now; -1 when none.
    int next() const {
        int best = -1;
        for (int i = 0; i < laneCount; ++i)
            if (lanes[i].runnable() && (best < 0 || lanes[i].work.front().order < lanes[best].work.front().order))
                best = i;
        return best;
    }
    bool quiet() const {
        for (const auto& lane : lanes)
            if (!lane.work.empty() || lane.running > 0) return false;
        return true;
    }
    int takeable() const {
        int n = 0;
        for (const auto& lane : lanes) n += lane.takeable();
        return n;
    }
};
Pool& pool() {
    static Pool* p = new Pool();  // never destroyed: workers may outlive static destruction
    return *p;
}
constexpr char workerName[] = "pevra.global";

// The name this thread was last given: naming is a system call, made only for a change.
thread_local char threadName[16] = "";

void setThreadName(std::string_view name) {
    name = name.substr(0, sizeof threadName - 1);
    if (name == threadName) return;
    name.copy(threadName, name.size());
    threadName[name.size()] = '\0';
    pthread_setname_np(pthread_self(), threadName);
}

void worker() {
    setThreadName(workerName);
    Pool& p = pool();
    std::unique_lock lock(p.mutex);
    for (;;) {
        if (threadName != std::string_view(workerName) && p.next() < 0) {
            // Named for a waiting item: its own name again while it waits for work.
            lock.unlock();
            setThreadName(workerName);
            lock.lock();
        }
        ++p.idle;
        bool got = p.cv.wait_for(lock, std::chrono::seconds(10), [&p] { return p.next() >= 0; });
        --p.idle;
        if (!got) {
            --p.threads;
            return;
        }
        const int index = p.next();
        LaneState& lane = p.lanes[index];
        {
            // Destroyed before the lock is taken again: what the work captured may queue more work.
            auto fn = std::move(lane.work.front().fn);
            lane.work.pop_front();
            ++lane.running;
            lock.unlock();
            // A waiting item may have named the thread for what it did; the next of its kind keeps the name.
            if (index != static_cast<int>(Lane::waits)) setThreadName(workerName);
            fn();
        }
        lock.lock();
        --lane.running;
        // A lane that was full may run its next item now: this worker takes it as it goes round.
        if (p.quiet()) p.drained.notify_all();
    }
}
}  // namespace

void async(std::function<void()> fn) { async(Lane::general, std::move(fn)); }

void async(Lane which, std::function<void()> fn) {
    Pool& p = pool();
    LaneState& lane = p.lanes[static_cast<int>(which)];
    bool spawn = false;
    uint64_t order = 0;
    {
        std::lock_guard lock(p.mutex);
        order = ++p.queued;
        lane.work.push_back({std::move(fn), order});
        if (p.idle < p.takeable() && p.threads < maxThreads) {
            ++p.threads;
            spawn = true;
        }
    }
    // Detached: the pool owns its workers, which end after an idle spell; owners wait for the work
    // they handed over through waitIdle, not for the threads.
    if (spawn) {
        try {
            std::thread(worker).detach();
        } catch (...) {
            std::function<void()> dropped;  // destroyed outside the lock: its captures may queue work
            {
                std::lock_guard lock(p.mutex);
                --p.threads;
                // A running worker takes the item when it is done; with none, nothing ever would,
                // so the caller hears of it and the item goes.
                if (p.threads == 0) {
                    auto it = std::find_if(lane.work.begin(), lane.work.end(), [order](const Item& i) { return i.order == order; });
                    if (it != lane.work.end()) {
                        dropped = std::move(it->fn);
                        lane.work.erase(it);
                        if (p.quiet()) p.drained.notify_all();
                    }
                }
            }
            if (dropped) throw;
        }
    }
    p.cv.notify_one();
}

bool waitIdle(double limitSeconds) {
    Pool& p = pool();
    std::unique_lock lock(p.mutex);
    return p.drained.wait_for(lock, std::chrono::duration<double>(limitSeconds), [&p] { return p.quiet(); });
}

void nameWorker(std::string_view name) { setThreadName(name); }

int running(Lane lane) {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    return p.lanes[static_cast<int>(lane)].running;
}

void asyncAfter(double seconds, std::function<void()> fn) {
    Clock::current().after(seconds, [fn = std::move(fn)]() mutable { async(std::move(fn)); });
}
}  // namespace GlobalPool

}  // namespace pevra

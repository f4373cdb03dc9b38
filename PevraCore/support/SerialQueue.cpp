#include "support/SerialQueue.h"

#include "support/Clock.h"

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
struct Pool {
    std::mutex mutex;
    std::condition_variable cv;
    std::condition_variable drained;
    std::deque<std::function<void()>> work;
    int running = 0;
    int idle = 0;
    int threads = 0;
};
Pool& pool() {
    static Pool* p = new Pool();  // never destroyed: workers may outlive static destruction
    return *p;
}
void worker() {
    pthread_setname_np(pthread_self(), "pevra.global");
    Pool& p = pool();
    std::unique_lock lock(p.mutex);
    for (;;) {
        ++p.idle;
        bool got = p.cv.wait_for(lock, std::chrono::seconds(10), [&p] { return !p.work.empty(); });
        --p.idle;
        if (!got) {
            --p.threads;
            return;
        }
        {
            // Destroyed before the lock is taken again: what the work captured may queue more work.
            auto fn = std::move(p.work.front());
            p.work.pop_front();
            ++p.running;
            lock.unlock();
            fn();
        }
        lock.lock();
        if (--p.running == 0 && p.work.empty()) p.drained.notify_all();
    }
}
}  // namespace

void async(std::function<void()> fn) {
    Pool& p = pool();
    bool spawn = false;
    {
        std::lock_guard lock(p.mutex);
        p.work.push_back(std::move(fn));
        if (p.idle < static_cast<int>(p.work.size()) && p.threads < 256) {
            ++p.threads;
            spawn = true;
        }
    }
    // Detached: the pool owns its workers, which end after an idle spell; owners wait for the work
    // they handed over through waitIdle, not for the threads.
    if (spawn) std::thread(worker).detach();
    p.cv.notify_one();
}

bool waitIdle(double limitSeconds) {
    Pool& p = pool();
    std::unique_lock lock(p.mutex);
    return p.drained.wait_for(lock, std::chrono::duration<double>(limitSeconds),
                              [&p] { return p.work.empty() && p.running == 0; });
}

void asyncAfter(double seconds, std::function<void()> fn) {
    Clock::current().after(seconds, [fn = std::move(fn)]() mutable { async(std::move(fn)); });
}
}  // namespace GlobalPool

}  // namespace pevra

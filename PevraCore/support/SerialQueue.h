#pragma once
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace pevra {

/// A unit of work that can be cancelled before it runs.
class WorkItem {
public:
    explicit WorkItem(std::function<void()> fn) : fn_(std::move(fn)) {}
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }
    /// Runs the work unless it was cancelled; runs at most once.
    void perform();

private:
    std::function<void()> fn_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> done_{false};
};

/// A named serial queue on its own thread ("pevra.session", "pevra.watcher", ...). Work runs one
/// item at a time in the order it was added. Timers follow Clock::current().
class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
public:
    static std::shared_ptr<SerialQueue> create(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    void async(std::function<void()> fn);
    void async(std::shared_ptr<WorkItem> item);
    /// Runs `fn` after `seconds`; the returned item can be cancelled until it starts.
    std::shared_ptr<WorkItem> asyncAfter(double seconds, std::function<void()> fn);
    /// Runs `fn` on the queue and waits for it. Called from the queue itself it runs inline, so a
    /// nested sync cannot deadlock.
    template <class F>
    auto sync(F&& fn) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (isCurrent()) return fn();
        std::packaged_task<R()> task(std::forward<F>(fn));
        auto future = task.get_future();
        auto shared = std::make_shared<std::packaged_task<R()>>(std::move(task));
        async([shared] { (*shared)(); });
        return future.get();
    }
    /// Whether the calling code runs on this queue.
    bool isCurrent() const;
    /// Whether an item runs on the queue right now (a moment's answer, for debug checks).
    bool isBusy() const;

private:
    explicit SerialQueue(std::string label);
    struct Impl;
    std::string label_;
    std::unique_ptr<Impl> impl_;
};

/// The shared pool for background work (the global queues). It grows when all workers are busy,
/// so blocking work never starves other work. Work goes to one of two lanes that share the workers:
/// each lane has at most `laneLimit` items running at once, and the pool may grow to serve both
/// lanes in full, so however many items wait in one lane the other still finds workers.
namespace GlobalPool {
enum class Lane {
    /// Background work that ends on its own: builds, reads, reaping children.
    general,
    /// Work that may wait a long time on something outside the process, e.g. a control request
    /// waiting up to minutes for the app. Beyond the limit its items queue in order.
    waits,
};
/// Items of one lane running at once.
inline constexpr int laneLimit = 256;

void async(std::function<void()> fn);
/// Throws std::system_error when no worker could be started for the item; it is then not queued.
void async(Lane lane, std::function<void()> fn);
void asyncAfter(double seconds, std::function<void()> fn);
/// Waits until nothing is queued or running in either lane, at most `limitSeconds`; false when
/// time ran out. For owners that must outlive what they handed to the pool (a test's fixture, a
/// quit).
bool waitIdle(double limitSeconds);
/// Items of the lane running right now (a moment's answer, for tests and diagnostics).
int running(Lane lane);
/// Names the calling worker for the item it runs (as thread lists show it, at most 15 bytes); the
/// worker takes its own name back before other work or an idle wait. A worker that serves items of
/// one kind in a row is named once.
void nameWorker(std::string_view name);
}  // namespace GlobalPool

}  // namespace pevra

/*
 * Measures how long the main thread leaves its event loop unserved. A thread of its own queues a
 * ping to the application, waits for the answer, samples the main thread's stack while the answer
 * is late, and records a stall once it arrives. The ping state has its own mutex and is shared
 * with the queued closures; the stall list, the start time and the log function sit under `lock_`,
 * where `report` reads them from other threads.
 */
#include "shell/MainWatchdog.h"

#include "shell/GuiPost.h"
#include "shell/StackSampler.h"

#include <QCoreApplication>
#include <QThread>

#include <pthread.h>
#include <syslog.h>

#include <atomic>
#include <chrono>
#include <condition_variable>

namespace pevra {

namespace {

constexpr size_t condensedLines = 24, keptStalls = 500, droppedStalls = 100;
constexpr int stallMs = 50;
constexpr double quietStart = 10;

std::atomic<bool> defaultsSwitch{false};

}  // namespace

// One wake-up channel for the thread: the main thread's answer to the ping in flight, or a stop.
struct MainWatchdog::Ping {
    std::mutex mutex;
    std::condition_variable changed;
    // Equal counts mean no ping is outstanding. `sent` is raised before the ping is queued, so an
    // answer cannot come ahead of its question.
    unsigned sent = 0, answered = 0;
    bool stopping = false;
};

MainWatchdog& MainWatchdog::shared() {
    static auto* watchdog = new MainWatchdog;  // its thread runs for the whole process
    return *watchdog;
}

MainWatchdog::MainWatchdog() : MainWatchdog(Timing{}) {}

MainWatchdog::MainWatchdog(Timing timing) : timing_(timing), started_(Clock::current().now()), stop_(std::make_shared<Ping>()) {
    log_ = [](const std::string& line) { ::syslog(LOG_WARNING, "%s", line.c_str()); };
}

// The flag is set under the mutex so that a thread about to sleep cannot miss the wake-up, and the
// join keeps the members alive until run() has left. A ping still queued in the event loop holds
// its own reference to the Ping and may be answered afterwards.
MainWatchdog::~MainWatchdog() {
    {
        std::lock_guard guard(stop_->mutex);
        stop_->stopping = true;
    }
    stop_->changed.notify_all();
    if (thread_.joinable()) thread_.join();
}

void MainWatchdog::start() {
    {
        std::lock_guard guard(lock_);
        // Calling start again moves the start of the settle time but keeps the running thread.
        started_ = Clock::current().now();
    }
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        StackSampler::installForMainThread();
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

// True only when the ping was answered; false after a timeout or a stop, which callers tell apart
// by `stopping`. Without `seconds` it waits until one of the two happens.
bool MainWatchdog::waitForAnswer(const std::shared_ptr<Ping>& ping, std::optional<double> seconds) {
    std::unique_lock guard(ping->mutex);
    auto done = [&] { return ping->answered == ping->sent || ping->stopping; };
    if (seconds)
        ping->changed.wait_for(guard, std::chrono::duration<double>(*seconds), done);
    else
        ping->changed.wait(guard, done);
    return ping->answered == ping->sent;
}

void MainWatchdog::run() {
    pthread_setname_np(pthread_self(), "pevra.watchdog");
    const auto ping = stop_;
    for (;;) {
        // Two clocks: the steady one gives the stall's length, untouched by changes to the system
        // time, while `at` is stored with the stall and compared with started_.
        const auto t0 = std::chrono::steady_clock::now();
        const auto at = Clock::current().now();
        QCoreApplication* app = QCoreApplication::instance();
        {
            std::lock_guard guard(ping->mutex);
            if (ping->stopping || !app) return;  // nobody to ping once the application is gone
            ++ping->sent;
        }
        ++pingsSent_;
        // Answered by the main thread's event loop; a busy main thread answers late, and the
        // cycle waits for that answer, so one ping is outstanding at a time.
        GuiPost::queue(app, [ping] {
            {
                std::lock_guard guard(ping->mutex);
                ++ping->answered;
            }
            ping->changed.notify_all();
        });

        std::vector<StackSample> samples;
        if (!waitForAnswer(ping, timing_.answerWithin)) {
            StackSampler* sampler = StackSampler::main();
            auto take = [&] {
                if (!sampler) return;
                if (auto s = sampler->sample()) samples.push_back(std::move(*s));
            };
            // The first sample is taken as soon as the answer is late, the others one interval
            // apart while it stays out. With maxSamples 3 that is one now and two after waits.
            take();
            bool answered = false;
            for (size_t tries = 1; tries < timing_.maxSamples && !answered; ++tries) {
                answered = waitForAnswer(ping, timing_.sampleEvery);
                if (!answered) take();
            }
            // The length is known only once the answer comes, so this waits without a limit after
            // the last sample.
            if (!answered) waitForAnswer(ping, std::nullopt);
        }
        {
            std::lock_guard guard(ping->mutex);
            // A stop also ends the waits above, and then the time passed measures no stall, so
            // nothing is recorded.
            if (ping->stopping) return;
        }
        const int elapsed = int(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        // The milliseconds are cut to whole ones, so 50.9 counts as 50 and is no stall, while 51
        // is. A ping answered within answerWithin can still be a stall, only without samples.
        if (elapsed > stallMs) record(at, elapsed, samples.empty() ? std::vector<std::string>{} : StackSampler::heaviest(samples, condensedLines));

        std::unique_lock guard(ping->mutex);
        ping->changed.wait_for(guard, std::chrono::duration<double>(timing_.pingEvery), [&] { return ping->stopping; });
        if (ping->stopping) return;
    }
}

void MainWatchdog::record(Clock::TimePoint at, int ms, const std::vector<std::string>& lines) {
    std::function<void(const std::string&)> log;
    {
        std::lock_guard guard(lock_);
        // At 500 entries the oldest 100 go at once, leaving 400, so the vector is shifted once per
        // hundred stalls rather than at each new one.
        if (stalls_.size() >= keptStalls) stalls_.erase(stalls_.begin(), stalls_.begin() + droppedStalls);
        stalls_.push_back({at, ms});
        // Only a sampled stall more than ten seconds after the start can become the longest, since
        // launch work would otherwise hold the place. Of two equally long ones the earlier stays.
        if (!lines.empty() && at - started_ > Clock::seconds(quietStart) && (!longest_ || longest_->first < ms))
            longest_ = std::pair{ms, lines};
        log = log_;
    }
    // Called on a copy after the lock is released, so a log function may itself call stalls() or
    // setLog() without a deadlock.
    log(logLine(ms, lines));
}

std::string MainWatchdog::logLine(int ms, const std::vector<std::string>& lines) {
    std::string line = "main thread stalled " + std::to_string(ms) + " ms";
    // At most three frames: 120 ms with lines a, b, c, d gives "main thread stalled 120 ms: a < b
    // < c".
    for (size_t i = 0; i < lines.size() && i < 3; ++i) line += (i == 0 ? ": " : " < ") + lines[i];
    return line;
}

std::vector<MainWatchdog::Stall> MainWatchdog::stalls() const {
    std::lock_guard guard(lock_);
    return stalls_;
}

void MainWatchdog::setLog(std::function<void(const std::string&)> log) {
    std::lock_guard guard(lock_);
    log_ = std::move(log);
}

JSONValue MainWatchdog::report(double settle) const {
    std::lock_guard guard(lock_);
    const auto now = Clock::current().now();
    int longestMs = 0, launchLongestMs = 0;
    size_t later = 0;
    for (const auto& s : stalls_) {
        // A stall exactly at the settle time still belongs to the launch: with settle 10, one at
        // 10 s counts there and one at 10.5 s counts as later. lastFew splits at the same point.
        if (s.at - started_ > Clock::seconds(settle)) {
            ++later;
            longestMs = std::max(longestMs, s.ms);
        } else {
            launchLongestMs = std::max(launchLongestMs, s.ms);
        }
    }
    // The last few of each kind, oldest first: "recent" holds only stalls after the settle time, as
    // its readers expect; a test that clicks early finds the launch's own in "launchRecent".
    auto lastFew = [&](bool launch) {
        // Collected from the newest back, at most five, then walked in reverse to come out oldest
        // first. The pointers into stalls_ hold because the lock is kept for the whole report.
        std::vector<const Stall*> picked;
        for (auto it = stalls_.rbegin(); it != stalls_.rend() && picked.size() < 5; ++it)
            if ((it->at - started_ <= Clock::seconds(settle)) == launch) picked.push_back(&*it);
        JSONValue list = JSONValue::array();
        for (auto it = picked.rbegin(); it != picked.rend(); ++it) {
            const auto ago = now - (*it)->at;
            list.push_back({{"ms", (*it)->ms},
                            {"secondsAgo", int(std::chrono::duration<double>(ago).count())},
                            {"msAgo", int(std::chrono::duration<double, std::milli>(ago).count())}});
        }
        return list;
    };
    JSONValue longestSample = JSONValue::object();
    // Chosen in record() by the fixed ten seconds and only among sampled stalls, not by `settle`,
    // so its ms may differ from longestMs.
    if (longest_) longestSample = {{"ms", longest_->first}, {"frames", longest_->second}};
    return {{"enabled", true},
            {"stalls", later},
            {"longestMs", longestMs},
            {"launchLongestMs", launchLongestMs},
            {"recent", lastFew(false)},
            {"launchRecent", lastFew(true)},
            {"longestSample", longestSample}};
}

bool MainWatchdog::switchedOn() {
    // Either switch is enough. The application is checked first because its arguments can be read
    // only while it exists.
    return defaultsSwitch.load() || (QCoreApplication::instance() && QCoreApplication::arguments().contains("--watchdog"));
}

void MainWatchdog::setSwitchedOnByDefaults(bool on) { defaultsSwitch.store(on); }

}  // namespace pevra

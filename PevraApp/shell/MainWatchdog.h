#pragma once
#include "support/Clock.h"
#include "support/Json.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pevra {

/// A developer's diagnostic of the main thread, on with "--watchdog" or "debug.watchdog": a
/// thread "pevra.watchdog" pings the main thread about every 100 ms and records every answer
/// later than 50 ms as a stall; while the main thread hangs past 300 ms it samples its stack every
/// 50 ms (at most 80 samples), and once the stall is over condenses the samples into a few lines.
/// Each stall goes to the system log; `report` is the summary in the app's diagnostics.
class MainWatchdog {
public:
    struct Stall {
        Clock::TimePoint at;  // when its ping was sent
        int ms = 0;
    };

    /// The thread's rhythm; tests shorten it.
    struct Timing {
        double pingEvery = 0.1;     // pause between one answer and the next ping
        double answerWithin = 0.3;  // sampling starts when the answer is later
        double sampleEvery = 0.05;
        size_t maxSamples = 80;     // then it waits for the answer without sampling
    };

    static MainWatchdog& shared();
    MainWatchdog();
    explicit MainWatchdog(Timing timing);
    /// Stops the thread and waits for it (at most one cycle's wait, which a stop cuts short).
    ~MainWatchdog();
    MainWatchdog(const MainWatchdog&) = delete;
    MainWatchdog& operator=(const MainWatchdog&) = delete;

    /// On the main thread, once: resets the start time, makes the main thread's stack sampler and
    /// starts the watchdog thread. Needs a QCoreApplication.
    void start();

    /// The diagnostics summary; stalls in the first `settle` seconds after start count only in
    /// "launchLongestMs" and "launchRecent", never in "stalls", "longestMs" or "recent".
    JSONValue report(double settle) const;

    /// Records one stall with its condensed stack lines (the watchdog thread's own step, open to
    /// tests): keeps at most 500 (dropping the oldest 100), keeps the longest one later than 10 s
    /// after start with stack lines, and writes the log line.
    void record(Clock::TimePoint at, int ms, const std::vector<std::string>& lines);

    std::vector<Stall> stalls() const;
    /// How many pings the thread has sent (tests block the main thread right after one).
    unsigned pingsSent() const { return pingsSent_.load(); }
    /// The system log line's text.
    static std::string logLine(int ms, const std::vector<std::string>& lines);
    /// Where log lines go; the system log by default.
    void setLog(std::function<void(const std::string&)> log);

    /// Whether the developer diagnostics are on: "--watchdog" among the program's arguments, or
    /// the "debug.watchdog" default as the app model passes it in.
    static bool switchedOn();
    static void setSwitchedOnByDefaults(bool on);

private:
    struct Ping;
    void run();
    bool waitForAnswer(const std::shared_ptr<Ping>& ping, std::optional<double> seconds);

    const Timing timing_;
    mutable std::mutex lock_;  // guards the fields below
    std::vector<Stall> stalls_;
    Clock::TimePoint started_;
    std::optional<std::pair<int, std::vector<std::string>>> longest_;
    std::function<void(const std::string&)> log_;

    std::atomic<unsigned> pingsSent_{0};
    std::shared_ptr<Ping> stop_;  // carries the stop flag and wakes the thread's waits
    std::thread thread_;
};

}  // namespace pevra

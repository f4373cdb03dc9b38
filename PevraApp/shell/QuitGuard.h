#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pevra {

/// Makes a quit end the app even when the GUI thread no longer answers (a loop in a view, a
/// blocking call): a quit asked for by SIGTERM or SIGINT, or by Ctrl+Q in one of the app's windows
/// on X, wakes the thread "pevra.quitguard", which asks the GUI thread for an answer. When the GUI
/// thread answers, or its orderly quit has begun, within `answerWithin` seconds, the orderly quit
/// goes on alone; otherwise the thread ends the app's child processes (agents, the person's app,
/// builds), removes the control and instance files while they name this process, and exits.
class QuitGuard {
public:
    struct Options {
        /// How long the GUI thread has to answer; "PEVRA_QUIT_WAIT" (seconds) sets it for the app.
        double answerWithin = 3;
        /// How long the children have between SIGTERM and SIGKILL.
        double childrenGrace = 1;
        /// The end when the GUI thread did not answer (tests replace it); by default `forcedEnd`.
        std::function<void()> onStuck;
    };

    /// The app's guard (its options from the environment); its thread runs for the whole process,
    /// blocked in a poll, so it is never joined.
    static QuitGuard& shared();
    explicit QuitGuard(Options options);
    ~QuitGuard();
    QuitGuard(const QuitGuard&) = delete;
    QuitGuard& operator=(const QuitGuard&) = delete;

    /// Starts the thread, once; `xDisplay` (empty: none) is the X server whose Ctrl+Q it watches.
    void start(const std::string& xDisplay = {});
    /// A quit was asked for; async-signal-safe (a signal handler calls it).
    void quitAsked();
    /// On the GUI thread when the orderly quit begins: the guard then leaves the quit to it.
    void orderlyQuitBegan() { orderly_ = true; }
    /// A window of the app on X whose Ctrl+Q counts (any thread).
    void watchWindow(unsigned long xWindow);
    /// How many quits were asked for and how many of them the GUI thread left unanswered (tests).
    int asked() const { return asked_.load(); }
    int unanswered() const { return unanswered_.load(); }

    /// The end of a stuck app: its children ended (SIGTERM, then SIGKILL after `grace` seconds),
    /// its control and instance files removed while they name this process, then `_exit(status)`.
    [[noreturn]] static void forcedEnd(double grace, int status);
    /// The processes below this one (children, their children, ...), by /proc.
    static std::vector<int> descendants();
    /// Ends `pids`: SIGTERM, then SIGKILL to those still there after `grace` seconds.
    static void endProcesses(const std::vector<int>& pids, double grace);

private:
    void run();
    void answerOrEnd();
    void wake(char why);

    const Options options_;
    std::string display_;
    int pipe_[2] = {-1, -1};
    std::atomic<bool> orderly_{false};
    std::atomic<int> asked_{0}, unanswered_{0};
    std::mutex lock_;  // guards the fields below
    std::vector<unsigned long> newWindows_;
    std::thread thread_;
};

}  // namespace pevra

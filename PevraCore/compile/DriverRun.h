#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace pevra {

class Subprocess;

/// The error of a direct rebuild: a compile that failed (no fall-back), or a rebuild that cannot be
/// done directly this time (the caller builds with xcodebuild instead).
struct FastRebuildError : std::runtime_error {
    enum class Kind { compile, notPossible };
    Kind kind;
    FastRebuildError(Kind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
    static FastRebuildError compile(const std::string& m) { return {Kind::compile, m}; }
    static FastRebuildError notPossible(const std::string& m) { return {Kind::notPossible, m}; }
    std::string description() const { return what(); }
};

/// One Swift driver run on a pseudo-terminal with job-lifecycle remarks: its output is read line by
/// line and its frontend children are watched, so a rebuild can go on once the compiles are done
/// while the driver still emits the module in the background.
class DriverRun : public std::enable_shared_from_this<DriverRun> {
public:
    struct Kind {
        enum class Type { compile, interface, other } type = Type::other;
        std::vector<std::string> files;  // last path components of a compile's primaries
        bool operator==(const Kind&) const = default;
    };
    struct Progress {
        enum class State { ended, compilesDone } state;
        int status = 0;  // ended only
        std::string output;
    };

    /// The facts the watcher needs about processes; /proc on this system, replaceable in tests.
    struct ProcessInfo {
        std::function<std::vector<pid_t>(pid_t)> children;
        /// (zombie, exit status), nothing when the record cannot be read.
        std::function<std::optional<std::pair<bool, int>>(pid_t)> record;
        /// The argument vector, nothing when it cannot be read (yet).
        std::function<std::optional<std::vector<std::string>>(pid_t)> arguments;
        static ProcessInfo system();
    };

    DriverRun(std::string executable, std::vector<std::string> args, std::string cwd,
              std::map<std::string, std::string> environment);
    ~DriverRun();

    /// Seconds between scans of the driver's children (0.04 by default); set before start().
    void setScanInterval(double seconds) { scanInterval_ = seconds; }
    void setProcessInfo(ProcessInfo info) { info_ = std::move(info); }

    /// Opens the terminal, launches the driver and starts the reader and the watcher.
    void start();
    const std::shared_ptr<Subprocess>& process() const { return process_; }

    Progress waitForCompiles(double grace);
    bool hasExited();
    std::pair<int, std::string> waitForExit();
    bool startedLaterJobs();
    void whenExited(std::function<void()> action);

    /// The kind of a driver child from its arguments (response files expanded).
    static Kind kind(const std::vector<std::string>& arguments);

    /// Feeds one output line as the reader does; public for tests of the remark rules.
    void handleLine(std::string line);
    /// What the run counted so far, for tests and logs.
    struct Counts {
        int startedLines = 0, compiles = 0, compilesRunning = 0, othersRunning = 0;
        bool interfaceRunning = false, sawError = false, failedCompile = false, released = false;
        size_t reaped = 0;
        std::set<std::string> finishedFiles;
    };
    Counts counts();

private:
    void readLoop();
    void watchLoop();
    void settleReapedLocked();
    void settleAtExitLocked();
    std::string outputLocked() const;

    std::string executable_;
    std::vector<std::string> args_;
    std::string cwd_;
    std::map<std::string, std::string> environment_;
    double scanInterval_ = 0.04;
    ProcessInfo info_ = ProcessInfo::system();
    std::shared_ptr<Subprocess> process_;
    std::function<void()> onExit_;

    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::string> lines_;
    int startedLines_ = 0;
    std::set<std::string> finishedFiles_;
    bool sawError_ = false;
    bool exited_ = false;
    bool released_ = false;
    bool laterJobs_ = false;
    int master_ = -1;
    std::map<pid_t, Kind> kinds_;
    std::set<pid_t> judged_;
    std::map<pid_t, std::vector<std::string>> reaped_;
    int compiles_ = 0;
    int compilesRunning_ = 0;
    bool interfaceRunning_ = false;
    int othersRunning_ = 0;
    bool failedCompile_ = false;
    int status_ = 0;
    std::chrono::steady_clock::time_point lastChange_ = std::chrono::steady_clock::now();
};

/// A driver run that a direct rebuild left finishing in the background.
struct PendingDriver {
    std::shared_ptr<DriverRun> run;
    std::string module;
    std::optional<std::string> modulePath;
    std::optional<std::string> moduleBefore;
    bool verify = false;
    std::vector<std::string> searchPaths;
};

}  // namespace pevra

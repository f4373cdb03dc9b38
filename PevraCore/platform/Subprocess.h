#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pevra {

/// The argument and environment vectors of an exec call, built before a fork so the child only
/// makes async-signal-safe calls.
class ExecVectors {
public:
    ExecVectors(const std::string& executable, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment);
    char* const* argv() { return argv_.data(); }
    char* const* envp() { return envp_.data(); }

private:
    std::vector<std::string> args_, env_;
    std::vector<char*> argv_, envp_;
};

/// One child process with its own pipes: the building block of the blocking runner (Shell) and of
/// the long-lived children that their owners drive themselves (agents, the language server, the
/// app's console). The executable is resolved through Tools, so stand-ins answer on Linux.
/// Standard input is /dev/null unless a pipe is asked for: a child reading our standard input
/// would corrupt the protocol streams of the `mcp` and `hook` modes.
class Subprocess : public std::enable_shared_from_this<Subprocess> {
public:
    struct Options {
        std::string executable;
        std::vector<std::string> arguments;
        std::optional<std::string> cwd;
        /// The complete environment of the child.
        std::map<std::string, std::string> environment;
        bool stdinPipe = false;
        /// Standard error into the standard-output pipe.
        bool mergeStderr = false;
        /// Standard error into this file (created or emptied) instead of a pipe; "/dev/null" drops it.
        std::optional<std::string> stderrPath;
        /// Standard output and error both onto this descriptor (a terminal's slave side, say) instead
        /// of pipes; the descriptor stays the caller's.
        std::optional<int> outputFd;
        /// Start the child in a process group of its own, so the whole group can be signalled.
        bool newProcessGroup = false;
        /// Kept in the process ledger while it runs, so the next Pevra ends it when this process is
        /// killed first: for long-lived children (agents, the language server, the app's console).
        bool recorded = false;
    };

    /// Starts the child; throws PlatformError (POSIX domain) when it cannot be started.
    static std::shared_ptr<Subprocess> spawn(const Options& options);
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t pid() const { return pid_; }
    /// Read ends of the output pipes and write end of the input pipe; -1 when absent.
    /// They belong to this object; takeX() hands ownership to the caller.
    int stdinFd() const { return in_; }
    int stdoutFd() const { return out_; }
    int stderrFd() const { return err_; }
    int takeStdout();
    int takeStderr();
    void closeStdin();

    /// A descriptor that becomes readable when the child ends (a pidfd), or -1.
    int exitFd() const { return pidfd_; }
    /// Reaps the child if it has ended; true once it has.
    bool poll();
    bool isRunning() { return !poll(); }
    /// Blocks until the child ends; gives its termination status.
    int wait();
    /// Waits at most `seconds`; nothing when still running.
    std::optional<int> waitFor(double seconds);
    /// The termination status: the exit code, or the number of the signal that ended it.
    std::optional<int> status() const;
    bool exitedBySignal() const { return bySignal_; }

    /// Sends a signal while the child exists (safe against process-id reuse), to its whole group when
    /// it was started in one of its own; false when it is gone.
    bool signal(int sig);
    void terminate() { signal(15); }
    /// Sends SIGTERM now and, `grace` seconds later (real time), SIGKILL if a signal-0 test shows
    /// the child is still there. Does nothing when the child has already ended.
    void terminateThenKill(double grace = 2.0);
    /// The kill check alone, `grace` seconds from now.
    void scheduleKillCheck(double grace = 2.0);

private:
    Subprocess() = default;
    void reaped(int rawStatus);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool newGroup_ = false;
    bool recorded_ = false;
    std::optional<int> status_;
    bool bySignal_ = false;
    mutable std::mutex mutex_;  // guards reaping and signalling
};

}  // namespace pevra

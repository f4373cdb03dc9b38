#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace pevra {

/// A program run with a terminal of its own, for the agent's update and sign-in flows, which only
/// print their progress (and only ask for a code) when they talk to a terminal. On macOS the run is
/// "/usr/bin/script -q /dev/null <program> <args...>" over plain pipes (the typescript thrown away);
/// Linux's `script` takes other arguments, so here the terminal is made directly with forkpty. Either
/// way the owner sees one output stream (standard output and error together) and one input.
class PseudoTerminal : public std::enable_shared_from_this<PseudoTerminal> {
public:
    struct Options {
        std::string executable;  // absolute path; resolved through Tools
        std::vector<std::string> arguments;
        /// The complete environment of the child.
        std::map<std::string, std::string> environment;
        std::optional<std::string> cwd;
    };
    using OutputHandler = std::function<void(std::string_view chunk)>;
    /// The termination status: the exit code, or the number of the signal that ended the child.
    using ExitHandler = std::function<void(int status)>;

    /// The macOS command line of such a run, kept here so both platforms name it in one place.
    static std::vector<std::string> scriptCommandLine(const std::string& program, const std::vector<std::string>& arguments);
    /// This process's own environment, unfiltered, with TERM set to "dumb" (the terminal runs want
    /// the person's whole environment, not the scrubbed one of Shell).
    static std::map<std::string, std::string> dumbTerminalEnvironment();

    /// Starts the child. `onOutput` is called on the reader thread for every chunk, in order;
    /// `onExit` once, on the same thread, after the child has ended and what it wrote was read.
    /// Throws PlatformError when the child cannot be started (the program missing included).
    static std::shared_ptr<PseudoTerminal> spawn(const Options& options, OutputHandler onOutput, ExitHandler onExit);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    pid_t pid() const { return pid_; }
    /// Writes to the child's terminal input; false when that failed (the child gone included).
    bool write(std::string_view bytes);
    /// Sends SIGTERM while the child has not been reaped.
    void terminate();
    bool isRunning() const;
    /// No more output handler calls after this returns; the exit handler still runs.
    void detachOutput();

private:
    PseudoTerminal() = default;
    void readLoop();

    pid_t pid_ = -1;
    int master_ = -1;
    OutputHandler onOutput_;
    ExitHandler onExit_;
    mutable std::mutex mutex_;       // guards reaping and signalling
    std::recursive_mutex outputMutex_;  // held while the output handler runs
    bool reaped_ = false;
    bool outputDetached_ = false;
};

}  // namespace pevra

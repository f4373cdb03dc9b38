/*
 * Runs the compiler driver on a pseudo-terminal and can report that its compiles are over while
 * the driver itself still runs. start spawns the process and two threads: readLoop parses the
 * printed job lines and collects the exit status, while watchLoop scans /proc for the driver's
 * children. Both update the same counters and sets under mutex_ and signal cond_, on which
 * waitForCompiles and waitForExit sleep. The two sources complete each other: a child that
 * vanishes between scans is judged by its printed "Finished" line. The object must be owned by a
 * shared_ptr before start is called.
 */
#include "compile/DriverRun.h"

#include "support/Files.h"
#include "platform/Shell.h"
#include "platform/Subprocess.h"
#include "support/Text.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pevra {
namespace {

using Clock = std::chrono::steady_clock;

// /proc/<pid>/task/<tid>/children lists a process's children (zombies too, until they are reaped).
std::vector<pid_t> procChildren(pid_t pid) {
    // The kernel lists children under the thread that created them, so every task of the process
    // is read.
    std::vector<pid_t> out;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& tid : Files::list(task).value_or(std::vector<std::string>{})) {
        auto text = Files::read(task + "/" + tid + "/children");
        if (!text) continue;
        for (const auto& word : Text::split(*text, ' ')) {
            if (word.empty()) continue;
            try {
                pid_t child = static_cast<pid_t>(std::stol(word));
                if (child > 0 && std::find(out.begin(), out.end(), child) == out.end()) out.push_back(child);
            } catch (...) {
                // Not a process id: skipped.
            }
        }
    }
    return out;
}

// The state letter is the first field after the command name in parentheses; the exit status is
// the last field (Linux 3.5 and later).
std::optional<std::pair<bool, int>> procRecord(pid_t pid) {
    // The command name may itself contain spaces or parentheses, so the fields are counted from
    // the last closing one.
    auto text = Files::read("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string> fields;
    for (const auto& f : Text::split(Text::trim(std::string_view(*text).substr(close + 1)), ' '))
        if (!f.empty()) fields.push_back(f);
    if (fields.empty()) return std::nullopt;
    const bool zombie = fields[0] == "Z";
    int status = 0;
    // A full record has 52 fields; without the process id and the name 50 remain, the state first
    // and the exit status last. That status is in wait form: 256 means exit code 1, and 9 means
    // killed by signal 9.
    if (fields.size() >= 50) {
        try {
            int raw = std::stoi(fields.back());
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? WTERMSIG(raw) : raw;
        } catch (...) {
            // An unreadable exit code stays 0: /proc gives no other.
        }
    }
    return std::make_pair(zombie, status);
}

// Each argument ends in a NUL, so "a\0b\0" gives two arguments and no empty third, while an empty
// argument in the middle is kept. A zombie's command line is empty and gives nullopt.
std::optional<std::vector<std::string>> procArguments(pid_t pid) {
    auto text = Files::read("/proc/" + std::to_string(pid) + "/cmdline");
    if (!text || text->empty()) return std::nullopt;
    std::vector<std::string> args;
    size_t start = 0;
    while (start < text->size()) {
        size_t end = text->find('\0', start);
        if (end == std::string::npos) end = text->size();
        args.push_back(Text::repairUTF8(std::string_view(*text).substr(start, end - start)));
        start = end + 1;
    }
    return args;
}

}  // namespace

DriverRun::ProcessInfo DriverRun::ProcessInfo::system() { return {procChildren, procRecord, procArguments}; }

DriverRun::DriverRun(std::string executable, std::vector<std::string> args, std::string cwd,
                     std::map<std::string, std::string> environment)
    : executable_(std::move(executable)), args_(std::move(args)), cwd_(std::move(cwd)), environment_(std::move(environment)) {
    // handleLine depends on both flags: the first makes the driver print the "Starting" and
    // "Finished" remarks, the second keeps colour codes out of the text it searches.
    args_.push_back("-driver-show-job-lifecycle");
    args_.push_back("-no-color-diagnostics");
}

DriverRun::~DriverRun() = default;

void DriverRun::start() {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        throw FastRebuildError::notPossible("no pseudo-terminal for the driver");
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    Subprocess::Options o;
    o.executable = executable_;
    o.arguments = args_;
    if (!cwd_.empty()) o.cwd = cwd_;
    o.environment = environment_;
    o.outputFd = slave;
    o.recorded = true;
    try {
        process_ = Subprocess::spawn(o);
    } catch (...) {
        ::close(master);
        ::close(slave);
        throw;
    }
    ::close(slave);
    {
        // Set before the threads begin, as readLoop fetches the descriptor once at its start. From
        // then on readLoop alone closes it.
        std::lock_guard lock(mutex_);
        master_ = master;
    }
    auto self = shared_from_this();
    // Detached: both loops hold the run and end with the driver's process.
    std::thread([self] { self->readLoop(); }).detach();
    std::thread([self] { self->watchLoop(); }).detach();
}

// Reads until the terminal closes or the driver is gone, then waits for the process and publishes
// the exit. Output arrives in arbitrary pieces, so pending holds the unfinished line between
// reads.
void DriverRun::readLoop() {
    std::vector<char> buffer(65536);
    std::string pending;
    int master;
    {
        std::lock_guard lock(mutex_);
        master = master_;
    }
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // The timeout matters when some descendant still holds the terminal open after the driver
        // has ended: no end of file comes then, and the isRunning check ends the loop.
        int r = ::poll(&p, 1, 200);
        if (r > 0) {
            ssize_t n = ::read(master, buffer.data(), buffer.size());
            if (n < 1) break;  // EIO once every holder of the terminal's other side is gone
            pending.append(buffer.data(), static_cast<size_t>(n));
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                handleLine(Text::repairUTF8(std::string_view(pending).substr(0, nl)));
                pending.erase(0, nl + 1);
            }
        } else if (r == 0) {
            if (!process_->isRunning()) break;
        } else if (errno != EINTR) {
            break;
        }
    }
    if (!pending.empty()) handleLine(Text::repairUTF8(pending));
    ::close(master);
    int status = process_->wait();
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        master_ = -1;
        status_ = status;
        exited_ = true;
        // Settled in the same locked step that sets exited_, so a waiter that sees the exit also
        // sees the final judgements.
        settleAtExitLocked();
        // Moved out and run after the lock is released, so the action may call this object's
        // methods without deadlock.
        action = std::move(onExit_);
        onExit_ = nullptr;
    }
    cond_.notify_all();
    if (action) action();
}

void DriverRun::handleLine(std::string line) {
    // The terminal turns each line feed into carriage return and line feed.
    std::erase(line, '\r');
    {
        std::lock_guard lock(mutex_);
        // Lines take one of three ways: job starts are counted, finished compiles are noted by
        // file, and the rest is kept as output unless it is a plain remark without an error.
        if (Text::contains(line, "remark: Starting ")) {
            // The ELF driver also wraps the module for the debugger afterwards; that is no compile.
            if (!Text::contains(line, "remark: Starting Emitting module") &&
                !Text::contains(line, "remark: Starting Wrapping Swift module")) {
                ++startedLines_;
                lastChange_ = Clock::now();
                // A job that starts after waitForCompiles has reported success means that report
                // came too early; startedLaterJobs tells the caller.
                if (released_) laterJobs_ = true;
            }
        } else if (auto at = line.find("remark: Finished Compiling "); at != std::string::npos) {
            std::string rest = line.substr(at + std::string_view("remark: Finished Compiling ").size());
            // One remark can name a whole batch: "A.swift, B.swift" adds two names to
            // finishedFiles_.
            size_t start = 0;
            for (;;) {
                size_t sep = rest.find(", ", start);
                auto piece = Text::trim(std::string_view(rest).substr(start, sep == std::string::npos ? std::string::npos : sep - start));
                if (!piece.empty()) finishedFiles_.insert(std::string(piece));
                if (sep == std::string::npos) break;
                start = sep + 2;
            }
            settleReapedLocked();
            lastChange_ = Clock::now();
        } else if (!Text::contains(line, "remark: ") || Text::contains(line, "error:")) {
            if (Text::contains(line, "error:")) sawError_ = true;
            lines_.push_back(line);
        }
    }
    cond_.notify_all();
}

void DriverRun::settleAtExitLocked() {
    // The driver waits for its jobs, so none runs after it: every compile it started is over.
    for (const auto& [pid, k] : kinds_)
        if (k.type == Kind::Type::compile && !judged_.count(pid) && !reaped_.count(pid)) reaped_[pid] = k.files;
    settleReapedLocked();
    // The counters still hold the last scan's values, and watchLoop no longer updates them once
    // exited_ is set.
    compilesRunning_ = 0;
    othersRunning_ = 0;
    interfaceRunning_ = false;
}

// Judges compiles whose exit status was never seen. One for A.swift and B.swift stays in reaped_
// until both are reported finished, which also holds back waitForCompiles. With no status to go
// by, any error printed so far counts as a failed compile.
void DriverRun::settleReapedLocked() {
    for (auto it = reaped_.begin(); it != reaped_.end();) {
        bool finished = std::all_of(it->second.begin(), it->second.end(), [&](const auto& f) { return finishedFiles_.count(f) > 0; });
        if (finished) {
            judged_.insert(it->first);
            if (sawError_) failedCompile_ = true;
            it = reaped_.erase(it);
        } else {
            ++it;
        }
    }
}

// Sorts a child by its arguments, with response files ("@path") expanded one level; an unreadable
// one stays as a plain argument. "-c" is tested before "-emit-module", so a job with both is a
// compile, provided it names a primary file.
DriverRun::Kind DriverRun::kind(const std::vector<std::string>& arguments) {
    if (std::find(arguments.begin(), arguments.end(), "-frontend") == arguments.end()) return {};
    std::vector<std::string> args;
    for (const auto& a : arguments) {
        if (Text::startsWith(a, "@")) {
            if (auto text = Files::read(a.substr(1))) {
                for (const auto& line : Text::split(Text::repairUTF8(*text), '\n'))
                    if (!line.empty())
                        for (auto& w : Shell::tokenize(line)) args.push_back(std::move(w));
                continue;
            }
        }
        args.push_back(a);
    }
    if (std::find(args.begin(), args.end(), "-c") != args.end()) {
        Kind k;
        // File names lose their folders here because they are compared with the names in the
        // "Finished Compiling" lines. With "-primary-file /p/A.swift /p/B.swift", only A.swift is
        // recorded.
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "-primary-file") k.files.push_back(Files::lastComponent(args[i + 1]));
        if (k.files.empty()) return {};
        k.type = Kind::Type::compile;
        return k;
    }
    if (std::find(args.begin(), args.end(), "-emit-module") != args.end()) return {Kind::Type::interface, {}};
    return {};
}

// Each round reads /proc without the lock, then applies the whole scan under it. A child is
// classified once and stays in kinds_ after it is gone, which is how a compile's disappearance is
// noticed.
void DriverRun::watchLoop() {
    const pid_t driver = process_->pid();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (exited_) return;
        }
        const auto ownArguments = info_.arguments(driver).value_or(std::vector<std::string>{});
        std::map<pid_t, std::pair<bool, int>> seen;  // this scan's children: zombie, status
        std::map<pid_t, Kind> fresh;
        for (pid_t child : info_.children(driver)) {
            auto record = info_.record(child);
            if (!record) continue;
            seen[child] = *record;
            bool known;
            {
                std::lock_guard lock(mutex_);
                known = kinds_.count(child) > 0;
            }
            // An unknown zombie has no arguments left to classify, so it is passed over; if it was
            // a compile, compiles_ stays below startedLines_.
            if (known || record->first) continue;
            auto arguments = info_.arguments(child);
            // Not yet executed: a fresh child still shows its parent's arguments.
            if (!arguments || (!ownArguments.empty() && *arguments == ownArguments)) continue;
            // The kind is final once stored, so a child still showing the driver's arguments has
            // to wait for a later scan.
            fresh[child] = kind(*arguments);
        }
        {
            std::lock_guard lock(mutex_);
            // A scan taken before the driver's exit is stale once the exit is recorded.
            if (exited_) return;
            const auto now = Clock::now();
            for (auto& [pid, k] : fresh) {
                if (kinds_.count(pid)) continue;
                lastChange_ = now;
                if (k.type == Kind::Type::compile) {
                    ++compiles_;
                    if (released_) laterJobs_ = true;
                }
                kinds_[pid] = std::move(k);
            }
            int compilesRunning = 0, othersRunning = 0;
            bool interfaceRunning = false;
            for (const auto& [pid, k] : kinds_) {
                auto it = seen.find(pid);
                const bool present = it != seen.end();
                const bool zombie = present && it->second.first;
                switch (k.type) {
                case Kind::Type::other:
                    if (present && !zombie) ++othersRunning;
                    break;
                case Kind::Type::interface:
                    if (present && !zombie) interfaceRunning = true;
                    break;
                case Kind::Type::compile:
                    // Already decided, or waiting for its "Finished" line; counting it again would
                    // restart the quiet period on each scan.
                    if (judged_.count(pid) || reaped_.count(pid)) break;
                    // The driver collected this child between two scans, so its exit status is
                    // lost and settleReapedLocked has to decide.
                    if (!present) {
                        lastChange_ = now;
                        reaped_[pid] = k.files;
                    } else if (zombie) {
                        // A zombie still shows its exit status, so the compile is judged at once,
                        // without the printed line.
                        lastChange_ = now;
                        judged_.insert(pid);
                        if (it->second.second != 0) failedCompile_ = true;
                    } else {
                        ++compilesRunning;
                    }
                    break;
                }
            }
            // Needed here as well as in handleLine, since the "Finished" line may have been read
            // before the child was seen to vanish.
            settleReapedLocked();
            if (compilesRunning != compilesRunning_ || interfaceRunning != interfaceRunning_) lastChange_ = now;
            compilesRunning_ = compilesRunning;
            interfaceRunning_ = interfaceRunning;
            othersRunning_ = othersRunning;
        }
        cond_.notify_all();
        std::this_thread::sleep_for(std::chrono::duration<double>(scanInterval_));
    }
}

std::string DriverRun::outputLocked() const { return Text::joined(lines_, "\n"); }

// Returns early only while the module job is still running and nothing has failed; otherwise it
// waits for the driver's end. grace is in seconds: with 0.3, a change 0.1 seconds ago still blocks
// the release.
DriverRun::Progress DriverRun::waitForCompiles(double grace) {
    std::unique_lock lock(mutex_);
    while (!exited_) {
        const bool quiet = Clock::now() - lastChange_ >= std::chrono::duration<double>(grace);
        // Comparing with startedLines_ catches jobs announced but not yet seen: three "Starting"
        // lines and two known compiles keep it waiting.
        if (compiles_ >= 1 && compilesRunning_ == 0 && reaped_.empty() && othersRunning_ == 0 && interfaceRunning_ &&
            !failedCompile_ && !sawError_ && compiles_ >= startedLines_ && quiet) {
            released_ = true;
            // The 0 is no exit status, as the driver is still running; waitForExit gives the real
            // one.
            return {Progress::State::compilesDone, 0, outputLocked()};
        }
        // Woken by time as well as by signals, because the quiet period can run out without any
        // event.
        cond_.wait_for(lock, std::chrono::milliseconds(50));
    }
    return {Progress::State::ended, status_, outputLocked()};
}

bool DriverRun::hasExited() {
    std::lock_guard lock(mutex_);
    return exited_;
}

// Only readLoop sets exited_, so this blocks forever unless start has succeeded.
std::pair<int, std::string> DriverRun::waitForExit() {
    std::unique_lock lock(mutex_);
    cond_.wait(lock, [&] { return exited_; });
    return {status_, outputLocked()};
}

bool DriverRun::startedLaterJobs() {
    std::lock_guard lock(mutex_);
    return laterJobs_;
}

// Checking exited_ under the lock means the action is either stored before readLoop collects it or
// run here, on the caller's thread. There is one slot: a second call before the exit replaces the
// first action.
void DriverRun::whenExited(std::function<void()> action) {
    {
        std::lock_guard lock(mutex_);
        if (!exited_) {
            onExit_ = std::move(action);
            return;
        }
    }
    action();
}

// Copied under one lock, so the values belong to the same moment.
DriverRun::Counts DriverRun::counts() {
    std::lock_guard lock(mutex_);
    return {startedLines_, compiles_, compilesRunning_, othersRunning_, interfaceRunning_, sawError_, failedCompile_,
            released_, reaped_.size(), finishedFiles_};
}

}  // namespace pevra

/*
 * Runs a program on a terminal of its own and follows it from a detached reader thread. spawn()
 * prepares the child's data, forks, waits on a pipe for word of the exec, and then starts
 * readLoop(), which passes output on, reaps the child and reports its status last. Output delivery
 * and reaping use separate locks, so a slow output handler does not hold up terminate() or
 * isRunning().
 */
#include "platform/PseudoTerminal.h"

#include "platform/Subprocess.h"

#include "platform/Tools.h"
#include "support/PlatformError.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pevra {

namespace {

// A child that exits with code 2 gives 2 and one ended by SIGTERM gives 15; the number alone does
// not tell the two kinds apart.
int statusOf(int raw) {
    if (WIFSIGNALED(raw)) return WTERMSIG(raw);
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    return raw;
}

}  // namespace

std::vector<std::string> PseudoTerminal::scriptCommandLine(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> line = {"/usr/bin/script", "-q", "/dev/null", program};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

std::map<std::string, std::string> PseudoTerminal::dumbTerminalEnvironment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        // The split is at the first '=', so "A=b=c" gives A the value "b=c". emplace keeps the
        // first entry when a name occurs twice.
        env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    env["TERM"] = "dumb";
    return env;
}

std::shared_ptr<PseudoTerminal> PseudoTerminal::spawn(const Options& options, OutputHandler onOutput, ExitHandler onExit) {
    std::string exe = Tools::path(options.executable);
    // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
    ExecVectors vectors(exe, options.arguments, options.environment);
    const char* cwd = options.cwd ? options.cwd->c_str() : nullptr;

    // The exec failure travels back over a close-on-exec pipe: nothing read means exec worked.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw PlatformError::posix(errno, "couldn't create a pipe for " + exe + ": " + std::strerror(errno));

    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        int code = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw PlatformError::posix(code, "couldn't open a terminal for " + exe + ": " + std::strerror(code));
    }
    if (pid == 0) {
        ::close(report[0]);
        // Closes all descriptors from 3 up except the report pipe: with report[1] at 6, 3 to 5 go
        // here and 7 upwards next. At 3 the range would end before it starts, hence the test.
        if (report[1] > 3) ::close_range(3, report[1] - 1, 0);
        ::close_range(report[1] + 1, ~0U, 0);
        // Blocked and ignored signals survive an exec, so both are reset; otherwise the program
        // could start deaf to SIGTERM.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
        int code = 0;
        // A failed chdir skips the exec and travels back over the same pipe, so spawn() throws for
        // a bad folder as well.
        if (cwd && ::chdir(cwd) != 0) code = errno;
        if (code == 0) {
            ::execve(vectors.argv()[0], vectors.argv(), vectors.envp());
            code = errno;
        }
        ssize_t ignored = ::write(report[1], &code, sizeof code);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    int code = 0;
    ssize_t n;
    // Blocks until the child has executed the program or failed. The parent's own write end must
    // be closed by now, or end of file would never arrive.
    do n = ::read(report[0], &code, sizeof code);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // The child is about to exit and no reader thread exists yet to reap it, so it is reaped here.
    if (n == static_cast<ssize_t>(sizeof code)) {
        ::close(master);
        ::waitpid(pid, nullptr, 0);
        throw PlatformError::posix(code, "couldn't launch " + exe + ": " + std::strerror(code));
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    // The constructor is private, so make_shared cannot be used. All fields are set before the
    // thread starts and reads them.
    auto terminal = std::shared_ptr<PseudoTerminal>(new PseudoTerminal());
    terminal->pid_ = pid;
    terminal->master_ = master;
    terminal->onOutput_ = std::move(onOutput);
    terminal->onExit_ = std::move(onExit);
    // The reader keeps the terminal alive until the child has ended and been reported.
    std::thread([terminal] { terminal->readLoop(); }).detach();
    return terminal;
}

PseudoTerminal::~PseudoTerminal() {
    // The reader thread owns a reference, so this runs only once readLoop() is over and no longer
    // uses the descriptor.
    if (master_ >= 0) ::close(master_);
}

void PseudoTerminal::readLoop() {
    char buf[16384];
    auto deliver = [&](ssize_t n) {
        std::lock_guard lock(outputMutex_);
        // The flag is tested under the lock that detachOutput() takes, which is what makes its
        // promise hold.
        if (!outputDetached_ && onOutput_) onOutput_(std::string_view(buf, static_cast<size_t>(n)));
    };
    // Reads what is there now; false at the end (EIO once the child's side is closed everywhere).
    auto drain = [&]() -> bool {
        for (;;) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                deliver(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    };
    int raw = 0;
    bool ended = false;
    for (;;) {
        pollfd p{master_, POLLIN, 0};
        // The wait is limited to 100 ms so that the child's end is noticed even when a descendant
        // keeps the terminal open and silent.
        int r = ::poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) break;
        if (r > 0 && !drain()) break;
        {
            // The lock spans waitpid and the flag, so terminate() cannot signal between them, when
            // the id may already be free for another process.
            std::lock_guard lock(mutex_);
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                reaped_ = true;
                ended = true;
            }
        }
        if (ended) {
            // What the child wrote before it ended is already in the terminal's buffer.
            drain();
            break;
        }
    }
    if (!ended) {
        // The terminal closed first; the child is ending or has ended.
        pid_t got;
        // This wait is made without mutex_, so terminate() can still reach a child that closed its
        // terminal but runs on.
        do got = ::waitpid(pid_, &raw, 0);
        while (got < 0 && errno == EINTR);
        std::lock_guard lock(mutex_);
        reaped_ = true;
        if (got != pid_) raw = 0;
    }
    // Called with no lock held and reaped_ already set, so the handler may use this object and
    // sees isRunning() as false.
    if (onExit_) onExit_(statusOf(raw));
}

bool PseudoTerminal::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // The terminal may take only part: of 5000 bytes with 4096 taken, 904 go round again. A
        // false result can therefore follow a partial write.
        ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{master_, POLLOUT, 0};
            // A full terminal gets one second to make room before the write is given up.
            if (::poll(&p, 1, 1000) <= 0) return false;
            continue;
        }
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void PseudoTerminal::terminate() {
    std::lock_guard lock(mutex_);
    if (!reaped_) ::kill(pid_, SIGTERM);
}

bool PseudoTerminal::isRunning() const {
    std::lock_guard lock(mutex_);
    return !reaped_;
}

void PseudoTerminal::detachOutput() {
    // Waits for a handler call in progress on the reader thread. The mutex is recursive, so the
    // output handler may call this itself.
    std::lock_guard lock(outputMutex_);
    outputDetached_ = true;
}

}  // namespace pevra

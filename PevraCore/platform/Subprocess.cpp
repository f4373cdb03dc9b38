/*
 * Starts a child with posix_spawn, keeps the parent's pipe ends, and reaps or signals it under one
 * mutex. spawn() plans the child's descriptors and signal state before launching. wait() and
 * waitFor() sleep on the pidfd, or in short naps without one, then leave the decision to poll(),
 * which calls waitpid and stores the status. signal() checks that status under the same mutex, so
 * it sends nothing once the id may belong to another process. A child still unreaped at
 * destruction is handed to the pool.
 */
#include "platform/Subprocess.h"
#include "platform/ProcessLedger.h"

#include "platform/Tools.h"
#include "support/PlatformError.h"
#include "support/Clock.h"
#include "support/SerialQueue.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pevra {

namespace {

// Gives -1 when the headers or the kernel lack pidfd_open; wait() and waitFor() then sleep between
// checks instead.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#else
    return -1;
#endif
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

struct Pipe {
    int r = -1, w = -1;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        r = fds[0];
        w = fds[1];
        return true;
    }
    void close() {
        closeFd(r);
        closeFd(w);
    }
};

}  // namespace

ExecVectors::ExecVectors(const std::string& executable, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment) {
    args_.reserve(arguments.size() + 1);
    args_.push_back(executable);
    args_.insert(args_.end(), arguments.begin(), arguments.end());
    for (const auto& [k, v] : environment) env_.push_back(k + "=" + v);
    // Pointers are taken only once args_ holds all its strings, since a later reallocation would
    // leave them dangling. "/bin/ls" with {"-l"} gives {"/bin/ls", "-l", nullptr}.
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (auto& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
}

std::shared_ptr<Subprocess> Subprocess::spawn(const Options& options) {
    std::string exe = Tools::path(options.executable);
    Pipe in, out, err;
    auto fail = [&](int code, const std::string& what) {
        in.close();
        out.close();
        err.close();
        return PlatformError::posix(code, what + ": " + std::strerror(code));
    };
    // With none of the three set, the child gets a stderr pipe of its own. Below, outputFd
    // outranks stderrPath, and stderrPath outranks mergeStderr.
    bool stderrPipe = !options.mergeStderr && !options.stderrPath && !options.outputFd;
    if ((options.stdinPipe && !in.open()) || (!options.outputFd && !out.open()) || (stderrPipe && !err.open()))
        throw fail(errno, "couldn't create pipes for " + exe);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.stdinPipe)
        posix_spawn_file_actions_adddup2(&actions, in.r, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.outputFd) {
        posix_spawn_file_actions_adddup2(&actions, *options.outputFd, 1);
        posix_spawn_file_actions_adddup2(&actions, *options.outputFd, 2);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out.w, 1);
        if (options.stderrPath)
            posix_spawn_file_actions_addopen(&actions, 2, options.stderrPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        else
            posix_spawn_file_actions_adddup2(&actions, options.mergeStderr ? out.w : err.w, 2);
    }
    // Actions run in the order they were added, so this must follow the dup2 calls, whose sources
    // it may close. It also drops inherited descriptors that lack close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A signal mask and ignored signals survive exec, so both are reset; a child that inherited a
    // blocked SIGTERM would not react to terminate(). SIGKILL and SIGSTOP can't be changed and are
    // left out.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group numbered after the child's own pid, which lets signal()
        // address it as -pid_.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);

    ExecVectors vectors(exe, options.arguments, options.environment);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, vectors.argv(), vectors.envp());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // Both write ends are closed here too, so nothing is left waiting on them.
        throw fail(rc, "couldn't launch " + exe);
    }

    auto p = std::shared_ptr<Subprocess>(new Subprocess());
    p->pid_ = pid;
    p->pidfd_ = openPidfd(pid);
    p->newGroup_ = options.newProcessGroup;
    p->recorded_ = options.recorded;
    if (options.recorded) ProcessLedger::add(pid, options.newProcessGroup);
    // While the parent still held a write end, a reader of the child's output would never see end
    // of file.
    closeFd(in.r);
    closeFd(out.w);
    closeFd(err.w);
    p->in_ = in.w;
    p->out_ = out.r;
    p->err_ = err.r;
    return p;
}

Subprocess::~Subprocess() {
    closeFd(in_);
    closeFd(out_);
    closeFd(err_);
    {
        std::lock_guard lock(mutex_);
        if (!status_ && pid_ > 0) {
            // Never leave a zombie behind: reap in the background if it is still running.
            pid_t pid = pid_;
            // The task copies the id and the flag because this object may be gone before waitpid
            // returns. The ledger entry is removed only after the reap.
            GlobalPool::async([pid, recorded = recorded_] {
                ::waitpid(pid, nullptr, 0);
                if (recorded) ProcessLedger::remove(pid);
            });
        }
    }
    closeFd(pidfd_);
}

int Subprocess::takeStdout() {
    int fd = out_;
    out_ = -1;
    return fd;
}

int Subprocess::takeStderr() {
    int fd = err_;
    err_ = -1;
    return fd;
}

void Subprocess::closeStdin() { closeFd(in_); }

// Runs with mutex_ held. Exit code 9 and death by SIGKILL both store 9; only bySignal_ tells them
// apart.
void Subprocess::reaped(int raw) {
    if (recorded_) ProcessLedger::remove(pid_);
    if (WIFSIGNALED(raw)) {
        status_ = WTERMSIG(raw);
        bySignal_ = true;
    } else if (WIFEXITED(raw)) {
        status_ = WEXITSTATUS(raw);
    } else {
        status_ = raw;
    }
}

bool Subprocess::poll() {
    // The reap and the stored status share one critical section, so signal() can't find a freed id
    // without a status.
    std::lock_guard lock(mutex_);
    if (status_) return true;
    int raw = 0;
    pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
        reaped(raw);
        return true;
    }
    if (r < 0 && errno == ECHILD) {
        if (recorded_) ProcessLedger::remove(pid_);
        status_ = -1;  // reaped elsewhere; the status is lost
        return true;
    }
    return false;
}

int Subprocess::wait() {
    for (;;) {
        if (pidfd_ >= 0) {
            // Blocks without the mutex, so other threads can still signal. An interrupted wait
            // just goes round again, since poll() decides.
            pollfd p{pidfd_, POLLIN, 0};
            ::poll(&p, 1, -1);
        }
        if (poll()) return *status_;
        if (pidfd_ < 0) ::usleep(10000);
    }
}

std::optional<int> Subprocess::waitFor(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (poll()) return status_;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (pidfd_ >= 0) {
            // The milliseconds were rounded down, so one is added: 250.7 ms left gives 250 and a
            // timeout of 251.
            pollfd p{pidfd_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        } else {
            ::usleep(static_cast<useconds_t>(std::min<long>(left.count(), 10) * 1000));
        }
    }
}

std::optional<int> Subprocess::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

bool Subprocess::signal(int sig) {
    std::lock_guard lock(mutex_);
    if (status_) return false;
    // Not yet reaped, so the process id is still ours even if the child has exited; so is its
    // group's, which takes the id of the child that leads it.
    return ::kill(newGroup_ ? -pid_ : pid_, sig) == 0;
}

void Subprocess::terminateThenKill(double grace) {
    if (!signal(SIGTERM)) return;
    scheduleKillCheck(grace);
}

void Subprocess::scheduleKillCheck(double grace) {
    // Holding the object keeps the process id reserved (we reap under the lock), so the check
    // never signals a stranger that reused the id.
    auto self = shared_from_this();
    Clock::system().after(grace, [self] {
        GlobalPool::async([self] {
            // The two calls lock separately; if the child is reaped between them, the second
            // returns false and sends nothing.
            if (self->signal(0)) self->signal(SIGKILL);
        });
    });
}

}  // namespace pevra

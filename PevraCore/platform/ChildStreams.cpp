/*
 * Pumps a child's stdout and stderr through one poll loop and reports the exit status after the
 * output. watch() takes the pipe ends and starts a thread whose shared_ptr keeps the object alive
 * until loop() returns, so a caller may drop its own pointer. The mutex covers both the detached
 * flag and the output handler calls, so detach() from another thread waits for a handler that is
 * running.
 */
#include "platform/ChildStreams.h"

#include "platform/Shell.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pevra {

std::shared_ptr<ChildStreams> ChildStreams::watch(const std::shared_ptr<Subprocess>& child, Handlers handlers) {
    auto streams = std::shared_ptr<ChildStreams>(new ChildStreams());
    streams->child_ = child;
    streams->out_ = child->takeStdout();
    streams->err_ = child->takeStderr();
    // drain() reads until the pipe has nothing left, so a blocking descriptor would hold the
    // thread on one stream while the other fills up.
    for (int fd : {streams->out_, streams->err_})
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    streams->handlers_ = std::move(handlers);
    // Detached: the reader owns the streams and ends when the child closes both pipes.
    std::thread([streams] { streams->loop(); }).detach();
    return streams;
}

ChildStreams::~ChildStreams() {
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

void ChildStreams::detach() {
    std::lock_guard lock(mutex_);
    detached_ = true;
}

void ChildStreams::loop() {
    using Steady = std::chrono::steady_clock;
    char buf[65536];
    bool outOpen = out_ >= 0, errOpen = err_ >= 0, exited = false;
    Steady::time_point drainDeadline{};
    // Reads what is there now; false at the end of the stream.
    auto drain = [&](int fd, const std::function<void(std::string_view)>& handler) -> bool {
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                // Locked per chunk and recursive, so a handler can call detach() itself. Later
                // chunks are still read but dropped, which keeps the child from stalling on a full
                // pipe.
                std::lock_guard lock(mutex_);
                if (!detached_ && handler) handler(std::string_view(buf, static_cast<size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    };
    while (outOpen || errOpen || !exited) {
        std::vector<pollfd> fds;
        if (outOpen) fds.push_back({out_, POLLIN, 0});
        if (errOpen) fds.push_back({err_, POLLIN, 0});
        if (!exited && child_->exitFd() >= 0) fds.push_back({child_->exitFd(), POLLIN, 0});
        int waitMs = -1;
        // The cast cuts off fractions, so the added 1 turns 0.4 ms left into a 1 ms wait instead
        // of a run of zero waits. A deadline already passed gives 0 or 1.
        if (exited)
            waitMs = static_cast<int>(std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(drainDeadline - Steady::now()).count() + 1));
        else if (child_->exitFd() < 0)
            waitMs = 20;
        int r = ::poll(fds.data(), fds.size(), waitMs);
        if (r < 0 && errno != EINTR) break;
        for (const auto& p : fds) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (p.fd == out_ && outOpen) outOpen = drain(out_, handlers_.onStdout);
            else if (p.fd == err_ && errOpen) errOpen = drain(err_, handlers_.onStderr);
        }
        // Runs after the reads of this pass, and only the first sighting of the exit sets the
        // deadline, so later output cannot extend it.
        if (!exited && child_->poll()) {
            exited = true;
            drainDeadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(Shell::drainLimit));
        }
        if (exited && (outOpen || errOpen) && Steady::now() >= drainDeadline) break;  // a descendant holds the pipes
    }
    int status = child_->wait();
    // Called without the lock and without a look at detached_, since detaching silences only the
    // output.
    if (handlers_.onExit) handlers_.onExit(status);
    // Drop the handlers here: they may hold their owners, and this thread is the last user.
    std::lock_guard lock(mutex_);
    handlers_ = {};
}

}  // namespace pevra

/*
 * Carries line-delimited JSON between a session's loopback socket and the main thread. A socket
 * thread polls the connection and an eventfd, cuts incoming bytes into lines and hands parsed
 * requests over through the schedule callback, while cancels are recorded directly on the socket
 * thread. On the main thread, requests and delayed steps share one queue, run one at a time unless
 * the innermost command is marked as waiting. Replies travel back through a mutex-guarded buffer
 * that the socket thread writes out. Connecting must come before sending, because messages are
 * dropped until the socket is open.
 */
#include "Link.h"

#include "Log.h"
#include "PevraCore/link/RuntimeLinkWire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <set>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pevra::runtime {

namespace {
Link* sharedLink = nullptr;

// Commands that change the app's code or where it is never run inside another command's wait:
// they, and what came after them, wait their turn. A step of a held wait only looks.
bool waitsItsTurn(const Json& request) {
    static const std::set<std::string, std::less<>> changing = {
        std::string(linkwire::cmd::inject),     std::string(linkwire::cmd::injectFile), std::string(linkwire::cmd::unresolved),
        std::string(linkwire::cmd::rerender),   std::string(linkwire::cmd::navRestore), std::string(linkwire::cmd::preview),
        std::string(linkwire::cmd::refreshable)};
    // A request without a string command is not held back, so it may run inside a wait.
    auto cmd = request.find(std::string(linkwire::keyCmd));
    return cmd != request.end() && cmd->is_string() && changing.count(cmd->get<std::string>()) > 0;
}
}  // namespace

// The argument can only lower the bound: 1 KiB stays 1 KiB, while 64 MiB becomes 16 MiB.
Link::Link(Schedule schedule, Handler handler, size_t lineLimit)
    : schedule_(std::move(schedule)), handler_(std::move(handler)), lineLimit_(std::min(lineLimit, maxLine)) {
    // Non-blocking, because the loop reads the counter until a read fails; a blocking descriptor
    // would hang on the second read.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Link::~Link() {
    // Set before the wake-up so the woken loop sees it. The descriptor is closed only after the
    // join, since the loop polls it until it ends.
    stopping_ = true;
    uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) { /* the loop also ends on its next poll */ }
    if (thread_.joinable()) thread_.join();
    ::close(wakeFd_);
}

Link* Link::shared() { return sharedLink; }
void Link::setShared(Link* link) { sharedLink = link; }

void Link::connect(uint16_t port, Json hello) {
    // A thread whose loop has returned stays joinable until joined, so a second call does nothing
    // even after a failed connection.
    if (thread_.joinable()) return;
    // Invalid UTF-8 is replaced here, so the hello is still sent; `send` dumps strictly and drops
    // such a message.
    std::string line = hello.dump(-1, ' ', false, Json::error_handler_t::replace);
    line.push_back(linkwire::lineEnd);
    thread_ = std::thread([this, port, line = std::move(line)] { loop(port, line); });
}

void Link::send(const Json& message) {
    std::string line;
    try {
        line = message.dump();
    } catch (const Json::exception&) {
        return;  // not serialisable: the session's request runs into its time-out
    }
    line.push_back(linkwire::lineEnd);
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!open_) return;
        // The cap counts unsent bytes plus the new line: with 10 MiB queued, a 7 MiB reply is
        // dropped whole, which keeps the line boundaries of the stream intact.
        if (outgoing_.size() + line.size() > maxLine) {
            logLine("reply dropped: the session is not reading");
            return;
        }
        outgoing_ += line;
    }
    // The loop may be asleep in a poll that did not ask for POLLOUT; the wake-up makes it look at
    // the buffer again.
    uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) { /* counter full: the loop is awake anyway */ }
}

void Link::loop(uint16_t port, std::string hello) {
    ::pthread_setname_np(::pthread_self(), "pevra.link");
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, std::string(linkwire::host).c_str(), &addr.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        logLine(std::string("link failed: ") + std::strerror(errno));
        if (fd >= 0) ::close(fd);
        closed_ = true;
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard<std::mutex> g(lock_);
        outgoing_ = std::move(hello);  // nothing could be queued before: the hello is first
        open_ = true;
    }
    std::string chunk(linkwire::readChunk, '\0');
    while (!stopping_) {
        bool pending;
        {
            std::lock_guard<std::mutex> g(lock_);
            // POLLOUT is asked for only when bytes are queued, since an idle writable socket would
            // make poll return at once, over and over.
            pending = !outgoing_.empty();
        }
        pollfd fds[2] = {{fd, short(POLLIN | (pending ? POLLOUT : 0)), 0}, {wakeFd_, POLLIN, 0}};
        // The time-out is the wait until the next delayed step, so poll wakes by itself when one
        // falls due; -1 sleeps until a descriptor is ready.
        if (::poll(fds, 2, runDue()) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            while (::read(wakeFd_, &count, sizeof count) > 0) {}
        }
        // Hang-ups and errors also go through recv, whose zero or error result ends the loop.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
            if (n > 0) {
                buffer_.append(chunk.data(), size_t(n));
                drain();
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                break;  // end of stream: the session is gone for good
            }
        }
        if (fds[0].revents & POLLOUT) {
            std::lock_guard<std::mutex> g(lock_);
            ssize_t n = ::send(fd, outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            // A partial send leaves the rest at the front for the next writable poll.
            if (n > 0) outgoing_.erase(0, size_t(n));
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
        }
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        open_ = false;
        outgoing_.clear();
    }
    ::close(fd);
    closed_ = true;
    // Nobody reads what a held wait would answer now.
    std::lock_guard<std::mutex> g(laterLock_);
    later_.clear();
}

void Link::drain() {
    size_t start = 0;
    for (;;) {
        // `scanned_` marks bytes already searched in vain, so a long line arriving in chunks is
        // not searched from its start each time.
        size_t nl = buffer_.find(linkwire::lineEnd, std::max(start, scanned_));
        if (nl == std::string::npos) break;
        scanned_ = 0;
        const size_t length = nl - start;
        if (discarding_) {
            discarding_ = false;  // the tail of an over-long line
        } else if (length <= lineLimit_) {
            // Parsing does not throw: malformed text gives a value that is no object and is
            // dropped without a reply.
            auto value = Json::parse(buffer_.begin() + long(start), buffer_.begin() + long(nl), nullptr, false);
            // A cancel is noted here, at once: the main thread may be busy with the very request.
            if (value.is_object() && value.value(std::string(linkwire::keyCmd), "") == linkwire::cmdCancel) {
                if (auto target = value.find(std::string(linkwire::keyTarget));
                    target != value.end() && target->is_number_integer()) {
                    std::lock_guard<std::mutex> g(cancelLock_);
                    cancelled_.push_back(target->get<std::int64_t>());
                    // An id pushed out by 256 newer ones counts as not cancelled again.
                    if (cancelled_.size() > 256) cancelled_.pop_front();
                }
            } else if (value.is_object())
                schedule_([this, request = std::move(value)]() mutable { arrive({std::move(request), {}}); });
        }
        start = nl + 1;
    }
    buffer_.erase(0, start);
    scanned_ = buffer_.size();
    // With a limit of 10, 11 unfinished bytes are cleared and skipping starts. Later chunks are
    // cleared too until a line feed comes; the line after it is parsed normally.
    if (discarding_ || buffer_.size() > lineLimit_) {
        discarding_ = true;
        buffer_.clear();
        scanned_ = 0;
    }
}

void Link::arrive(Item item) {
    // One FIFO: a command running further down the stack holds later ones back unless it is only waiting.
    waiting_.push_back(std::move(item));
    runWaiting();
}

void Link::after(double seconds, std::function<void()> step) {
    if (closed_) return;
    // Clamping keeps the conversion to clock ticks from overflowing; a negative delay becomes 0
    // and is due on the next pass.
    const auto due = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(std::clamp(seconds, 0.0, 86'400.0)));
    {
        std::lock_guard<std::mutex> g(laterLock_);
        later_.emplace(due, std::move(step));
    }
    uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) { /* counter full: the loop is awake anyway */ }
}

int Link::runDue() {
    std::vector<std::function<void()>> due;
    int wait = -1;
    {
        std::lock_guard<std::mutex> g(laterLock_);
        const auto now = std::chrono::steady_clock::now();
        while (!later_.empty() && later_.begin()->first <= now) {
            due.push_back(std::move(later_.begin()->second));
            later_.erase(later_.begin());
        }
        // Rounded up: 0.4 ms left gives 1, where 0 would make poll spin until the step is due.
        if (!later_.empty())
            wait = int(std::chrono::ceil<std::chrono::milliseconds>(later_.begin()->first - now).count());
    }
    // Handed over after `laterLock_` is released, so the callback never runs under a lock that
    // `after` takes.
    for (auto& step : due) schedule_([this, step = std::move(step)]() mutable { arrive({Json(), std::move(step)}); });
    return wait;
}

bool Link::mayRunInside() const {
    // The innermost wait must belong to the innermost command. If a command at depth 1 waits and
    // another runs inside it at depth 2, 1 != 2 and nothing more enters until that one waits or
    // returns.
    return !waitDepths_.empty() && waitDepths_.back() == depth_ && depth_ < maxNested;
}

void Link::runWaiting() {
    const bool outermost = depth_ == 0;
    if (!outermost && !mayRunInside()) return;
    while (!waiting_.empty() &&
           (outermost || (mayRunInside() && (waiting_.front().step || !waitsItsTurn(waiting_.front().request))))) {
        Item next = std::move(waiting_.front());
        waiting_.pop_front();
        // A step has no id, so a cancel does not remove it here; its own code has to ask.
        Json id = next.step ? Json() : next.request.value(std::string(linkwire::keyId), Json());
        if (isCancelled(id)) continue;  // given up before it started: nobody reads its reply
        // Depth and id stack grow together, so the command at depth d has its id at index d - 1,
        // where `Waiting::cancelled` looks.
        ++depth_;
        runningIds_.push_back(id);
        if (next.step)
            next.step();
        else
            handler_(next.request);
        runningIds_.pop_back();
        --depth_;
    }
}

bool Link::isCancelled(const Json& id) {
    if (!id.is_number_integer()) return false;
    std::lock_guard<std::mutex> g(cancelLock_);
    return std::find(cancelled_.begin(), cancelled_.end(), id.get<std::int64_t>()) != cancelled_.end();
}

bool Link::Waiting::cancelled() const {
    return link_ && depth_ > 0 && link_->isCancelled(link_->runningIds_[size_t(depth_ - 1)]);
}

Link::Waiting::Waiting() : link_(Link::shared()) {
    if (!link_ || link_->depth_ == 0) {
        link_ = nullptr;  // not inside a command: nothing to let through
        return;
    }
    depth_ = link_->depth_;
    link_->waitDepths_.push_back(link_->depth_);
    // Requests queued before the wait began run on the next turn of the run loop.
    if (!link_->waiting_.empty()) {
        // The block captures the link and not this object, which may be gone when it runs;
        // `runWaiting` then checks afresh whether anything may enter.
        Link* link = link_;
        link->schedule_([link] { link->runWaiting(); });
    }
}

Link::Waiting::~Waiting() {
    // Popping the last entry relies on waits ending in the reverse order of their creation, as
    // locals on the stack do.
    if (link_) link_->waitDepths_.pop_back();
}

}  // namespace pevra::runtime

#include "link/RuntimeLink.h"
#include "support/Digest.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/PeerCredentials.h"
#include "link/RuntimeLinkWire.h"
#include "platform/LoaderErrors.h"

namespace pevra {

using SteadyClock = std::chrono::steady_clock;

namespace {

SteadyClock::duration steadySeconds(double s) {
    return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(std::max(0.0, s)));
}

int millisUntil(SteadyClock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000 * 1000));
}

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

/// One accepted socket. Only the link's thread closes `fd`, and only under `writeLock`, so a
/// writer holding the lock always writes to the socket it meant.
///
/// One reader at a time reads `fd` and owns `buffer`: the link's thread or a waiting send. A send
/// reads while nobody else does, so its reply needs no hand-over; the link's thread then leaves the
/// socket out of its poll until that send is done. Everything a send reads that is not a reply it
/// can hand out (events, and all that follows them, to keep the order) waits in `forLink`.
struct RuntimeLink::Connection {
    enum : unsigned { readByLink = 1, readBySend = 2, linkWaits = 4, readerClosed = 8 };

    int fd = -1;
    std::mutex writeLock;
    std::atomic<bool> closed{false};  // the link's thread has let it go
    std::atomic<bool> broken{false};  // a writer left half a line in it
    SteadyClock::time_point helloDeadline;
    std::atomic<unsigned> reader{0};
    std::atomic<bool> handOver{false};  // `forLink` or `ended` waits for the link's thread
    // The reader's only.
    std::string buffer;
    size_t scanned = 0;  // bytes of `buffer` already searched for a line end
    std::vector<JSONValue> forLink;
    bool ended = false;  // a reading send met the socket's end or an overlong line

    bool takeForSend() {
        unsigned none = 0;
        return reader.compare_exchange_strong(none, readBySend);
    }
    /// The link's thread takes the reading, or notes that it waits for the send reading now.
    bool takeForLink() {
        unsigned v = reader.load();
        for (;;) {
            if (v == 0) {
                if (reader.compare_exchange_weak(v, readByLink)) return true;
                continue;
            }
            if (v & (readByLink | linkWaits | readerClosed)) return false;
            if (reader.compare_exchange_weak(v, v | linkWaits)) return false;
        }
    }
    /// Whether the link's thread must be woken: it waits for the socket, or has lines to deliver.
    bool releaseFromSend() { return (reader.exchange(0) & linkWaits) || handOver.load(); }
    void releaseFromLink() {
        unsigned held = readByLink;
        reader.compare_exchange_strong(held, 0);  // unless it was closed meanwhile
    }
    /// For good, once a reading send is done (the socket is shut down, so it is done soon).
    void closeReading() {
        unsigned v = reader.load();
        for (;;) {
            if (v & readBySend) {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
                v = reader.load();
                continue;
            }
            if (reader.compare_exchange_weak(v, readerClosed)) return;
        }
    }
};

/// Where a waiting `send` finds its reply or its failure.
struct RuntimeLink::Slot {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::atomic<bool> ready{false};  // `done`, read without the lock
    JSONValue reply;
    std::optional<Error> error;

    void finish(JSONValue value, std::optional<Error> failure) {
        {
            std::lock_guard<std::mutex> g(m);
            if (done) return;
            done = true;
            reply = std::move(value);
            error = std::move(failure);
            ready.store(true, std::memory_order_release);
        }
        cv.notify_all();
    }
};

std::shared_ptr<RuntimeLink> RuntimeLink::create() { return create(Limits{}); }

std::shared_ptr<RuntimeLink> RuntimeLink::create(Limits limits) {
    return std::shared_ptr<RuntimeLink>(new RuntimeLink(limits));
}

RuntimeLink::RuntimeLink(Limits limits) : limits_(limits) {}

RuntimeLink::~RuntimeLink() {
    stopped_ = true;
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();  // the last owner let go inside a callback; the loop ends on its own
        } else {
            wake();
            thread_.join();
        }
    }
    if (listener_ >= 0) ::close(listener_);
    for (auto& p : pending_)
        if (p->fd >= 0) ::close(p->fd);
    if (current_ && current_->fd >= 0) ::close(current_->fd);
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
    if (stopEvent_ >= 0) ::close(stopEvent_);
    if (watch_ >= 0) ::close(watch_);
}

bool RuntimeLink::sameToken(const std::string& a, const std::string& b) {
    if (a.empty() || a.size() != b.size()) return false;  // the length is no secret
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string RuntimeLink::newToken() {
    unsigned char raw[linkwire::tokenBytes];
    if (RAND_bytes(raw, sizeof raw) != 1) throw PevraError("could not make a token for the runtime link");
    std::string token = Digest::hexLower(raw, sizeof raw);
    std::lock_guard<std::mutex> g(lock_);
    token_ = token;
    return token;
}

void RuntimeLink::setOnConnect(Callback callback) {
    std::lock_guard<std::mutex> g(lock_);
    onConnect_ = std::move(callback);
}

void RuntimeLink::setOnEvent(Callback callback) {
    std::lock_guard<std::mutex> g(lock_);
    onEvent_ = std::move(callback);
}

std::shared_ptr<RuntimeLink::Connection> RuntimeLink::current() const {
    std::lock_guard<std::mutex> g(lock_);
    return current_;
}

bool RuntimeLink::isConnected() const {
    auto c = current();
    return c && !c->closed && !c->broken;
}

void RuntimeLink::start() {
    std::lock_guard<std::mutex> g(startLock_);
    if (stopped_) throw Error(ErrorKind::stopped, stoppedText);
    if (thread_.joinable()) return;

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw Error(ErrorKind::listener, systemError("could not create the runtime listener"));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from another machine
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        auto message = systemError("could not open the runtime listener");
        ::close(fd);
        throw Error(ErrorKind::listener, message);
    }
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ntohs(addr.sin_port) == 0) {
        ::close(fd);
        throw Error(ErrorKind::noPort, noPortText);
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        auto message = systemError("could not open the runtime listener");
        ::close(fd);
        throw Error(ErrorKind::listener, message);
    }
    int stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int watch = ::epoll_create1(EPOLL_CLOEXEC);
    if (stopEvent < 0 || watch < 0) {
        auto message = systemError("could not open the runtime listener");
        for (int open : {fd, pipeFds[0], pipeFds[1], stopEvent, watch})
            if (open >= 0) ::close(open);
        throw Error(ErrorKind::listener, message);
    }
    stopEvent_ = stopEvent;
    watch_ = watch;
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    listener_ = fd;
    port_ = ntohs(addr.sin_port);
    std::weak_ptr<RuntimeLink> weak = weak_from_this();
    thread_ = std::thread([weak] {
        pthread_setname_np(pthread_self(), "pevra.link");
        // The loop holds the link only for one round, so a link whose owner let go still ends.
        while (auto self = weak.lock()) {
            if (self->stopped_) return;
            self->run();
        }
    });
}

void RuntimeLink::wake() {
    if (wakeWrite_ < 0) return;
    char b = 1;
    [[maybe_unused]] auto n = ::write(wakeWrite_, &b, 1);
}

// One round of the link's thread: wait for the sockets, then read, accept and expire.
void RuntimeLink::run() {
    auto cur = current();
    // Out of descriptors, the listener would stay readable and spin the loop: rest it a moment.
    bool listening = SteadyClock::now() >= acceptPausedUntil_;
    std::vector<pollfd> fds{{wakeRead_, POLLIN, 0}, {listening ? listener_ : -1, POLLIN, 0}};
    std::vector<std::shared_ptr<Connection>> who{nullptr, nullptr};
    // While a send reads the socket itself, it wakes this thread when done.
    if (cur && !cur->closed && !(cur->reader.load() & Connection::linkWaits)) {
        fds.push_back({watch_, POLLIN, 0});
        who.push_back(cur);
    }
    auto limit = SteadyClock::now() + std::chrono::seconds(1);  // lets a dropped link end
    if (!listening) limit = std::min(limit, acceptPausedUntil_);
    for (auto& p : pending_) {
        fds.push_back({p->fd, POLLIN, 0});
        who.push_back(p);
        limit = std::min(limit, p->helloDeadline);
    }
    int n = ::poll(fds.data(), fds.size(), millisUntil(limit));
    if (stopped_) return;
    if (n > 0) {
        if (fds[0].revents) {
            char sink[64];
            while (::read(wakeRead_, sink, sizeof sink) > 0) {
            }
        }
        if (fds[1].revents & POLLIN) acceptAll();
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents || who[i]->closed) continue;
            if (who[i] == cur)
                serveCurrent(cur, true);
            else
                readPending(who[i]);
        }
    }
    if (cur && !cur->closed && cur->handOver) serveCurrent(cur, false);
    auto now = SteadyClock::now();
    for (auto& p : std::vector<std::shared_ptr<Connection>>(pending_))
        if (!p->closed && p->helloDeadline <= now) close(p);
}

void RuntimeLink::acceptAll() {
    for (;;) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                acceptPausedUntil_ = SteadyClock::now() + std::chrono::milliseconds(100);
            return;
        }
        if (static_cast<int>(pending_.size()) >= limits_.maxPending) {
            ::close(fd);
            continue;
        }
        auto uid = PeerCredentials::peerUid(fd);
        if (!uid || *uid != PeerCredentials::currentUid()) {
            ::close(fd);
            continue;
        }
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->helloDeadline = SteadyClock::now() + steadySeconds(limits_.helloWait);
        pending_.push_back(c);
    }
}

void RuntimeLink::close(const std::shared_ptr<Connection>& c) {
    if (c->closed.exchange(true)) return;
    ::shutdown(c->fd, SHUT_RDWR);  // wakes a writer waiting for room, and a reading send
    c->closeReading();
    ::epoll_ctl(watch_, EPOLL_CTL_DEL, c->fd, nullptr);  // not there when pending: no matter
    {
        std::lock_guard<std::mutex> g(c->writeLock);
        ::close(c->fd);
        c->fd = -1;
    }
    c->buffer.clear();
    c->forLink.clear();
    std::erase(pending_, c);
    std::lock_guard<std::mutex> g(lock_);
    if (current_ == c) current_.reset();
}

void RuntimeLink::readPending(const std::shared_ptr<Connection>& c) {
    char chunk[linkwire::readChunk];
    ssize_t n = ::recv(c->fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) return close(c);
    c->buffer.append(chunk, static_cast<size_t>(n));
    auto end = c->buffer.find(linkwire::lineEnd);
    if (end == std::string::npos) {
        if (c->buffer.size() > limits_.maxHello) close(c);
        return;
    }
    if (end > limits_.maxHello) return close(c);
    auto hello = Json::parse(std::string_view(c->buffer).substr(0, end));
    c->buffer.erase(0, end + 1);
    c->scanned = 0;
    std::string token;
    {
        std::lock_guard<std::mutex> g(lock_);
        token = token_;
    }
    auto read = hello ? linkwire::Hello::fromJSON(*hello) : std::nullopt;
    if (!read || !sameToken(read->token, token)) return close(c);
    promote(c, std::move(*hello));
}

void RuntimeLink::promote(const std::shared_ptr<Connection>& c, JSONValue hello) {
    std::erase(pending_, c);
    c->reader = Connection::readByLink;  // until what came with the hello is delivered
    epoll_event watchFor{};
    watchFor.events = EPOLLIN;
    if (::epoll_ctl(watch_, EPOLL_CTL_ADD, c->fd, &watchFor) != 0) return close(c);
    // A waiting send reads in one blocking call, at most a check interval long; every other read
    // and write on it says it must not block.
    const long long interval = std::max<long long>(
        1000, std::chrono::duration_cast<std::chrono::microseconds>(steadySeconds(limits_.checkInterval)).count());
    timeval timeout{static_cast<time_t>(interval / 1000000), static_cast<suseconds_t>(interval % 1000000)};
    int flags = ::fcntl(c->fd, F_GETFL);
    if (flags < 0 || ::setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        ::fcntl(c->fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return close(c);
    std::shared_ptr<Connection> old;
    {
        std::lock_guard<std::mutex> g(lock_);
        old = std::exchange(current_, c);
    }
    if (old) close(old);
    hello.erase(std::string(linkwire::keyToken));
    Callback onConnect;
    {
        std::lock_guard<std::mutex> g(lock_);
        onConnect = onConnect_;
    }
    if (onConnect) onConnect(hello);
    if (!c->closed) drain(c);
    if (!c->closed) c->releaseFromLink();
}

void RuntimeLink::serveCurrent(const std::shared_ptr<Connection>& c, bool readable) {
    if (!c->takeForLink()) return;
    if (c->handOver.exchange(false)) {
        auto lines = std::exchange(c->forLink, {});
        for (auto& object : lines) {
            deliver(std::move(object));
            if (c->closed) return;
        }
        if (c->ended) return close(c);
    }
    if (readable) readCurrent(c);
    if (!c->closed) c->releaseFromLink();
}

bool RuntimeLink::leadReading(const std::shared_ptr<Connection>& c) {
    if (!c->takeForSend()) return false;
    if (c->handOver.load()) {  // the link's thread has lines to deliver first, maybe this one's reply
        if (c->releaseFromSend()) wake();
        return false;
    }
    // Muted, the socket no longer wakes the link's thread: the reply wakes only this one.
    epoll_event none{};
    ::epoll_ctl(watch_, EPOLL_CTL_MOD, c->fd, &none);
    return true;
}

void RuntimeLink::endReading(const std::shared_ptr<Connection>& c) {
    epoll_event watchFor{};
    watchFor.events = EPOLLIN;
    ::epoll_ctl(watch_, EPOLL_CTL_MOD, c->fd, &watchFor);  // wakes the link's thread if more came
    if (c->releaseFromSend()) wake();
}

bool RuntimeLink::readForReply(const std::shared_ptr<Connection>& c, Slot& slot, SteadyClock::time_point until,
                               bool wholeInterval, bool held) {
    if (!held && !leadReading(c)) return false;
    if (c->ended) {  // the link's thread closes it; until then there is nothing to read
        endReading(c);
        return false;
    }
    ssize_t n = -1;
    char chunk[linkwire::readChunk];
    if (slot.ready.load(std::memory_order_acquire)) {
        errno = EAGAIN;
    } else if (wholeInterval) {
        // A whole interval: the socket's own receive timeout bounds the wait, so the reply costs
        // one call; a stop shuts the socket down, which ends it too.
        n = ::recv(c->fd, chunk, sizeof chunk, 0);
    } else {
        pollfd fds[2] = {{c->fd, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
        if (::poll(fds, 2, millisUntil(until)) > 0 && fds[0].revents)
            n = ::recv(c->fd, chunk, sizeof chunk, MSG_DONTWAIT);
        else
            errno = EAGAIN;
    }
    if (n > 0) {
        c->buffer.append(chunk, static_cast<size_t>(n));
        bool whole = splitLines(*c, [&](JSONValue object) {
            if (!c->forLink.empty() || !claim(object)) c->forLink.push_back(std::move(object));
            return true;
        });
        if (!whole) c->ended = true;
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        c->ended = true;
    }
    if (c->ended || !c->forLink.empty()) c->handOver = true;
    endReading(c);
    return true;
}

void RuntimeLink::readCurrent(const std::shared_ptr<Connection>& c) {
    char chunk[linkwire::readChunk];
    ssize_t n = ::recv(c->fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) return close(c);  // the app quit: back to listening
    c->buffer.append(chunk, static_cast<size_t>(n));
    drain(c);
}

template <class Take>
bool RuntimeLink::splitLines(Connection& c, Take&& take) {
    size_t start = 0;
    for (;;) {
        size_t end = c.buffer.find(linkwire::lineEnd, std::max(start, c.scanned));
        if (end == std::string::npos) break;
        if (end - start > limits_.maxLine) return false;
        auto object = Json::parse(std::string_view(c.buffer).substr(start, end - start));
        start = end + 1;
        c.scanned = start;
        if (object && object->is_object() && !take(std::move(*object))) return true;  // closed meanwhile
    }
    c.buffer.erase(0, start);
    c.scanned = c.buffer.size();
    return c.buffer.size() <= limits_.maxLine;
}

void RuntimeLink::drain(const std::shared_ptr<Connection>& c) {
    bool whole = splitLines(*c, [&](JSONValue object) {
        deliver(std::move(object));
        return !c->closed;
    });
    if (!whole && !c->closed) close(c);
}

bool RuntimeLink::claim(JSONValue& object) {
    auto id = object.find("id");
    if (id == object.end() || !id->is_number_integer()) return false;
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = waiters_.find(id->get<int64_t>());
        if (it == waiters_.end()) return false;
        slot = it->second;
        waiters_.erase(it);
    }
    slot->finish(std::move(object), std::nullopt);
    return true;
}

void RuntimeLink::deliver(JSONValue object) {
    if (claim(object)) return;
    Callback onConnect, onEvent;
    std::string token;
    {
        std::lock_guard<std::mutex> g(lock_);
        onConnect = onConnect_;
        onEvent = onEvent_;
        token = token_;
    }
    if (auto read = linkwire::Hello::fromJSON(object)) {
        // Even on an accepted connection a hello counts only with the launch's token.
        if (!sameToken(read->token, token) || !onConnect) return;
        JSONValue hello = object;
        hello.erase(std::string(linkwire::keyToken));
        return onConnect(hello);
    }
    if (onEvent) onEvent(object);
}

void RuntimeLink::write(const std::shared_ptr<Connection>& c, const std::string& bytes,
                        SteadyClock::time_point deadline, const std::function<void()>& beforeWaiting) {
    std::lock_guard<std::mutex> g(c->writeLock);
    if (c->fd < 0 || c->closed || c->broken) return;
    size_t done = 0;
    bool waited = false;
    while (done < bytes.size()) {
        ssize_t n = ::send(c->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (beforeWaiting && !waited) beforeWaiting();
            waited = true;
            int wait = millisUntil(deadline);
            if (wait <= 0) break;
            pollfd p{c->fd, POLLOUT, 0};
            if (::poll(&p, 1, wait) < 0 && errno != EINTR) break;
            continue;
        }
        break;  // the peer is gone
    }
    if (done > 0 && done < bytes.size()) {
        // Half a line would garble every later message: give the connection up.
        c->broken = true;
        ::shutdown(c->fd, SHUT_RDWR);
    }
}

namespace {
thread_local const std::atomic<bool>* callerGoneFlag = nullptr;
}

void RuntimeLink::setCallerGone(const std::atomic<bool>* gone) { callerGoneFlag = gone; }
bool RuntimeLink::callerGone() { return callerGoneFlag && callerGoneFlag->load(); }

JSONValue RuntimeLink::send(JSONValue message, double timeout) {
    auto conn = current();
    if (!conn || conn->closed || conn->broken) throw Error(ErrorKind::notConnected, notConnectedText);
    if (!message.is_object()) throw Error(ErrorKind::serialise, "a runtime request must be a JSON object");
    auto slot = std::make_shared<Slot>();
    int64_t id;
    {
        // The id and the waiter in one hold: the reply cannot come before the request is written.
        std::lock_guard<std::mutex> g(lock_);
        id = nextID_++;
        waiters_.emplace(id, slot);
    }
    message[std::string(linkwire::keyId)] = id;
    std::string bytes;
    try {
        bytes = message.dump();
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> g(lock_);
        waiters_.erase(id);  // no waiter is left behind for it
        throw Error(ErrorKind::serialise, e.what());
    }
    bytes.push_back(linkwire::lineEnd);
    auto deadline = SteadyClock::now() + steadySeconds(timeout);
    // Leading before the request goes out, the reply cannot wake the link's thread first; but the
    // socket is the link's again while this waits for room to write, as the app may be waiting for
    // room to write too.
    bool leading = leadReading(conn);
    write(conn, bytes, deadline, [&] {
        if (leading) endReading(conn);
        leading = false;
    });

    std::optional<Error> failure;
    {
        struct Release {  // a send that ends at once still gives the reading back
            RuntimeLink& link;
            const std::shared_ptr<Connection>& conn;
            bool& leading;
            ~Release() {
                if (leading) link.endReading(conn);
            }
        } release{*this, conn, leading};
        while (!slot->ready.load(std::memory_order_acquire)) {
            auto now = SteadyClock::now();
            if (now >= deadline) break;
            const bool wholeInterval = deadline >= now + steadySeconds(limits_.checkInterval);
            auto until = wholeInterval ? now + steadySeconds(limits_.checkInterval) : deadline;
            bool held = std::exchange(leading, false);
            if (!readForReply(conn, *slot, until, wholeInterval, held)) {
                std::unique_lock<std::mutex> l(slot->m);
                slot->cv.wait_until(l, until, [&] { return slot->done; });
            }
            if (slot->ready.load(std::memory_order_acquire)) break;
            if (stopped_) {
                failure = Error(ErrorKind::stopped, stoppedText);
                break;
            }
            if (!isConnected()) {
                failure = Error(ErrorKind::disconnected, disconnectedText);
                break;
            }
            // Only long waits are given up: a client that merely shut its sending side still gets
            // the answer to a short request, and a hung-up one looks the same from here.
            if (timeout > limits_.abandonAfter && callerGone()) {
                failure = Error(ErrorKind::abandoned, abandonedText);
                break;
            }
        }
    }
    // A finished slot has left the waiters already (its reply claimed it, or the stop took them all).
    if (!slot->ready.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(lock_);
        waiters_.erase(id);  // a reply after this goes to onEvent
    }
    {
        std::lock_guard<std::mutex> l(slot->m);
        if (slot->done) {
            if (slot->error) throw *slot->error;
            return std::move(slot->reply);
        }
    }
    // Nobody waits for this long reply any more: the app stops the work instead of holding on to it.
    if (timeout > limits_.abandonAfter && (!failure || failure->kind() == ErrorKind::abandoned))
        post({{std::string(linkwire::keyCmd), std::string(linkwire::cmdCancel)}, {std::string(linkwire::keyTarget), id}});
    if (failure) throw *failure;
    throw Error(ErrorKind::timeout, timeoutText);
}

void RuntimeLink::post(JSONValue message) {
    auto conn = current();
    if (!conn || conn->closed || conn->broken || !message.is_object()) return;
    message[std::string(linkwire::keyNoReply)] = true;
    std::string bytes;
    try {
        bytes = message.dump();
    } catch (const std::exception&) {
        return;
    }
    bytes.push_back(linkwire::lineEnd);
    write(conn, bytes, SteadyClock::now() + steadySeconds(limits_.postWrite));
}

void RuntimeLink::stop() {
    stopped_ = true;
    if (stopEvent_ >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stopEvent_, &one, sizeof one);
    }
    // Waiters first, so a waiting send reports the stop rather than the lost connection.
    std::map<int64_t, std::shared_ptr<Slot>> waiters;
    {
        std::lock_guard<std::mutex> g(lock_);
        waiters.swap(waiters_);
    }
    for (auto& [id, slot] : waiters) slot->finish(nullptr, Error(ErrorKind::stopped, stoppedText));
    std::lock_guard<std::mutex> g(startLock_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        wake();
        thread_.join();
    }
    // The thread is gone (or is this one): its sockets can be closed from here.
    if (listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
    }
    for (auto& p : std::vector<std::shared_ptr<Connection>>(pending_)) close(p);
    if (auto c = current()) close(c);
}

bool RuntimeLink::missingSymbol(const JSONValue& reply) {
    if (!reply.is_object()) return false;
    if (auto kind = reply.find(linkwire::keyErrorKind); kind != reply.end() && kind->is_number_integer())
        return kind->get<int>() == int(linkwire::LoadFailure::missingSymbol);
    auto error = reply.find(linkwire::keyError);
    return error != reply.end() && error->is_string() && LoaderErrors::missingSymbol(error->get<std::string>());
}

}  // namespace pevra

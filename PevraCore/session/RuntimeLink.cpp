/*
 * Listens on a loopback port for the app's runtime and exchanges JSON objects with it, one per
 * line. One thread accepts sockets, keeps them pending until a hello with the current token
 * arrives, then makes that socket the current connection in place of the one before. send
 * registers a Slot under a new id, writes from the caller's thread and waits; the link's thread
 * fills the slot when a reply with that id comes in. Objects that no waiter claims go to the hello
 * or event callback. stop is final: a later start throws.
 */
#include "session/RuntimeLink.h"
#include "support/Digest.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/PeerCredentials.h"
#include "session/RuntimeLinkWire.h"
#include "platform/LoaderErrors.h"

namespace pevra {

using SteadyClock = std::chrono::steady_clock;

namespace {

SteadyClock::duration seconds(double s) {
    return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(std::max(0.0, s)));
}

// Rounded up, so 0.3 ms left gives 1 and a poll does not spin with a zero timeout just before its
// deadline. The upper clamp means a very long wait can return early, so callers check the time
// again.
int millisUntil(SteadyClock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000 * 1000));
}

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

/// One accepted socket. Only the link's thread closes `fd`, and only under `writeLock`, so a
/// writer holding the lock always writes to the socket it meant.
struct RuntimeLink::Connection {
    int fd = -1;
    std::mutex writeLock;
    std::atomic<bool> closed{false};  // the link's thread has let it go
    std::atomic<bool> broken{false};  // a writer left half a line in it
    SteadyClock::time_point helloDeadline;
    std::string buffer;  // link thread only
    size_t scanned = 0;  // bytes of `buffer` already searched for a line end
};

/// Where a waiting `send` finds its reply or its failure.
struct RuntimeLink::Slot {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    JSONValue reply;
    std::optional<Error> error;

    // A reply, a stop and a timeout can race; the first finish wins and later ones change nothing.
    void finish(JSONValue value, std::optional<Error> failure) {
        {
            std::lock_guard<std::mutex> g(m);
            if (done) return;
            done = true;
            reply = std::move(value);
            error = std::move(failure);
        }
        cv.notify_all();
    }
};

std::shared_ptr<RuntimeLink> RuntimeLink::create() { return create(Limits{}); }

// The link has to live in a shared_ptr, because start takes weak_from_this and its thread would
// end at once on an empty one.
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
    // The link's thread is joined by now or is this very thread, so the sockets are closed without
    // taking locks.
    if (listener_ >= 0) ::close(listener_);
    for (auto& p : pending_)
        if (p->fd >= 0) ::close(p->fd);
    if (current_ && current_->fd >= 0) ::close(current_->fd);
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

// An empty token matches nothing, so no hello is accepted before the first newToken. CRYPTO_memcmp
// takes the same time wherever the two differ.
bool RuntimeLink::sameToken(const std::string& a, const std::string& b) {
    if (a.empty() || a.size() != b.size()) return false;  // the length is no secret
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Replaces the token for later hellos only; a connection already accepted stays open.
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

// A broken connection can remain in current_ until the link's thread notices the shutdown, so both
// flags are checked as well.
bool RuntimeLink::isConnected() const {
    auto c = current();
    return c && !c->closed && !c->broken;
}

// Calling it again while the thread exists does nothing. A failure closes what was opened and
// leaves the members unset, so start can be tried again.
void RuntimeLink::start() {
    std::lock_guard<std::mutex> g(startLock_);
    if (stopped_) throw Error(ErrorKind::stopped, stoppedText);
    if (thread_.joinable()) return;

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw Error(ErrorKind::listener, systemError("could not create the runtime listener"));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from another machine
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        // Built before the close, which may overwrite errno.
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
    // Non-blocking at both ends: run can read the pipe until it is empty, and wake never hangs on
    // a full one.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        auto message = systemError("could not open the runtime listener");
        ::close(fd);
        throw Error(ErrorKind::listener, message);
    }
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
    // The result does not matter: if the pipe is full, it is already readable and the poll wakes
    // anyway.
    [[maybe_unused]] auto n = ::write(wakeWrite_, &b, 1);
}

// One round of the link's thread: wait for the sockets, then read, accept and expire.
void RuntimeLink::run() {
    auto cur = current();
    // Out of descriptors, the listener would stay readable and spin the loop: rest it a moment.
    bool listening = SteadyClock::now() >= acceptPausedUntil_;
    // poll skips a negative descriptor, so a resting listener keeps its place. Index 0 is always
    // the pipe and 1 the listener, and `who` runs parallel to `fds`.
    std::vector<pollfd> fds{{wakeRead_, POLLIN, 0}, {listening ? listener_ : -1, POLLIN, 0}};
    std::vector<std::shared_ptr<Connection>> who{nullptr, nullptr};
    if (cur && !cur->closed) {
        fds.push_back({cur->fd, POLLIN, 0});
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
            // Handling one socket can close another in the same round: promoting a pending one
            // closes the current one, whose descriptor must not be read afterwards.
            if (!fds[i].revents || who[i]->closed) continue;
            if (who[i] == cur)
                readCurrent(cur);
            else
                readPending(who[i]);
        }
    }
    auto now = SteadyClock::now();
    // Goes over a copy because close removes from pending_. The deadline covers the whole hello,
    // so a peer that sends it too slowly is dropped too.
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
        // Surplus sockets are accepted and closed at once; left in the queue, they would keep the
        // listener readable.
        if (static_cast<int>(pending_.size()) >= limits_.maxPending) {
            ::close(fd);
            continue;
        }
        // Only processes of the same user get as far as sending a hello; a peer whose user cannot
        // be read is refused.
        auto uid = PeerCredentials::peerUid(fd);
        if (!uid || *uid != PeerCredentials::currentUid()) {
            ::close(fd);
            continue;
        }
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->helloDeadline = SteadyClock::now() + seconds(limits_.helloWait);
        pending_.push_back(c);
    }
}

// The exchange lets a second close return at once. `c` must not refer to an element of pending_
// itself, as the erase below moves elements; run and stop pass items of a copy.
void RuntimeLink::close(const std::shared_ptr<Connection>& c) {
    if (c->closed.exchange(true)) return;
    ::shutdown(c->fd, SHUT_RDWR);  // wakes a writer waiting for room
    {
        std::lock_guard<std::mutex> g(c->writeLock);
        ::close(c->fd);
        c->fd = -1;
    }
    c->buffer.clear();
    std::erase(pending_, c);
    std::lock_guard<std::mutex> g(lock_);
    // In a promotion current_ already holds the new connection, which closing the old one must
    // leave in place.
    if (current_ == c) current_.reset();
}

void RuntimeLink::readPending(const std::shared_ptr<Connection>& c) {
    char chunk[linkwire::readChunk];
    ssize_t n = ::recv(c->fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) return close(c);
    c->buffer.append(chunk, static_cast<size_t>(n));
    auto end = c->buffer.find(linkwire::lineEnd);
    // A hello may arrive in pieces, so its start is kept for the next round until it outgrows
    // maxHello.
    if (end == std::string::npos) {
        if (c->buffer.size() > limits_.maxHello) close(c);
        return;
    }
    if (end > limits_.maxHello) return close(c);
    auto hello = Json::parse(std::string_view(c->buffer).substr(0, end));
    // Bytes that came in behind the hello stay in the buffer; promote drains them.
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
    std::shared_ptr<Connection> old;
    {
        std::lock_guard<std::mutex> g(lock_);
        old = std::exchange(current_, c);
    }
    // Closed after lock_ is released, because close takes lock_ itself.
    if (old) close(old);
    hello.erase(std::string(linkwire::keyToken));
    Callback onConnect;
    {
        std::lock_guard<std::mutex> g(lock_);
        onConnect = onConnect_;
    }
    // Called without lock_ held, so the callback may use the link. It may also close this
    // connection, hence the check before draining.
    if (onConnect) onConnect(hello);
    if (!c->closed) drain(c);
}

// Reads one chunk per round; poll reports the socket again while more is waiting.
void RuntimeLink::readCurrent(const std::shared_ptr<Connection>& c) {
    char chunk[linkwire::readChunk];
    ssize_t n = ::recv(c->fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) return close(c);  // the app quit: back to listening
    c->buffer.append(chunk, static_cast<size_t>(n));
    drain(c);
}

// Takes out each complete line and keeps the rest. With a 10-byte line, its end and 4 more bytes,
// end is 10 and start becomes 11; the 4 bytes stay, and scanned = 4 lets the next search skip
// them. A line that does not parse to an object is passed over and the connection stays.
void RuntimeLink::drain(const std::shared_ptr<Connection>& c) {
    size_t start = 0;
    for (;;) {
        size_t end = c->buffer.find(linkwire::lineEnd, std::max(start, c->scanned));
        if (end == std::string::npos) break;
        if (end - start > limits_.maxLine) return close(c);
        auto object = Json::parse(std::string_view(c->buffer).substr(start, end - start));
        start = end + 1;
        c->scanned = start;
        if (object && object->is_object()) deliver(*object);
        // The callback may have closed the connection, which empties the buffer and makes `start`
        // meaningless.
        if (c->closed) return;
    }
    c->buffer.erase(0, start);
    c->scanned = c->buffer.size();
    // An unfinished line is bounded as well, or a peer that never ends one could grow the buffer
    // without limit.
    if (c->buffer.size() > limits_.maxLine) close(c);
}

// A waiting id comes first, then a hello, then the event callback. The waiter is removed when
// found, so a second reply with the same id goes on as an ordinary object.
void RuntimeLink::deliver(const JSONValue& object) {
    auto id = object.find("id");
    if (id != object.end() && (id->is_number_integer())) {
        std::shared_ptr<Slot> slot;
        {
            std::lock_guard<std::mutex> g(lock_);
            auto it = waiters_.find(id->get<int64_t>());
            if (it != waiters_.end()) {
                slot = it->second;
                waiters_.erase(it);
            }
        }
        if (slot) return slot->finish(object, std::nullopt);
    }
    Callback onConnect, onEvent;
    std::string token;
    {
        std::lock_guard<std::mutex> g(lock_);
        onConnect = onConnect_;
        onEvent = onEvent_;
        token = token_;
    }
    // A hello with the wrong token is dropped here and does not reach onEvent either.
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
                        SteadyClock::time_point deadline) {
    // Held for the whole line, so lines from several threads do not mix. Nothing is returned; a
    // send whose line failed finds out while it waits.
    std::lock_guard<std::mutex> g(c->writeLock);
    if (c->fd < 0 || c->closed || c->broken) return;
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the
        // process.
        ssize_t n = ::send(c->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int wait = millisUntil(deadline);
            if (wait <= 0) break;
            pollfd p{c->fd, POLLOUT, 0};
            if (::poll(&p, 1, wait) < 0 && errno != EINTR) break;
            continue;
        }
        break;  // the peer is gone
    }
    // If nothing was sent, the stream is still at a line boundary and the connection stays usable.
    if (done > 0 && done < bytes.size()) {
        // Half a line would garble every later message: give the connection up.
        c->broken = true;
        ::shutdown(c->fd, SHUT_RDWR);
    }
}

namespace {
// Each thread has its own pointer, and the flag is not owned: it must outlive its use here or be
// replaced with null first.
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
        std::lock_guard<std::mutex> g(lock_);
        id = nextID_++;
    }
    message[std::string(linkwire::keyId)] = id;
    std::string bytes;
    try {
        bytes = message.dump();
    } catch (const std::exception& e) {
        throw Error(ErrorKind::serialise, e.what());  // no waiter was left behind for it
    }
    bytes.push_back(linkwire::lineEnd);
    {
        // The waiter is registered before the write, because the reply can arrive before write
        // returns.
        std::lock_guard<std::mutex> g(lock_);
        waiters_[id] = slot;
    }
    // One deadline covers both the write and the wait for the reply.
    auto deadline = SteadyClock::now() + seconds(timeout);
    write(conn, bytes, deadline);

    std::optional<Error> failure;
    {
        std::unique_lock<std::mutex> l(slot->m);
        while (!slot->done) {
            auto now = SteadyClock::now();
            if (now >= deadline) break;
            // Wakes at least every checkInterval, since a stop, a lost connection or a caller that
            // left need not notify this slot.
            slot->cv.wait_for(l, std::min(deadline - now, seconds(limits_.checkInterval)));
            if (slot->done) break;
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
    {
        std::lock_guard<std::mutex> g(lock_);
        waiters_.erase(id);  // a reply after this goes to onEvent
    }
    {
        // Looked at once more, because a reply may have arrived after the loop gave up; it then
        // wins over the failure.
        std::lock_guard<std::mutex> l(slot->m);
        if (slot->done) {
            if (slot->error) throw *slot->error;
            return slot->reply;
        }
    }
    // Nobody waits for this long reply any more: the app stops the work instead of holding on to it.
    if (timeout > limits_.abandonAfter && (!failure || failure->kind() == ErrorKind::abandoned))
        post({{std::string(linkwire::keyCmd), std::string(linkwire::cmdCancel)}, {std::string(linkwire::keyTarget), id}});
    if (failure) throw *failure;
    throw Error(ErrorKind::timeout, timeoutText);
}

// Nothing is thrown or reported: without a usable connection, or when the message cannot be
// encoded, it is simply dropped.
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
    write(conn, bytes, SteadyClock::now() + seconds(limits_.postWrite));
}

void RuntimeLink::stop() {
    stopped_ = true;
    // Waiters first, so a waiting send reports the stop rather than the lost connection.
    std::map<int64_t, std::shared_ptr<Slot>> waiters;
    {
        std::lock_guard<std::mutex> g(lock_);
        waiters.swap(waiters_);
    }
    for (auto& [id, slot] : waiters) slot->finish(nullptr, Error(ErrorKind::stopped, stoppedText));
    // A start in progress finishes first and its thread is joined here; one that comes later sees
    // stopped_ and throws.
    std::lock_guard<std::mutex> g(startLock_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        wake();
        thread_.join();
    }
    // The thread is gone (or is this one): its sockets can be closed from here.
    if (listener_ >= 0) {
        ::close(listener_);
        // Reset so that the destructor does not close the same number again, which may belong to
        // something else by then.
        listener_ = -1;
    }
    for (auto& p : std::vector<std::shared_ptr<Connection>>(pending_)) close(p);
    if (auto c = current()) close(c);
}

bool RuntimeLink::missingSymbol(const JSONValue& reply) {
    if (!reply.is_object()) return false;
    // An integer error kind decides alone, even when the text would say otherwise; the text is
    // examined only when there is none.
    if (auto kind = reply.find(linkwire::keyErrorKind); kind != reply.end() && kind->is_number_integer())
        return kind->get<int>() == int(linkwire::LoadFailure::missingSymbol);
    auto error = reply.find(linkwire::keyError);
    return error != reply.end() && error->is_string() && LoaderErrors::missingSymbol(error->get<std::string>());
}

}  // namespace pevra

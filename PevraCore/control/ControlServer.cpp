#include "control/ControlServer.h"

#include "control/ControlWire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "control/Instances.h"
#include "control/SessionRegistry.h"
#include "platform/Processes.h"
#include "link/RuntimeLink.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "support/JsonReader.h"
#include "support/PevraError.h"
#include "support/SerialQueue.h"
#include "support/Text.h"

namespace pevra {

namespace {

constexpr size_t readSize = 1024 * 1024;

double nowSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

using ControlWire::failure;

/// Appends `value`'s compact text to `out`, invalid UTF-8 replaced.
void appendJson(std::string& out, const JSONValue& value) { Json::appendCompact(out, value); }

}  // namespace

/// What the loop thread and the requests on the pool share; a request keeps it alive until its
/// reply is queued, so a server that goes away never leaves them writing into freed memory.
struct ControlServer::Core : std::enable_shared_from_this<ControlServer::Core> {
    struct Conn {
        int fd = -1;
        std::string in;   // loop thread only
        std::mutex mutex;  // guards fd (for senders), out and running
        std::string out;
        std::atomic<size_t> running{0};  // changed under the mutex, read without it by the loop
        // Whether `out` holds bytes, set with it under the mutex: the loop asks every connection at
        // every round, without taking each one's lock.
        std::atomic<bool> hasOut{false};
        std::atomic<bool> readDone{false};  // end of the client's stream
        std::atomic<bool> gone{false};      // the client hung up or the connection failed: work for it may stop
        std::atomic<bool> refused{false};   // further input is read and thrown away
        bool shutDown = false;   // loop thread only: our side is closed, waiting for the client's
        bool received = false;   // loop thread only: this round brought input not yet framed
        std::chrono::steady_clock::time_point lastActive = std::chrono::steady_clock::now();  // loop thread only

        /// No request running and no reply waiting to be written. Asked by the loop of every
        /// connection at every round, so without the lock: a reply is queued before its request
        /// stops counting as running, and only the loop empties `out`.
        bool quiet() const { return running.load() == 0 && !hasOut.load(); }
    };

    std::shared_ptr<SessionRegistry> registry;
    Options options;
    std::string token;
    MainThread mainThread;

    std::mutex mutex;
    std::condition_variable loopStarted;
    bool looping = false;
    std::atomic<size_t> running{0};
    std::map<int, std::shared_ptr<Conn>> conns;  // loop thread only
    std::vector<char> readBuffer = std::vector<char>(readSize);  // loop thread only
    JsonReader reader;        // loop thread only
    std::string replyBuffer;  // loop thread only: a reply answered on the loop, made here before it is queued
    std::chrono::steady_clock::time_point listenerRestsUntil{};   // loop thread only
    // Loop thread only: the least lastActive of the connections closeIdle kept, for the next wait.
    std::chrono::steady_clock::time_point oldestActive = std::chrono::steady_clock::time_point::max();
    int listenFd = -1;
    int eventFd = -1;
    std::atomic<bool> closeListener{false};
    std::atomic<bool> stopping{false};
    std::thread loop;

    // Requests that may wait are answered by runners, workers of the pool's waits lane. They queue
    // here in order and a runner answers one after another: a stream of quick requests costs no
    // hand-over each (a worker woken for each request cost two thread switches and a wake, more
    // than the round trip of a request answered on the loop). A request that waits holds its
    // runner; when requests queue and none has ended for `heldAfter`, the loop starts another.
    struct Queued {
        std::shared_ptr<Conn> conn;
        JSONValue request;
        std::string name;
    };
    static constexpr auto heldAfter = std::chrono::milliseconds(2);
    // How long a runner with nothing to do waits for more before it gives its worker back.
    static constexpr auto runnerLinger = std::chrono::milliseconds(50);
    std::mutex queueMutex;
    std::condition_variable queueReady;
    std::deque<Queued> queued;   // queueMutex
    std::vector<Queued> roundQueued;  // loop thread only: this round's, handed over at its end
    size_t runners = 0;          // queueMutex: started and not ended
    size_t idleRunners = 0;      // queueMutex: waiting for a request
    size_t startingRunners = 0;  // queueMutex: started, not yet at the queue
    uint64_t answered = 0;       // queueMutex: requests the runners ended
    uint64_t answeredSeen = 0;   // loop thread only: `answered` at the last look, and when it last moved
    std::chrono::steady_clock::time_point answeredMoved{};

    ~Core() {
        if (eventFd >= 0) ::close(eventFd);
    }

    void wake() {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(eventFd, &one, sizeof one);
    }

    /// Sends a reply line at once when nothing is waiting before it, else queues it for the loop;
    /// never blocks, so a slow reader holds up no request.
    void queueReply(const std::shared_ptr<Conn>& conn, const std::string& line, bool finishesRequest) {
        bool wakeLoop = false;
        {
            std::lock_guard<std::mutex> hold(conn->mutex);
            if (conn->fd >= 0) {
                size_t sent = 0;
                if (conn->out.empty()) {
                    ssize_t n = ::send(conn->fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n > 0) sent = size_t(n);
                }
                conn->out.append(line, sent);
                wakeLoop = !conn->out.empty();
                conn->hasOut = wakeLoop;
            }
            if (finishesRequest) {
                --conn->running;
                --running;
                wakeLoop = wakeLoop || (conn->running == 0 && (conn->readDone || conn->refused));
            }
        }
        if (wakeLoop) wake();
    }

    void run() {
        {
            std::lock_guard<std::mutex> hold(mutex);
            looping = true;
        }
        loopStarted.notify_all();
        std::vector<pollfd> fds;
        std::vector<std::shared_ptr<Conn>> polled;
        while (!stopping.load()) {
            if (closeListener.load() && listenFd >= 0) {
                ::close(listenFd);
                listenFd = -1;
            }
            fds.clear();
            polled.clear();
            fds.push_back({eventFd, POLLIN, 0});
            const auto before = std::chrono::steady_clock::now();
            bool resting = before < listenerRestsUntil;
            fds.push_back({listenFd, short(listenFd >= 0 && !resting ? POLLIN : 0), 0});
            for (auto& [fd, conn] : conns) {
                short events = 0;
                if (!conn->readDone) events |= POLLIN;
                if (conn->hasOut.load()) events |= POLLOUT;
                fds.push_back({fd, events, 0});
                polled.push_back(conn);
            }
            int wait = pollWait(resting, before);
            if (int runner = runnerWait(before); runner >= 0) wait = wait < 0 ? runner : std::min(wait, runner);
            if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) {
                uint64_t count;
                [[maybe_unused]] auto n = ::read(eventFd, &count, sizeof count);
            }
            if (listenFd >= 0 && (fds[1].revents & POLLIN)) accept();
            // One reading of the clock serves the round: a connection's activity is timed to the round.
            const auto now = std::chrono::steady_clock::now();
            // All reads, then all requests, then all writes: each kind of work runs for every ready
            // connection in turn, its code (and the kernel's) still warm from the one before.
            for (size_t i = 0; i < polled.size(); ++i) receive(polled[i], fds[i + 2].revents, now);
            for (auto& conn : polled)
                if (conn->received && conn->fd >= 0) {
                    conn->received = false;
                    frame(conn);
                }
            for (auto& conn : polled) flush(conn);
            toRunners(roundQueued.data(), roundQueued.data() + roundQueued.size());
            roundQueued.clear();
            closeIdle(now);
            startRunnerIfHeld(now);
        }
        for (auto& [fd, conn] : conns) ::close(fd);
        conns.clear();
        if (listenFd >= 0) ::close(listenFd);
        listenFd = -1;
    }

    void accept() {
        for (;;) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors the pending connection stays ready; rest instead of spinning.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    listenerRestsUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                return;
            }
            if (conns.size() >= options.maxConnections && !dropIdlest()) {
                ::close(fd);
                continue;
            }
            auto conn = std::make_shared<Conn>();
            conn->fd = fd;
            conns[fd] = conn;
        }
    }

    /// Milliseconds until the next idle connection may be closed (-1: none), shorter while the
    /// listener rests.
    int pollWait(bool resting, std::chrono::steady_clock::time_point now) {
        int wait = resting ? 100 : -1;
        if (conns.empty()) return wait;
        // Only the previous round's closeIdle has touched the connections' times since it found
        // the oldest (a new one accepted there is no older).
        auto due = oldestActive + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(options.idleLimit));
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
        // At least once a second while connections are open: a busy one counts as active until then.
        int idleWait = int(std::clamp<long long>(ms, 0, 1000)) + 1;
        return wait < 0 ? idleWait : std::min(wait, idleWait);
    }

    void closeIdle(std::chrono::steady_clock::time_point now) {
        auto limit = std::chrono::duration<double>(options.idleLimit);
        std::vector<std::shared_ptr<Conn>> idle;
        oldestActive = std::chrono::steady_clock::time_point::max();
        for (auto& [fd, conn] : conns) {
            // A request at work keeps its connection active; its idle time starts when it ends.
            if (!conn->quiet())
                conn->lastActive = now;
            else if (now - conn->lastActive >= limit) {
                idle.push_back(conn);
                continue;
            }
            oldestActive = std::min(oldestActive, conn->lastActive);
        }
        for (auto& conn : idle) drop(conn);
    }

    /// Makes room for a new connection by closing the quiet one idle longest; false when every
    /// connection has work in hand.
    bool dropIdlest() {
        std::shared_ptr<Conn> idlest;
        for (auto& [fd, conn] : conns)
            if ((!idlest || conn->lastActive < idlest->lastActive) && conn->quiet()) idlest = conn;
        if (!idlest) return false;
        drop(idlest);
        return true;
    }

    void drop(const std::shared_ptr<Conn>& conn) {
        conn->gone = true;
        conns.erase(conn->fd);
        // Closed under the lock so that no request sends on a number the system reuses.
        std::lock_guard<std::mutex> hold(conn->mutex);
        ::close(conn->fd);
        conn->fd = -1;
        conn->out.clear();
        conn->hasOut = false;
    }

    void receive(const std::shared_ptr<Conn>& conn, short revents, std::chrono::steady_clock::time_point now) {
        if (conn->fd < 0) return;
        if (revents & (POLLIN | POLLOUT)) conn->lastActive = now;
        if (revents & POLLIN) {
            ssize_t n = ::recv(conn->fd, readBuffer.data(), readBuffer.size(), 0);
            if (n > 0 && !conn->refused) {
                conn->in.append(readBuffer.data(), size_t(n));
                conn->received = true;
            } else if (n > 0) {
                // Refused: the rest is drained so that closing does not reset the reply away.
            } else if (n == 0) {
                // The client sent all it will; requests already running still get their replies,
                // but what waits on the app for it may stop: a client that hung up reads nothing.
                conn->readDone = true;
                conn->gone = true;
                conn->in.clear();
            } else if (errno != EAGAIN && errno != EINTR) {
                drop(conn);
            }
        } else if (revents & (POLLERR | POLLNVAL | POLLHUP)) {
            drop(conn);
        }
    }

    void flush(const std::shared_ptr<Conn>& conn) {
        if (conn->fd < 0) return;
        // Nothing to write and nothing ending: the rest would find nothing to do (a reply queued after
        // this look wakes the loop for another round). A reply answered on the loop waits here.
        if (!conn->hasOut.load() && !conn->readDone && !conn->refused) return;
        std::unique_lock<std::mutex> hold(conn->mutex);
        while (!conn->out.empty()) {
            ssize_t n = ::send(conn->fd, conn->out.data(), conn->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                conn->out.erase(0, size_t(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                break;
            } else {
                hold.unlock();
                drop(conn);
                return;
            }
        }
        conn->hasOut = !conn->out.empty();
        bool idle = conn->running == 0 && conn->out.empty();
        hold.unlock();
        if (idle && conn->readDone) {
            drop(conn);
        } else if (idle && conn->refused && !conn->shutDown) {
            ::shutdown(conn->fd, SHUT_WR);
            conn->shutDown = true;
        }
    }

    void refuse(const std::shared_ptr<Conn>& conn, const std::string& error, const JSONValue* id) {
        queueReply(conn, encodeReply(failure(error), id), false);
        conn->refused = true;
        conn->in.clear();
    }

    void frame(const std::shared_ptr<Conn>& conn) {
        size_t start = 0;
        for (;;) {
            size_t nl = conn->in.find('\n', start);
            if (nl == std::string::npos) break;
            std::string_view line(conn->in.data() + start, nl - start);
            start = nl + 1;
            if (line.size() > options.maxLine) {
                refuse(conn, tooLong(options.maxLine), nullptr);
                return;
            }
            if (!line.empty()) handleLine(conn, line);
            if (conn->refused) return;
        }
        conn->in.erase(0, start);
        if (conn->in.size() > options.maxLine) refuse(conn, tooLong(options.maxLine), nullptr);
    }

    void handleLine(const std::shared_ptr<Conn>& conn, std::string_view line) {
        std::optional<JSONValue> parsed;
        // The token is read aside, never part of the request the registry sees.
        std::optional<std::string_view> sent;
        // The reader refuses a line that nests too deep before it parses.
        if (Text::isValidUTF8(line)) parsed = reader.parse(line, "token", sent);
        if (!parsed || !parsed->is_object()) {
            queueReply(conn, encodeReply(failure(notAnObject), nullptr), false);
            return;
        }
        JSONValue& request = *parsed;
        bool valid = sent && sent->size() == token.size() && !token.empty() &&
                     CRYPTO_memcmp(sent->data(), token.data(), token.size()) == 0;
        if (!valid) {
            auto id = request.find("id");
            refuse(conn, refusedToken, id != request.end() ? &*id : nullptr);
            return;
        }
        std::string_view op = "?";
        if (auto it = request.find("op"); it != request.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            op = it->get_ref<const std::string&>();
        // What never waits is answered here: a hand-over to the pool would cost more than the work.
        const auto* known = ControlWire::find(op);
        if (known && known->immediate) {
            replyBuffer.clear();
            answer(conn, request, replyBuffer);
            // Written with the round's other writes.
            std::lock_guard<std::mutex> hold(conn->mutex);
            if (conn->fd >= 0) {
                conn->out += replyBuffer;
                conn->hasOut = true;
            }
            return;
        }
        if (running.fetch_add(1) >= options.maxRunning) {
            --running;
            auto id = request.find("id");
            queueReply(conn, encodeReply(failure(busy(options.maxRunning)), id != request.end() ? &*id : nullptr), false);
            return;
        }
        {
            std::lock_guard<std::mutex> hold(conn->mutex);
            ++conn->running;
        }
        std::string name(op);  // a view into the request, which moves on
        // One hand-over, to the thread that answers it, which writes the reply itself.
        if (known && known->onMain && mainThread) {
            auto answer = std::make_shared<MainAnswer>(shared_from_this(), conn, std::move(request), std::move(name));
            mainThread([answer] { answer->run(); });
            return;
        }
        roundQueued.push_back({conn, std::move(request), std::move(name)});
    }

    /// A request handed to the main thread. Dropped there without running (or refused), it goes to
    /// the runners instead, so it is answered either way.
    struct MainAnswer {
        std::shared_ptr<Core> core;
        std::shared_ptr<Conn> conn;
        JSONValue request;
        std::string name;
        bool ran = false;

        MainAnswer(std::shared_ptr<Core> c, std::shared_ptr<Conn> n, JSONValue r, std::string op)
            : core(std::move(c)), conn(std::move(n)), request(std::move(r)), name(std::move(op)) {}
        MainAnswer(const MainAnswer&) = delete;
        MainAnswer& operator=(const MainAnswer&) = delete;
        ~MainAnswer() {
            if (ran) return;
            Queued q{conn, std::move(request), std::move(name)};
            core->toRunners(&q, &q + 1);
        }
        void run() {
            if (std::exchange(ran, true)) return;
            std::string line;
            core->answer(conn, request, line);
            core->queueReply(conn, line, true);
        }
    };

    /// Hands counted requests to the runners, starting one when none is there to take them. The
    /// loop keeps the round's requests and hands them over together at its end: woken at the first,
    /// a runner on the loop's processor would take it from under the loop and find the queue empty
    /// again, a thread switch each way a request.
    void toRunners(Queued* first, Queued* last) {
        if (first == last) return;
        bool start = false, wakeRunner = false;
        {
            std::lock_guard<std::mutex> hold(queueMutex);
            for (Queued* q = first; q != last; ++q) queued.push_back(std::move(*q));
            if (idleRunners > 0) {
                wakeRunner = true;
            } else if (runners == 0) {
                start = true;
                ++runners, ++startingRunners;
            }
        }
        if (wakeRunner) queueReady.notify_one();
        if (start) startRunner();
    }

    /// A runner on the pool's waits lane: a request may wait minutes on the app, and however many
    /// do, the pool's other work still finds workers. With no worker to be had, what queues with no
    /// runner left to take it is answered busy.
    void startRunner() {
        try {
            GlobalPool::async(GlobalPool::Lane::waits, [self = shared_from_this()] { self->runQueued(); });
        } catch (const std::exception&) {
            std::deque<Queued> unanswered;
            {
                std::lock_guard<std::mutex> hold(queueMutex);
                --runners, --startingRunners;
                if (runners == 0) unanswered.swap(queued);
            }
            for (auto& q : unanswered) {
                auto id = q.request.find("id");
                queueReply(q.conn, encodeReply(failure(busy(options.maxRunning)), id != q.request.end() ? &*id : nullptr),
                           true);
            }
        }
    }

    /// A runner: answers queued requests in order, then waits a moment for more before it gives
    /// its worker back to the pool.
    void runQueued() {
        std::unique_lock<std::mutex> hold(queueMutex);
        --startingRunners;
        // The loop does not time a held runner while one is starting: with more queued than this
        // runner takes, it must look again, or the rest would wait for its next round.
        if (startingRunners == 0 && idleRunners == 0 && queued.size() > 1) wake();
        for (;;) {
            if (queued.empty()) {
                ++idleRunners;
                queueReady.wait_for(hold, runnerLinger, [&] { return !queued.empty() || stopping.load(); });
                --idleRunners;
                if (queued.empty()) break;
            }
            Queued q = std::move(queued.front());
            queued.pop_front();
            hold.unlock();
            GlobalPool::nameWorker("pevra.control." + q.name);
            std::string line;
            answer(q.conn, q.request, line);
            queueReply(q.conn, line, true);
            q = Queued{};  // what it holds goes outside the lock
            hold.lock();
            ++answered;
        }
        --runners;
    }

    /// Starts another runner when requests queue and none has ended for `heldAfter` with no runner
    /// free: every runner is held by a request that waits. Loop thread only.
    void startRunnerIfHeld(std::chrono::steady_clock::time_point now) {
        {
            std::lock_guard<std::mutex> hold(queueMutex);
            if (answered != answeredSeen || queued.empty() || idleRunners > 0 || startingRunners > 0) {
                answeredSeen = answered;
                answeredMoved = now;
                return;
            }
            if (now - answeredMoved < heldAfter) return;
            ++runners, ++startingRunners;
            answeredMoved = now;
        }
        startRunner();
    }

    /// Milliseconds until `startRunnerIfHeld` may start a runner (-1: nothing waits for one).
    int runnerWait(std::chrono::steady_clock::time_point now) {
        std::lock_guard<std::mutex> hold(queueMutex);
        if (queued.empty() || idleRunners > 0 || startingRunners > 0) return -1;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(answeredMoved + heldAfter - now).count();
        return int(std::clamp<long long>(left, 1, 1000));
    }

    /// Appends the reply line of a request to `line`, run on the calling thread.
    void answer(const std::shared_ptr<Conn>& conn, const JSONValue& request, std::string& line) {
        SessionRegistry::setQuiet(SessionRegistry::flag(request, "quiet"));
        SessionRegistry::setCaller(conn.get());
        RuntimeLink::setCallerGone(&conn->gone);
        auto it = request.find("id");
        const JSONValue* id = it != request.end() ? &*it : nullptr;
        // An operation that writes its own reply's text skips building the reply as a value.
        const bool written = registry->handleText(request, id, line);
        JSONValue reply;
        if (!written) {
            try {
                reply = registry->handle(request);
            } catch (const std::exception& e) {
                reply = failure(e.what());
            } catch (...) {
                reply = failure("the operation failed");
            }
        }
        RuntimeLink::setCallerGone(nullptr);
        SessionRegistry::setCaller(nullptr);
        SessionRegistry::setQuiet(false);
        if (!written) appendReply(line, std::move(reply), id);
    }
};

std::string ControlServer::tooLong(size_t maxLine) {
    return fmt::format("request too long: one request per line, at most {} bytes", maxLine);
}

std::string ControlServer::busy(size_t maxRunning) {
    return fmt::format("busy: {} requests are running; try again later", maxRunning);
}

std::string ControlServer::encodeReply(JSONValue reply, const JSONValue* id) {
    std::string line;
    appendReply(line, std::move(reply), id);
    return line;
}

void ControlServer::appendReply(std::string& line, JSONValue reply, const JSONValue* id) {
    if (!reply.is_object()) reply = failure(unwritableReply);
    if (id)
        reply["id"] = *id;
    else
        reply.erase("id");
    const size_t start = line.size();
    try {
        appendJson(line, reply);
    } catch (...) {
        line.resize(start);
        JSONValue fallback = failure(unwritableReply);
        if (id) fallback["id"] = *id;
        try {
            appendJson(line, fallback);
        } catch (...) {
            line.resize(start);
            appendJson(line, failure(unwritableReply));
        }
    }
    line += '\n';
}

std::string ControlServer::controlFile() { return Instances::supportDir() + "/control.json"; }

std::string ControlServer::newToken() {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw PevraError("could not make a control token");
        }
        got += size_t(n);
    }
    std::string hex;
    for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
    return hex;
}

ControlServer::ControlServer(std::shared_ptr<SessionRegistry> registry, Options options)
    : registry_(std::move(registry)), options_(options) {}

std::shared_ptr<ControlServer> ControlServer::create(std::shared_ptr<SessionRegistry> registry, Options options) {
    return std::shared_ptr<ControlServer>(new ControlServer(std::move(registry), options));
}

std::shared_ptr<ControlServer> ControlServer::create(std::shared_ptr<SessionRegistry> registry) {
    return create(std::move(registry), Options{});
}

ControlServer::~ControlServer() {
    if (!core_) return;
    core_->stopping = true;
    core_->wake();
    core_->queueReady.notify_all();
    if (core_->loop.joinable()) {
        if (core_->loop.get_id() == std::this_thread::get_id())
            core_->loop.detach();
        else
            core_->loop.join();
    }
}

uint16_t ControlServer::port() const { return port_; }

void ControlServer::start() {
    for (const auto& folder : {Instances::supportDir(), Instances::dir()})
        if (auto error = Instances::makePrivateFolder(folder)) throw PevraError(*error);

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw PevraError("could not open control port");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 512) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ntohs(addr.sin_port) == 0) {
        ::close(fd);
        throw PevraError("could not open control port");
    }
    int efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (efd < 0) {
        ::close(fd);
        throw PevraError("could not open control port");
    }

    token_ = newToken();
    executable_ = Processes::executablePath(::getpid());
    auto core = std::make_shared<Core>();
    core->registry = registry_;
    core->options = options_;
    core->token = token_;
    core->mainThread = mainThread_;
    core->listenFd = fd;
    core->eventFd = efd;
    core->loop = std::thread([core] {
        ::pthread_setname_np(::pthread_self(), "pevra.control");
        core->run();
    });
    {
        std::unique_lock<std::mutex> hold(core->mutex);
        core->loopStarted.wait_for(hold, Clock::seconds(options_.startWait), [&] { return core->looping; });
    }
    core_ = core;
    port_ = ntohs(addr.sin_port);
    started_ = nowSince1970();

    JSONValue control = {{"port", port_}, {"pid", int(::getpid())}, {"started", started_}, {"token", token_}};
    if (!executable_.empty()) control["executable"] = executable_;
    try {
        Files::writeAtomically(controlFile(), Json::dump(control), 0600);
    } catch (...) {
        // Clients also find the port and token in the instance file.
    }

    // Written here, not on the queue: a client that reads the instances once `start` has returned
    // (after the "control port" line) must find this process. Later writes queue behind it.
    Instances::write(instanceEntry());
    std::weak_ptr<ControlServer> weak = weak_from_this();
    registry_->observers.push_back([weak] {
        if (auto self = weak.lock()) self->writeInstance();
    });
    scheduleHeal();
}

Instances::Entry ControlServer::instanceEntry() const {
    return {int32_t(::getpid()), port_, kind_, started_, registry_->folders(), token_, executable_};
}

void ControlServer::writeInstance() {
    // The writer stays among the registry's observers; once stopped it must not bring back a file
    // that sends clients to a closed port.
    if (healStopped_) return;
    Instances::queue().async([entry = instanceEntry()] { Instances::write(entry); });
}

void ControlServer::scheduleHeal() {
    std::weak_ptr<ControlServer> weak = weak_from_this();
    Clock::current().after(options_.healPeriod, [weak] {
        auto self = weak.lock();
        if (!self || self->healStopped_) return;
        if (!Files::exists(Instances::path(int32_t(::getpid())))) self->writeInstance();
        self->scheduleHeal();
    });
}

void ControlServer::stop() {
    healStopped_ = true;
    if (core_) {
        core_->closeListener = true;
        core_->wake();
    }
    const int32_t pid = int32_t(::getpid());
    Instances::queue().sync([pid] { removeFiles(pid); });
}

void ControlServer::removeFiles(int32_t pid) {
    Instances::remove(pid);
    if (auto text = Files::read(controlFile())) {
        auto json = Json::parse(*text);
        if (json && json->is_object()) {
            auto it = json->find("pid");
            if (it != json->end() && it->is_number_integer() && it->get<int64_t>() == pid) ::unlink(controlFile().c_str());
        }
    }
}

}  // namespace pevra

#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Json.h"
#include "support/PevraError.h"

/// The session's end of the runtime link: a loopback TCP listener that the runtime library in the
/// person's app connects to. Each line is one JSON object. A new connection counts only once its
/// first line is a hello carrying the token of the latest launch; then it replaces the current
/// connection. Requests wait for their reply by id; everything else goes to the callbacks.
///
/// One IO thread, "pevra.link", polls the sockets and runs every callback. A waiting `send` reads the
/// connection itself while nobody else does, so its reply costs no hand-over between threads; what
/// it reads for others goes to the link's thread in order. `send`, `start` and `stop` must not be
/// called from a callback.
namespace pevra {

class RuntimeLink : public std::enable_shared_from_this<RuntimeLink> {
public:
    /// What went wrong, for callers that act on the kind (a resend after a relaunch) rather than
    /// the words.
    enum class ErrorKind { stopped, noPort, notConnected, timeout, disconnected, serialise, listener, abandoned };

    class Error : public PevraError {
    public:
        Error(ErrorKind kind, const std::string& message) : PevraError(message), kind_(kind) {}
        ErrorKind kind() const { return kind_; }

    private:
        ErrorKind kind_;
    };

    /// The fixed times and sizes of the link; tests shorten them.
    struct Limits {
        double helloWait = 5;             // for a new connection's first line
        size_t maxHello = size_t(1) << 20;
        size_t maxLine = size_t(16) << 20;
        int maxPending = 4;               // connections waiting for their hello
        double checkInterval = 0.2;       // a waiting send looks at the connection this often
        double abandonAfter = 30;         // a send that may wait longer stops when its caller has gone
        double postWrite = 2;             // how long a post may take to write
    };

    using Callback = std::function<void(const JSONValue&)>;

    static std::shared_ptr<RuntimeLink> create();
    static std::shared_ptr<RuntimeLink> create(Limits limits);
    ~RuntimeLink();
    RuntimeLink(const RuntimeLink&) = delete;
    RuntimeLink& operator=(const RuntimeLink&) = delete;

    /// Opens the listener on 127.0.0.1 on a free port. Throws "the session stopped" after `stop`,
    /// "could not open runtime port" when no port came, or the system's error.
    void start();
    /// The listening port; 0 until `start` succeeds.
    uint16_t port() const { return port_.load(); }
    /// A current, authenticated connection that is still open.
    bool isConnected() const;

    /// A fresh random token (lower-case hex) for the next launch; from now on only a hello that
    /// carries it is accepted.
    std::string newToken();

    /// Adds `id`, writes the request and waits for its reply until `timeout` seconds pass or the
    /// connection goes. Returns the whole reply. Throws Error.
    JSONValue send(JSONValue message, double timeout);
    /// Adds `noreply`, writes the message and returns; never reports anything.
    void post(JSONValue message);

    /// For the calling thread's sends from now on: the flag that tells when the one who asked has
    /// gone (a control client that hung up). A send allowed to wait longer than `abandonAfter` then
    /// stops waiting with `abandonedText`, and such a send that stops waiting without a reply (gone
    /// or timed out) tells the app to stop that request's work. Null: none.
    static void setCallerGone(const std::atomic<bool>* gone);
    static bool callerGone();
    /// Ends the link for good: listener, connections and waiting requests. Repeatable.
    void stop();

    /// Called on the link's thread with every accepted hello (its token taken out).
    void setOnConnect(Callback callback);
    /// Called on the link's thread with every other message no waiting request claims.
    void setOnEvent(Callback callback);

    /// The five texts of the link's own failures.
    static constexpr const char* stoppedText = "the session stopped";
    static constexpr const char* noPortText = "could not open runtime port";
    static constexpr const char* notConnectedText = "app runtime not connected";
    static constexpr const char* timeoutText = "timeout waiting for app runtime";
    static constexpr const char* disconnectedText = "app runtime disconnected (the app quit or crashed)";
    static constexpr const char* abandonedText = "the request was given up: its client went away";

    /// Two texts compared in time that does not depend on where they differ.
    static bool sameToken(const std::string& a, const std::string& b);

    /// Whether a failed load's reply says a symbol or library the image needs is missing (so a
    /// relink may help): from its kind, or from the loader's words when an older runtime sent none.
    static bool missingSymbol(const JSONValue& reply);

private:
    struct Connection;
    struct Slot;
    using Result = std::function<void(Slot&)>;

    explicit RuntimeLink(Limits limits);
    void run();
    void wake();
    void acceptAll();
    void readPending(const std::shared_ptr<Connection>& c);
    void readCurrent(const std::shared_ptr<Connection>& c);
    void drain(const std::shared_ptr<Connection>& c);
    void deliver(JSONValue object);
    /// Hands a reply to its waiting send (moving it out of `object`); false when nobody waits for it.
    bool claim(JSONValue& object);
    /// Splits whole lines off the connection's buffer, each object to `take`; false when a line is
    /// over the limit (the connection must close).
    template <class Take>
    bool splitLines(Connection& c, Take&& take);
    /// A waiting send reads the connection once (at most until `until`, a whole check interval
    /// away when `wholeInterval`) if nobody else does; false when it did not, and waits to be
    /// handed its reply instead.
    bool readForReply(const std::shared_ptr<Connection>& c, Slot& slot, std::chrono::steady_clock::time_point until,
                      bool wholeInterval, bool held);
    /// Takes the reading for a send and keeps the link's thread from waking for the socket.
    bool leadReading(const std::shared_ptr<Connection>& c);
    /// Gives the reading back to the link's thread.
    void endReading(const std::shared_ptr<Connection>& c);
    /// The link's thread: delivers what a reading send left for it, then reads if `readable`.
    void serveCurrent(const std::shared_ptr<Connection>& c, bool readable);
    void promote(const std::shared_ptr<Connection>& c, JSONValue hello);
    void close(const std::shared_ptr<Connection>& c);
    std::shared_ptr<Connection> current() const;
    /// Writes all of `bytes` before `deadline`; a connection left with half a line is closed.
    /// `beforeWaiting` runs once before it waits for room.
    static void write(const std::shared_ptr<Connection>& c, const std::string& bytes,
                      std::chrono::steady_clock::time_point deadline, const std::function<void()>& beforeWaiting = {});

    const Limits limits_;
    std::atomic<uint16_t> port_{0};
    std::atomic<bool> stopped_{false};

    mutable std::mutex lock_;  // everything below up to the thread
    std::shared_ptr<Connection> current_;
    int64_t nextID_ = 1;
    std::map<int64_t, std::shared_ptr<Slot>> waiters_;
    std::string token_;
    Callback onConnect_, onEvent_;

    // Owned by the link's thread once it runs.
    int listener_ = -1;
    int wakeRead_ = -1, wakeWrite_ = -1;
    int stopEvent_ = -1;  // readable once stopped: ends a reading send's wait
    int watch_ = -1;      // epoll set of the current connection, which a reading send can mute
    std::vector<std::shared_ptr<Connection>> pending_;
    std::chrono::steady_clock::time_point acceptPausedUntil_{};
    std::thread thread_;
    std::mutex startLock_;
};

}  // namespace pevra

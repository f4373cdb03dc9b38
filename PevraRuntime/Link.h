#pragma once
// The runtime's end of the runtime link: one connection to the session's loopback port, made once on
// the "pevra.link" thread. The hello goes first; requests are read line by line and run one at a time
// on the main thread, in the order they arrived, even while a running command spins the run loop;
// only a command that is merely waiting (a `Link::Waiting` lives) lets later requests run inside it.
// Steps handed to `after` take their turn in the same line, so a wait held as steps holds nothing.
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pevra::runtime {

using Json = nlohmann::json;

class Link {
public:
    /// Runs a block on the main thread later (the main run loop's common modes, then a wake-up).
    using Schedule = std::function<void(std::function<void()>)>;
    /// Runs one request on the main thread and sends its reply, if any, through `send`.
    using Handler = std::function<void(const Json&)>;

    /// `lineLimit`: the longest request line read (smaller in tests and fuzzing, to reach the over-long path).
    Link(Schedule schedule, Handler handler, size_t lineLimit = maxLine);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    /// The process's link, made by the start when a port was given; null otherwise.
    static Link* shared();
    static void setShared(Link* link);

    /// Connects to 127.0.0.1 on the port on the link's own thread and writes `hello` first. Once only.
    void connect(uint16_t port, Json hello);
    /// Queues one message for the link's thread; dropped when the link is not open, the message does not
    /// serialise, or the session has stopped reading and the queue is full.
    void send(const Json& message);
    /// The session ended the stream or the connection failed; nothing reconnects.
    bool closed() const { return closed_; }
    /// Runs `step` on the main thread `seconds` from now, in the one line of requests: it takes its
    /// turn as a request does and never runs inside a running command but one that only waits.
    /// Dropped once the link has closed. Any thread.
    void after(double seconds, std::function<void()> step);
    /// Whether the session gave up the request with this id ("cancel"); any thread.
    bool isCancelled(const Json& id);

    /// Bytes of one line at most; a longer line is dropped through its line feed. Also the outgoing cap.
    static constexpr size_t maxLine = size_t(16) << 20;
    /// Requests run inside other requests' waits at most this deep.
    static constexpr int maxNested = 8;

    /// Main thread only. While one lives, the running command is only waiting (for an element, for
    /// the screen to settle, between slices of typing): requests that arrive meanwhile, and those
    /// already queued, run inside that wait, so one long wait never holds up the others.
    class Waiting {
    public:
        Waiting();
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;
        /// The session no longer waits for the reply of the command that waits here: stop.
        bool cancelled() const;

    private:
        Link* link_;
        int depth_ = 0;
    };

private:
    /// A request from the session, or a step the link runs later in its place.
    struct Item {
        Json request;
        std::function<void()> step;
    };
    using TimePoint = std::chrono::steady_clock::time_point;

    void loop(uint16_t port, std::string hello);
    void drain();
    /// Hands the steps that are due to the main thread; gives the milliseconds until the next (-1: none).
    int runDue();
    void arrive(Item item);     // main thread
    void runWaiting();          // main thread
    bool mayRunInside() const;  // main thread

    Schedule schedule_;
    Handler handler_;
    size_t lineLimit_;
    std::thread thread_;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false}, closed_{false};

    std::mutex lock_;      // guards the two below
    bool open_ = false;
    std::string outgoing_;

    // Ids of requests the session gave up, the oldest dropped past a bound.
    std::mutex cancelLock_;
    std::deque<std::int64_t> cancelled_;

    // Steps waiting for their time, soonest first among equals in the order they came.
    std::mutex laterLock_;
    std::multimap<TimePoint, std::function<void()>> later_;

    // The link's thread only.
    std::string buffer_;
    size_t scanned_ = 0;
    bool discarding_ = false;

    // The main thread only.
    int depth_ = 0;                // commands on the stack
    std::vector<int> waitDepths_;  // the depth of each live Waiting, innermost last
    std::vector<Json> runningIds_; // the id of each command on the stack, innermost last
    std::deque<Item> waiting_;
};

}  // namespace pevra::runtime

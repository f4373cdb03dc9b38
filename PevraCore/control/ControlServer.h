#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "control/Instances.h"
#include "support/Json.h"

namespace pevra {

class SessionRegistry;

/// The loopback server through which other processes drive this process's sessions. One JSON
/// object per line each way; each request runs through `SessionRegistry::handle` (or its text
/// body, `handleText`) on the shared pool's waits lane (`GlobalPool::Lane::waits`), where it may
/// block, and its reply is queued on the connection and written by the server's loop, so a slow
/// reader holds up no request. An operation declared immediate (it never waits) is answered on the
/// loop itself, and one the app answers on its main thread goes straight there when the owner
/// gives a way to it. Every request carries the per-start token found in the control file and the
/// instance file; the server strips it before the request is read.
class ControlServer : public std::enable_shared_from_this<ControlServer> {
public:
    /// Limits that tests shorten.
    struct Options {
        /// How long `start` waits for the server's loop to run.
        double startWait = 5;
        /// How often a missing instance file is written again.
        double healPeriod = 30;
        /// A longer request line is refused and its connection closed.
        size_t maxLine = 4 * 1024 * 1024;
        /// Requests beyond this many running at once get a "busy" reply. Beyond the pool's lane
        /// limit they queue in the lane instead of running at once.
        size_t maxRunning = 256;
        /// At this many connections, a new one takes the place of the one idle longest; when every
        /// one has a request running, the new one is closed.
        size_t maxConnections = 512;
        /// A connection with no request running, no reply to write and nothing received for this
        /// many seconds is closed.
        double idleLimit = 120;
    };

    static std::shared_ptr<ControlServer> create(std::shared_ptr<SessionRegistry> registry, Options options);
    static std::shared_ptr<ControlServer> create(std::shared_ptr<SessionRegistry> registry);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    /// Listens on 127.0.0.1 at a free port, writes the control file and the instance file, adds
    /// the instance writer to the registry's observers and starts healing the instance file.
    /// Throws PevraError when the port cannot be opened or the folder is not private.
    void start();
    /// Stops listening and healing, removes this process's instance file and the control file when
    /// it still names this process. Open connections go on being served.
    void stop();

    /// The listening port; 0 before `start`.
    uint16_t port() const;
    /// "app" by default; another owner sets "cli" before `start`.
    const std::string& kind() const { return kind_; }
    void setKind(std::string kind) { kind_ = std::move(kind); }

    /// Queues work onto the owner's main thread; false when it cannot (the app is closing). The work
    /// must run there once or be dropped: a request whose work is dropped, or refused, goes through
    /// the pool as the others do.
    using MainThread = std::function<bool(std::function<void()>)>;
    /// Where the operations declared `onMain` are answered, their replies written from there. Set
    /// before `start`; without it they go through the pool.
    void setMainThread(MainThread post) { mainThread_ = std::move(post); }
    /// This start's token (64 lower-case hex digits); empty before `start`.
    const std::string& token() const { return token_; }
    double started() const { return started_; }

    /// "~/Library/Application Support/Pevra/control.json".
    static std::string controlFile();
    /// Removes the instance file of `pid` and the control file while it names `pid`, at once (an
    /// app whose GUI thread hangs ends through it, off its queues).
    static void removeFiles(int32_t pid);
    /// 32 random bytes as 64 lower-case hex digits.
    static std::string newToken();

    /// The wire's fixed replies.
    static constexpr const char* notAnObject = "not a JSON object: one request per line, e.g. {\"op\":\"status\"}";
    static constexpr const char* refusedToken =
        "refused: no valid control token (read it from Pevra's instance file)";
    static std::string tooLong(size_t maxLine);
    static std::string busy(size_t maxRunning);
    static constexpr const char* unwritableReply = "the reply could not be written as JSON";

    /// One reply line (with its line feed) for a request's reply: the request's `id` put in or
    /// taken out, bad UTF-8 replaced.
    static std::string encodeReply(JSONValue reply, const JSONValue* id);
    /// The same line appended to `line`, whose room is kept from one reply to the next.
    static void appendReply(std::string& line, JSONValue reply, const JSONValue* id);

private:
    ControlServer(std::shared_ptr<SessionRegistry> registry, Options options);
    Instances::Entry instanceEntry() const;
    void writeInstance();
    void scheduleHeal();

    struct Core;
    std::shared_ptr<Core> core_;
    std::shared_ptr<SessionRegistry> registry_;
    Options options_;
    std::string kind_ = "app";
    MainThread mainThread_;
    std::string token_;
    std::string executable_;
    double started_ = 0;
    uint16_t port_ = 0;
    std::atomic<bool> healStopped_{false};
};

}  // namespace pevra

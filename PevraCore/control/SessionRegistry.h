#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control/ControlWire.h"
#include "session/Session.h"
#include "support/Json.h"

namespace pevra {

/// The live sessions of one process and the single entry point of the control protocol: `handle`
/// finds a request's session and runs one of the control operations on it, on the desktop app's
/// handlers, or on the runtime library in the person's app. The desktop app fills in the handlers
/// at start-up; in the command-line tool they stay empty and the operations say they need the app.
class SessionRegistry {
public:
    using SessionPtr = std::shared_ptr<Session>;

    /// The body of a session operation. Nothing means "does not apply here": for the three names
    /// that are also forwarded, the request then goes to the app's runtime library.
    using Operation = std::function<std::optional<JSONValue>(SessionRegistry&, const SessionPtr&, const JSONValue&)>;
    /// Sends one of the forwarded operations to the runtime library in the person's app.
    using Forwarder = std::function<JSONValue(SessionRegistry&, const SessionPtr&, const std::string& op, const JSONValue&)>;

    /// What `attach` needs of GitHub; handed in by the program because git sits above control.
    struct GitHubAccess {
        std::function<bool()> isConnected;
        /// The remote of a project folder, as {host, owner, repo, isHTTPS}; nothing without one.
        std::function<std::optional<JSONValue>(const std::string& root)> remote;
        /// Uploads a file that lies in one of the allowed folders; gives its URL and Markdown or throws.
        std::function<std::pair<std::string, std::string>(const JSONValue& remote, const std::string& path,
                                                          const std::string& alt,
                                                          const std::vector<std::string>& allowedFolders)>
            attach;
    };

    /// Limits that tests shorten.
    struct Options {
        /// How often `open` looks for the opened project's session.
        double openPoll = 0.5;
        /// How long a reply waits for a value that lives on a session's work queue.
        double queueWait = 2;
    };

    SessionRegistry() = default;
    explicit SessionRegistry(Options options) : options_(options) {}
    SessionRegistry(const SessionRegistry&) = delete;
    SessionRegistry& operator=(const SessionRegistry&) = delete;

    // ---- Owner's hooks: set before the control server starts, read without the lock ----

    /// Runs after every add and remove, before the observers.
    std::function<void()> onChange = [] {};
    /// Run after `onChange`, in order. The control server appends its instance writer.
    std::vector<std::function<void()>> observers;

    std::function<std::optional<std::string>(const std::string& folder, const std::optional<std::string>& scheme,
                                             const std::optional<std::string>& device)>
        openHandler;
    std::function<std::optional<std::string>(const std::string& path)> selfSnapshotHandler;
    std::function<std::optional<std::string>(const std::string& path, double seconds, double fps, double scale,
                                             bool shots)>
        selfRecordHandler;
    std::function<void(const SessionPtr&)> stopHandler;
    std::function<std::optional<std::string>(const SessionPtr&, const std::string& text)> chatHandler;
    std::function<std::optional<std::string>(const std::string& folder, const std::string& prompt,
                                             const std::optional<std::string>& device, bool onCheckout)>
        taskHandler;
    std::function<JSONValue(const SessionPtr&, const std::string& action)> taskActionHandler;
    std::function<JSONValue()> diagHandler;
    std::function<JSONValue(const std::string& op, const JSONValue& request)> appActionHandler;

    /// Empty: GitHub is not connected.
    GitHubAccess gitHub;

    /// Binds the body of a session operation; a later binding of the same name replaces it (and
    /// its text body, below).
    void bind(const std::string& name, Operation body);
    /// A session operation's reply written as text straight from the session, without a value
    /// built first: "id" (when sent) among its members, no line end. Its text must be what the
    /// control server writes for the reply of the operation's `bind` body.
    using TextOperation = std::function<void(const Session&, const JSONValue* id, std::string& out)>;
    /// For operations asked for many times a second; not for sessionless ones.
    void bindText(const std::string& name, TextOperation body);
    void setForwarder(Forwarder forwarder);

    // ---- Sessions ----

    std::vector<SessionPtr> all() const;
    /// Appends without a duplicate check, then runs `onChange` and the observers outside the lock.
    void add(SessionPtr session);
    /// Removes every entry that is this very object, then runs `onChange` and the observers.
    void remove(const SessionPtr& session);
    /// The session a request addresses: by `project`, `cwd`, then the first of `files`. A request
    /// from an agent stops there; a person's request falls back to the first ready or reloading
    /// session, else the first.
    SessionPtr session(const JSONValue& request) const;
    /// The configured folder of each session, in order (for the instance file).
    std::vector<std::string> folders() const;

    /// The dispatcher: never throws; the reply always carries `ok`.
    JSONValue handle(const JSONValue& request);
    /// Appends the reply line of a request whose operation has a text body and goes through: the
    /// same road as `handle` up to the body. False, with nothing written, where `handle` must
    /// answer instead (no text body, or the request fails before its body). Never throws.
    bool handleText(const JSONValue& request, const JSONValue* id, std::string& line);
    /// The reply to a request that names no operation (no "op", null or empty).
    static constexpr const char* missingOp = "missing op: every request names its operation, e.g. {\"op\":\"status\"}";

    // ---- Shared helpers ----

    /// Absent, null or another type is false; a string is true for "true", "yes", "1" in any case;
    /// a number when not zero; a boolean is itself.
    static bool flag(const JSONValue& value);
    static bool flag(const JSONValue& request, const char* key);
    /// Whether the current thread runs a request that asked to be quiet.
    static bool quiet();
    /// Marks the current thread's request quiet (the control server's request threads).
    static void setQuiet(bool quiet);
    /// Who sent the current thread's request (the control server's connection), for limits per
    /// client; null when unknown (a request made in this process).
    static const void* caller();
    static void setCaller(const void* caller);

    /// The nine-key reply dictionary of a session.
    static JSONValue describe(const Session& session);
    /// A reload record as replies show it, and its dictionary; `diagnostics` only when the record
    /// has them.
    static ControlWire::ReloadView reloadView(const Session::ReloadRecord& record);
    static JSONValue describe(const Session::ReloadRecord& record);
    /// The real path with links and dot components resolved; for a path that does not exist, the
    /// standardised absolute path.
    static std::string realPath(const std::string& path);

    /// Every operation name in the order the dispatcher compares them.
    static const std::vector<std::string>& operationNames();
    /// The operations that need no session, and the ones sent on to the runtime library.
    static const std::vector<std::string>& sessionlessNames();
    static const std::vector<std::string>& forwardedNames();

    /// The agent note of a request: the name, then `label` and the first 40 characters of `text`
    /// in double quotation marks, then `url`.
    static std::string agentNoteText(const std::string& op, const JSONValue& request);

    /// The session operation `status`..`flow` or the forwarding for `name`; nothing when none is bound.
    std::optional<JSONValue> runSessionOperation(const std::string& name, const SessionPtr& session,
                                                 const JSONValue& request);

    const Options& options() const { return options_; }

private:
    /// The session and, without one, the error sentence.
    std::pair<SessionPtr, std::string> lookup(const JSONValue& request) const;
    JSONValue sessionless(const std::string& name, const JSONValue& request, bool& handled);
    JSONValue open(const JSONValue& request);
    JSONValue attach(const SessionPtr& session, const JSONValue& request);
    /// The reply of `open` once the session of that real path is ready or failed.
    std::optional<JSONValue> openedSession(const std::string& realFolder) const;
    void noteAgent(const SessionPtr& session, const std::string& op, const JSONValue& request, bool activity);
    /// A request as every operation reads it: its flags as booleans (a copy only where one was
    /// sent in another form) and its operation's name.
    struct Request {
        std::optional<JSONValue> normalized;
        const JSONValue* value = nullptr;
        std::string name;
        explicit Request(const JSONValue& original);
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;
        const JSONValue& operator*() const { return *value; }
    };
    /// The failure of a request that names no operation or whose fields do not fit it.
    static std::optional<JSONValue> refused(const Request& request);

    Options options_;
    mutable std::mutex lock;
    std::vector<SessionPtr> sessions;
    std::map<std::string, Operation> operations_;
    std::map<std::string, TextOperation, std::less<>> textOperations_;
    Forwarder forwarder_;
};

}  // namespace pevra

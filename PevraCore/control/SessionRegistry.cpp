/*
 * Turns one JSON request into one reply. `handle` wraps the request, has `refused` check it, tries
 * the operations that need no session, then looks up a session and runs the bound body, with the
 * forwarder as fallback. `handleText` is a quicker way for bodies that append their reply to a
 * line, and it returns false whenever `handle` has to answer instead. The session list is guarded
 * by `lock`, which is released before observers are told of a change. The quiet flag and the
 * caller are kept per thread, so they have to be set on the thread that runs the request.
 */
#include "control/SessionRegistry.h"
#include "control/ToolTable.h"

#include "control/ControlWire.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdlib>
#include <set>
#include <string_view>
#include <condition_variable>
#include <thread>

#include "platform/Paths.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "support/Text.h"

namespace pevra {

namespace {

// Per thread, so requests running side by side don't see each other's setting. A thread started by
// an operation begins with false again, and a value set here stays until `setQuiet` is called
// again on the same thread.
thread_local bool quietRequest = false;
// An opaque identity, neither owned nor dereferenced here; null until `setCaller` is called on
// this thread.
thread_local const void* requestCaller = nullptr;

using ControlWire::failure;

// The result points into `request`, so it is good only while that value lives unchanged. A request
// that is no object gives null, just as a missing key does.
const JSONValue* member(const JSONValue& request, const char* key) {
    if (!request.is_object()) return nullptr;
    auto it = request.find(key);
    return it == request.end() ? nullptr : &*it;
}

constexpr auto stringValue = &ControlWire::string;

/// This user's private scratch folder, with a trailing slash: pictures of the app are not for
/// other users to read. Throws when the folder cannot be made safely.
std::string temporaryFolder() { return Paths::privateTemp() + "/"; }

// A relative "folder" is the caller's, not this process's: it is taken against the request's "cwd".
std::optional<std::string> requestFolder(const JSONValue& request) {
    // With folder "App" and cwd "/work/demo" the result is "/work/demo/App". A missing, empty or
    // absolute folder comes back as sent, and so does a relative one when cwd is missing or not
    // absolute itself.
    auto folder = stringValue(request, "folder");
    if (!folder || folder->empty() || folder->front() == '/') return folder;
    auto cwd = stringValue(request, "cwd");
    if (!cwd || cwd->empty() || cwd->front() != '/') return folder;
    return *cwd + "/" + *folder;
}

// Views, so that a member's name is told from most of them by its length alone.
constexpr std::string_view flagKeys[] = {"clear", "normalized", "activate", "momentum", "agent", "screenshot", "includeSystem", "fullSize"};

/// Whether the operation goes to the app's runtime.
bool isForwarded(const std::string& name) {
    // A name the table doesn't hold counts as not forwarded, so `refused` checks it with the
    // control strictness and it is reported as unknown later on.
    auto op = ControlWire::find(name);
    return op && op->forwarded;
}

bool isActivity(const std::string& name) {
    auto op = ControlWire::find(name);
    return op && op->activity;
}

}  // namespace

namespace {
// Keeps the order of the operation table. `keep` is a plain function pointer, so only lambdas
// without captures can be passed.
std::vector<std::string> operationsWhere(bool (*keep)(const ControlWire::Operation&)) {
    std::vector<std::string> names;
    for (const auto& op : ControlWire::operations)
        if (keep(op)) names.emplace_back(op.name);
    return names;
}
}  // namespace

const std::vector<std::string>& SessionRegistry::operationNames() {
    // Built at the first call and kept for the life of the process, so callers may hold on to the
    // reference.
    static const auto names = operationsWhere([](const ControlWire::Operation&) { return true; });
    return names;
}

const std::vector<std::string>& SessionRegistry::sessionlessNames() {
    static const auto names = operationsWhere([](const ControlWire::Operation& op) { return op.sessionless; });
    return names;
}

const std::vector<std::string>& SessionRegistry::forwardedNames() {
    static const auto names = operationsWhere([](const ControlWire::Operation& op) { return op.forwarded; });
    return names;
}

// Drops the text form as well, since it belonged to the body being replaced and `handleText` would
// go on answering with it. An operation with both forms therefore needs `bind` first and
// `bindText` after it.
void SessionRegistry::bind(const std::string& name, Operation body) {
    operations_[name] = std::move(body);
    textOperations_.erase(name);
}

void SessionRegistry::bindText(const std::string& name, TextOperation body) {
    // `handleText` always looks up a session before it runs a body, so an operation that works
    // without one can't have a text form. The check exists only in builds with assertions on.
    assert(!ControlWire::find(name) || !ControlWire::find(name)->sessionless);
    textOperations_[name] = std::move(body);
}
void SessionRegistry::setForwarder(Forwarder forwarder) { forwarder_ = std::move(forwarder); }

// Returns a copy, so the caller can walk it without the lock while sessions are added or removed.
// A session in the copy stays alive even if it is removed meanwhile.
std::vector<SessionRegistry::SessionPtr> SessionRegistry::all() const {
    std::lock_guard<std::mutex> hold(lock);
    return sessions;
}

void SessionRegistry::add(SessionPtr session) {
    {
        std::lock_guard<std::mutex> hold(lock);
        sessions.push_back(std::move(session));
    }
    // Called after the lock's scope has ended: the mutex is not recursive, so an observer that
    // calls `all` would deadlock inside it.
    if (onChange) onChange();
    for (auto& observer : observers) observer();
}

void SessionRegistry::remove(const SessionPtr& session) {
    {
        std::lock_guard<std::mutex> hold(lock);
        // Matches by identity of the session object. Removing one that isn't listed changes
        // nothing, but the observers are still called.
        std::erase_if(sessions, [&](const SessionPtr& s) { return s.get() == session.get(); });
    }
    if (onChange) onChange();
    for (auto& observer : observers) observer();
}

bool SessionRegistry::flag(const JSONValue& value) { return ControlWire::flag(value); }

// A missing key reads as false; a present one is judged by the same rule as the values that
// `Request` normalizes.
bool SessionRegistry::flag(const JSONValue& request, const char* key) {
    auto v = member(request, key);
    return v && flag(*v);
}

bool SessionRegistry::quiet() { return quietRequest; }
void SessionRegistry::setQuiet(bool quiet) { quietRequest = quiet; }
const void* SessionRegistry::caller() { return requestCaller; }
void SessionRegistry::setCaller(const void* caller) { requestCaller = caller; }

std::string SessionRegistry::realPath(const std::string& path) {
    char buf[PATH_MAX];
    // `realpath` resolves symbolic links but fails for a path that doesn't exist. Such a path is
    // made absolute against this process's working directory and standardized, so the caller gets
    // a usable path either way.
    if (::realpath(path.c_str(), buf)) return buf;
    std::string absolute = path;
    if (!Text::startsWith(absolute, "/")) {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd)) absolute = std::string(cwd) + "/" + absolute;
    }
    return Paths::standardized(absolute);
}

// A "type" request with label "Name" and text "Ann" gives: type "Name" "Ann". Only the text is
// shortened, to 40 characters; label and url go in whole.
std::string SessionRegistry::agentNoteText(const std::string& op, const JSONValue& request) {
    std::string note = op;
    if (auto label = stringValue(request, "label")) note += " \"" + *label + "\"";
    if (auto text = stringValue(request, "text")) note += " \"" + Text::prefixCharacters(*text, 40) + "\"";
    if (auto url = stringValue(request, "url")) note += " " + *url;
    return note;
}

ControlWire::ReloadView SessionRegistry::reloadView(const Session::ReloadRecord& record) {
    ControlWire::ReloadView view;
    view.id = record.id;
    view.outcome = std::string(Session::ReloadRecord::rawValue(record.outcome));
    view.durationMs = record.durationMs;
    view.detail = record.detail;
    // Folders are dropped, so "/p/Sources/Main.swift" is shown as "Main.swift" and files of the
    // same name in different folders look alike.
    for (const auto& f : record.files) view.files.push_back(Files::lastComponent(f));
    view.replaced = record.replaced;
    view.added = record.added;
    view.reasons = record.reasons;
    view.diagnostics = record.diagnostics;
    return view;
}

JSONValue SessionRegistry::describe(const Session::ReloadRecord& record) { return reloadView(record).toJSON(); }

SessionRegistry::Request::Request(const JSONValue& original) {
    // Read in place: a copy only when a flag is sent in another form than a boolean.
    static const JSONValue noRequest = JSONValue::object();
    // `value` may end up pointing at the caller's own JSON, so `original` has to outlive this
    // object. Anything but an object is treated as an empty request, which `refused` then turns
    // down for its missing op.
    const JSONValue& sent = original.is_object() ? original : noRequest;
    // One walk over what was sent: a request holds a few members, the flags are many.
    for (auto it = sent.begin(); it != sent.end(); ++it) {
        if (it->is_boolean()) continue;
        const std::string& key = it.key();
        if (std::none_of(std::begin(flagKeys), std::end(flagKeys), [&](std::string_view k) { return key == k; })) continue;
        const bool value = flag(*it);
        // The copy is made at the first flag that needs it, and changes go only to the copy. The
        // loop keeps walking `sent`, so its iterator stays valid.
        if (!normalized) normalized = sent;
        (*normalized)[key] = value;
    }
    value = normalized ? &*normalized : &sent;
    name = stringValue(*value, "op").value_or("");
}

std::optional<JSONValue> SessionRegistry::refused(const Request& r) {
    const JSONValue& request = *r;
    // A name of another type is no unknown name: say what was sent, project or none.
    if (auto op = request.find("op"); op != request.end() && !op->is_null() && !op->is_string())
        return failure("op: expected an operation's name, got " + ToolTable::described(*op));
    // Comes after the type check above, so that an op sent as a number, say, is reported as the
    // wrong type and not as missing.
    if (r.name.empty()) return failure(missingOp);
    if (auto error = ToolTable::checkRequest(request, isForwarded(r.name) ? ToolTable::Strictness::forwarded
                                                                          : ToolTable::Strictness::control))
        return failure(*error);
    return std::nullopt;
}

bool SessionRegistry::handleText(const JSONValue& original, const JSONValue* id, std::string& line) {
    // The cheap tests come first, so a request without a text body costs no `Request` and no
    // session lookup.
    if (textOperations_.empty() || !original.is_object()) return false;
    auto op = original.find("op");
    if (op == original.end() || !op->is_string()) return false;
    auto body = textOperations_.find(op->get_ref<const std::string&>());
    if (body == textOperations_.end()) return false;
    // Remembered so that a body that throws halfway leaves no partial reply: the line is cut back
    // to this length before false is returned.
    const size_t start = line.size();
    try {
        const Request r(original);
        // No words are given here, because `handle` makes the same checks and builds the failure
        // reply.
        if (refused(r)) return false;
        auto [session, why] = lookup(*r);
        if (!session) return false;
        if (flag(*r, "agent")) noteAgent(session, r.name, *r, isActivity(r.name));
        body->second(*session, id, line);
        line += '\n';
        return true;
    } catch (...) {
        line.resize(start);
        return false;
    }
}

// Every exception ends as a failure reply, including those not derived from `std::exception`, so
// callers get an answer in each case.
JSONValue SessionRegistry::handle(const JSONValue& original) {
    try {
        const Request r(original);
        if (auto failed = refused(r)) return std::move(*failed);
        const JSONValue& request = *r;
        const std::string& name = r.name;

        bool handled = false;
        // Tried before the lookup, so these operations work with no session open. `handled` tells
        // a real reply from the empty value returned for other names.
        JSONValue reply = sessionless(name, request, handled);
        if (handled) return reply;

        auto [session, why] = lookup(request);
        if (!session) return failure(why);

        // Noted only once a session is found, and before the operation runs, so the note is there
        // even if the operation then fails.
        if (flag(request, "agent")) {
            noteAgent(session, name, request, isActivity(name));
        }

        if (name == ControlWire::verb::attach) return attach(session, request);
        if (name == ControlWire::verb::task) {
            if (!taskActionHandler) return failure("tasks are only available in the Pevra app");
            return taskActionHandler(session, ControlWire::TaskRequest::from(request)->action);
        }
        if (name == ControlWire::verb::chat) {
            if (!chatHandler) return failure("chat is only available in the Pevra app");
            if (auto error = chatHandler(session, ControlWire::ChatRequest::from(request)->text)) return failure(*error);
            return {{"ok", true}};
        }
        if (auto result = runSessionOperation(name, session, request)) return std::move(*result);
        return failure("unknown op " + name);
    } catch (const std::exception& e) {
        return failure(e.what());
    } catch (...) {
        return failure("the operation failed");
    }
}

// Returns nothing only for a name outside the operation table, which `handle` reports as unknown.
// A known name always gets a reply, if only that it isn't available in this process.
std::optional<JSONValue> SessionRegistry::runSessionOperation(const std::string& name, const SessionPtr& session,
                                                              const JSONValue& request) {
    static const std::set<std::string> known(operationNames().begin(), operationNames().end());
    if (!known.count(name)) return std::nullopt;
    if (auto it = operations_.find(name); it != operations_.end() && it->second) {
        // A body may return nothing to decline the request. It then goes to the forwarder if the
        // operation is a forwarded one, and otherwise ends in the failure below.
        if (auto reply = it->second(*this, session, request)) return reply;
    }
    if (isForwarded(name) && forwarder_) return forwarder_(*this, session, name, request);
    return failure("the " + name + " operation is not available in this process");
}

JSONValue SessionRegistry::sessionless(const std::string& name, const JSONValue& request, bool& handled) {
    // Assumed true so that each branch can simply return, failures included; only the fall-through
    // at the end resets it.
    handled = true;
    if (name == ControlWire::verb::sessions) {
        // Built member by member: a braced list copies every value it holds once more.
        JSONValue reply = JSONValue::object();
        reply["ok"] = true;
        JSONValue& list = reply["sessions"] = JSONValue::array();
        for (const auto& s : all()) list.push_back(describe(*s));
        return reply;
    }
    if (name == ControlWire::verb::diag) {
        JSONValue d = diagHandler ? diagHandler() : JSONValue::object();
        // A handler's result of another type is replaced, since setting "ok" by key works only on
        // an object.
        if (!d.is_object()) d = JSONValue::object();
        d["ok"] = true;
        return d;
    }
    if (name == ControlWire::verb::appshot) {
        std::string path;
        try {
            path = ControlWire::AppshotRequest::from(request)->path.value_or(temporaryFolder() + "pevra-app.png");
        } catch (const std::exception& e) {
            return failure(e.what());
        }
        if (!selfSnapshotHandler) return failure("not an app");
        if (auto error = selfSnapshotHandler(path)) return failure(*error);
        return ControlWire::PathReply{path}.toJSON();
    }
    if (name == ControlWire::verb::apprecord) {
        const auto r = ControlWire::ApprecordRequest::from(request);
        std::string path;
        try {
            path = r->path.value_or(temporaryFolder() + "pevra-app.mp4");
        } catch (const std::exception& e) {
            return failure(e.what());
        }
        if (!selfRecordHandler) return failure("not an app");
        if (auto error = selfRecordHandler(path, r->seconds, r->fps, r->scale, r->shots)) return failure(*error);
        return ControlWire::PathReply{path}.toJSON();
    }
    // These three share one handler, which gets the name to tell them apart.
    if (name == ControlWire::verb::close || name == ControlWire::verb::select || name == ControlWire::verb::openFile) {
        if (!appActionHandler) return failure("only the Pevra app has projects to " + name);
        return appActionHandler(name, request);
    }
    if (name == ControlWire::verb::newtask) {
        auto folder = requestFolder(request);
        if (!folder) return failure("folder required");
        const auto r = ControlWire::NewtaskRequest::from(request);
        if (!taskHandler) return failure("tasks are only available in the Pevra app");
        if (auto error = taskHandler(*folder, r->prompt, r->device, r->onCheckout))
            return failure(*error);
        return {{"ok", true}};
    }
    if (name == ControlWire::verb::open) return open(request);
    handled = false;
    return {};
}

// Starts the opening through `openHandler`, then blocks the calling thread, looking for the
// session every `openPoll` until it answers or the timeout has passed.
JSONValue SessionRegistry::open(const JSONValue& request) {
    auto folder = requestFolder(request);
    if (!folder) return failure("folder required");
    if (!openHandler) return failure("opening projects is only supported from the Pevra app");
    const auto r = ControlWire::OpenRequest::from(request);
    if (auto error = openHandler(*folder, r->scheme, r->device)) return failure(*error);
    Clock& clock = Clock::current();
    // Counted from the return of `openHandler`, so the time spent in it is not taken from the
    // timeout.
    auto deadline = clock.now() + Clock::seconds(r->timeout);
    std::string target = *folder;
    // A project file stands for the folder that holds it: "/work/demo/App.xcodeproj" is looked for
    // as "/work/demo". The handler above still got the path as sent.
    if (Text::endsWith(target, ".xcodeproj") || Text::endsWith(target, ".xcworkspace"))
        target = Files::deletingLastComponent(target);
    target = realPath(target);
    // The deadline is tested before each look, and a pause is not cut short, so the wait can run
    // past the timeout by up to one `openPoll`.
    while (clock.now() < deadline) {
        if (auto reply = openedSession(target)) return *reply;
        // Sleeps on the injectable clock so a test can move it on.
        std::mutex m;
        std::condition_variable cv;
        bool fired = false;
        // The callback uses this pass's local variables by reference, so the pass must not end
        // before it has run; the wait below sees to that. Notifying under the lock keeps the
        // waiter from leaving, and destroying `cv`, while it is still in use.
        clock.after(options_.openPoll, [&] {
            std::lock_guard<std::mutex> hold(m);
            fired = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> hold(m);
        // The predicate covers a callback that fired before the wait began, as well as spurious
        // wake-ups.
        cv.wait(hold, [&] { return fired; });
    }
    return failure("timed out waiting for the project to start");
}

}  // namespace pevra

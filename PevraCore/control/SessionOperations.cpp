/*
 * Binds the operations a client can ask of a running session to a `SessionRegistry` and builds
 * their JSON replies. `install` wraps the seams in one shared `Device`, registers a handler per
 * operation, and sets `forward` as the forwarder, which sends the rest to the app's runtime. A
 * handler answers with a value, or returns nothing to pass the request on. Errors from the session
 * or its tools are mostly turned into failure replies where they occur. Shared state is confined
 * to `Device`: the pictures taken per session and the counts of pending waits, each under its own
 * lock.
 */
#include "control/SessionOperations.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <variant>
#include <unistd.h>

#include "control/ControlWire.h"
#include "link/RuntimeLinkWire.h"
#include "simulator/ScreenRecorder.h"
#include "simulator/ScreenshotDiff.h"
#include "link/RuntimeLinkWire.h"
#include "support/Files.h"
#include "support/Text.h"

#include <filesystem>
#include <fmt/format.h>

namespace pevra::SessionOperations {

namespace verb = ControlWire::verb;

namespace {

using SessionPtr = SessionRegistry::SessionPtr;

using ControlWire::failure;

/// Seconds a request gives, clamped to 0..24 h so no later sum overflows.
double seconds(std::optional<double> given, double fallback) {
    double value = given.value_or(fallback);
    // Written as a negated comparison so that NaN, which compares false with everything, also ends
    // as 0. A given -5 becomes 0, a given 100000 becomes 86400, and an absent value takes the
    // fallback through the same limits.
    if (!(value > 0)) return 0;
    return std::min(value, 86400.0);
}


// Dates go into replies as fractional seconds since the Unix epoch.
double since1970(Session::Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}


/// The device as the operations reach it: through the session's own bridges, or through the seams
/// handed to `install` in their place.
class Device {
public:
    // Each seam is optional on its own: a method calls the seam when it is set and the session's
    // own bridge otherwise, so a caller of `install` can replace one and leave the others.
    explicit Device(Seams seams) : seams_(std::move(seams)) {}

    // Operations sleep through here rather than directly, so a `pause` seam replaces their
    // settling delays.
    void pause(double seconds) const {
        if (seams_.pause) return seams_.pause(seconds);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    void screenshot(Session& session, const std::string& path, int maxHeight) const {
        if (seams_.screenshot) return seams_.screenshot(session, path, maxHeight);
        session.screenshot(path, maxHeight);
    }
    bool tap(Session& session, double x, double y, bool normalized) const {
        return seams_.deviceTap ? seams_.deviceTap(session, x, y, normalized) : session.deviceTap(x, y, normalized);
    }
    /// A tap at fractions of the upright screen.
    bool tapFraction(Session& session, double x, double y) const {
        // The tap seam serves both kinds of tap. Fractions reach it with `normalized` true, while
        // the session has a separate method for them.
        return seams_.deviceTap ? seams_.deviceTap(session, x, y, true) : session.deviceTapFraction(x, y);
    }
    bool rotate(Session& session, const std::string& orientation) const {
        return seams_.rotateDevice ? seams_.rotateDevice(session, orientation) : session.rotateDevice(orientation);
    }
    bool memoryWarning(Session& session) const {
        return seams_.memoryWarning ? seams_.memoryWarning(session) : session.simulateMemoryWarning();
    }
    bool renderDebug(Session& session, const std::string& option, bool on) const {
        return seams_.renderDebug ? seams_.renderDebug(session, option, on) : session.setRenderDebug(option, on);
    }
    std::optional<std::string> frontmostAppName(Session& session) const {
        return seams_.frontmostAppName ? seams_.frontmostAppName(session) : session.frontmostAppName();
    }
    std::optional<std::string> appDisplayName(Session& session) const {
        return seams_.appDisplayName ? seams_.appDisplayName(session) : session.appDisplayName();
    }

    /// A picture of the screen after an interaction, at most 700 pixels high, in a file of its
    /// own; nothing when none could be taken. It lives as long as its session is registered.
    std::optional<std::string> screenshotAfterInteraction(Session& session) const;
    /// Removes the pictures after interactions of every session no longer among `live`.
    void dropPicturesOfEnded(const std::vector<SessionPtr>& live) const;
    /// Taps an element of the simulator's own interface (alerts, keyboard, home screen); nothing
    /// when the request names no label or identifier, or nothing matches.
    std::optional<JSONValue> systemTap(Session& session, const ControlWire::TapRequest& request) const;

    /// A pending wait on the app, counted while it lives.
    class WaitSlot {
    public:
        // Only stores whom to release: `beginWait` has already raised the counts when it builds a
        // slot, so a slot made elsewhere would lower counts nobody raised. It keeps a reference to
        // the device, which must outlive it.
        WaitSlot(const Device& device, const Session* session, const void* caller)
            : device_(device), session_(session), caller_(caller) {}
        // Not copyable, because two slots for one wait would each lower the counts when destroyed.
        WaitSlot(const WaitSlot&) = delete;
        WaitSlot& operator=(const WaitSlot&) = delete;
        ~WaitSlot() { device_.endWait(session_, caller_); }

    private:
        const Device& device_;
        const Session* session_;
        const void* caller_;
    };
    /// Counts one more wait of the session's and the caller's (none: no caller to count), or gives
    /// the refusal's words when either already has as many as it may.
    std::variant<std::unique_ptr<WaitSlot>, std::string> beginWait(const Session& session, const void* caller) const;

private:
    // Private and reached only from the slot's destructor, which keeps every release paired with
    // one `beginWait`.
    void endWait(const Session* session, const void* caller) const;

    Seams seams_;
    // The locks and maps are mutable because the device is shared as a pointer to const, and its
    // const methods still have to record pictures and waits.
    mutable std::mutex picturesLock_;
    // Paths of the pictures taken after interactions, by the session they show. The key is only an
    // address to compare and is not dereferenced, since the session may be gone by the time its
    // entry is dropped.
    mutable std::map<const Session*, std::vector<std::string>> pictures_;
    mutable std::mutex waitsLock_;  // waits_
    mutable std::map<std::pair<const Session*, const void*>, int> waits_;  // a null caller: the session's count
};
using DevicePtr = std::shared_ptr<const Device>;

// Both limits are checked before either count is raised, so a refused wait leaves no count behind.
// The check and the raise happen under one lock, so two requests arriving together cannot both
// take the last place.
std::variant<std::unique_ptr<Device::WaitSlot>, std::string> Device::beginWait(const Session& session,
                                                                                 const void* caller) const {
    std::lock_guard g(waitsLock_);
    // Looking up creates the entry at zero for a first wait. The reference stays valid when the
    // caller's entry is inserted below, because inserting into a `std::map` does not move its
    // other elements.
    int& all = waits_[{&session, nullptr}];
    if (all >= waitsPerSession) {
        return fmt::format("too many waits: {} await or await_idle calls are waiting on this app already; try again "
                           "once one has answered",
                           all);
    }
    if (caller) {
        // The caller's count is kept per session: a client waiting on two apps has a separate
        // allowance for each.
        int& own = waits_[{&session, caller}];
        if (own >= waitsPerCaller)
            return fmt::format("too many waits: this client has {} await or await_idle calls waiting already; wait for "
                               "one to answer before sending another",
                               own);
        ++own;
    }
    ++all;
    return std::make_unique<WaitSlot>(*this, &session, caller);
}

void Device::endWait(const Session* session, const void* caller) const {
    std::lock_guard g(waitsLock_);
    // Lowers the caller's count, then the session's own, which is filed under the null key. For a
    // wait without a caller the first key is already null, and the break below stops the session's
    // count from being lowered twice.
    for (const void* key : {caller, static_cast<const void*>(nullptr)}) {
        auto it = waits_.find({session, key});
        // An entry that reaches zero is erased, so the map holds only sessions and callers with
        // waits pending, and a later session at the same address starts from nothing.
        if (it != waits_.end() && --it->second <= 0) waits_.erase(it);
        if (!key) break;
    }
}

/// The last `count` items; none for a negative count.
template <typename T>
std::vector<T> last(const std::vector<T>& items, int64_t count) {
    // Tested before the cast below, where a negative count would turn into a huge unsigned one and
    // return the whole list.
    if (count <= 0) return {};
    // Asking for more than there is gives everything: with 5 items, a count of 3 returns those
    // from index 2 on, and a count of 9 returns all 5.
    size_t n = std::min<size_t>(items.size(), static_cast<size_t>(count));
    return std::vector<T>(items.end() - static_cast<std::ptrdiff_t>(n), items.end());
}

std::string stateName(const Session& session) { return std::string(SessionTypes::rawValue(session.state())); }

// ---- Status, logs and history ----

std::string statusDiagnostics(const Session& session) {
    // Keeps the end of the diagnostics, at most 4000 characters, so a long build log doesn't swell
    // every status reply. Both forms of the status reply use this, which keeps them equal.
    return Text::suffixCharacters(session.lastBuildDiagnostics().value_or(""), 4000);
}

JSONValue pendingRebuildValue(const Session& session, const Session::PendingRebuild& pending) {
    JSONValue files = JSONValue::array();
    // Replies carry only file names, without their folders.
    for (const auto& f : pending.files()) files.push_back(Files::lastComponent(f));
    return {{"reasons", pending.reasons()},
            {"files", files},
            {"since", since1970(pending.since)},
            {"detail", session.pendingRebuildDetail()}};
}

JSONValue heldValue(const Session::Held& held) {
    std::vector<std::string> names;
    for (const auto& f : held.files) names.push_back(Files::lastComponent(f));
    // Sorted after the folders are stripped, so the order follows the names shown and not the
    // paths they came from.
    std::sort(names.begin(), names.end());
    return {{"files", names}, {"since", since1970(held.since)}};
}

// The status as a value. Members after `buildDiagnostics` appear only when the session has
// something to report, so a reader must test for them. `writeStatus` produces the same reply as
// text, and a member added or changed here needs the same change there.
JSONValue status(const Session& session) {
    JSONValue reply = SessionRegistry::describe(session);
    reply["ok"] = true;
    if (auto last = session.lastReload()) reply["lastReload"] = SessionRegistry::describe(*last);
    reply["buildDiagnostics"] = statusDiagnostics(session);
    if (auto pending = session.pendingRebuild()) reply["pendingRebuild"] = pendingRebuildValue(session, *pending);
    if (auto ms = session.lastRebuildMs()) reply["lastRebuildMs"] = *ms;
    if (auto held = session.held()) reply["held"] = heldValue(*held);
    if (auto crash = session.lastCrash()) reply["crash"] = *crash;
    return reply;
}

/// `status`'s reply as text, written from the session's values: the members of `status` and
/// `SessionRegistry::describe` in the order a value's text has them. People and agents ask for it
/// in loops; building the value and then its text cost several times the reading.
void writeStatus(const Session& session, const JSONValue* id, std::string& out) {
    // Read once into locals because several members below are derived from them: `project` is the
    // last component of this folder, and `device` and `udid` come from the same reading of the
    // device.
    const std::string folder = session.folder();
    const auto device = session.device();
    const auto bundle = session.appBundleIdentifier();
    // The calls below follow the alphabetical order of the keys by hand; for example
    // `lastRebuildMs` stands before `lastReload`. A new member has to be put in its place in that
    // order for the text to match the value's.
    Json::ObjectWriter w(out);
    w.string("buildDiagnostics", statusDiagnostics(session));
    // Without a bundle or a device these members are written as empty strings rather than left
    // out, unlike the optional ones such as `crash` and `held`.
    w.string("bundle", bundle ? *bundle : std::string());
    if (auto crash = session.lastCrash()) w.string("crash", *crash);
    w.string("device", device ? device->name : std::string());
    w.string("folder", folder);
    if (auto held = session.held()) w.value("held", heldValue(*held));
    // The request's id takes its alphabetical place among the members, so the caller passes it in
    // here instead of adding it to finished text.
    if (id) w.value("id", *id);
    if (auto ms = session.lastRebuildMs()) w.number("lastRebuildMs", *ms);
    if (auto last = session.lastReload()) w.value("lastReload", SessionRegistry::describe(*last));
    w.strings("modules", session.moduleNames());
    w.boolean("ok", true);
    if (auto pending = session.pendingRebuild()) w.value("pendingRebuild", pendingRebuildValue(session, *pending));
    w.string("project", Files::lastComponent(folder));
    w.number("reloads", uint64_t(session.historySize()));
    w.string("scheme", session.scheme());
    w.string("state", SessionTypes::rawValue(session.state()));
    w.string("udid", device ? device->udid : std::string());
    w.end();
}

JSONValue config(Session& session, const JSONValue& q) {
    const auto request = ControlWire::ConfigRequest::from(q);
    // Works on a copy of the settings: only the fields the request gives are changed, and the
    // whole copy is then stored at once. A request with no fields stores the same settings again
    // and so serves as a way to read them.
    auto c = session.config();
    if (request->autoRebuild) c.autoRebuild = *request->autoRebuild;
    if (request->autoReload) c.autoReload = *request->autoReload;
    if (request->returnToScreen) c.returnToScreen = *request->returnToScreen;
    if (request->testSnapshotDelay) c.testSnapshotDelay = *request->testSnapshotDelay;
    session.setConfig(c);
    return {{"ok", true}, {"autoRebuild", c.autoRebuild}, {"autoReload", c.autoReload},
            {"returnToScreen", c.returnToScreen}};
}

JSONValue logs(const Session& session, const JSONValue& q) {
    const auto request = ControlWire::LogsRequest::from(q);
    auto lines = session.consoleLines();
    // The filter runs before the count is applied, so a request for 10 lines gives the last 10
    // that match and not the matches among the last 10. Both sides are lowercased, so "error"
    // finds "ERROR"; an empty filter keeps everything.
    if (request->filter && !request->filter->empty()) {
        std::string needle = Text::lowercased(*request->filter);
        std::vector<std::string> kept;
        for (auto& l : lines)
            if (Text::contains(Text::lowercased(l), needle)) kept.push_back(std::move(l));
        lines = std::move(kept);
    }
    return {{"ok", true}, {"lines", last(lines, request->lines)}};
}

JSONValue history(const Session& session, const JSONValue& q) {
    JSONValue list = JSONValue::array();
    // The history runs from oldest to newest, so the last `count` records are the most recent
    // ones, still in the order they happened.
    for (const auto& r : last(session.history(), ControlWire::HistoryRequest::from(q)->count))
        list.push_back(SessionRegistry::describe(r));
    return {{"ok", true}, {"history", list}};
}

// ---- Waits ----

std::string dateText(Session::Date date) {
    // Always UTC, whatever the machine's time zone; the epoch itself reads "1970-01-01 00:00:00
    // +0000". That is 25 characters, which leaves room in the buffer. `gmtime_r` fills a local
    // struct, so concurrent requests don't share a result.
    std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buffer;
}

// A path the caller named, absolute: a relative one is taken from the caller's folder.
std::string fromCaller(const std::string& path, const JSONValue& q) {
    const std::string cwd = Json::string(q, "cwd");
    // An absolute path needs no folder, and a caller's folder that isn't absolute can't serve as
    // one; in both cases the path is standardized as it came. Otherwise "shots/a.png" from a
    // caller in "/work/app" is taken as "/work/app/shots/a.png".
    if (Text::startsWith(path, "/") || !Text::startsWith(cwd, "/")) return Paths::standardized(path);
    return Paths::standardized(cwd + "/" + path);
}

// The files a caller names for a reload are taken in as saved files of the app (a source to
// compile, a resource to rebuild), so each must be the project's. The sentence for the first that
// is not; the list made absolute in place.
std::optional<std::string> foreignFile(const Session& session, std::vector<std::string>& files, const JSONValue& q) {
    for (auto& f : files) {
        // Made absolute before the ownership test, so the test and the later reload see the same
        // path. The loop ends at the first foreign file and leaves the rest as given, so the list
        // must not be used once a sentence is returned.
        f = fromCaller(f, q);
        if (!session.ownsPath(f))
            return f + " is not a file of this project (" + session.config().folder +
                   "); name only the project's own files";
    }
    return std::nullopt;
}

// Reports the reload that recent saves caused, or why there is none. The steps are ordered: named
// files are checked first, held saves end the request early, and only then does it wait for a
// record and read the console errors that go with it.
JSONValue wait(const Device& device, Session& session, const JSONValue& q) {
    // Taken before anything that takes time, so the selection below is given the moment the
    // request arrived and not one after the pauses.
    const auto requested = std::chrono::system_clock::now();
    auto request = ControlWire::WaitRequest::fromJSON(q);
    // The list is replaced only when it names files after `namedFiles` has gone through it;
    // otherwise the request's own value goes on to the selection unchanged.
    if (auto named = WaitPolicy::namedFiles(request.files); !named.empty()) {
        if (auto error = foreignFile(session, named, q)) return failure(*error);
        request.files = named;
    }
    const double timeout = seconds(request.timeout, 20);
    ControlWire::ReloadReply reply;
    // While saves are held the request answers with their count at once and doesn't wait for a
    // reload, since applying them is a separate call the caller still has to make.
    if (auto held = session.held()) {
        // The held files are read a second time after a short pause, so that saves made in quick
        // succession are counted together. If the hold ended meanwhile, the first reading still
        // supplies the count.
        device.pause(0.3);
        auto again = session.held();
        size_t count = (again ? again->files : held->files).size();
        reply.state = stateName(session);
        reply.held = count;
        // The wording follows the count: 1 gives "1 saved file waiting" and 2 gives "2 saved files
        // waiting".
        reply.note = "held: " + std::to_string(count) + " saved file" + (count == 1 ? "" : "s") +
                     " waiting. Carry on with the change; call pevra_apply when every file is saved (your turn "
                     "ending applies it too).";
        return reply.toJSON();
    }
    // A short grace, 0.05 s unless the request says otherwise, passes before the session is
    // examined, so a save made just before the call has a moment to register.
    device.pause(seconds(request.grace, 0.05));
    WaitSubject subject(session);
    auto chosen = WaitPolicy::select(subject, requested, request.files, timeout);
    reply.state = stateName(session);
    // A record may be chosen without being relevant to this request. Such a record is never given
    // as the reload; it is only mentioned in the note below as the last one that happened.
    if (chosen.record && chosen.relevant) {
        reply.reload = SessionRegistry::reloadView(*chosen.record);
    } else {
        // The state is read again for the note, while `reply.state` above keeps the earlier
        // reading.
        auto state = session.state();
        using S = Session::State;
        std::string note;
        // These states mean work is still under way, so the caller is told to ask again rather
        // than that nothing happened.
        if (state == S::preparing || state == S::building || state == S::launching || state == S::reloading ||
            state == S::rebuilding) {
            note = "Pevra is still " + stateName(session) +
                   "; a save made now is queued and reloads as soon as the app is ready. Call "
                   "pevra_wait_for_reload again for the result.";
        } else {
            note = "no reload was triggered by recent saves";
            // Names the older record, so the caller can see that its own save isn't covered. For
            // record 7 the note goes on with "; last reload was #7 (", its outcome, and the time
            // in UTC.
            if (chosen.record)
                note += "; last reload was #" + std::to_string(chosen.record->id) + " (" +
                        std::string(Session::ReloadRecord::rawValue(chosen.record->outcome)) + ") at " +
                        dateText(chosen.record->date);
        }
        if (state == S::appExited) note += "; the app is not running (crashed or exited)";
        reply.note = note;
    }
    reply.crash = session.lastCrash();
    // Console output of a reload that has just finished may arrive slightly after its record, so
    // the errors are read a moment later. Without a relevant reload there is nothing to let
    // arrive.
    if (chosen.record && chosen.relevant) device.pause(0.06);
    reply.consoleErrors = last(session.consoleErrors(), 12);
    return reply.toJSON();
}

JSONValue reload(Session& session, const JSONValue& q) {
    // `files` is optional, and its absence is handed on as it is. Files that are given must all
    // pass the ownership test before the reload starts, so a request with one foreign file reloads
    // none of them.
    auto request = ControlWire::ReloadRequest::fromJSON(q);
    if (request.files)
        if (auto error = foreignFile(session, *request.files, q)) return failure(*error);
    session.reloadNow(request.files);
    // Waits for the session to settle, 60 s unless the request gives a time. No record means the
    // reply carries the state alone.
    auto record = session.waitForQuiet(seconds(request.timeout, 60));
    ControlWire::ReloadReply reply;
    reply.state = stateName(session);
    if (record) reply.reload = SessionRegistry::reloadView(*record);
    return reply.toJSON();
}

// ---- Flows ----

JSONValue valueAsText(const JSONValue& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

JSONValue recordFlow(Session& session, const ControlWire::FlowRequest& request) {
    Flow f;
    f.created = std::chrono::system_clock::now();
    // An unnamed flow is called after the second it began, such as "flow-1000" for one begun 1000
    // s after the epoch. The default name goes through the same check as a given one.
    f.name = request.name.value_or(
        "flow-" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(f.created.time_since_epoch()).count()));
    // A name that is not a plain file name would be written outside the flows folder.
    try {
        Flow::checkName(f.name);
    } catch (const std::exception& e) {
        return failure(e.what());
    }
    // Copied before the flow is moved into the session, because the reply still needs the name
    // afterwards.
    std::string name = f.name;
    session.startRecordingFlow(std::move(f));
    return {{"ok", true},
            {"detail", "recording flow " + name + "; every tap/touch/type/key/scroll is captured until action stop"}};
}

JSONValue stopFlow(Session& session) {
    // No flow to take means no recording was under way, and that is answered as a failure rather
    // than by saving an empty flow.
    auto f = session.takeRecordingFlow();
    if (!f) return failure("not recording");
    try {
        session.saveFlow(*f);
    } catch (const std::exception& e) {
        return failure(e.what());
    }
    return {{"ok", true}, {"path", session.flowsDir() + "/" + f->name + ".json"}, {"steps", f->steps.size()}};
}

// Replays a saved flow step by step and stops at the first step that fails. The reply lists the
// results gathered so far: a step the runtime refused is among them, while a step whose command
// threw is named only in the error.
JSONValue runFlow(const Device& device, Session& session, const ControlWire::FlowRequest& request) {
    std::optional<Flow> f;
    if (request.name) {
        try {
            f = session.loadFlow(*request.name);
        } catch (const std::exception&) {
            // An unreadable flow is reported below as one not found.
        }
    }
    if (!f) return failure("no flow named " + request.shownName);
    JSONValue results = JSONValue::array();
    int n = 0;
    for (const auto& step : f->steps) {
        // Raised before the step runs, so steps are numbered from 1 in the results and errors.
        ++n;
        JSONValue command = JSONValue::object();
        for (const auto& [k, v] : step) command[k] = v;
        // Each step runs without returning the screen's tree; one tree is read at the end instead.
        // This overrides any `tree` value stored in the step.
        command["tree"] = false;
        JSONValue reply;
        try {
            reply = session.runtimeCommand(command, 60);
        } catch (const std::exception& e) {
            return {{"ok", false}, {"error", "step " + std::to_string(n) + ": " + e.what()}, {"results", results}};
        }
        // Stricter than a forwarded request: a step passes only with a boolean `ok` of true. A
        // reply without `ok`, or one that isn't an object, counts as failed and ends the flow.
        bool ok = reply.is_object() && reply.value("ok", JSONValue()).is_boolean() && reply["ok"].get<bool>();
        JSONValue detail = "";
        // The runtime's `detail` wins over its `error` when both are there. With neither, the
        // result carries an empty text, so each entry has the same four members.
        if (reply.is_object() && reply.contains("detail")) detail = reply["detail"];
        else if (reply.is_object() && reply.contains("error")) detail = reply["error"];
        JSONValue cmd = command.value("cmd", JSONValue("?"));
        results.push_back({{"step", n}, {"cmd", cmd}, {"ok", ok}, {"detail", detail}});
        if (!ok) {
            std::string error;
            // Through `valueAsText` because the error may not be a string; another kind of value
            // is shown as its JSON text.
            if (reply.is_object() && reply.contains("error")) error = valueAsText(reply["error"]).get<std::string>();
            return {{"ok", false}, {"error", "step " + std::to_string(n) + " failed: " + error}, {"results", results}};
        }
        // Also runs after the last step, which gives the screen the same time to settle before the
        // tree is read below.
        device.pause(request.delay);
    }
    JSONValue reply = {{"ok", true},
                       {"results", results},
                       {"detail", "flow " + f->name + ": " + std::to_string(f->steps.size()) + " steps passed"}};
    try {
        auto described = session.runtimeCommand({{"cmd", linkwire::cmd::describe}}, 15);
        if (described.is_object() && described.contains("tree")) reply["tree"] = described["tree"];
    } catch (const std::exception&) {
        // The steps passed; the tree is an extra the reply can do without.
    }
    return reply;
}

JSONValue flow(const Device& device, Session& session, const JSONValue& q) {
    const auto request = ControlWire::FlowRequest::from(q);
    // Parsing reports a bad request in its own words, so the request is dereferenced only past
    // this point.
    if (!request) return failure(request.error);
    using Action = ControlWire::FlowRequest::Action;
    switch (request->action) {
        case Action::list: {
            auto name = session.recordingFlowName();
            // `recording` is always present: the name of the flow being recorded, or null when
            // there is none.
            return {{"ok", true}, {"flows", session.flows()}, {"recording", name ? JSONValue(*name) : JSONValue(nullptr)}};
        }
        case Action::record: return recordFlow(session, *request);
        case Action::stop: return stopFlow(session);
        case Action::run: return runFlow(device, session, *request);
    }
    // Each action above returns, so this is reached only by a value outside the listed ones.
    return failure("action must be list, record, stop or run");
}

// ---- Definitions ----

JSONValue definitions(const Session& session, const JSONValue& q) {
    // The two parts of the reply treat unknown names differently: `detail` has a line for each
    // requested name in the order asked, with "not in the build" where none was found, while
    // `definitions` holds only those found.
    const auto names = ControlWire::DefinitionsRequest::from(q)->names;
    auto found = session.definitions(names);
    std::vector<std::string> lines;
    for (const auto& n : names) {
        auto it = found.find(n);
        lines.push_back(n + ": " + (it == found.end() ? std::string("not in the build") : it->second));
    }
    JSONValue dict = JSONValue::object();
    for (const auto& [k, v] : found) dict[k] = v;
    return {{"ok", true}, {"definitions", dict}, {"detail", Text::joined(lines, "\n")}};
}

// ---- Forwarding ----

bool screenshotAfter(const std::string& op) {
    // An operation that has no entry on the wire counts as one that takes no picture; the flow
    // test below treats it the same way.
    auto found = ControlWire::find(op);
    return found && found->screenshotAfter;
}
bool capturedInFlow(const std::string& op) {
    auto found = ControlWire::find(op);
    return found && found->capturedInFlow;
}

/// A screenshot into a file of its own in `folder`, named "<stem>.png" (or "<stem>-2.png" and on when
/// that is taken); the claimed file goes again when the picture fails.
std::string screenshotToOwnFile(const std::function<void(const std::string&)>& take, const std::string& folder,
                                const std::string& stem) {
    // The file is claimed before the picture is taken, so two requests with the same stem, such as
    // two in one second, get different files instead of overwriting each other.
    const std::string path = Paths::claimFile(folder, stem, ".png");
    try {
        take(path);
    } catch (...) {
        // Frees the claimed name before the error goes on to the caller; otherwise each failed
        // picture would leave a file behind and push later ones to higher numbers.
        Files::removeAll(path);
        throw;
    }
    return path;
}

std::optional<std::string> Device::screenshotAfterInteraction(Session& session) const {
    // Milliseconds keep the names of quick successive pictures apart; two in the same millisecond
    // are separated by the claim on the file.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    std::string path;
    try {
        // In the private folder the MCP server hands them over from, and removes them once it has.
        path = screenshotToOwnFile([&](const std::string& to) { screenshot(session, to, 700); }, Paths::privateTemp(),
                                   "pevra-after-" + std::to_string(ms));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The lock is taken only after the picture is done, so a slow capture in one session doesn't
    // hold up the others.
    std::lock_guard g(picturesLock_);
    pictures_[&session].push_back(path);
    return path;
}

// Compares the recorded sessions with those still registered. The paths are collected and their
// entries erased under the lock, and the files are deleted after it is released, so requests
// recording new pictures don't wait for the disk.
void Device::dropPicturesOfEnded(const std::vector<SessionPtr>& live) const {
    std::vector<std::string> gone;
    {
        std::lock_guard g(picturesLock_);
        for (auto it = pictures_.begin(); it != pictures_.end();) {
            bool registered = std::any_of(live.begin(), live.end(), [&](const SessionPtr& s) { return s.get() == it->first; });
            if (registered) {
                ++it;
                continue;
            }
            gone.insert(gone.end(), it->second.begin(), it->second.end());
            // `erase` returns the next entry, which is why the loop header doesn't advance the
            // iterator itself.
            it = pictures_.erase(it);
        }
    }
    // A picture already handed over and removed by its taker is simply not there.
    for (const auto& path : gone) ::unlink(path.c_str());
}

// Taps aimed outside the person's app (system alerts, the keyboard, the home screen) go to the
// element the simulator's own accessibility tree shows, through the device.
std::optional<JSONValue> Device::systemTap(Session& session, const ControlWire::TapRequest& request) const {
    const auto& label = request.label;
    const auto& identifier = request.identifier;
    // A tap given only by coordinates has nothing to look up, so it goes back to the caller, which
    // has its own way of sending it.
    if (!label && !identifier) return std::nullopt;
    std::pair<std::optional<std::string>, std::vector<Session::SystemElement>> read;
    try {
        // A failure to read the simulator's elements counts as no match. The callers treat this
        // tap as one of several ways and go on to the next.
        read = session.systemElements(300);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    auto hit = DeviceSupport::match(read.second, label, identifier);
    if (!hit) return std::nullopt;
    // The simulator's own tree gives frames in the upright screen's points, as the input bridge
    // takes touches; the runtime reports the screen as the interface is turned.
    auto [width, height] = DeviceSupport::uprightSize(session.screenSize());
    // The middle of the element as a fraction of the screen. On a screen 400 points wide, a frame
    // at x 100 with width 50 gives (100 + 25) / 400 = 0.3125.
    const double x = (hit->frame.x + hit->frame.width / 2) / width, y = (hit->frame.y + hit->frame.height / 2) / height;
    // A tap the device didn't take is reported as nothing, never as a success, so the caller can
    // still try another way.
    if (!tapFraction(session, x, y)) return std::nullopt;
    const std::string kind = hit->role.empty() ? "element" : Text::lowercased(hit->role);
    JSONValue reply = {{"ok", true},
                       {"detail", "tapped " + kind + " \u201c" + hit->label + "\u201d in " +
                                      read.first.value_or("a system alert") + ", outside the app, through the device"}};
    if (!request.screenshot) return reply;
    // Gives the interface time to react, so the picture shows the result of the tap and not the
    // moment before it. A picture that fails only leaves `screenshot` out, since the tap itself
    // was done.
    pause(0.4);
    if (auto path = screenshotAfterInteraction(session)) reply["screenshot"] = *path;
    return reply;
}

/// A whole number for a tap's detail; the fraction dropped, huge values held at the integer range.
std::string whole(double v) {
    // Converting a value outside the 64-bit range to an integer is undefined in C++, so NaN,
    // infinities and huge values are answered before the cast. The bound 9.2e18 lies just inside
    // the range, which ends near 9.223e18. 12.9 gives "12" and -3.7 gives "-3".
    if (!std::isfinite(v)) return "0";
    v = std::trunc(v);
    if (v >= 9.2e18) return "9223372036854775807";
    if (v <= -9.2e18) return "-9223372036854775808";
    return std::to_string(static_cast<int64_t>(v));
}

// Sends a request to the app's runtime and completes the reply. Limits are checked before sending,
// so a refused request has no effect in the app. A tap has other ways to land: a system element
// when another app is in front, when the runtime can't be reached or when it refuses, and plain
// coordinates through the device when the runtime can't be reached.
JSONValue forward(const Device& device, const SessionPtr& session, const std::string& op, const JSONValue& request) {
    JSONValue command = forwardedCommand(op, request);
    const double limit = forwardTimeout(op, request);
    // Empty for every other operation, so each later test of `tap` also tests that this is a tap.
    const auto tap = op == verb::tap ? ControlWire::TapRequest::from(request).request : std::nullopt;
    // Read from the original request, because `forwardedCommand` takes `screenshot` out of the
    // command.
    const bool wantsShot = ControlWire::wantsScreenshot(request);

    if (tap && tap->byName) {
        auto front = device.frontmostAppName(*session);
        auto own = device.appDisplayName(*session);
        // A different name in front means the label probably belongs to that other app, so it is
        // looked for there first. Both names must be known; if either is unknown, or nothing
        // matches, the tap goes on to the runtime.
        if (front && own && *front != *own)
            if (auto tapped = device.systemTap(*session, *tap)) return *tapped;
    }

    // Refused before anything is typed: past the limit the reply would read as a lost app while
    // the characters went on arriving.
    if (op == verb::type)
        if (double ms = typingMs(request); ms > linkwire::longestWaitMs)
            return failure(fmt::format("typing this text with delayMs {} takes {:.0f} s; one request types for at "
                                       "most {:.0f} s: type it in parts, or with a shorter delayMs",
                                       Json::dump(request["delayMs"]), ms / 1000, linkwire::longestWaitMs / 1000));
    // A wait takes no more than the app gives it, and each client and session only so many at
    // once: the app looks at every pending wait's screen again and again.
    std::unique_ptr<Device::WaitSlot> waiting;
    // Set only when a wait's time was cut. It explains the cut in whichever reply follows, success
    // or failure, so the caller doesn't take an early answer for the time it asked for.
    std::optional<std::string> clamped;
    if (op == verb::await || op == verb::awaitIdle) {
        auto begun = device.beginWait(*session, SessionRegistry::caller());
        if (auto* refused = std::get_if<std::string>(&begun)) return failure(*refused);
        // Held until this function returns, by any path, so the place is given back when the
        // runtime throws as well as when it answers.
        waiting = std::move(std::get<std::unique_ptr<Device::WaitSlot>>(begun));
        if (auto ms = ControlWire::number(request, "timeoutMs"); ms && *ms > linkwire::longestWaitMs) {
            // Only the command sent to the app is changed; the message below still quotes the
            // value the caller gave.
            command["timeoutMs"] = linkwire::longestWaitMs;
            clamped = fmt::format("timeoutMs {} is more than the longest wait; waited at most {:.0f} ms",
                                  Json::dump(request["timeoutMs"]), linkwire::longestWaitMs);
        }
    }
    JSONValue reply;
    try {
        reply = session->runtimeCommand(command, limit);
    } catch (const std::exception& e) {
        // The order of these cases matters. A cut exists only for waits, so it never hides a tap,
        // and past the next line only taps remain.
        if (clamped) return failure(std::string(e.what()) + " (" + *clamped + ")");
        if (!tap) return failure(e.what());
        if (auto tapped = device.systemTap(*session, *tap)) return *tapped;
        // The last way for a tap the runtime couldn't take: it needs both coordinates, since a
        // label alone can't be placed without the app's tree. The detail says how it was done.
        // Such a tap returns here and is not added to a flow being recorded.
        if (tap->x && tap->y && device.tap(*session, *tap->x, *tap->y, tap->normalized)) {
            JSONValue done = {{"ok", true},
                              {"detail", "tapped at " + whole(*tap->x) + "," + whole(*tap->y) +
                                             " through the device (the app's runtime is not connected)"}};
            if (wantsShot) {
                device.pause(0.4);
                if (auto path = device.screenshotAfterInteraction(*session)) done["screenshot"] = *path;
            }
            return done;
        }
        return failure(e.what());
    }
    // The runtime may answer with something other than an object or leave `ok` out. The call
    // having returned then counts as success, so every reply from here on is an object with `ok`.
    if (!reply.is_object()) reply = JSONValue::object();
    if (!reply.contains("ok")) reply["ok"] = true;
    const bool ok = reply["ok"] == true;
    if (clamped) {
        // Success is explained in `detail` and failure in `error`. Indexing creates the member
        // when it is absent. A detail of "idle" becomes "idle (timeoutMs ...)", and without a text
        // to extend the bracketed words stand alone.
        JSONValue& words = reply[ok ? "detail" : "error"];
        words = (words.is_string() ? words.get<std::string>() + " " : std::string()) + "(" + *clamped + ")";
    }
    // The runtime answered but refused the tap, for instance because the app shows no such
    // element. Only a match outside the app is tried now; if there is none, the runtime's own
    // refusal is returned below.
    if (tap && !ok)
        if (auto tapped = device.systemTap(*session, *tap)) return *tapped;
    // True only when the command carries an explicit false. A request that turns the tree off gets
    // no picture either, even for an operation that normally takes one.
    const bool treeOff = command.contains("tree") && command["tree"] == false;
    if (ok && screenshotAfter(op) && !treeOff && wantsShot)
        if (auto path = device.screenshotAfterInteraction(*session)) reply["screenshot"] = *path;
    // Only successful commands join a flow, so a replay doesn't repeat steps that failed while
    // recording.
    if (ok && capturedInFlow(op)) {
        Flow::Step step;
        // `tree` and `settleMs` shape the reply and not the action, so they stay out of the step;
        // `runFlow` sets its own `tree` when it replays.
        for (const auto& [k, v] : command.items())
            if (k != "tree" && k != "settleMs") step[k] = v;
        session->appendFlowStep(std::move(step));
    }
    return reply;
}

JSONValue ui(Session& session) {
    try {
        // Like a forwarded reply, an answer without `ok` counts as success, and one that isn't an
        // object becomes an empty reply.
        JSONValue reply = session.runtimeCommand({{"cmd", linkwire::cmd::describe}}, 15);
        if (!reply.is_object()) reply = JSONValue::object();
        if (!reply.contains("ok")) reply["ok"] = true;
        return reply;
    } catch (const std::exception& e) {
        return failure(e.what());
    }
}

// ---- Device settings through the simulator tools ----

/// Runs a simulator tool once the session has a device and build settings.
template <typename F>
JSONValue withTools(Session& session, F body) {
    // Both are needed before the tools can be used; until then the caller gets a sentence instead
    // of an exception. The body's return value becomes the reply's `detail`, and anything it
    // throws becomes the failure's words.
    if (!session.device() || !session.settings()) return failure("no simulator yet");
    try {
        return {{"ok", true}, {"detail", body(session.tools())}};
    } catch (const std::exception& e) {
        // The tool's own words end with its line break; the sentence does not.
        return failure(std::string(Text::trim(e.what())));
    }
}

JSONValue paste(Session& session, const JSONValue& q) {
    const std::string t = ControlWire::PasteRequest::from(q)->text;
    if (!session.device() || !session.settings()) return failure("no simulator yet");
    try {
        // The clipboard is set before the text is inserted. If this fails nothing is typed; if the
        // insertion below fails, the clipboard keeps the text.
        session.tools().clipboard(t);
    } catch (const std::exception& e) {
        return failure(e.what());
    }
    JSONValue reply;
    try {
        reply = session.runtimeCommand({{"cmd", linkwire::cmd::type}, {"text", t}}, 15);
    } catch (const std::exception& e) {
        return failure(e.what());
    }
    if (!reply.is_object()) reply = JSONValue::object();
    if (!reply.contains("ok")) reply["ok"] = true;
    // Counts characters as a reader sees them, not bytes: an emoji made of several code points
    // adds one.
    reply["detail"] = "pasted " + std::to_string(graphemeCount(t)) + " characters (clipboard set, text inserted)";
    return reply;
}

// The bundle the request names wins; otherwise the app's own from the build settings. Nothing only
// when there are no settings yet either.
std::optional<std::string> bundleOf(const Session& session, const JSONValue& q) {
    if (auto b = ControlWire::AppBundleRequest::from(q)->bundle) return b;
    if (auto s = session.settings()) return s->bundleIdentifier;
    return std::nullopt;
}

// A tool that always answers for the session it is given.
void bindOp(SessionRegistry& r, const char* name, std::function<JSONValue(Session&, const JSONValue&)> body) {
    // The body's value is always wrapped as an answer, so an operation bound this way never falls
    // through to the runtime. Handlers that may pass a request on are bound with `r.bind`
    // directly.
    r.bind(name, [body](SessionRegistry&, const SessionPtr& s, const JSONValue& q) -> std::optional<JSONValue> {
        return body(*s, q);
    });
}

// The simulator's settings and one-shot actions through simctl.
void bindSimulatorTools(SessionRegistry& r) {
    auto op = [&r](const char* name, std::function<JSONValue(Session&, const JSONValue&)> body) {
        bindOp(r, name, std::move(body));
    };
    op(verb::permission, [](Session& s, const JSONValue& q) {
        const auto r = ControlWire::PermissionRequest::from(q);
        return withTools(s, [&](const SimulatorTools& t) { return t.permission(r->action, r->service, r->bundle); });
    });
    op(verb::location, [](Session& s, const JSONValue& q) {
        const auto r = ControlWire::LocationRequest::from(q);
        // Checked before the tools are reached, so unusable coordinates are refused in the
        // parser's words and the simulator's location stays as it was.
        if (!r) return failure(r.error);
        return withTools(s, [&](const SimulatorTools& t) { return r->clear ? t.clearLocation() : t.location(r->latitude, r->longitude); });
    });
    op(verb::push, [](Session& s, const JSONValue& q) {
        const auto r = ControlWire::PushRequest::from(q);
        return withTools(s, [&](const SimulatorTools& t) { return t.push(r->payload, r->bundle); });
    });
    op(verb::statusBar, [](Session& s, const JSONValue& q) {
        const auto r = ControlWire::StatusBarRequest::from(q);
        return withTools(s, [&](const SimulatorTools& t) { return t.statusBar(r->clear, r->time, r->battery, true, true); });
    });
    op(verb::biometrics, [](Session& s, const JSONValue& q) {
        const auto r = ControlWire::BiometricsRequest::from(q);
        return withTools(s, [&](const SimulatorTools& t) { return t.biometrics(r->kind, r->action); });
    });
    op(verb::contentSize, [](Session& s, const JSONValue& q) {
        const auto r = ControlWire::ContentSizeRequest::from(q);
        return withTools(s, [&](const SimulatorTools& t) { return t.contentSize(r->size); });
    });
    op(verb::contrast, [](Session& s, const JSONValue& q) {
        const auto r = ControlWire::ContrastRequest::from(q);
        return withTools(s, [&](const SimulatorTools& t) { return t.increaseContrast(r->on); });
    });
    op(verb::launchApp, [](Session& s, const JSONValue& q) -> JSONValue {
        auto b = bundleOf(s, q);
        // The person's own app starts only through the session, with its runtime library and the
        // edits made live: a plain launch would run a copy that answers nothing and nobody ends.
        if (b && s.device() && s.settings() && *b == s.settings()->bundleIdentifier) {
            // Goes through the same call as the `relaunch` operation, here without asking for the
            // same screen.
            auto [ok, detail] = s.relaunchNow(false);
            if (!ok) return failure(detail);
            return {{"ok", true}, {"detail", "relaunched " + *b + " through the session: " + detail}};
        }
        // A bundle is lacking only when the session has no settings, and `withTools` refuses that
        // case before the fallback here is used.
        return withTools(s, [&](const SimulatorTools& t) { return t.launch(b.value_or("")); });
    });
    op(verb::terminateApp, [](Session& s, const JSONValue& q) {
        auto b = bundleOf(s, q);
        return withTools(s, [&](const SimulatorTools& t) { return t.terminate(b.value_or("")); });
    });
    op(verb::addMedia, [](Session& s, const JSONValue& q) {
        // The paths are made absolute first, since the tool doesn't know which folder the
        // request's relative ones refer to.
        auto paths = mediaPaths(s, q);
        return withTools(s, [&](const SimulatorTools& t) { return t.addMedia(paths); });
    });
    op(verb::paste, paste);
}

// The device's orientation, accessibility, memory and drawing settings, and the app's appearance.
void bindDeviceTools(SessionRegistry& r, const DevicePtr& device) {
    auto op = [&r](const char* name, std::function<JSONValue(Session&, const JSONValue&)> body) {
        bindOp(r, name, std::move(body));
    };
    // Bound directly and not through `op`, because it has to be able to return nothing when the
    // device can't be turned.
    r.bind(verb::rotate, [device](SessionRegistry&, const SessionPtr& s, const JSONValue& q) -> std::optional<JSONValue> {
        const auto r = ControlWire::RotateRequest::from(q);
        if (!device->rotate(*s, r->orientation)) return std::nullopt;  // the runtime turns it
        // Lets the turn finish before the picture, which would otherwise show it halfway. The
        // pause applies without a picture too, so the next request meets a settled screen.
        device->pause(0.7);
        JSONValue reply = {{"ok", true}, {"detail", "device rotated to " + r->orientation}};
        if (r->screenshot)
            if (auto path = device->screenshotAfterInteraction(*s)) reply["screenshot"] = *path;
        return reply;
    });
    // Runs the audit at the largest text size and then sets the size back. The order is fixed:
    // read the old size, change it, let the app lay out again, audit and take the picture,
    // restore. Without `largeText` the request goes on to the runtime as an ordinary audit.
    r.bind(verb::accessibilityAudit, [device](SessionRegistry&, const SessionPtr& s, const JSONValue& q) -> std::optional<JSONValue> {
        if (!ControlWire::AccessibilityAuditRequest::from(q)->largeText) return std::nullopt;
        if (!s->device() || !s->settings()) return failure("no simulator yet");
        const std::string largest = "accessibility-extra-extra-extra-large";
        auto tools = s->tools();
        // Must be read before the change below, or there would be nothing to go back to. When the
        // size can't be told, "large" is taken as the one to restore.
        std::string previous = tools.currentContentSize().value_or("large");
        try {
            // A failure here ends the request at once, before the audit, with nothing to set back.
            tools.contentSize(largest);
        } catch (const std::exception& e) {
            return failure(e.what());
        }
        device->pause(1.0);
        JSONValue reply;
        bool audited = false;
        try {
            reply = s->runtimeCommand({{"cmd", linkwire::cmd::accessibilityAudit}, {"tree", false}}, 30);
            // Only a clear true counts as audited. The picture is taken here, inside the block,
            // because it has to show the large text; after the restore it would show the usual
            // size.
            audited = reply.is_object() && reply.value("ok", JSONValue()) == true;
            if (audited)
                if (auto path = device->screenshotAfterInteraction(*s)) reply["screenshot"] = *path;
        } catch (const std::exception&) {
            reply = failure("the app's runtime didn't answer");
        }
        // The reply says where the text size ended, so a failed return is never told as done.
        std::string after = "back to " + previous + " now";
        // Reached whether the audit passed, failed or threw, since the block above catches its
        // errors. That way an audit that fails doesn't leave the simulator at the largest size.
        try {
            tools.contentSize(previous);
        } catch (const std::exception& e) {
            after = "could not set it back to " + previous + ": " + e.what();
        }
        if (audited) {
            // The runtime's own words are kept after the note on text size; a detail that isn't
            // text is dropped instead of throwing.
            std::string detail = reply.contains("detail") && reply["detail"].is_string() ? reply["detail"].get<std::string>() : "";
            reply["detail"] = "at the largest text size (" + largest + "; " + after + "): " + detail;
        }
        return reply;
    });
    op(verb::memoryWarning, [device](Session& s, const JSONValue&) -> JSONValue {
        if (!s.device()) return failure("no simulator yet");
        if (!device->memoryWarning(s))
            return failure("this Xcode's simulator can't simulate a memory warning");
        return {{"ok", true},
                {"detail", "memory warning sent: the app's didReceiveMemoryWarning and "
                           "UIApplication.didReceiveMemoryWarningNotification run now"}};
    });
    op(verb::renderDebug, [device](Session& s, const JSONValue& q) -> JSONValue {
        // The device is asked for first, so a session without one gets that answer even when the
        // request is malformed as well.
        if (!s.device()) return failure("no simulator yet");
        const auto r = ControlWire::RenderDebugRequest::from(q);
        if (!r) return failure(r.error);
        if (!device->renderDebug(s, r->key, r->on)) return failure("this Xcode's simulator didn't take the render option");
        return {{"ok", true}, {"detail", r->option + " layers " + (r->on ? "coloured" : "back to normal")}};
    });
    op(verb::appearance, [](Session& s, const JSONValue& q) -> JSONValue {
        try {
            using Mode = ControlWire::AppearanceRequest::Mode;
            const auto mode = ControlWire::AppearanceRequest::from(q)->mode;
            // A toggle turns dark on for any current appearance other than "dark", so an unknown
            // one becomes dark too. The mode in the reply is the one that was set.
            bool dark = mode == Mode::toggle ? s.appearance() != "dark" : mode == Mode::dark;
            s.setAppearance(dark);
            return {{"ok", true}, {"mode", dark ? "dark" : "light"}};
        } catch (const std::exception& e) {
            return failure(e.what());
        }
    });
    op(verb::openurl, [](Session& s, const JSONValue& q) -> JSONValue {
        try {
            s.openURL(ControlWire::OpenURLRequest::from(q)->url);
            return {{"ok", true}};
        } catch (const std::exception& e) {
            return failure(e.what());
        }
    });
    op(verb::slowAnimations, [](Session& s, const JSONValue& q) -> JSONValue {
        const auto r = ControlWire::SlowAnimationsRequest::from(q);
        const bool on = r->on;
        try {
            // The device's setting is the part that must succeed: if it throws, the request fails
            // and the app's runtime is never asked.
            s.setSlowAnimations(on);
        } catch (const std::exception& e) {
            return failure(e.what());
        }
        JSONValue reply = {{"ok", true}, {"mode", on ? "slow" : "normal"}};
        try {
            auto answer = s.runtimeCommand(
                {{"cmd", linkwire::cmd::slowAnimations}, {"on", on}, {"factor", r->factor}, {"tree", false}}, 10);
            // Here a reply without `ok` counts as good, and only an explicit false is ignored. The
            // runtime's other members are copied over the reply, but not its `ok`, because the
            // reply's own speaks for the device's setting.
            if (answer.is_object() && answer.value("ok", JSONValue(true)) != false)
                for (const auto& [k, v] : answer.items())
                    if (k != "ok") reply[k] = v;
        } catch (const std::exception&) {
            // The device's setting above stands; the runtime's own slowing in the app is an extra.
        }
        return reply;
    });
}

// Recordings, screenshots and the simulator's own accessibility tree.
void bindCaptureTools(SessionRegistry& r) {
    auto op = [&r](const char* name, std::function<JSONValue(Session&, const JSONValue&)> body) {
        bindOp(r, name, std::move(body));
    };
    op(verb::record, [](Session& s, const JSONValue& q) -> JSONValue {
        const auto request = ControlWire::RecordRequest::fromJSON(q);
        try {
            // Handled before the device is asked for, so a recording can be stopped even when the
            // session no longer reports a device.
            if (request.stop) return ControlWire::PathReply{s.recorder()->stop()}.toJSON();
            auto dev = s.device();
            if (!dev) return failure("no simulator yet");
            auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
            // A path the caller gives is resolved against the caller's folder; otherwise the
            // recording goes under the session's state folder, named by the second it starts.
            std::string path = request.path ? fromCaller(*request.path, q)
                                            : s.stateDir() + "/recordings/pevra-" + std::to_string(secs) + ".mp4";
            // The recorder is handed a path whose folder exists, including for a caller's path
            // into a new folder or the first recording of a session.
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            s.recorder()->start(*dev, path);
            return ControlWire::PathReply{path, "recording; call again with action stop"}.toJSON();
        } catch (const std::exception& e) {
            return failure(e.what());
        }
    });
    // Saves a named picture of the screen, or compares the screen now with the saved one. Three
    // files share the name in the baselines folder: the baseline, the current picture and the
    // picture of differences. Comparing writes the latter two and leaves the baseline as it was.
    op(verb::baseline, [](Session& s, const JSONValue& q) -> JSONValue {
        const auto r = ControlWire::BaselineRequest::from(q);
        const std::string& name = r->name;
        try {
            std::filesystem::create_directories(s.baselinesDir());
            const std::string base = s.baselinesDir() + "/" + name + ".png";
            if (!r->compare) {
                s.screenshot(base, 0);
                return {{"ok", true}, {"path", base}, {"detail", "baseline " + name + " saved"}};
            }
            // Checked before the current picture is taken, so a mistyped name gets a clear
            // sentence and leaves no files behind.
            if (!std::filesystem::exists(base)) return failure("no baseline named " + name + "; save one first");
            const std::string current = s.baselinesDir() + "/" + name + ".current.png";
            const std::string diff = s.baselinesDir() + "/" + name + ".diff.png";
            s.screenshot(current, 0);
            const double tolerance = r->tolerancePercent;
            auto result = ScreenshotDiff::compare(base, current, r->threshold, diff);
            double p = result.differentPercent;
            // The percentage in the reply is rounded to two places, but the verdict uses the exact
            // value. With 0.104% different and a tolerance of 0.1%, the reply shows 0.1 and
            // `matches` is false.
            return {{"ok", true},
                    {"differentPercent", std::round(p * 100) / 100},
                    {"matches", p <= tolerance},
                    {"baseline", base},
                    {"current", current},
                    {"diff", diff},
                    {"detail", fmt::format("{:.2f}% of pixels differ (tolerance {:.2f}%)", p, tolerance)}};
        } catch (const std::exception& e) {
            return failure(e.what());
        }
    });
    op(verb::screenshot, [](Session& s, const JSONValue& q) -> JSONValue {
        const auto request = ControlWire::ScreenshotRequest::fromJSON(q);
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
        // Clamped while still 64 bits wide, so the cast to int can't overflow: a negative height
        // becomes 0 and a huge one 1048576. An absent height is passed as 0.
        int maxHeight = int(std::clamp<int64_t>(request.maxHeight.value_or(0), 0, 1 << 20));
        try {
            // A relative path is the caller's, not this process's working folder. Without one, each
            // picture gets a file of its own among the session's state: a second caller in the same
            // second gets "-2".
            if (request.path) {
                const std::string path = fromCaller(*request.path, q);
                s.screenshot(path, maxHeight);
                return ControlWire::PathReply{path}.toJSON();
            }
            const std::string path = screenshotToOwnFile([&](const std::string& to) { s.screenshot(to, maxHeight); },
                                                         s.stateDir() + "/screenshots", "pevra-" + std::to_string(secs));
            return ControlWire::PathReply{path}.toJSON();
        } catch (const std::exception& e) {
            return failure(e.what());
        }
    });
    op(verb::systemUi, [](Session& s, const JSONValue&) -> JSONValue {
        try {
            // The name in front may be unknown. It is then an empty text in `front`, while
            // `describe` is given the optional itself.
            auto [front, elements] = s.systemElements(300);
            return {{"ok", true}, {"front", front.value_or("")}, {"tree", DeviceSupport::describe(elements, front)}};
        } catch (const std::exception& e) {
            return failure(e.what());
        }
    });
    // Bound directly so that one setting is handled by the simulator's tools while the others
    // return nothing and reach the runtime under the same operation name.
    r.bind(verb::accessibility, [](SessionRegistry&, const SessionPtr& s, const JSONValue& q) -> std::optional<JSONValue> {
        const auto r = ControlWire::AccessibilityRequest::from(q);
        if (r->setting != "increaseContrast") return std::nullopt;  // the runtime takes the others
        return withTools(*s, [&](const SimulatorTools& t) { return t.increaseContrast(r->on); });
    });
}

void bindTools(SessionRegistry& r, const DevicePtr& device) {
    bindSimulatorTools(r);
    bindDeviceTools(r, device);
    bindCaptureTools(r);
}

}  // namespace

// Turns the entries of a request into paths the tool can open. With HOME "/Users/me", "~/a.png"
// gives "/Users/me/a.png", "a.png" is taken from the project's folder, and "/tmp/a.png" stays as
// it is. "~other/a.png" also stays, because only a bare "~" or "~/" stands for the caller's home;
// so does "~/a.png" when HOME is unset or empty.
std::vector<std::string> mediaPaths(const Session& session, const JSONValue& request) {
    const auto entries = ControlWire::AddMediaRequest::from(request)->entries;
    std::vector<std::string> paths;
    const char* home = std::getenv("HOME");
    for (const auto& e : entries) {
        // No shell reads these paths, so "~" is ours to expand.
        if (Text::startsWith(e, "~") && (e.size() == 1 || e[1] == '/') && home && *home)
            paths.push_back(std::string(home) + e.substr(1));
        else if (Text::startsWith(e, "/") || Text::startsWith(e, "~"))
            paths.push_back(e);
        else
            paths.push_back(session.config().folder + "/" + e);
    }
    return paths;
}

size_t graphemeCount(const std::string& t) { return Text::graphemes(t).size(); }

JSONValue forwardedCommand(const std::string& op, const JSONValue& request) {
    // Starts from a copy, so members this code doesn't know reach the app untouched. A request
    // that isn't an object becomes a command with only `cmd`.
    JSONValue command = request.is_object() ? request : JSONValue::object();
    command["cmd"] = op;
    // These members address the session or shape the reply on this side, so the app doesn't get
    // them. `forward` therefore reads its wish for a screenshot from the original request.
    for (const char* key : {"op", "id", "project", "agent", "screenshot"}) command.erase(key);
    // Parts of a gesture follow one another quickly, and an audit has its own reply, so none of
    // them returns the tree, even when the request asks for it.
    if (op == verb::touchDown || op == verb::touchMove || op == verb::touchUp || op == verb::accessibilityAudit)
        command["tree"] = false;
    if (op == verb::preview) {
        if (ControlWire::PreviewRequest::from(request)->action == "list") command["tree"] = false;
    }
    // Brought to the form `flag` gives, so the runtime doesn't have to understand each way a
    // client may write on and off. An absent `on` stays absent.
    if (op == verb::accessibility && command.contains("on")) command["on"] = SessionRegistry::flag(command["on"]);
    return command;
}

// Estimates how long a text takes to type: 40 characters with a delay of 50 ms give 2000.
// `forward` uses it to refuse texts that take too long, and `forwardTimeout` to allow enough time
// for the others, so both judge a request by the same number.
double typingMs(const JSONValue& request) {
    // The delay may come as a number or as text holding one. Text that doesn't begin with a number
    // reads as 0, which the check below treats as no delay.
    auto delay = ControlWire::number(request, "delayMs");
    if (!delay && request.is_object() && request.contains("delayMs") && request["delayMs"].is_string())
        delay = std::strtod(request["delayMs"].get_ref<const std::string&>().c_str(), nullptr);
    // The negated comparison also catches NaN, so the product below is never negative or
    // undefined.
    if (!delay || !(*delay > 0)) return 0;
    auto text = ControlWire::string(request, "text");
    // The app waits at most a minute between two characters.
    return double(text ? graphemeCount(*text) : 0) * std::min(*delay, linkwire::longestWaitMs);
}

// Seconds to wait for the app's reply. Each limit is longer than the app's own work may take, so
// that a slow but healthy answer isn't taken for a lost app: typing estimated at 2000 ms gets 32
// s, and a wait of 5000 ms gets 15 s.
double forwardTimeout(const std::string& op, const JSONValue& request) {
    if (op == verb::sequence) return 300;
    // The reply comes once the last character is in.
    if (op == verb::type) return 30 + std::min(typingMs(request), linkwire::longestWaitMs) / 1000;
    // A gesture plays for up to a minute in the app before it answers.
    if (op == verb::tap || op == verb::touch) return 30 + linkwire::longestWaitMs / 1000;
    if (op == verb::await || op == verb::awaitIdle) {
        double ms = ControlWire::AwaitRequest::from(request)->timeoutMs;
        // Turns a negative or NaN time into 0, which leaves the 10 s allowed for the reply itself.
        if (!(ms > 0)) ms = 0;
        // The app waits no longer than this, whatever it is asked.
        return std::min(ms, linkwire::longestWaitMs) / 1000 + 10;
    }
    return 30;
}

// Registers everything on the registry. The handlers share one `Device` through copies of the
// pointer, so it lives as long as any of them and its wait counts hold across all requests. The
// registry itself is captured by reference, by a handler and an observer that it stores.
void install(SessionRegistry& r, Seams seams) {
    auto device = std::make_shared<const Device>(std::move(seams));
    auto op = [&r](const char* name, std::function<JSONValue(Session&, const JSONValue&)> body) {
        r.bind(name, [body](SessionRegistry&, const SessionPtr& s, const JSONValue& q) -> std::optional<JSONValue> {
            return body(*s, q);
        });
    };
    op(verb::status, [](Session& s, const JSONValue&) { return status(s); });
    // The same operation bound a second time in text form, so a caller that needs only the text
    // gets it without a value being built. Both must give the same reply.
    r.bindText(verb::status, writeStatus);
    op(verb::oslog, [](Session& s, const JSONValue& q) -> JSONValue {
        const auto r = ControlWire::OSLogRequest::from(q);
        try {
            // Reading the system log can throw, unlike the console lines behind `logs`, which is
            // why this one turns errors into a failure reply.
            return {{"ok", true}, {"lines", s.osLog(r->seconds, r->filter, r->includeSystem)}};
        } catch (const std::exception& e) {
            return failure(e.what());
        }
    });
    op(verb::config, config);
    op(verb::navPath, [](Session& s, const JSONValue&) -> JSONValue {
        try {
            JSONValue reply = s.runtimeCommand({{"cmd", linkwire::cmd::navPath}}, 5);
            if (!reply.is_object()) reply = JSONValue::object();
            reply["ok"] = true;
            return reply;
        } catch (const std::exception& e) {
            return failure(e.what());
        }
    });
    op(verb::logs, logs);
    op(verb::history, history);
    op(verb::buildReport, [](Session& s, const JSONValue&) { return s.buildReport(); });
    op(verb::wait, [device](Session& s, const JSONValue& q) { return wait(*device, s, q); });
    op(verb::reload, reload);
    op(verb::hold, [device](Session& s, const JSONValue&) -> JSONValue {
        s.hold();
        // A short pause before counting lets saves made just before the hold appear among the held
        // files.
        device->pause(0.05);
        auto held = s.held();
        return ControlWire::HoldReply{stateName(s), held ? held->files.size() : 0}.toJSON();
    });
    op(verb::apply, [](Session& s, const JSONValue& q) -> JSONValue {
        const auto request = ControlWire::ApplyRequest::fromJSON(q);
        auto before = s.history();
        // The newest id has to be read before `apply`; otherwise a quick reload could already be
        // in the history and be taken for an old one. An empty history gives 0.
        int64_t lastID = before.empty() ? 0 : before.back().id;
        s.apply(request.rebuild, request.sameScreen);
        // The returned record isn't used, because it could be one from before this call. What the
        // call caused is found by id below.
        s.waitForQuiet(seconds(request.timeout, 600));
        std::optional<Session::ReloadRecord> record;
        // Keeps the last record newer than `lastID`, so when applying leads to several, the final
        // one is reported. With 7 as the newest before, and 8 and 9 added, the reply carries 9.
        for (const auto& r : s.history())
            if (r.id > lastID) record = r;
        ControlWire::ReloadReply reply;
        // Only a failed record makes the reply not ok. Having nothing to apply is no failure; the
        // note below says so instead.
        reply.ok = !(record && record->outcome == Session::ReloadRecord::Outcome::failed);
        reply.state = stateName(s);
        if (record) reply.reload = SessionRegistry::reloadView(*record);
        else reply.note = "nothing was held, nothing changed, and no rebuild was waiting";
        return reply.toJSON();
    });
    op(verb::stop, [&r](Session& s, const JSONValue&) -> JSONValue {
        // Keeps the session alive until the reply is built, since removing it from the registry
        // may drop another owner's pointer.
        auto self = s.shared_from_this();
        if (r.stopHandler) {
            // When a handler is set, ending the session is wholly its task, including taking it
            // out of the registry. Without one, the session is stopped first and removed after, so
            // it stays registered while it shuts down.
            r.stopHandler(self);
        } else {
            s.stop(/*waitForApp=*/true);
            r.remove(self);
        }
        return {{"ok", true}};
    });
    op(verb::rebuild, [](Session& s, const JSONValue& q) -> JSONValue {
        const auto request = ControlWire::RebuildRequest::fromJSON(q);
        s.rebuildAndRelaunch(request.sameScreen);
        // Allows 600 s by default, as `apply` does, because a full build can take far longer than
        // the 60 s given to a reload.
        auto record = s.waitForQuiet(seconds(request.timeout, 600));
        ControlWire::ReloadReply reply;
        // No record within the time still counts as ok; the state in the reply then tells how far
        // the session has come.
        reply.ok = !(record && record->outcome == Session::ReloadRecord::Outcome::failed);
        reply.state = stateName(s);
        if (record) reply.reload = SessionRegistry::reloadView(*record);
        return reply.toJSON();
    });
    op(verb::relaunch, [](Session& s, const JSONValue& q) -> JSONValue {
        // The outcome and its explanation come back as a pair, and the state is read only after
        // the relaunch, so the reply shows where it ended.
        auto [ok, detail] = s.relaunchNow(ControlWire::RelaunchRequest::fromJSON(q).sameScreen);
        return ControlWire::RelaunchReply{ok, detail, stateName(s)}.toJSON();
    });
    op(verb::ui, [](Session& s, const JSONValue&) { return ui(s); });
    op(verb::flow, [device](Session& s, const JSONValue& q) { return flow(*device, s, q); });
    op(verb::definitions, definitions);
    bindTools(r, device);
    // Takes the operations that the handlers above leave unanswered, such as a rotation the device
    // didn't perform, and sends them to the app's runtime.
    r.setForwarder([device](SessionRegistry&, const SessionPtr& s, const std::string& op, const JSONValue& q) {
        return forward(*device, s, op, q);
    });
    // A session that leaves the registry has ended: its pictures after interactions go with it.
    r.observers.push_back([&r, device] { device->dropPicturesOfEnded(r.all()); });
}

}  // namespace pevra::SessionOperations

#pragma once
// The control protocol's wire, shared by both ends (the `pevra` tool, the desktop app and the
// control server): a request is one JSON object naming its operation in "op", a reply one JSON
// object that always carries "ok" (and "error", the words for people, when it is false). Every
// operation's name is declared once below, with what the dispatcher and the forwarding need to know
// of it; then the readers of request fields every operation uses, and the messages whose fields
// both ends read, each with its JSON conversion.
#include "support/Json.h"
#include "support/Text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pevra::ControlWire {

/// One operation of the protocol.
struct Operation {
    std::string_view name;
    /// Runs without a session (the registry's own, or the app's).
    bool sessionless = false;
    /// Sent on to the runtime library in the person's app when no session body takes it.
    bool forwarded = false;
    /// An agent's use of it shows as activity in the app.
    bool activity = false;
    /// A forwarded one that changes the screen: its reply carries a screenshot taken after it.
    bool screenshotAfter = false;
    /// A flow records it as a step.
    bool capturedInFlow = false;
    /// Reads only what the process holds at hand and never waits: the control server answers it on
    /// its own loop, with no hand-over to the pool.
    bool immediate = false;
    /// Answered by the app on its main thread, where it never waits: the control server hands it
    /// straight there when its owner has such a thread, with no pool worker waiting between.
    bool onMain = false;
};

/// Every operation's name, declared once: the dispatcher, the forwarding and both ends use these.
namespace verb {
inline constexpr char sessions[] = "sessions";
inline constexpr char diag[] = "diag";
inline constexpr char appshot[] = "appshot";
inline constexpr char apprecord[] = "apprecord";
inline constexpr char close[] = "close";
inline constexpr char select[] = "select";
inline constexpr char openFile[] = "open_file";
inline constexpr char newtask[] = "newtask";
inline constexpr char open[] = "open";
inline constexpr char status[] = "status";
inline constexpr char wait[] = "wait";
inline constexpr char reload[] = "reload";
inline constexpr char hold[] = "hold";
inline constexpr char apply[] = "apply";
inline constexpr char rebuild[] = "rebuild";
inline constexpr char relaunch[] = "relaunch";
inline constexpr char screenshot[] = "screenshot";
inline constexpr char attach[] = "attach";
inline constexpr char oslog[] = "oslog";
inline constexpr char stop[] = "stop";
inline constexpr char config[] = "config";
inline constexpr char navPath[] = "navPath";
inline constexpr char task[] = "task";
inline constexpr char chat[] = "chat";
inline constexpr char logs[] = "logs";
inline constexpr char history[] = "history";
inline constexpr char buildReport[] = "buildReport";
inline constexpr char appearance[] = "appearance";
inline constexpr char openurl[] = "openurl";
inline constexpr char ui[] = "ui";
inline constexpr char memoryWarning[] = "memory_warning";
inline constexpr char renderDebug[] = "render_debug";
inline constexpr char systemUi[] = "system_ui";
inline constexpr char rotate[] = "rotate";
inline constexpr char accessibilityAudit[] = "accessibility_audit";
inline constexpr char accessibility[] = "accessibility";
inline constexpr char tap[] = "tap";
inline constexpr char touch[] = "touch";
inline constexpr char type[] = "type";
inline constexpr char key[] = "key";
inline constexpr char scroll[] = "scroll";
inline constexpr char shake[] = "shake";
inline constexpr char await[] = "await";
inline constexpr char awaitIdle[] = "await_idle";
inline constexpr char viewAt[] = "view_at";
inline constexpr char pickAt[] = "pick_at";
inline constexpr char layoutIssues[] = "layout_issues";
inline constexpr char sequence[] = "sequence";
inline constexpr char rerender[] = "rerender";
inline constexpr char screen[] = "screen";
inline constexpr char flash[] = "flash";
inline constexpr char touchDown[] = "touch_down";
inline constexpr char touchMove[] = "touch_move";
inline constexpr char touchUp[] = "touch_up";
inline constexpr char preview[] = "preview";
inline constexpr char definitions[] = "definitions";
inline constexpr char permission[] = "permission";
inline constexpr char location[] = "location";
inline constexpr char push[] = "push";
inline constexpr char statusBar[] = "status_bar";
inline constexpr char contentSize[] = "content_size";
inline constexpr char addMedia[] = "add_media";
inline constexpr char biometrics[] = "biometrics";
inline constexpr char contrast[] = "contrast";
inline constexpr char slowAnimations[] = "slow_animations";
inline constexpr char paste[] = "paste";
inline constexpr char launchApp[] = "launch_app";
inline constexpr char terminateApp[] = "terminate_app";
inline constexpr char record[] = "record";
inline constexpr char baseline[] = "baseline";
inline constexpr char flow[] = "flow";
}  // namespace verb

namespace detail {
struct Traits {
    bool sessionless = false, forwarded = false, activity = false, screenshotAfter = false, capturedInFlow = false,
         immediate = false, onMain = false;
};
constexpr Operation op(std::string_view name, Traits t = {}) {
    return {name, t.sessionless, t.forwarded, t.activity, t.screenshotAfter, t.capturedInFlow, t.immediate, t.onMain};
}
constexpr Traits sessionless{.sessionless = true};
/// The app's own actions on what it shows: sessionless, answered on its main thread.
constexpr Traits appAction{.sessionless = true, .onMain = true};
constexpr Traits activity{.activity = true};
constexpr Traits forwarded{.forwarded = true};
constexpr Traits forwardedActivity{.forwarded = true, .activity = true};
/// Input to the app: forwarded, shown as activity, screenshot after, recorded by flows.
constexpr Traits input{.forwarded = true, .activity = true, .screenshotAfter = true, .capturedInFlow = true};
}  // namespace detail

/// Every operation, in the order the dispatcher compares them.
inline constexpr std::array operations = {
    detail::op(verb::sessions, {.sessionless = true, .immediate = true}),
    detail::op(verb::diag, detail::sessionless),
    detail::op(verb::appshot, detail::sessionless),
    detail::op(verb::apprecord, detail::sessionless),
    detail::op(verb::close, detail::appAction),
    detail::op(verb::select, detail::appAction),
    detail::op(verb::openFile, detail::appAction),
    detail::op(verb::newtask, detail::sessionless),
    detail::op(verb::open, detail::sessionless),
    detail::op(verb::status, {.immediate = true}),
    detail::op(verb::wait),
    detail::op(verb::reload),
    detail::op(verb::hold),
    detail::op(verb::apply),
    detail::op(verb::rebuild),
    detail::op(verb::relaunch),
    detail::op(verb::screenshot, detail::activity),
    detail::op(verb::attach),
    detail::op(verb::oslog),
    detail::op(verb::stop),
    detail::op(verb::config),
    detail::op(verb::navPath),
    detail::op(verb::task),
    detail::op(verb::chat),
    detail::op(verb::logs),
    detail::op(verb::history),
    detail::op(verb::buildReport),
    detail::op(verb::appearance),
    detail::op(verb::openurl),
    detail::op(verb::ui, detail::activity),
    detail::op(verb::memoryWarning),
    detail::op(verb::renderDebug),
    detail::op(verb::systemUi),
    detail::op(verb::rotate, detail::input),
    detail::op(verb::accessibilityAudit, detail::forwarded),
    detail::op(verb::accessibility, detail::forwarded),
    detail::op(verb::tap, detail::input),
    detail::op(verb::touch, detail::input),
    detail::op(verb::type, detail::input),
    detail::op(verb::key, detail::input),
    detail::op(verb::scroll, detail::input),
    detail::op(verb::shake, detail::input),
    detail::op(verb::await, detail::forwardedActivity),
    detail::op(verb::awaitIdle, detail::forwardedActivity),
    detail::op(verb::viewAt, detail::forwardedActivity),
    detail::op(verb::pickAt, detail::forwarded),
    detail::op(verb::layoutIssues, detail::forwardedActivity),
    detail::op(verb::sequence, {.forwarded = true, .activity = true, .screenshotAfter = true}),
    detail::op(verb::rerender, detail::forwarded),
    detail::op(verb::screen, detail::forwarded),
    detail::op(verb::flash, detail::forwarded),
    detail::op(verb::touchDown, detail::forwardedActivity),
    detail::op(verb::touchMove, detail::forwardedActivity),
    detail::op(verb::touchUp, detail::forwardedActivity),
    detail::op(verb::preview, {.forwarded = true, .screenshotAfter = true}),
    detail::op(verb::definitions),
    detail::op(verb::permission),
    detail::op(verb::location),
    detail::op(verb::push),
    detail::op(verb::statusBar),
    detail::op(verb::contentSize),
    detail::op(verb::addMedia),
    detail::op(verb::biometrics),
    detail::op(verb::contrast),
    detail::op(verb::slowAnimations),
    detail::op(verb::paste, detail::activity),
    detail::op(verb::launchApp),
    detail::op(verb::terminateApp),
    detail::op(verb::record),
    detail::op(verb::baseline),
    detail::op(verb::flow, detail::activity),
};

/// The operation of that name, or null.
constexpr const Operation* find(std::string_view name) {
    for (const auto& op : operations)
        if (op.name == name) return &op;
    return nullptr;
}

/// A request's field of that type; nothing when it is missing, of another type or the request is
/// no object.
inline std::optional<std::string> string(const JSONValue& request, const char* key) {
    if (!request.is_object()) return std::nullopt;
    auto it = request.find(key);
    if (it == request.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}
inline std::optional<double> number(const JSONValue& request, const char* key) {
    if (!request.is_object()) return std::nullopt;
    auto it = request.find(key);
    if (it == request.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}
inline std::optional<std::int64_t> integer(const JSONValue& request, const char* key) {
    if (!request.is_object()) return std::nullopt;
    auto it = request.find(key);
    if (it == request.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

/// A flag as people type it: a Boolean, "true"/"yes"/"1" in any case, or a number other than 0.
inline bool flag(const JSONValue& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) {
        std::string lower = Text::lowercased(value.get<std::string>());
        return lower == "true" || lower == "yes" || lower == "1";
    }
    if (value.is_number()) return value.get<double>() != 0;
    return false;
}

namespace detail {
/// A member written as text: strings as they are, other values as JSON, empty when absent or null.
inline std::string text(const JSONValue& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump(-1, ' ', false, JSONValue::error_handler_t::replace);
}
/// A member's strings, the other items left out; empty when it is missing or no array.
inline std::vector<std::string> strings(const JSONValue& object, const char* key) {
    std::vector<std::string> out;
    if (!object.is_object()) return out;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return out;
    for (const auto& item : *it)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}
/// A whole number of seconds goes out as an integer, as people and agents write it.
inline JSONValue seconds(double value) {
    if (value == static_cast<double>(static_cast<std::int64_t>(value)) && value > -9e15 && value < 9e15)
        return static_cast<std::int64_t>(value);
    return value;
}
/// The members every request may carry beside its own: the caller's folder and whether an agent asks.
inline void caller(JSONValue& request, const std::optional<std::string>& cwd, bool agent) {
    if (cwd) request["cwd"] = *cwd;
    if (agent) request["agent"] = true;
}
}  // namespace detail

// ---- Replies every operation shares ----

/// The reply of a request that failed.
inline JSONValue failure(const std::string& error) { return {{"ok", false}, {"error", error}}; }

/// What every reply says: whether it worked and, when not, the words why. Failures cross as words
/// only: no peer acts on a failure's kind, so none is sent.
struct Status {
    bool ok = false;
    /// The "error" member as text; nothing when the reply has none.
    std::optional<std::string> error;
    /// Only a JSON true is success.
    static Status fromJSON(const JSONValue& reply) {
        Status status;
        if (reply.is_object())
            if (auto it = reply.find("ok"); it != reply.end()) status.ok = *it == true;
        if (reply.is_object() && reply.contains("error")) status.error = detail::text(reply, "error");
        return status;
    }
};

/// A reply that names a file: a screenshot, a recording, a picture of the app.
struct PathReply {
    std::string path;
    std::optional<std::string> detail = std::nullopt;
    JSONValue toJSON() const {
        JSONValue reply = {{"ok", true}, {"path", path}};
        if (detail) reply["detail"] = *detail;
        return reply;
    }
    /// The path when the reply holds one as a string.
    static std::optional<std::string> pathOf(const JSONValue& reply) { return string(reply, "path"); }
};

// ---- Reloads: wait, reload, hold, apply, rebuild, relaunch ----

/// One reload, rebuild or relaunch as a reply shows it.
struct ReloadView {
    std::int64_t id = 0;
    /// "hot", "rebuilt", "relaunched", "failed", "nothing" or "needsRebuild".
    std::string outcome;
    std::int64_t durationMs = 0;
    std::string detail;
    /// File names, not paths.
    std::vector<std::string> files, replaced, added, reasons;
    std::optional<std::string> diagnostics;

    JSONValue toJSON() const {
        JSONValue view = {{"id", id},         {"outcome", outcome},   {"durationMs", durationMs},
                          {"detail", detail}, {"files", files},       {"replaced", replaced},
                          {"added", added},   {"reasons", reasons}};
        if (diagnostics) view["diagnostics"] = *diagnostics;
        return view;
    }
    /// Nothing unless it is an object with a string outcome; text members of another type are
    /// read as their JSON, lists keep their strings.
    static std::optional<ReloadView> fromJSON(const JSONValue& view) {
        auto outcome = string(view, "outcome");
        if (!outcome) return std::nullopt;
        ReloadView out;
        out.outcome = *outcome;
        out.id = integer(view, "id").value_or(0);
        out.durationMs = integer(view, "durationMs").value_or(0);
        out.detail = detail::text(view, "detail");
        out.files = detail::strings(view, "files");
        out.replaced = detail::strings(view, "replaced");
        out.added = detail::strings(view, "added");
        out.reasons = detail::strings(view, "reasons");
        if (auto it = view.find("diagnostics"); it != view.end() && !it->is_null())
            out.diagnostics = detail::text(view, "diagnostics");
        return out;
    }
};

/// The reply of wait, reload, apply and rebuild: the session's state and the reload that answers
/// the request (null when none did).
struct ReloadReply {
    bool ok = true;
    std::string state;
    std::optional<ReloadView> reload;
    /// Saved files held for an apply, when the session holds them.
    std::optional<std::size_t> held;
    std::optional<std::string> note;
    /// The app's last crash report.
    std::optional<std::string> crash;
    /// Errors the app logged since the reload; left out when there are none.
    std::vector<std::string> consoleErrors;

    JSONValue toJSON() const {
        JSONValue reply = {{"ok", ok}, {"state", state}, {"reload", reload ? reload->toJSON() : JSONValue(nullptr)}};
        if (held) reply["held"] = *held;
        if (note) reply["note"] = *note;
        if (crash) reply["crash"] = *crash;
        if (!consoleErrors.empty()) reply["consoleErrors"] = consoleErrors;
        return reply;
    }
    /// Any reply: what is missing or of another type stays empty ("held" counts as there whatever
    /// it holds).
    static ReloadReply fromJSON(const JSONValue& reply) {
        ReloadReply out;
        out.ok = Status::fromJSON(reply).ok;
        out.state = string(reply, "state").value_or("");
        if (reply.is_object())
            if (auto it = reply.find("reload"); it != reply.end()) out.reload = ReloadView::fromJSON(*it);
        if (reply.is_object() && reply.contains("held"))
            out.held = static_cast<std::size_t>(std::max<std::int64_t>(0, integer(reply, "held").value_or(0)));
        out.note = string(reply, "note");
        out.crash = string(reply, "crash");
        out.consoleErrors = detail::strings(reply, "consoleErrors");
        return out;
    }
};

/// "hold": from now on saves are collected, not reloaded.
struct HoldReply {
    std::string state;
    std::size_t held = 0;
    JSONValue toJSON() const { return {{"ok", true}, {"state", state}, {"held", held}}; }
};

/// "relaunch": the app started again on the current build.
struct RelaunchReply {
    bool ok = false;
    std::string detail, state;
    JSONValue toJSON() const { return {{"ok", ok}, {"detail", detail}, {"state", state}}; }
};

/// "wait": the reload that answers the caller's last saves.
struct WaitRequest {
    /// The files the caller saved, as it gave them (the wait policy reads what it can); null when
    /// not given.
    JSONValue files;
    std::optional<double> timeout, grace;
    std::optional<std::string> cwd;
    bool agent = false;

    JSONValue toJSON() const {
        JSONValue request = {{"op", verb::wait}};
        if (!files.is_null()) request["files"] = files;
        if (timeout) request["timeout"] = detail::seconds(*timeout);
        if (grace) request["grace"] = detail::seconds(*grace);
        detail::caller(request, cwd, agent);
        return request;
    }
    static WaitRequest fromJSON(const JSONValue& request) {
        WaitRequest out;
        if (request.is_object() && request.contains("files")) out.files = request["files"];
        out.timeout = number(request, "timeout");
        out.grace = number(request, "grace");
        out.cwd = string(request, "cwd");
        out.agent = request.is_object() && request.value("agent", false) == true;
        return out;
    }
};

/// "apply": applies the held saves together, rebuilding when they need it.
struct ApplyRequest {
    /// Only a JSON false turns the rebuild off.
    bool rebuild = true;
    /// Relaunch on the screen the app was on; nothing leaves it to the session's setting.
    std::optional<bool> sameScreen;
    std::optional<double> timeout;
    std::optional<std::string> cwd;
    bool agent = false;

    JSONValue toJSON() const {
        JSONValue request = {{"op", verb::apply}};
        if (!rebuild) request["rebuild"] = false;
        if (sameScreen) request["sameScreen"] = *sameScreen;
        if (timeout) request["timeout"] = detail::seconds(*timeout);
        detail::caller(request, cwd, agent);
        return request;
    }
    static ApplyRequest fromJSON(const JSONValue& request) {
        ApplyRequest out;
        if (request.is_object())
            if (auto it = request.find("rebuild"); it != request.end() && it->is_boolean()) out.rebuild = it->get<bool>();
        if (request.is_object() && request.contains("sameScreen")) out.sameScreen = flag(request["sameScreen"]);
        out.timeout = number(request, "timeout");
        out.cwd = string(request, "cwd");
        out.agent = request.is_object() && request.value("agent", false) == true;
        return out;
    }
};

/// "rebuild": rebuilds and relaunches the app.
struct RebuildRequest {
    std::optional<bool> sameScreen;
    std::optional<double> timeout;
    static RebuildRequest fromJSON(const JSONValue& request) {
        RebuildRequest out;
        if (request.is_object() && request.contains("sameScreen")) out.sameScreen = flag(request["sameScreen"]);
        out.timeout = number(request, "timeout");
        return out;
    }
};

/// "relaunch": only a Boolean sameScreen counts.
struct RelaunchRequest {
    std::optional<bool> sameScreen;
    static RelaunchRequest fromJSON(const JSONValue& request) {
        RelaunchRequest out;
        if (request.is_object())
            if (auto it = request.find("sameScreen"); it != request.end() && it->is_boolean()) out.sameScreen = it->get<bool>();
        return out;
    }
};

/// "reload": reloads the files now (every file when none are given).
struct ReloadRequest {
    /// Only the strings of a list; nothing when no list is given.
    std::optional<std::vector<std::string>> files;
    std::optional<double> timeout;
    static ReloadRequest fromJSON(const JSONValue& request) {
        ReloadRequest out;
        if (request.is_object())
            if (auto it = request.find("files"); it != request.end() && it->is_array()) out.files = detail::strings(request, "files");
        out.timeout = number(request, "timeout");
        return out;
    }
};

// ---- Pictures and recordings ----

/// "screenshot": the screen as a PNG, at most `maxHeight` pixels high (0: full size).
struct ScreenshotRequest {
    std::optional<std::string> path = std::nullopt;
    std::optional<std::int64_t> maxHeight = std::nullopt;
    static ScreenshotRequest fromJSON(const JSONValue& request) { return {string(request, "path"), integer(request, "maxHeight")}; }
};

/// "record": starts a recording of the screen, or stops it ("action": "stop").
struct RecordRequest {
    bool stop = false;
    std::optional<std::string> path = std::nullopt;
    JSONValue toJSON() const {
        JSONValue request = {{"op", verb::record}, {"action", stop ? "stop" : "start"}};
        if (path) request["path"] = *path;
        return request;
    }
    static RecordRequest fromJSON(const JSONValue& request) { return {string(request, "action") == "stop", string(request, "path")}; }
};

// ---- Requests of the other operations, as the server reads them ----
//
// Each is read through `from`, which gives the request or, for input the operation cannot take,
// the words of its refusal; only flow, location and render_debug ever refuse, so the others'
// requests are read without a check. Types were checked against the tool table before
// (`ToolTable::checkRequest`); what is missing or of another type takes the operation's default.

/// A request read from the wire, or why it could not be.
template <class T>
struct Parsed {
    std::optional<T> request;
    std::string error;
    static Parsed ok(T value) { return {std::move(value), {}}; }
    static Parsed refused(std::string words) { return {std::nullopt, std::move(words)}; }
    explicit operator bool() const { return request.has_value(); }
    const T* operator->() const { return &*request; }
    const T& operator*() const { return *request; }
};

/// Whether a request that changes the screen wants a picture after it: all do but those whose
/// "screenshot" is a JSON false.
inline bool wantsScreenshot(const JSONValue& request) {
    if (!request.is_object()) return true;
    auto it = request.find("screenshot");
    return !(it != request.end() && *it == false);
}

namespace detail {
/// A member that is a JSON true.
inline bool isTrue(const JSONValue& request, const char* key) {
    if (!request.is_object()) return false;
    auto it = request.find(key);
    return it != request.end() && *it == true;
}
/// A member read as a flag when present; nothing when absent.
inline std::optional<bool> optionalFlag(const JSONValue& request, const char* key) {
    if (!request.is_object()) return std::nullopt;
    auto it = request.find(key);
    if (it == request.end()) return std::nullopt;
    return flag(*it);
}
inline std::int64_t clamped(std::optional<std::int64_t> value, std::int64_t fallback, std::int64_t low, std::int64_t high) {
    return std::clamp<std::int64_t>(value.value_or(fallback), low, high);
}
/// Comma-separated names with blanks around them trimmed and empty ones left out.
inline std::vector<std::string> commaList(const std::string& joined) {
    std::vector<std::string> out;
    for (const auto& piece : Text::split(joined, ','))
        if (!piece.empty()) out.emplace_back(Text::trim(piece, " \t"));
    return out;
}
}  // namespace detail

/// "config": the session's settings to change; what is absent stays.
struct ConfigRequest {
    std::optional<bool> autoRebuild, autoReload, returnToScreen;
    /// Seconds; text that is not a finite decimal reads as 0.
    std::optional<double> testSnapshotDelay;
    static Parsed<ConfigRequest> from(const JSONValue& request) {
        ConfigRequest out;
        out.autoRebuild = detail::optionalFlag(request, "autoRebuild");
        out.autoReload = detail::optionalFlag(request, "autoReload");
        out.returnToScreen = detail::optionalFlag(request, "returnToScreen");
        if (request.is_object())
            if (auto it = request.find("testSnapshotDelay"); it != request.end()) {
                double delay = 0;
                if (it->is_number()) {
                    delay = it->get<double>();
                } else {
                    std::string s = it->is_string() ? it->get<std::string>() : it->dump();
                    char* stop = nullptr;
                    double parsed = std::strtod(s.c_str(), &stop);
                    if (stop && stop != s.c_str() && *stop == '\0' && std::isfinite(parsed)) delay = parsed;
                }
                out.testSnapshotDelay = delay;
            }
        return Parsed<ConfigRequest>::ok(out);
    }
};

/// "logs": the app's last console lines, those holding `filter` (any case) when one is given.
struct LogsRequest {
    std::optional<std::string> filter;
    std::int64_t lines = 100;
    static Parsed<LogsRequest> from(const JSONValue& request) {
        return Parsed<LogsRequest>::ok({string(request, "filter"), integer(request, "lines").value_or(100)});
    }
};

/// "history": the last `count` reloads.
struct HistoryRequest {
    std::int64_t count = 20;
    static Parsed<HistoryRequest> from(const JSONValue& request) {
        return Parsed<HistoryRequest>::ok({integer(request, "count").value_or(20)});
    }
};

/// "oslog": the device's log of the last `seconds` (0..24 h).
struct OSLogRequest {
    int seconds = 60;
    std::optional<std::string> filter;
    bool includeSystem = false;
    static Parsed<OSLogRequest> from(const JSONValue& request) {
        return Parsed<OSLogRequest>::ok({static_cast<int>(detail::clamped(integer(request, "seconds"), 60, 0, 86400)),
                                         string(request, "filter"), detail::isTrue(request, "includeSystem")});
    }
};

/// "flow": lists, records, stops or runs a recorded flow of input.
struct FlowRequest {
    enum class Action { list, record, stop, run };
    Action action = Action::list;
    std::optional<std::string> name;
    /// The name as the reply shows it when no flow has it: "?" when none was given.
    std::string shownName = "?";
    /// Seconds between steps, 0..24 h.
    double delay = 0.4;
    static Parsed<FlowRequest> from(const JSONValue& request) {
        FlowRequest out;
        const std::string action = string(request, "action").value_or("list");
        if (action == "list") out.action = Action::list;
        else if (action == "record") out.action = Action::record;
        else if (action == "stop") out.action = Action::stop;
        else if (action == "run") out.action = Action::run;
        else return Parsed<FlowRequest>::refused("action must be list, record, stop or run");
        out.name = string(request, "name");
        if (request.is_object() && request.contains("name"))
            out.shownName = request["name"].is_string() ? request["name"].get<std::string>() : request["name"].dump();
        out.delay = std::clamp(number(request, "delayMs").value_or(400), 0.0, 86400000.0) / 1000;
        return Parsed<FlowRequest>::ok(out);
    }
};

/// "definitions": where the build defines these names; a list or comma-separated text.
struct DefinitionsRequest {
    std::vector<std::string> names;
    static Parsed<DefinitionsRequest> from(const JSONValue& request) {
        DefinitionsRequest out;
        if (request.is_object())
            if (auto it = request.find("names"); it != request.end()) {
                if (it->is_array()) out.names = detail::strings(request, "names");
                else if (it->is_string()) out.names = detail::commaList(it->get<std::string>());
            }
        return Parsed<DefinitionsRequest>::ok(out);
    }
};

// Device settings and actions through the simulator's tools.

/// "permission": grants, revokes or resets a privacy permission of an app.
struct PermissionRequest {
    std::string action = "grant", service = "all";
    std::optional<std::string> bundle;
    static Parsed<PermissionRequest> from(const JSONValue& request) {
        return Parsed<PermissionRequest>::ok(
            {string(request, "action").value_or("grant"), string(request, "service").value_or("all"), string(request, "bundle")});
    }
};

/// "location": sets the simulated location, or clears it.
struct LocationRequest {
    bool clear = false;
    double latitude = 0, longitude = 0;
    static Parsed<LocationRequest> from(const JSONValue& request) {
        LocationRequest out;
        out.clear = detail::isTrue(request, "clear");
        auto lat = number(request, "latitude"), lon = number(request, "longitude");
        if (!out.clear && (!lat || !lon)) return Parsed<LocationRequest>::refused("latitude and longitude required");
        out.latitude = lat.value_or(0);
        out.longitude = lon.value_or(0);
        return Parsed<LocationRequest>::ok(out);
    }
};

/// "push": sends a push notification to an app.
struct PushRequest {
    JSONValue payload = "Hello from Pevra";
    std::optional<std::string> bundle;
    static Parsed<PushRequest> from(const JSONValue& request) {
        PushRequest out;
        if (request.is_object() && request.contains("payload")) out.payload = request["payload"];
        out.bundle = string(request, "bundle");
        return Parsed<PushRequest>::ok(out);
    }
};

/// "status_bar": overrides the status bar, or clears the override.
struct StatusBarRequest {
    bool clear = false;
    std::string time = "9:41";
    int battery = 100;
    static Parsed<StatusBarRequest> from(const JSONValue& request) {
        return Parsed<StatusBarRequest>::ok({detail::isTrue(request, "clear"), string(request, "time").value_or("9:41"),
                                             static_cast<int>(detail::clamped(integer(request, "battery"), 100, -1000000, 1000000))});
    }
};

/// "biometrics": enrols or matches a face or finger.
struct BiometricsRequest {
    std::string kind = "face", action = "match";
    static Parsed<BiometricsRequest> from(const JSONValue& request) {
        return Parsed<BiometricsRequest>::ok({string(request, "kind").value_or("face"), string(request, "action").value_or("match")});
    }
};

/// "content_size": the preferred text size.
struct ContentSizeRequest {
    std::string size = "large";
    static Parsed<ContentSizeRequest> from(const JSONValue& request) {
        return Parsed<ContentSizeRequest>::ok({string(request, "size").value_or("large")});
    }
};

/// "contrast": increased contrast; only a JSON false turns it off (the text "false" is no Boolean here).
struct ContrastRequest {
    bool on = true;
    static Parsed<ContrastRequest> from(const JSONValue& request) {
        bool off = request.is_object() && request.contains("on") && request["on"].is_boolean() && !request["on"].get<bool>();
        return Parsed<ContrastRequest>::ok({!off});
    }
};

/// "launch_app" and "terminate_app": the app of that bundle, the session's own when none is given.
struct AppBundleRequest {
    std::optional<std::string> bundle;
    static Parsed<AppBundleRequest> from(const JSONValue& request) { return Parsed<AppBundleRequest>::ok({string(request, "bundle")}); }
};

/// "add_media": files for the photo library, as given: a list of strings, else comma-separated
/// text in "paths" or "path".
struct AddMediaRequest {
    std::vector<std::string> entries;
    static Parsed<AddMediaRequest> from(const JSONValue& request) {
        AddMediaRequest out;
        auto it = request.is_object() ? request.find("paths") : request.end();
        if (request.is_object() && it != request.end() && it->is_array() &&
            std::all_of(it->begin(), it->end(), [](const JSONValue& v) { return v.is_string(); })) {
            out.entries = detail::strings(request, "paths");
        } else {
            auto joined = string(request, "paths");
            if (!joined) joined = string(request, "path");
            if (joined) out.entries = detail::commaList(*joined);
        }
        return Parsed<AddMediaRequest>::ok(out);
    }
};

/// "paste": sets the clipboard and types the text into the app.
struct PasteRequest {
    std::string text;
    static Parsed<PasteRequest> from(const JSONValue& request) { return Parsed<PasteRequest>::ok({string(request, "text").value_or("")}); }
};

// The device's orientation, accessibility, memory and drawing, and the app's appearance.

/// "rotate": turns the device, else the runtime turns the app.
struct RotateRequest {
    std::string orientation = "portrait";
    bool screenshot = true;
    static Parsed<RotateRequest> from(const JSONValue& request) {
        return Parsed<RotateRequest>::ok({string(request, "orientation").value_or("portrait"), wantsScreenshot(request)});
    }
};

/// "accessibility_audit": the session audits at the largest text size itself when `largeText`;
/// otherwise the runtime audits as the app stands.
struct AccessibilityAuditRequest {
    bool largeText = false;
    static Parsed<AccessibilityAuditRequest> from(const JSONValue& request) {
        auto it = request.is_object() ? request.find("largeText") : request.end();
        return Parsed<AccessibilityAuditRequest>::ok({request.is_object() && it != request.end() && flag(*it)});
    }
};

/// "accessibility": the session sets increased contrast itself; the runtime takes the other settings.
struct AccessibilityRequest {
    std::optional<std::string> setting;
    bool on = true;
    static Parsed<AccessibilityRequest> from(const JSONValue& request) {
        return Parsed<AccessibilityRequest>::ok({string(request, "setting"), detail::optionalFlag(request, "on").value_or(true)});
    }
};

/// "render_debug": colours layers the way Core Animation's debug options do.
struct RenderDebugRequest {
    /// As asked: "blended", "copies", "misaligned" or "offscreen".
    std::string option = "blended";
    /// The simulator's name of the option.
    std::string key;
    bool on = true;
    static Parsed<RenderDebugRequest> from(const JSONValue& request) {
        static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> keys = {{
            {"blended", "debug_color_blended"},
            {"copies", "debug_color_copies"},
            {"misaligned", "debug_color_misaligned"},
            {"offscreen", "debug_color_offscreen"},
        }};
        RenderDebugRequest out;
        out.option = string(request, "option").value_or("blended");
        auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == out.option; });
        if (it == keys.end()) return Parsed<RenderDebugRequest>::refused("option: blended, copies, misaligned or offscreen");
        out.key = std::string(it->second);
        out.on = detail::optionalFlag(request, "on").value_or(true);
        return Parsed<RenderDebugRequest>::ok(out);
    }
};

/// "appearance": dark or light; "toggle" or no mode turns it over.
struct AppearanceRequest {
    enum class Mode { toggle, dark, light };
    Mode mode = Mode::toggle;
    static Parsed<AppearanceRequest> from(const JSONValue& request) {
        auto mode = string(request, "mode");
        if (!mode || *mode == "toggle") return Parsed<AppearanceRequest>::ok({Mode::toggle});
        return Parsed<AppearanceRequest>::ok({*mode == "dark" ? Mode::dark : Mode::light});
    }
};

/// "openurl": opens a URL on the device.
struct OpenURLRequest {
    std::string url;
    static Parsed<OpenURLRequest> from(const JSONValue& request) { return Parsed<OpenURLRequest>::ok({string(request, "url").value_or("")}); }
};

/// "slow_animations": on unless "on" is false, or the text "false", "0", "off" or "no" (any case).
struct SlowAnimationsRequest {
    bool on = true;
    double factor = 0.1;
    static Parsed<SlowAnimationsRequest> from(const JSONValue& request) {
        SlowAnimationsRequest out;
        if (request.is_object())
            if (auto it = request.find("on"); it != request.end()) {
                if (it->is_boolean()) {
                    out.on = it->get<bool>();
                } else if (it->is_string()) {
                    auto w = Text::lowercased(it->get<std::string>());
                    out.on = !(w == "false" || w == "0" || w == "off" || w == "no");
                }
            }
        out.factor = number(request, "factor").value_or(0.1);
        return Parsed<SlowAnimationsRequest>::ok(out);
    }
};

/// "baseline": saves the screen under a name, or compares the screen with it.
struct BaselineRequest {
    /// A file name: "/" becomes "_".
    std::string name = "default";
    bool compare = false;
    /// Per-channel difference that counts a pixel as changed.
    int threshold = 24;
    /// Share of changed pixels, in percent, that still matches.
    double tolerancePercent = 0.5;
    static Parsed<BaselineRequest> from(const JSONValue& request) {
        BaselineRequest out;
        out.name = string(request, "name").value_or("default");
        std::replace(out.name.begin(), out.name.end(), '/', '_');
        out.compare = string(request, "action") == "compare";
        out.threshold = static_cast<int>(detail::clamped(integer(request, "threshold"), 24, -1, 1 << 20));
        out.tolerancePercent = number(request, "tolerancePercent").value_or(0.5);
        return Parsed<BaselineRequest>::ok(out);
    }
};

// Input the server itself reads before it forwards it.

/// "tap" as far as the server reads it: it taps outside the app through the device when the
/// runtime cannot.
struct TapRequest {
    std::optional<double> x, y;
    bool normalized = false;
    /// Names an element rather than a point or a reference.
    bool byName = false;
    /// The element's label (else its text) and identifier, for a tap outside the app.
    std::optional<std::string> label, identifier;
    bool screenshot = true;
    static Parsed<TapRequest> from(const JSONValue& request) {
        TapRequest out;
        out.x = number(request, "x");
        out.y = number(request, "y");
        out.normalized = detail::isTrue(request, "normalized");
        auto has = [&](const char* key) { return request.is_object() && request.contains(key); };
        out.byName = !has("ref") && !has("x") && (has("label") || has("identifier") || has("text"));
        out.label = string(request, "label");
        if (!out.label) out.label = string(request, "text");
        out.identifier = string(request, "identifier");
        out.screenshot = wantsScreenshot(request);
        return Parsed<TapRequest>::ok(out);
    }
};

/// "await" and "await_idle" as far as the server reads them: how long the app is asked to wait.
struct AwaitRequest {
    double timeoutMs = 5000;
    static Parsed<AwaitRequest> from(const JSONValue& request) {
        return Parsed<AwaitRequest>::ok({number(request, "timeoutMs").value_or(5000)});
    }
};

/// "preview" as far as the server reads it: the action, "show" when a file is named and "list"
/// otherwise.
struct PreviewRequest {
    std::string action = "list";
    static Parsed<PreviewRequest> from(const JSONValue& request) {
        if (auto action = string(request, "action")) return Parsed<PreviewRequest>::ok({*action});
        return Parsed<PreviewRequest>::ok({request.is_object() && request.contains("file") ? "show" : "list"});
    }
};

// Operations of the registry and the app, without a session.

/// "appshot": a picture of Pevra's own window.
struct AppshotRequest {
    std::optional<std::string> path;
    static Parsed<AppshotRequest> from(const JSONValue& request) { return Parsed<AppshotRequest>::ok({string(request, "path")}); }
};

/// "apprecord": a recording of Pevra's own window, as a film or as pictures ("mode": "shots").
struct ApprecordRequest {
    std::optional<std::string> path;
    double seconds = 5, fps = 30, scale = 1;
    bool shots = false;
    static Parsed<ApprecordRequest> from(const JSONValue& request) {
        return Parsed<ApprecordRequest>::ok({string(request, "path"), number(request, "seconds").value_or(5),
                                             number(request, "fps").value_or(30), number(request, "scale").value_or(1),
                                             string(request, "mode") == "shots"});
    }
};

namespace detail {
/// A member's number as a whole number, the fraction dropped; nothing unless it is a finite
/// number within the signed 64-bit range.
inline std::optional<std::int64_t> wholeNumber(const JSONValue& request, const char* key) {
    if (!request.is_object()) return std::nullopt;
    auto it = request.find(key);
    if (it == request.end()) return std::nullopt;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return it->get<std::int64_t>();
    }
    if (!it->is_number_float()) return std::nullopt;
    const double d = it->get<double>();
    // 2^63 itself is out of range; every double below it converts exactly once truncated.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(d));
}
}  // namespace detail

/// "open_file": shows a file in the app's editor, at a line when one is given.
struct OpenFileRequest {
    std::optional<std::string> path;
    std::optional<std::int64_t> line;
    static Parsed<OpenFileRequest> from(const JSONValue& request) {
        return Parsed<OpenFileRequest>::ok({string(request, "path"), detail::wholeNumber(request, "line")});
    }
};

/// "close": closes the project of `folder`, the selected one when none is given.
struct CloseRequest {
    std::optional<std::string> folder;
    static Parsed<CloseRequest> from(const JSONValue& request) { return Parsed<CloseRequest>::ok({string(request, "folder")}); }
};

/// "select": selects the project of `folder` (the selected one when none is given) and shows in it
/// a transcript entry, a page, or a task: by its place among the open tasks, or by a word
/// ("home", "next" or a title).
struct SelectRequest {
    std::optional<std::string> folder, transcript, page;
    std::optional<std::int64_t> taskIndex;
    std::optional<std::string> taskWord;
    static Parsed<SelectRequest> from(const JSONValue& request) {
        return Parsed<SelectRequest>::ok({string(request, "folder"), string(request, "transcript"), string(request, "page"),
                                          detail::wholeNumber(request, "task"), string(request, "task")});
    }
};

/// "newtask": starts an agent's task in the project of the request's folder.
struct NewtaskRequest {
    std::string prompt;
    std::optional<std::string> device;
    bool onCheckout = false;
    static Parsed<NewtaskRequest> from(const JSONValue& request) {
        auto it = request.is_object() ? request.find("onCheckout") : request.end();
        return Parsed<NewtaskRequest>::ok({string(request, "prompt").value_or(""), string(request, "device"),
                                           request.is_object() && it != request.end() && flag(*it)});
    }
};

/// "open": opens the project of the request's folder and waits until its session is ready.
struct OpenRequest {
    std::optional<std::string> scheme, device;
    double timeout = 600;
    static Parsed<OpenRequest> from(const JSONValue& request) {
        return Parsed<OpenRequest>::ok({string(request, "scheme"), string(request, "device"), number(request, "timeout").value_or(600)});
    }
};

/// "task": an action on the session's task in the app.
struct TaskRequest {
    std::string action = "files";
    static Parsed<TaskRequest> from(const JSONValue& request) { return Parsed<TaskRequest>::ok({string(request, "action").value_or("files")}); }
};

/// "chat": a message to the session's agent.
struct ChatRequest {
    std::string text;
    static Parsed<ChatRequest> from(const JSONValue& request) { return Parsed<ChatRequest>::ok({string(request, "text").value_or("")}); }
};

}  // namespace pevra::ControlWire

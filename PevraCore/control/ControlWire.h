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
    bool sessionless = false, forwarded = false, activity = false, screenshotAfter = false, capturedInFlow = false;
};
constexpr Operation op(std::string_view name, Traits t = {}) {
    return {name, t.sessionless, t.forwarded, t.activity, t.screenshotAfter, t.capturedInFlow};
}
constexpr Traits sessionless{.sessionless = true};
constexpr Traits activity{.activity = true};
constexpr Traits forwarded{.forwarded = true};
constexpr Traits forwardedActivity{.forwarded = true, .activity = true};
/// Input to the app: forwarded, shown as activity, screenshot after, recorded by flows.
constexpr Traits input{.forwarded = true, .activity = true, .screenshotAfter = true, .capturedInFlow = true};
}  // namespace detail

/// Every operation, in the order the dispatcher compares them.
inline constexpr std::array operations = {
    detail::op(verb::sessions, detail::sessionless),
    detail::op(verb::diag, detail::sessionless),
    detail::op(verb::appshot, detail::sessionless),
    detail::op(verb::apprecord, detail::sessionless),
    detail::op(verb::close, detail::sessionless),
    detail::op(verb::select, detail::sessionless),
    detail::op(verb::openFile, detail::sessionless),
    detail::op(verb::newtask, detail::sessionless),
    detail::op(verb::open, detail::sessionless),
    detail::op(verb::status),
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

}  // namespace pevra::ControlWire

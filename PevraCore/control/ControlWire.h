#pragma once
// The control protocol's wire: a request is one JSON object naming its operation in "op", a reply
// one JSON object that always carries "ok" (and "error" when it is false). Every operation is
// declared once below, with what the dispatcher and the forwarding need to know of it; the readers
// of request fields are the ones every operation uses.
#include "support/Json.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
    detail::op("sessions", detail::sessionless),
    detail::op("diag", detail::sessionless),
    detail::op("appshot", detail::sessionless),
    detail::op("apprecord", detail::sessionless),
    detail::op("close", detail::sessionless),
    detail::op("select", detail::sessionless),
    detail::op("open_file", detail::sessionless),
    detail::op("newtask", detail::sessionless),
    detail::op("open", detail::sessionless),
    detail::op("status"),
    detail::op("wait"),
    detail::op("reload"),
    detail::op("hold"),
    detail::op("apply"),
    detail::op("rebuild"),
    detail::op("relaunch"),
    detail::op("screenshot", detail::activity),
    detail::op("attach"),
    detail::op("oslog"),
    detail::op("stop"),
    detail::op("config"),
    detail::op("navPath"),
    detail::op("task"),
    detail::op("chat"),
    detail::op("logs"),
    detail::op("history"),
    detail::op("buildReport"),
    detail::op("appearance"),
    detail::op("openurl"),
    detail::op("ui", detail::activity),
    detail::op("memory_warning"),
    detail::op("render_debug"),
    detail::op("system_ui"),
    detail::op("rotate", detail::input),
    detail::op("accessibility_audit", detail::forwarded),
    detail::op("accessibility", detail::forwarded),
    detail::op("tap", detail::input),
    detail::op("touch", detail::input),
    detail::op("type", detail::input),
    detail::op("key", detail::input),
    detail::op("scroll", detail::input),
    detail::op("shake", detail::input),
    detail::op("await", detail::forwardedActivity),
    detail::op("await_idle", detail::forwardedActivity),
    detail::op("view_at", detail::forwardedActivity),
    detail::op("pick_at", detail::forwarded),
    detail::op("layout_issues", detail::forwardedActivity),
    detail::op("sequence", {.forwarded = true, .activity = true, .screenshotAfter = true}),
    detail::op("rerender", detail::forwarded),
    detail::op("screen", detail::forwarded),
    detail::op("flash", detail::forwarded),
    detail::op("touch_down", detail::forwardedActivity),
    detail::op("touch_move", detail::forwardedActivity),
    detail::op("touch_up", detail::forwardedActivity),
    detail::op("preview", {.forwarded = true, .screenshotAfter = true}),
    detail::op("definitions"),
    detail::op("permission"),
    detail::op("location"),
    detail::op("push"),
    detail::op("status_bar"),
    detail::op("content_size"),
    detail::op("add_media"),
    detail::op("biometrics"),
    detail::op("contrast"),
    detail::op("slow_animations"),
    detail::op("paste", detail::activity),
    detail::op("launch_app"),
    detail::op("terminate_app"),
    detail::op("record"),
    detail::op("baseline"),
    detail::op("flow", detail::activity),
};

/// The operation of that name, or null.
constexpr const Operation* find(std::string_view name) {
    for (const auto& op : operations)
        if (op.name == name) return &op;
    return nullptr;
}

/// The reply of a request that failed.
inline JSONValue failure(const std::string& error) { return {{"ok", false}, {"error", error}}; }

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

}  // namespace pevra::ControlWire

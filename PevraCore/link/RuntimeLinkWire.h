#pragma once
// The runtime link's wire, shared by both ends: the session's RuntimeLink and the runtime library
// inside the person's app. Includes nothing of the engine (JSON is nlohmann's at both ends), so
// the runtime library can include it.
//
// Every message is one compact JSON object followed by one line feed; no header, no length prefix.
// The runtime connects to 127.0.0.1 on PEVRA_PORT and its first line is the hello, carrying back
// the per-launch PEVRA_TOKEN it was given.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pevra::linkwire {

// Environment of the person's app.
inline constexpr std::string_view envPort = "PEVRA_PORT";        // decimal TCP port on 127.0.0.1
inline constexpr std::string_view envToken = "PEVRA_TOKEN";      // the launch's token, lower-case hex
inline constexpr std::string_view envPreload = "PEVRA_PRELOAD";  // JSON array of early images

// The host the runtime connects to; the session listens only there.
inline constexpr std::string_view host = "127.0.0.1";

// Framing.
inline constexpr char lineEnd = '\n';
inline constexpr std::size_t readChunk = 65536;                 // bytes asked for per read
inline constexpr std::size_t maxLine = std::size_t(16) << 20;   // a longer line closes the connection
inline constexpr std::size_t maxHello = std::size_t(1) << 20;   // the first line must fit in this
inline constexpr int helloTimeoutMs = 5000;                     // and arrive within this
inline constexpr int maxPending = 4;                            // connections waiting for their hello

// The token: random bytes, written as lower-case hex.
inline constexpr std::size_t tokenBytes = 32;
inline constexpr std::size_t tokenHexLength = tokenBytes * 2;

// Keys of every message.
inline constexpr std::string_view keyType = "type";
inline constexpr std::string_view keyCmd = "cmd";
inline constexpr std::string_view keyId = "id";
inline constexpr std::string_view keyNoReply = "noreply";
inline constexpr std::string_view keyOk = "ok";
inline constexpr std::string_view keyError = "error";

// The hello: {"type":"hello","token":..,"pid":..,"process":..,"bundle":..,"preloaded":[..]}.
inline constexpr std::string_view typeHello = "hello";
inline constexpr std::string_view keyToken = "token";
inline constexpr std::string_view keyPid = "pid";
inline constexpr std::string_view keyProcess = "process";
inline constexpr std::string_view keyBundle = "bundle";
inline constexpr std::string_view keyPreloaded = "preloaded";
// One entry of `preloaded`: {"path":..,"ok":..,"rebound":..,"error":..}.
inline constexpr std::string_view keyPath = "path";
inline constexpr std::string_view keyRebound = "rebound";

// Entries of PEVRA_PRELOAD: {"path":..,"contexts":[..],"hidden":[..]}.
inline constexpr std::string_view keyContexts = "contexts";
inline constexpr std::string_view keyHidden = "hidden";

namespace detail {
/// A member's strings; empty when it is missing, no array, or holds anything but strings.
inline std::vector<std::string> strings(const nlohmann::json& object, std::string_view key) {
    std::vector<std::string> out;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return out;
    for (const auto& v : *it) {
        if (!v.is_string()) return {};
        out.push_back(v.get<std::string>());
    }
    return out;
}
inline std::string string(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace detail

/// One entry of PEVRA_PRELOAD: an image the runtime loads before the app's own code runs.
struct PreloadEntry {
    std::string path;
    std::vector<std::string> contexts, hidden;

    nlohmann::json toJSON() const {
        return {{std::string(keyPath), path}, {std::string(keyContexts), contexts}, {std::string(keyHidden), hidden}};
    }
    /// Nothing without a string path; a list that holds anything but strings reads as empty.
    static std::optional<PreloadEntry> fromJSON(const nlohmann::json& entry) {
        if (!entry.is_object()) return std::nullopt;
        auto path = entry.find(keyPath);
        if (path == entry.end() || !path->is_string()) return std::nullopt;
        return PreloadEntry{path->get<std::string>(), detail::strings(entry, keyContexts), detail::strings(entry, keyHidden)};
    }
};

/// The runtime's first line on a connection.
struct Hello {
    std::string token;
    long long pid = 0;
    std::string process, bundle;
    /// One {"path","ok","rebound","error"} record per PEVRA_PRELOAD entry.
    nlohmann::json preloaded = nlohmann::json::array();

    nlohmann::json toJSON() const {
        return {{std::string(keyType), typeHello},  {std::string(keyToken), token},   {std::string(keyPid), pid},
                {std::string(keyProcess), process}, {std::string(keyBundle), bundle}, {std::string(keyPreloaded), preloaded}};
    }
    /// Nothing unless it is an object whose type is the hello's; the other members as they come.
    static std::optional<Hello> fromJSON(const nlohmann::json& line) {
        if (!line.is_object() || detail::string(line, keyType) != typeHello) return std::nullopt;
        Hello hello;
        hello.token = detail::string(line, keyToken);
        if (auto pid = line.find(keyPid); pid != line.end() && pid->is_number_integer()) hello.pid = pid->get<long long>();
        hello.process = detail::string(line, keyProcess);
        hello.bundle = detail::string(line, keyBundle);
        if (auto list = line.find(keyPreloaded); list != line.end() && list->is_array()) hello.preloaded = *list;
        return hello;
    }
};

// The commands the session sends as {"cmd": name, ...}; the runtime answers each with one reply
// carrying the request's id, unless the request says "noreply".
namespace cmd {
inline constexpr std::string_view inject = "inject";
inline constexpr std::string_view injectFile = "inject_file";
inline constexpr std::string_view unresolved = "unresolved";
inline constexpr std::string_view rerender = "rerender";
inline constexpr std::string_view navPath = "nav_path";
inline constexpr std::string_view navRestore = "nav_restore";
inline constexpr std::string_view refreshable = "refreshable";
inline constexpr std::string_view describe = "describe";
inline constexpr std::string_view elements = "elements";
inline constexpr std::string_view screen = "screen";
inline constexpr std::string_view flash = "flash";
inline constexpr std::string_view ping = "ping";
inline constexpr std::string_view touchDown = "touch_down";
inline constexpr std::string_view touchMove = "touch_move";
inline constexpr std::string_view touchUp = "touch_up";
inline constexpr std::string_view tap = "tap";
inline constexpr std::string_view touch = "touch";
inline constexpr std::string_view scroll = "scroll";
inline constexpr std::string_view type = "type";
inline constexpr std::string_view key = "key";
inline constexpr std::string_view rotate = "rotate";
inline constexpr std::string_view shake = "shake";
inline constexpr std::string_view await = "await";
inline constexpr std::string_view awaitIdle = "await_idle";
inline constexpr std::string_view viewAt = "view_at";
inline constexpr std::string_view pickAt = "pick_at";
inline constexpr std::string_view layoutIssues = "layout_issues";
inline constexpr std::string_view sequence = "sequence";
inline constexpr std::string_view slowAnimations = "slow_animations";
inline constexpr std::string_view accessibility = "accessibility";
inline constexpr std::string_view accessibilityAudit = "accessibility_audit";
inline constexpr std::string_view preview = "preview";
}  // namespace cmd

/// Every command the runtime answers; "cancel" below is the link's own and answers nothing.
inline constexpr std::array commands = {
    cmd::inject, cmd::injectFile, cmd::unresolved, cmd::rerender, cmd::navPath, cmd::navRestore, cmd::refreshable, cmd::describe,
    cmd::elements, cmd::screen, cmd::flash, cmd::ping, cmd::touchDown, cmd::touchMove, cmd::touchUp, cmd::tap, cmd::touch,
    cmd::scroll, cmd::type, cmd::key, cmd::rotate, cmd::shake, cmd::await, cmd::awaitIdle, cmd::viewAt, cmd::pickAt,
    cmd::layoutIssues, cmd::sequence, cmd::slowAnimations, cmd::accessibility, cmd::accessibilityAudit, cmd::preview};

/// The commands the runtime's interaction service answers.
inline constexpr std::array<std::string_view, 17> interactionCommands = {
    cmd::tap, cmd::touch, cmd::scroll, cmd::type, cmd::key, cmd::rotate, cmd::shake, cmd::await, cmd::awaitIdle, cmd::viewAt, cmd::pickAt, cmd::layoutIssues, cmd::sequence, cmd::slowAnimations, cmd::accessibility, cmd::accessibilityAudit, cmd::preview};

// A load that failed ("inject", "inject_file"): "error" holds the loader's words for people, and
// "errorKind" what they mean, so the session never reads the words back. A reply without the kind
// comes from an older runtime.
inline constexpr std::string_view keyErrorKind = "errorKind";
enum class LoadFailure : int {
    other = 0,
    /// A symbol or library the image needs is not there: relinking against the app may help.
    missingSymbol = 1,
};

// Bounds on what one request may cost the app: an await or await_idle waits at most this long,
// and a type request takes at most this many characters.
inline constexpr double longestWaitMs = 60'000;
inline constexpr std::size_t longestTypedText = 10'000;

// Posted by the session when it no longer waits for a request's reply: {"cmd":"cancel","target":id}.
// The app drops the request if it has not started and ends its waits if it has.
inline constexpr std::string_view cmdCancel = "cancel";
inline constexpr std::string_view keyTarget = "target";

// The id a reply carries when its request had none.
inline constexpr std::int64_t noRequestId = 0;

}  // namespace pevra::linkwire

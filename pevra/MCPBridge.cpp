// The MCP server's read loop, dispatcher and writer.
#include "MCPBridge.h"

#include "PevraCore.h"
#include "support/Text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace pevra::MCPBridge {

const char* const instructions =
    "Pevra hot-reloads the iOS simulator app as you edit Swift files. Workflow: edit a file \u2192 read the "
    "'Pevra reload:' line attached to the edit's result (call pevra_wait_for_reload only when there is none, or "
    "it said Pevra was still building) \u2192 if it failed, fix the diagnostics; use pevra_screenshot / pevra_ui "
    "to verify. For a change across several files that won't compile until the last one is saved (a rename, a "
    "new parameter and its callers), call pevra_hold first and pevra_apply once at the end. A result of "
    "needsRebuild waits on purpose: finish the change, then call pevra_rebuild (or pevra_apply) once. To see a "
    "view that isn't on the current screen (behind sign-in, onboarding or several taps), show its #Preview with "
    "pevra_preview instead of navigating there. Do not run xcodebuild yourself.";

namespace {

// Compared exactly with the version an initialize asks for, and listed after modernVersion when a
// stateless request names an unsupported one.
constexpr std::array<const char*, 4> kHandshakeVersions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
constexpr const char* kVersionMetaKey = "io.modelcontextprotocol/protocolVersion";
constexpr const char* kServerInfoMetaKey = "io.modelcontextprotocol/serverInfo";
// The catalogue never changes within a process.
constexpr int kListTTLms = 3600 * 1000;
// Deeper lines are dropped before they are parsed.
constexpr int kMaxNesting = 512;

JSONValue serverInfo() { return {{"name", "pevra"}, {"version", PevraCore::version}}; }

JSONValue capabilities() { return {{"tools", JSONValue::object()}}; }

JSONValue supportedVersions() {
    JSONValue list = JSONValue::array({modernVersion});
    for (const char* v : kHandshakeVersions) list.push_back(v);
    return list;
}

JSONValue success(const JSONValue& id, JSONValue result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// A null `data` leaves the key out of the error altogether. The id is null when the message had
// none that could be echoed.
JSONValue failure(const JSONValue& id, int code, const std::string& message, const JSONValue& data = nullptr) {
    JSONValue error = {{"code", code}, {"message", message}};
    if (!data.is_null()) error["data"] = data;
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}};
}

// The stateless form of a result: complete, with the server's identity.
JSONValue modern(JSONValue result, bool cacheable) {
    // Takes the result by value, so the extra keys never reach the shared catalogue that tools()
    // returns. Only server/discover and tools/list are marked cacheable, for 3600 * 1000 =
    // 3,600,000 ms, one hour; a tool's result holds for its own call alone.
    result["resultType"] = "complete";
    result["_meta"][kServerInfoMetaKey] = serverInfo();
    if (cacheable) {
        result["ttlMs"] = kListTTLms;
        result["cacheScope"] = "public";
    }
    return result;
}

// A tools/call's name and arguments, or nothing when the params are malformed.
std::optional<std::pair<std::string, JSONValue>> toolCallParams(const JSONValue& params) {
    auto name = params.find("name");
    if (name == params.end() || !name->is_string()) return std::nullopt;
    JSONValue arguments = JSONValue::object();
    // Missing or null arguments become an empty object; any other kind makes the whole call
    // malformed.
    if (auto a = params.find("arguments"); a != params.end() && !a->is_null()) {
        if (!a->is_object()) return std::nullopt;
        arguments = *a;
    }
    return std::make_pair(name->get<std::string>(), arguments);
}

// Malformed params and unknown names are JSON-RPC errors. Once the tool is known, its own failure
// is still a successful response, with "isError" set inside the result, so the agent can read what
// went wrong.
std::optional<JSONValue> toolsCall(const JSONValue& id, const JSONValue& params, bool isModern) {
    auto call = toolCallParams(params);
    if (!call) return failure(id, -32602, "invalid params: tools/call needs a tool name and an arguments object");
    if (!isTool(call->first)) return failure(id, -32602, "unknown tool: " + call->first);
    JSONValue result = callTool(call->first, call->second);
    return success(id, isModern ? modern(std::move(result), false) : std::move(result));
}

// Measures the raw bytes without recursion or building values, so the limit holds before the
// parser sees the line. Brackets inside strings do not count: {"a":[1,"[["]} gives 2.
int nestingDepth(std::string_view line) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : line) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// JSON-RPC 2.0's answers to a line that is no request; they carry a null id.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;

void handleLine(std::string_view line, int out) {
    if (Text::trim(line).empty()) return;
    if (nestingDepth(line) > kMaxNesting) {
        write(out, failure(nullptr, kInvalidRequest, "invalid request: nested too deeply"));
        return;
    }
    // Repaired first because the JSON parser rejects invalid UTF-8, which would cost the whole
    // request and its id for one bad byte.
    auto message = Json::parse(Text::repairUTF8(line));
    if (!message) {
        write(out, failure(nullptr, kParseError, "parse error: the line is not JSON"));
        return;
    }
    if (message->is_array()) {
        write(out, failure(nullptr, kInvalidRequest, "invalid request: batches are not supported; send one request per line"));
        return;
    }
    if (!message->is_object()) {
        write(out, failure(nullptr, kInvalidRequest, "invalid request: a request is a JSON object"));
        return;
    }
    if (auto reply = handle(*message)) write(out, *reply);
}

void refuseLongLine(int out) {
    write(out, failure(nullptr, kInvalidRequest,
                       "invalid request: the message is longer than " + std::to_string(maxLineBytes) + " bytes"));
}

}  // namespace

// Keeps no state between messages: tools/list and tools/call are answered whether or not an
// initialize came before. The id is settled first, so that every later refusal can carry it.
std::optional<JSONValue> handle(const JSONValue& message) {
    const std::string method = Json::string(message, "method");
    auto idIt = message.find("id");
    const bool hasId = idIt != message.end() && !idIt->is_null();
    // A notification is never answered.
    if (!hasId) return std::nullopt;
    // JSON-RPC's ids are strings and numbers: another kind is not echoed, as no client could match it.
    if (!idIt->is_string() && !idIt->is_number())
        return failure(nullptr, kInvalidRequest, "invalid request: an id is a string or a number");
    const JSONValue& id = *idIt;
    // Only JSON-RPC 2.0: a message naming another version is refused (a missing one is taken).
    if (auto v = message.find("jsonrpc"); v != message.end() && *v != "2.0")
        return failure(id, kInvalidRequest,
                       "invalid request: only JSON-RPC 2.0 is spoken (\"jsonrpc\": \"2.0\")");
    // Params that are not an object count as empty, except for tools/call, which cannot do without
    // them.
    JSONValue params = JSONValue::object();
    if (auto p = message.find("params"); p != message.end() && p->is_object()) params = *p;
    else if (p != message.end() && !p->is_null() && method == "tools/call")
        return failure(id, -32602, "invalid params: tools/call needs a tool name and an arguments object");

    // A request that names its protocol version is served on its own, without a handshake.
    const JSONValue* meta = nullptr;
    if (auto m = params.find("_meta"); m != params.end() && m->is_object()) meta = &*m;
    if (meta && meta->contains(kVersionMetaKey)) {
        // operator[] on a const value needs the key to exist, which the contains() above has
        // shown.
        const JSONValue& requested = (*meta)[kVersionMetaKey];
        // Only modernVersion is served this way. A handshake version named here is refused too, as
        // those are agreed through initialize.
        if (requested != modernVersion)
            return failure(id, -32022, "unsupported protocol version",
                           {{"supported", supportedVersions()},
                            {"requested", requested.is_string() ? requested.get<std::string>() : Json::dump(requested)}});
        if (method == "server/discover")
            return success(id, modern({{"supportedVersions", supportedVersions()},
                                       {"capabilities", capabilities()},
                                       {"instructions", instructions}},
                                      true));
        if (method == "tools/list") return success(id, modern({{"tools", tools()}}, true));
        if (method == "tools/call") return toolsCall(id, params, true);
        return failure(id, -32601, "method not found: " + method);
    }

    if (method == "initialize") {
        std::string asked = Json::string(params, "protocolVersion");
        // An unlisted version is answered with the default instead of an error: asking for
        // "2024-01-01" gets "2025-11-25", and the client decides whether to go on.
        std::string version = defaultHandshakeVersion;
        for (const char* v : kHandshakeVersions)
            if (asked == v) version = v;
        return success(id, {{"protocolVersion", version},
                            {"capabilities", capabilities()},
                            {"serverInfo", serverInfo()},
                            {"instructions", instructions}});
    }
    // Reached only when such a message carries an id, since those without one returned above.
    if (method == "notifications/initialized" || method == "notifications/cancelled") return std::nullopt;
    if (method == "ping") return success(id, JSONValue::object());
    if (method == "tools/list") return success(id, {{"tools", tools()}});
    if (method == "tools/call") return toolsCall(id, params, false);
    return failure(id, -32601, "method not found: " + method);
}

// The line feed ends the message, and the dump escapes line feeds inside strings, so one message
// stays one line. A pipe may take only part of it: if 60 of 100 bytes go out, the loop sends the
// other 40.
void write(int fd, const JSONValue& message) {
    std::string line = Json::dump(message) + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the agent has gone; nothing to report to
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

void write(const JSONValue& message) { write(STDOUT_FILENO, message); }

// Each line is answered before the next is handled, so replies keep the order of the requests, and
// a slow tool call holds up those behind it.
void serve(int in, int out) {
    std::string buffer;
    bool discarding = false;  // inside a line that grew past the limit
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(in, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // End of input and a read error both end the loop; a last line without its line feed is
        // not handled.
        if (n <= 0) return;
        // Only the new bytes can hold the next line feed.
        size_t scanFrom = buffer.size();
        buffer.append(chunk, static_cast<size_t>(n));
        size_t from = 0;
        for (;;) {
            // Between reads the buffer holds no line feed. With 10 bytes kept and "ab\ncd"
            // arriving, the search starts at 10 and finds 12; bytes 0 to 11 are the line, and "cd"
            // stays for the next read.
            size_t nl = buffer.find('\n', std::max(from, scanFrom));
            if (nl == std::string::npos) break;
            // A line can pass the limit and end within the same chunk, so its length is tested
            // here as well; exactly maxLineBytes is still accepted.
            if (discarding || nl - from > maxLineBytes)
                refuseLongLine(out);
            else
                handleLine(std::string_view(buffer).substr(from, nl - from), out);
            discarding = false;
            from = nl + 1;
        }
        buffer.erase(0, from);
        // Clearing keeps the buffer within maxLineBytes plus one chunk however long the line
        // grows. The refusal waits for the line feed, so a long line gets one error and not one
        // for each clearing.
        if (buffer.size() > maxLineBytes) {
            buffer.clear();
            discarding = true;
        }
    }
}

void run() {
    serve(STDIN_FILENO, STDOUT_FILENO);
    std::exit(0);
}

}  // namespace pevra::MCPBridge

// Tool calls: each tool becomes one control request, and the reply becomes the tool's result.
#include "MCPBridge.h"

#include "ControlClient.h"
#include "control/ControlServer.h"
#include "control/ControlWire.h"
#include "control/ToolTable.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/Text.h"

#include <algorithm>
#include <fmt/format.h>
#include <climits>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pevra::MCPBridge {

namespace {

// A wait longer than this would outlast every receive limit and read as Pevra being down.
constexpr double kMaxWaitSeconds = 890;
// Images bigger than this are not attached.
constexpr size_t kMaxImageBytes = 20u << 20;

void copyKey(JSONValue& request, const JSONValue& arguments, const char* key) {
    if (auto it = arguments.find(key); it != arguments.end()) request[key] = *it;
}

bool isTrue(const JSONValue& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> stringKey(const JSONValue& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Written as text: strings as they are, other values as JSON, nothing when absent.
std::string asText(const JSONValue& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : Json::dump(*it);
}

JSONValue textItem(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

JSONValue text(const std::string& text, bool error) {
    return {{"content", JSONValue::array({textItem(text)})}, {"isError", error}};
}

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The image item of a file, or nothing when it is not a readable image of a sensible size.
std::optional<JSONValue> imageItem(const std::string& path) {
    // Checked before reading, so a huge file is never loaded.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || size_t(info.st_size) > kMaxImageBytes)
        return std::nullopt;
    auto bytes = Files::read(path);
    if (!bytes || bytes->size() > kMaxImageBytes) return std::nullopt;
    auto type = imageType(*bytes);
    if (!type) return std::nullopt;
    return JSONValue{{"type", "image"}, {"data", base64(*bytes)}, {"mimeType", *type}};
}

// A picture taken after an interaction lives only until it is in the tool's answer: removed from
// the private folder it was written to (a path somebody chose is left alone).
void handedOver(const std::string& path) {
    try {
        const auto slash = path.rfind('/');
        if (slash != std::string::npos && path.substr(0, slash) == Paths::privateTemp()) ::unlink(path.c_str());
    } catch (const std::exception&) {
        // No private folder: nothing of ours is there to remove.
    }
}

}  // namespace

std::optional<std::string> imageType(std::string_view b) {
    auto starts = [&](std::string_view magic, size_t at = 0) { return b.size() >= at + magic.size() && b.substr(at, magic.size()) == magic; };
    if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts("\xff\xd8\xff")) return "image/jpeg";
    if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
    if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
    return std::nullopt;
}

std::optional<ControlCall> controlCall(const std::string& name, const JSONValue& args, const std::string& cwd) {
    const ToolTable::Tool* tool = ToolTable::named(name);
    if (!tool) return std::nullopt;
    const JSONValue arguments = args.is_object() ? args : JSONValue::object();
    ControlCall call;
    call.timeout = tool->timeout;
    JSONValue& request = call.request;
    request = {{"op", tool->op}};
    auto local = [&](const std::string& key) {
        return std::find(tool->local.begin(), tool->local.end(), key) != tool->local.end();
    };
    for (const JSONValue* declared : {&tool->properties, &tool->unlisted})
        for (const auto& [key, schema] : declared->items())
            if (!local(key)) copyKey(request, arguments, key.c_str());
    for (const auto& [key, value] : tool->defaults.items())
        if (!request.contains(key)) request[key] = value;
    if (name == "pevra_wait_for_reload") {
        JSONValue& timeout = request["timeout"];
        if (timeout.is_number()) {
            double seconds = std::min(timeout.get<double>(), kMaxWaitSeconds);
            if (timeout.get<double>() > kMaxWaitSeconds) timeout = kMaxWaitSeconds;
            // The reply comes after the server's own wait; the receive waits that and more.
            call.timeout = std::max(call.timeout, seconds + 10);
        }
    } else if (name == "pevra_screenshot") {
        if (!isTrue(arguments, "fullSize")) request["maxHeight"] = 1000;
    }
    copyKey(request, arguments, "project");
    request["cwd"] = cwd;
    request["agent"] = true;
    return call;
}

JSONValue unreachable(const std::string& error) {
    return text("Pevra is not running or not reachable: " + error +
                    ". Open the project in Pevra (or run `pevra run <folder>`) first.",
                true);
}

JSONValue toolResult(const std::string& name, const JSONValue& replyValue) {
    const JSONValue reply = replyValue.is_object() ? replyValue : JSONValue::object();
    const bool ok = ControlWire::Status::fromJSON(reply).ok;

    if (name == "pevra_screenshot" && ok) {
        if (auto path = ControlWire::PathReply::pathOf(reply))
            if (auto image = imageItem(*path))
                return {{"content", JSONValue::array({*image, textItem("screenshot saved to " + *path)})}};
    }
    auto tree = stringKey(reply, "tree");
    if ((name == "pevra_ui" || name == "pevra_system_ui") && tree && ok) return text(*tree, false);
    if (name == "pevra_attach" && ok) {
        if (auto markdown = stringKey(reply, "markdown"))
            return text("Paste this into the PR description or comment:\n\n" + *markdown, false);
    }
    if (tree) {
        std::string body = ok ? "ok: " + asText(reply, "detail") : "FAILED: " + asText(reply, "error");
        if (auto results = reply.find("results"); results != reply.end() && results->is_array()) {
            for (const auto& step : *results) {
                if (!step.is_object()) continue;
                JSONValue number = step.contains("step") ? step["step"] : JSONValue(0);
                body += "\n  step " + (number.is_string() ? number.get<std::string>() : Json::dump(number)) + " " +
                        asText(step, "cmd") + ": " + (isTrue(step, "ok") ? "ok" : "FAILED") + " " +
                        asText(step, "detail");
            }
        }
        body += "\n--- elements after action ---\n" + *tree;
        JSONValue result = text(body, !ok);
        if (auto shot = stringKey(reply, "screenshot")) {
            if (auto image = imageItem(*shot)) result["content"].push_back(*image);
            handedOver(*shot);
        }
        return result;
    }
    if ((name == "pevra_logs" || name == "pevra_os_log") && ok) {
        auto lines = reply.find("lines");
        if (lines != reply.end() && lines->is_array() &&
            std::all_of(lines->begin(), lines->end(), [](const JSONValue& l) { return l.is_string(); })) {
            if (lines->empty()) return text("(no output)", false);
            size_t from = lines->size() > 400 ? lines->size() - 400 : 0;
            std::string joined;
            for (size_t i = from; i < lines->size(); ++i) {
                if (i > from) joined += "\n";
                joined += (*lines)[i].get<std::string>();
            }
            return text(joined, false);
        }
    }
    if (name == "pevra_wait_for_reload" || name == "pevra_apply" || name == "pevra_rebuild") {
        if (auto summary = ControlClient::reloadSummary(reply)) return text(summary->first, summary->second);
    }
    if (name == "pevra_hold" && ok)
        return text("holding: from now on your saves are collected, not compiled, and each edit returns 'held'. "
                    "Make every edit the change needs, then call pevra_apply once.",
                    false);
    if ((name == "pevra_apply" || name == "pevra_wait_for_reload") && ok) {
        if (auto note = ControlWire::ReloadReply::fromJSON(reply).note) return text(*note, false);
    }
    JSONValue shown = reply;
    shown.erase("id");
    return text(Json::dump(shown, 2), !ok);
}

namespace {

/// The first argument the tool does not declare, as a sentence naming it and what the tool takes.
std::optional<std::string> undeclaredArgument(const ToolTable::Tool& tool, const JSONValue& arguments) {
    if (!arguments.is_object()) return std::nullopt;
    auto declared = [&](const std::string& key) {
        return key == "project" || tool.properties.contains(key) || tool.unlisted.contains(key) ||
               std::find(tool.local.begin(), tool.local.end(), key) != tool.local.end();
    };
    for (const auto& [key, value] : arguments.items()) {
        if (declared(key)) continue;
        // Named as the listing shows the tool: its own arguments, then the project every tool takes.
        std::vector<std::string> names;
        for (const auto& [listed, schema] : tool.properties.items()) names.push_back(listed);
        names.push_back("project");
        return key + ": not an argument of " + tool.name + "; it takes " + Text::joined(names, ", ");
    }
    return std::nullopt;
}

}  // namespace

JSONValue callTool(const std::string& name, const JSONValue& arguments) {
    char buf[PATH_MAX];
    std::string cwd = ::getcwd(buf, sizeof buf) ? buf : "";
    auto call = controlCall(name, arguments, cwd);
    if (!call) return text("unknown tool " + name, true);
    // Checked here, before anything is sent, against the schema the agent was shown.
    // An argument the tool does not have would be dropped unseen, and the call run without what
    // the agent meant by it.
    const JSONValue& given = arguments.is_object() ? arguments : JSONValue::object();
    auto error = ToolTable::check(*ToolTable::named(name), given);
    if (!error) error = undeclaredArgument(*ToolTable::named(name), given);
    if (error) return text("invalid arguments for " + name + ": " + *error, true);
    // Said in the tool's words; the control server would refuse the line in its own.
    const size_t most = ControlServer::Options{}.maxLine;
    if (size_t size = Json::dump(call->request).size(); size >= most)
        return text(fmt::format("invalid arguments for {}: {} bytes in all; a call takes at most {}", name, size, most - 1), true);
    try {
        return toolResult(name, ControlClient::requestLaunchingAppIfNeeded(call->request, call->timeout));
    } catch (const std::exception& e) {
        return unreachable(e.what());
    }
}

}  // namespace pevra::MCPBridge

#pragma once
#include "support/Json.h"

#include <cstddef>
#include <optional>
#include <string>

/// The agents' MCP server: JSON-RPC 2.0, one message per line on standard input and output. It
/// speaks both eras of the protocol: the initialize handshake, and stateless requests that carry
/// their protocol version in "_meta". Every tool call becomes one control request to the running
/// Pevra.
namespace pevra::MCPBridge {

/// The newest protocol, served statelessly, and the handshake versions an initialize may ask for.
inline constexpr const char* modernVersion = "2026-07-28";
inline constexpr const char* defaultHandshakeVersion = "2025-11-25";
/// A line longer than this is discarded unread and answered with an invalid-request error.
inline constexpr size_t maxLineBytes = 16u << 20;

/// The instructions the agent gets with the server's identity.
extern const char* const instructions;

/// The 51 tools in catalogue order, built once.
const JSONValue& tools();
/// One catalogue entry: the tool's own properties plus the common "project".
JSONValue tool(const std::string& name, const std::string& description, const JSONValue& properties);
bool isTool(const std::string& name);

/// The reply to one incoming message, or nothing when it gets none.
std::optional<JSONValue> handle(const JSONValue& message);
/// Writes the message as one compact line; a message that cannot be written is dropped.
void write(int fd, const JSONValue& message);
void write(const JSONValue& message);
/// The read loop over `in`, answering on `out`, until the end of input.
void serve(int in, int out);
/// serve() on standard input and output, then exit with status 0.
[[noreturn]] void run();

/// The control request of a tool call and how long to wait for its reply; nothing for a name
/// that is not a tool.
struct ControlCall {
    JSONValue request;
    double timeout = 120;
};
std::optional<ControlCall> controlCall(const std::string& name, const JSONValue& arguments, const std::string& cwd);
/// The tool result for a control reply.
JSONValue toolResult(const std::string& name, const JSONValue& reply);
/// The tool result when the request failed with `error`.
JSONValue unreachable(const std::string& error);
/// One tool call end to end: request, reply, result. Never throws.
JSONValue callTool(const std::string& name, const JSONValue& arguments);

/// The MIME type of an image file from its first bytes (PNG, JPEG, GIF, WebP), or nothing.
std::optional<std::string> imageType(std::string_view bytes);

}  // namespace pevra::MCPBridge

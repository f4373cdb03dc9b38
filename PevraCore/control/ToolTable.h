#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/Json.h"

/// The agents' tools, declared once (ToolTable.json): each tool's name, description, the control
/// operation it becomes and the schema of its arguments. The MCP server lists the tools from it
/// and builds their requests; the control server checks each request of those operations against
/// the same schemas before it runs.
namespace pevra::ToolTable {

struct Tool {
    std::string name;
    std::string description;
    /// The control operation.
    std::string op;
    /// Argument name to property schema: "type", "description", "items", "enum" as listed to
    /// agents, and the checks kept to ourselves ("minimum", "maximum", "maxLength" in characters).
    JSONValue properties = JSONValue::object();
    /// Arguments taken and passed on although the listing does not show them.
    JSONValue unlisted = JSONValue::object();
    /// Arguments the MCP server reads itself and never sends.
    std::vector<std::string> local;
    /// Arguments a call must give.
    std::vector<std::string> required;
    /// Values sent for arguments that are absent.
    JSONValue defaults = JSONValue::object();
    /// How long the MCP server waits for the reply, in seconds.
    double timeout = 120;
};

/// The 51 tools in catalogue order.
const std::vector<Tool>& tools();
/// The tool of that name, or of that control operation; nothing when there is none.
const Tool* named(std::string_view name);
const Tool* forOp(std::string_view op);

/// A property schema as agents see it: only "type", "description", "items" and "enum".
JSONValue listed(const JSONValue& property);
/// The type a tool declares for an argument ("string", "number", ...); empty when it declares none.
std::string declaredType(const Tool& tool, const std::string& argument);

/// How strictly values are held to their declared types. Agents get exactly what the schema says;
/// control requests (typed in a terminal as text) may also give numbers and lists as text and
/// flags in any form the operation reads, and the operations word their own range and choice errors.
/// Requests forwarded to the app are held to the schema's bounds as well ("minimum", "maximum"):
/// the app's runtime takes whatever number it is given.
enum class Strictness { schema, control, forwarded };

/// The first argument that does not fit the tool's schema, as a sentence naming the argument and
/// what it takes ("label: expected a text, got the number 12345"); nothing when all fit.
/// Arguments the tool does not declare are left alone. The steps of a sequence are checked
/// against the tool of their "cmd".
std::optional<std::string> check(const Tool& tool, const JSONValue& arguments, Strictness strictness = Strictness::schema);
/// For a control request whose operation is a tool's: the control check, worded for the operation.
std::optional<std::string> checkRequest(const JSONValue& request, Strictness strictness = Strictness::control);
/// What a value is, for a message: "the number 12345", "the text \"soon\"", "an array".
std::string described(const JSONValue& value);

}  // namespace pevra::ToolTable

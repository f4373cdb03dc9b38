// The tool table: read once from the data compiled into the engine, and the argument checks.
#include "control/ToolTable.h"

#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include <fmt/format.h>

#include "support/Text.h"

namespace pevra::ToolTable {

// A namespace-scope const has internal linkage unless declared extern, so this declaration is what
// lets the data be defined in another source file.
extern const std::string_view tableData;

namespace {

// An absent key gives an empty list. An element that isn't a string throws, which makes the whole
// table fail to load.
std::vector<std::string> strings(const JSONValue& entry, const char* key) {
    std::vector<std::string> out;
    if (auto it = entry.find(key); it != entry.end())
        for (const auto& v : *it) out.push_back(v.get<std::string>());
    return out;
}

// Anything but an object becomes an empty one, so later code can call `find` on the result without
// testing its type.
JSONValue object(const JSONValue& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_object() ? *it : JSONValue::object();
}

// Every tool accepts `project`, whether or not its entry declares it; this is the schema used for
// it.
const JSONValue& projectProperty() {
    static const JSONValue p = {{"type", "string"}};
    return p;
}

// Words a schema type for error sentences: "an integer", "a number", and "a text" for string.
std::string article(const std::string& type) {
    if (type == "integer" || type == "array" || type == "object") return "an " + type;
    if (type == "string") return "a text";
    return "a " + type;
}

// A float with a whole value counts, so 3.0 passes and 3.5 doesn't. The bound is 2^53, below which
// a double holds each whole number exactly; infinities and NaN fail.
bool isInteger(const JSONValue& v) {
    if (v.is_number_integer()) return true;
    if (!v.is_number_float()) return false;
    double d = v.get<double>();
    return std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9007199254740992.0;
}

// Values are written as JSON, so texts keep their quotation marks: one of "a", "b".
std::string oneOf(const JSONValue& values) {
    std::string out;
    for (const auto& v : values) out += (out.empty() ? "" : ", ") + Json::dump(v);
    return "one of " + out;
}

std::optional<std::string> checkValue(const std::string& path, const JSONValue& schema, const JSONValue& value,
                                      Strictness strictness);

// Checks each step as a call of the tool that its `cmd` names, through `check`, which can lead
// back here. Steps without a text `cmd`, or whose operation no tool has, are passed over. The
// inner error gets the step's position in front, as in "steps[2].text: expected a text, got null".
std::optional<std::string> checkSteps(const std::string& path, const JSONValue& steps, Strictness strictness) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const JSONValue& step = steps[i];
        if (!step.is_object()) continue;
        auto cmd = step.find("cmd");
        if (cmd == step.end() || !cmd->is_string()) continue;
        const Tool* tool = forOp(cmd->get<std::string>());
        if (!tool) continue;
        if (auto error = check(*tool, step, strictness)) return fmt::format("{}[{}].{}", path, i, *error);
    }
    return std::nullopt;
}

// Text a control request may give for a number: a plain decimal ("-12", "0.5"), as `pevra ctl`
// writes numbers.
bool isNumberText(const JSONValue& v) {
    if (!v.is_string()) return false;
    std::string_view s = v.get_ref<const std::string&>();
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    // Digits are needed on both sides of a dot, so ".5", "5.", "+5" and "1e3" are all refused, as
    // is a lone "-".
    auto digits = [](std::string_view d) { return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos; };
    auto dot = s.find('.');
    return dot == std::string_view::npos ? digits(s) : digits(s.substr(0, dot)) && digits(s.substr(dot + 1));
}

// Checks one value against its schema and gives the first error, or nothing when it fits. The type
// comes first, then array items, text length, and last the enum and the bounds, which depend on
// the strictness. `path` starts as the argument's name and grows by an index for each array level.
std::optional<std::string> checkValue(const std::string& path, const JSONValue& schema, const JSONValue& value,
                                      Strictness strictness) {
    const bool strict = strictness == Strictness::schema;
    std::string type = Json::string(schema, "type");
    auto wrong = [&](const std::string& expected) {
        return fmt::format("{}: expected {}, got {}", path, expected, described(value));
    };
    if (type == "string" && !value.is_string()) return wrong(article(type));
    // Below `schema` strictness any value passes as a boolean, in keeping with
    // `SessionRegistry::flag`, which reads texts and numbers too.
    if (type == "boolean" && strict && !value.is_boolean()) return wrong(article(type));
    if (type == "number" && !value.is_number() && (strict || !isNumberText(value))) return wrong(article(type));
    if (type == "integer" && !isInteger(value) && (strict || !isNumberText(value))) return wrong(article(type));
    if (type == "object" && !value.is_object()) return wrong(article(type));
    // Below `schema` strictness a text may stand for an array; its contents are then not checked
    // against `items`.
    if (type == "array" && !value.is_array() && (strict || !value.is_string())) return wrong(article(type));
    if (type == "array" && value.is_array()) {
        if (auto items = schema.find("items"); items != schema.end())
            for (size_t i = 0; i < value.size(); ++i)
                if (auto error = checkValue(fmt::format("{}[{}]", path, i), *items, value[i], strictness)) return error;
        // Only the argument itself has the bare path "steps"; an element's path carries an index.
        // The items were checked above, so here each step is an element that already fits the
        // general schema.
        if (path == "steps") return checkSteps(path, value, strictness);
    }
    if (auto most = schema.find("maxLength"); most != schema.end() && value.is_string()) {
        // The length counts graphemes, not bytes, so a letter with a combining accent is one
        // character. This limit holds at every strictness because it precedes the return for
        // `control`.
        size_t count = Text::graphemes(value.get_ref<const std::string&>()).size();
        if (count > most->get<size_t>())
            return fmt::format("{}: expected a text of at most {} characters, got {} characters", path, Json::dump(*most), count);
    }
    // Control requests stop here: their enum values and number ranges are not checked by the
    // table.
    if (strictness == Strictness::control) return std::nullopt;
    if (auto values = schema.find("enum"); strict && values != schema.end()) {
        bool found = false;
        for (const auto& v : *values) found = found || v == value;
        if (!found) return wrong(oneOf(*values));
    }
    std::optional<double> number;
    // Number texts are compared by value, so "12" fails a maximum of 10 just as 12 does.
    // `isNumberText` has already vouched for the form, so `strtod` needs no end pointer.
    if (value.is_number()) number = value.get<double>();
    else if (!strict && isNumberText(value)) number = std::strtod(value.get_ref<const std::string&>().c_str(), nullptr);
    if (!number) return std::nullopt;
    if (auto minimum = schema.find("minimum"); minimum != schema.end() && *number < minimum->get<double>())
        return wrong(fmt::format("a number of at least {}", Json::dump(*minimum)));
    if (auto maximum = schema.find("maximum"); maximum != schema.end() && *number > maximum->get<double>())
        return wrong(fmt::format("a number of at most {}", Json::dump(*maximum)));
    return std::nullopt;
}

}  // namespace

std::string described(const JSONValue& v) {
    // Long texts are cut to 40 characters to keep an error sentence short.
    if (v.is_string()) return "the text \"" + Text::prefixCharacters(v.get<std::string>(), 40) + "\"";
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number()) return "the number " + Json::dump(v);
    if (v.is_array()) return "an array";
    if (v.is_object()) return "an object";
    return "null";
}

const std::vector<Tool>& tools() {
    // Built on the first call, once even with several threads, and never changed afterwards.
    // `named` and `forOp` hand out pointers into this vector, so they stay valid only as long as
    // nothing adds to or reorders it. If parsing throws, the static stays unset and the next call
    // tries again.
    static const std::vector<Tool> table = [] {
        std::vector<Tool> list;
        for (const auto& entry : JSONValue::parse(tableData)) {
            Tool t;
            // Name, description and operation are mandatory, as `at` throws without them; the
            // other fields fall back to empty values or, for the timeout, to 120.
            t.name = entry.at("name").get<std::string>();
            t.description = entry.at("description").get<std::string>();
            t.op = entry.at("op").get<std::string>();
            t.properties = object(entry, "properties");
            t.unlisted = object(entry, "unlisted");
            t.defaults = object(entry, "defaults");
            t.local = strings(entry, "local");
            t.required = strings(entry, "required");
            t.timeout = entry.value("timeout", 120.0);
            list.push_back(std::move(t));
        }
        return list;
    }();
    return table;
}

const Tool* named(std::string_view name) {
    for (const auto& t : tools())
        if (t.name == name) return &t;
    return nullptr;
}

const Tool* forOp(std::string_view op) {
    // Asked for every control request, most often for an operation no tool names.
    static const std::unordered_map<std::string_view, const Tool*> byOp = [] {
        std::unordered_map<std::string_view, const Tool*> index;
        // `emplace` leaves an existing key alone, which is what makes the first tool win. The keys
        // are views into each tool's `op`, so they rely on the table staying in place.
        for (const auto& t : tools()) index.emplace(t.op, &t);  // the first tool of an operation
        return index;
    }();
    auto it = byOp.find(op);
    return it == byOp.end() ? nullptr : it->second;
}

JSONValue listed(const JSONValue& property) {
    JSONValue out = JSONValue::object();
    // Copies just these four keys. Limits such as `maximum` or `maxLength` are enforced by
    // `checkValue` but don't appear in the result.
    for (const char* key : {"type", "description", "items", "enum"})
        if (auto it = property.find(key); it != property.end()) out[key] = *it;
    return out;
}

// Searches in the same order as `check`: `project`, then the listed properties, then the unlisted
// ones. An argument found in none of them gives an empty text.
std::string declaredType(const Tool& tool, const std::string& argument) {
    if (argument == "project") return "string";
    for (const JSONValue* schemas : {&tool.properties, &tool.unlisted})
        if (auto it = schemas->find(argument); it != schemas->end()) return Json::string(*it, "type");
    return {};
}

std::optional<std::string> check(const Tool& tool, const JSONValue& arguments, Strictness strictness) {
    if (!arguments.is_object()) return "the arguments must be an object";
    // Presence is all that counts here: a null passes this loop and is left to the type check
    // below. The tool's `defaults` are not consulted, so a required argument must be in
    // `arguments` itself.
    for (const auto& key : tool.required)
        if (!arguments.contains(key)) {
            // Every required name must be declared in `properties` or `unlisted`, because indexing
            // a const JSON object with an absent key is undefined.
            const JSONValue& schema = tool.properties.contains(key) ? tool.properties[key] : tool.unlisted[key];
            std::string what = schema.contains("enum") ? oneOf(schema["enum"]) : article(Json::string(schema, "type"));
            return fmt::format("{}: missing; it takes {}", key, what);
        }
    for (const auto& [key, value] : arguments.items()) {
        const JSONValue* schema = nullptr;
        if (key == "project")
            schema = &projectProperty();
        else if (auto it = tool.properties.find(key); it != tool.properties.end())
            schema = &*it;
        else if (auto u = tool.unlisted.find(key); u != tool.unlisted.end())
            schema = &*u;
        // Arguments the tool doesn't declare are ignored, not refused; a control request also
        // carries members such as "op".
        if (!schema) continue;
        if (auto error = checkValue(key, *schema, value, strictness)) return error;
    }
    return std::nullopt;
}

// Nothing means "no objection", which includes requests that aren't objects and operations without
// a tool; those are left to the dispatcher. The whole request serves as the argument object, since
// its arguments sit beside "op".
std::optional<std::string> checkRequest(const JSONValue& request, Strictness strictness) {
    if (!request.is_object()) return std::nullopt;
    const Tool* tool = forOp(Json::string(request, "op"));
    if (!tool) return std::nullopt;
    if (auto error = check(*tool, request, strictness)) return "invalid arguments for " + tool->op + ": " + *error;
    return std::nullopt;
}

}  // namespace pevra::ToolTable

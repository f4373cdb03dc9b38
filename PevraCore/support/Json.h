#pragma once
#include "support/JsonDepth.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace pevra {

/// A JSON value that can be stored and compared.
using JSONValue = nlohmann::json;

namespace Json {
/// Parses text; nothing when it is not JSON or nests deeper than any value the engine reads (a deep
/// value would exhaust the stack when copied or written). Never throws.
inline std::optional<JSONValue> parse(std::string_view text) {
    if (JsonDepth::tooDeep(text)) return std::nullopt;
    auto v = JSONValue::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}
/// A member's string, or `fallback` when missing or not a string.
inline std::string string(const JSONValue& obj, const char* key, const std::string& fallback = {}) {
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}
/// Compact text with replacement of invalid UTF-8, so writing never throws.
inline std::string dump(const JSONValue& v, int indent = -1) {
    return v.dump(indent, ' ', false, JSONValue::error_handler_t::replace);
}
}  // namespace Json

}  // namespace pevra

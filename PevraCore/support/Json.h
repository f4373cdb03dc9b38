#pragma once
#include "support/JsonDepth.h"

#include <nlohmann/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
/// Appends the text `dump(v)` gives to `out`, without the library's per-byte writer: control
/// replies are written with it.
void appendCompact(std::string& out, const JSONValue& v);
/// Appends a string's JSON text, quoted, as `dump` writes it.
void appendQuoted(std::string& out, std::string_view s);

/// Writes one object's members straight into text, with no value built first. The caller gives
/// the keys in ascending byte order, the order a value's text has them, so the text is what
/// `dump` of the same members gives.
class ObjectWriter {
public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;
    ObjectWriter& string(std::string_view key, std::string_view value);
    ObjectWriter& number(std::string_view key, int64_t value);
    ObjectWriter& number(std::string_view key, uint64_t value);
    ObjectWriter& boolean(std::string_view key, bool value);
    ObjectWriter& strings(std::string_view key, const std::vector<std::string>& values);
    ObjectWriter& value(std::string_view key, const JSONValue& value);
    void end() { out_ += '}'; }

private:
    void key(std::string_view key);
    std::string& out_;
    std::string_view last_;
    bool first_ = true;
};
}  // namespace Json

}  // namespace pevra

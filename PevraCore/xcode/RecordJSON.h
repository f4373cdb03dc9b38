#pragma once
#include "support/Json.h"
#include "support/Words.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Shared reading and writing of the recorded build files ("modules.json", "links.json" and the
/// like). Records are written with their keys in field order, and a list decodes only when every
/// element does, so a damaged file reads as no record at all rather than half of one.
namespace pevra::RecordJSON {

using Ordered = nlohmann::ordered_json;

/// A required string member; nothing when missing, null or not a string.
std::optional<std::string> string(const JSONValue& obj, const char* key);
/// A required array of strings; nothing when missing, null, or any element is not a string.
std::optional<std::vector<std::string>> strings(const JSONValue& obj, const char* key);
/// An integral number; nothing otherwise.
std::optional<long long> integer(const JSONValue& value);
std::optional<std::vector<std::string>> stringArray(const JSONValue& value);

/// The words as an array of strings.
Ordered array(const Words& words);

/// Whether an optional member counts as absent (missing or null).
bool absent(const JSONValue& obj, const char* key);

template <typename T>
std::string encodeList(const std::vector<T>& records) {
    Ordered array = Ordered::array();
    for (const auto& r : records) array.push_back(r.toJSON());
    return array.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

template <typename T>
std::optional<std::vector<T>> decodeList(std::string_view text) {
    auto parsed = Json::parse(text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<T> out;
    out.reserve(parsed->size());
    for (const auto& element : *parsed) {
        auto record = T::fromJSON(element);
        if (!record) return std::nullopt;
        out.push_back(std::move(*record));
    }
    return out;
}

}  // namespace pevra::RecordJSON

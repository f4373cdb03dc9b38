#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/Json.h"

namespace pevra {

/// Reads JSON text into a JSONValue through simdjson, whose parser and buffers are kept from one
/// text to the next: a short request reads several times faster than through nlohmann's lexer. The
/// values are those `Json::parse` gives; a text simdjson refuses (a byte order mark, a number beyond
/// 64 bits) is handed to `Json::parse`, which decides. One reader per thread.
class JsonReader {
public:
    JsonReader();
    ~JsonReader();
    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    /// What `Json::parse(text)` gives.
    std::optional<JSONValue> parse(std::string_view text);

    /// The same, with the top-level member `aside` of an object left out of the value: `asideText`
    /// gets its string (the last such member's, as a parsed object keeps), or nothing when it is
    /// missing or not a string; it stays readable until the next call. A secret read this way is never
    /// copied into the value.
    std::optional<JSONValue> parse(std::string_view text, std::string_view aside, std::optional<std::string_view>& asideText);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pevra

#pragma once
// The stand-in's own reader of the old-style (OpenStep) text property lists that project and
// strings files use: quoted or bare strings, <hex> data, ( arrays ) and { dictionaries; }, with
// comments. Read-only: xcodebuild never writes a project.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin::OldStyle {

struct Value {
    enum class Kind { string, data, array, dictionary };
    Kind kind = Kind::string;
    std::string text;                                  // a string, or data's bytes
    std::vector<Value> items;                          // an array's
    std::vector<std::pair<std::string, Value>> entries;  // a dictionary's, in file order

    bool isString() const { return kind == Kind::string; }
    bool isArray() const { return kind == Kind::array; }
    bool isDictionary() const { return kind == Kind::dictionary; }
    /// The first entry with the key, or null.
    const Value* get(std::string_view key) const;
    /// The entry's string, or nothing when it is missing or not a string.
    std::optional<std::string> stringValue(std::string_view key) const;
};

/// Text that is no property list: the message names the line where reading stopped.
struct ParseError : std::runtime_error {
    ParseError(const std::string& what, int line) : std::runtime_error(what), lineNumber(line) {}
    int line() const { return lineNumber; }
    int lineNumber;
};

/// One value, or a strings file's bare `key = value;` pairs as a dictionary. Throws ParseError.
Value parse(std::string_view text);

}  // namespace standin::OldStyle

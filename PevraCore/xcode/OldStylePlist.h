#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/PevraError.h"

/// The old-style (OpenStep/NeXT) text property list that Xcode project files, strings files and
/// some tool outputs use: strings (quoted or bare), data in <hex>, arrays in ( , ) and dictionaries
/// in { key = value; }. Comments (// and /* */) are skipped. Dictionaries keep their key order so a
/// file read and written again stays in the order it had.
namespace pevra::OldStylePlist {

struct Value {
    enum class Kind { string, data, array, dictionary };
    using Entry = std::pair<std::string, Value>;

    Kind kind = Kind::string;
    std::string text;               // the string, or the raw bytes of data
    std::vector<Value> items;       // array elements
    std::vector<Entry> entries;     // dictionary entries in file order

    Value() = default;
    static Value string(std::string s);
    static Value data(std::string bytes);
    static Value array(std::vector<Value> items = {});
    static Value dictionary(std::vector<Entry> entries = {});

    bool isString() const { return kind == Kind::string; }
    bool isData() const { return kind == Kind::data; }
    bool isArray() const { return kind == Kind::array; }
    bool isDictionary() const { return kind == Kind::dictionary; }

    /// Dictionary member by key (the first one when a file repeats a key), or null.
    const Value* get(std::string_view key) const;
    Value* get(std::string_view key);
    /// The member's string, or nothing when it is missing or not a string.
    std::optional<std::string> stringValue(std::string_view key) const;
    /// Replaces the member's value in place, or appends the member at the end.
    void set(std::string_view key, Value value);
    /// Removes every member with the key; returns whether one was there.
    bool remove(std::string_view key);

    bool operator==(const Value& other) const;
};

/// Bad text: the message names the line and column where reading stopped.
class ParseError : public PevraError {
public:
    ParseError(const std::string& message, int line, int column);
    int line() const { return line_; }
    int column() const { return column_; }

private:
    int line_;
    int column_;
};

/// Arrays and dictionaries nested deeper than this are a parse error ("nested too deeply").
inline constexpr int maxNesting = 256;

/// Parses one value (a leading UTF-8 BOM and comments are skipped). Text that is a bare sequence of
/// `key = value;` pairs (a strings file) is read as a dictionary. Throws ParseError.
Value parse(std::string_view text);

struct WriteOptions {
    /// Start with the "// !$*UTF8*$!" line Xcode puts at the top of project files.
    bool utf8Header = false;
    /// Comment written after a string (key, array element or value) as " /* comment */", or
    /// nothing; Xcode annotates object identifiers this way.
    std::function<std::optional<std::string>(const std::string&)> commentFor;
    /// Dictionaries for which this answers true are written on one line ("{isa = X; a = b; }").
    std::function<bool(const Value&)> singleLine;
};

/// Writes the value in Xcode's layout: tab indentation, one member per line, "key = value;",
/// arrays with a comma after every element, and a line feed at the end.
std::string write(const Value& value, const WriteOptions& options = {});

/// A string in its written form: bare when it only holds the characters Xcode leaves bare,
/// otherwise quoted with escapes.
std::string quote(std::string_view s);

}  // namespace pevra::OldStylePlist

/*
 * Reads brace-and-semicolon property list text into a tree of Value nodes and writes such a tree
 * back as text. parse runs a recursive-descent Parser over a view of the text: each nested array
 * or dictionary is a further call, and the first error throws a ParseError with its line and
 * column. write does the reverse through Writer, which passes strings and keys to quote. Entry
 * order and duplicate keys survive both ways, but comments are skipped on reading, and those in
 * the output come from the options.
 */
#include "xcode/OldStylePlist.h"

#include <fmt/format.h>

namespace pevra::OldStylePlist {

// The factories set kind and the field that goes with it. Strings and data share `text`, so kind
// alone tells them apart.
Value Value::string(std::string s) {
    Value v;
    v.kind = Kind::string;
    v.text = std::move(s);
    return v;
}

Value Value::data(std::string bytes) {
    Value v;
    v.kind = Kind::data;
    v.text = std::move(bytes);
    return v;
}

Value Value::array(std::vector<Value> items) {
    Value v;
    v.kind = Kind::array;
    v.items = std::move(items);
    return v;
}

Value Value::dictionary(std::vector<Entry> entries) {
    Value v;
    v.kind = Kind::dictionary;
    v.entries = std::move(entries);
    return v;
}

// Searches in entry order. The parser does not reject duplicate keys, and the first one wins here.
// The pointer refers into `entries`, so do not keep it across a call to set or remove.
const Value* Value::get(std::string_view key) const {
    for (const auto& [k, v] : entries)
        if (k == key) return &v;
    return nullptr;
}

Value* Value::get(std::string_view key) {
    for (auto& [k, v] : entries)
        if (k == key) return &v;
    return nullptr;
}

std::optional<std::string> Value::stringValue(std::string_view key) const {
    const Value* v = get(key);
    if (!v || !v->isString()) return std::nullopt;
    return v->text;
}

// Overwriting in place keeps the key's position in the written text; a new key goes to the end.
// With duplicates, the first is changed and the others stay, whereas remove erases them all.
void Value::set(std::string_view key, Value value) {
    if (Value* v = get(key)) {
        *v = std::move(value);
        return;
    }
    entries.emplace_back(std::string(key), std::move(value));
}

bool Value::remove(std::string_view key) {
    auto before = entries.size();
    std::erase_if(entries, [&](const Entry& e) { return e.first == key; });
    return entries.size() != before;
}

// Compares the field that belongs to the kind. Entries are compared in order, so `{a = 1; b = 2;
// }` and `{b = 2; a = 1; }` are not equal.
bool Value::operator==(const Value& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
    case Kind::string:
    case Kind::data: return text == other.text;
    case Kind::array: return items == other.items;
    case Kind::dictionary: return entries == other.entries;
    }
    return false;
}

ParseError::ParseError(const std::string& message, int line, int column)
    : PevraError(fmt::format("Property list, line {} column {}: {}", line, column, message)),
      line_(line), column_(column) {}

namespace {

// Wider than leavesBare, which leaves out '-' and '+': `a-b` is read bare but written quoted. A
// character accepted there must be accepted here too, or written text could not be read back.
bool isBareCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '/' || c == ':' || c == '.' || c == '-' || c == '+';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point that is not a surrogate half; parseQuoted sorts those out first. For
// example, 0xE9 takes the two-byte form, 0xC0 | 3 and 0x80 | 0x29, giving C3 A9.
void appendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string describe(char c) {
    if (c == '\n') return "a line break";
    if (static_cast<unsigned char>(c) < 0x20) return fmt::format("character 0x{:02X}", int(c));
    return fmt::format("'{}'", c);
}

// A parse function leaves pos_ just after what it read. The text is held as a view and must
// outlive the Parser.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    }

    Value parseDocument() {
        skipSpace();
        if (atEnd()) return Value::dictionary();  // an empty strings file
        size_t start = pos_;
        Value top = parseValue("the property list");
        skipSpace();
        if (atEnd()) return top;
        // `a = b;` first parses as the string `a`; the '=' after it reveals a strings file, so the
        // text is read again from its first token. A text holding a single string is returned as
        // that string.
        if (top.isString() && (peek() == '=' || peek() == ';')) {
            // A strings file: key = value; pairs with no braces around them.
            pos_ = start;
            return parseEntries(/*closing=*/0);
        }
        fail(fmt::format("unexpected {} after the end of the property list", describe(peek())));
    }

private:
    std::string_view s_;
    size_t pos_ = 0;
    int depth_ = 0;  // arrays and dictionaries open around the current position

    // Counts one level of nesting for as long as it lives; each level costs stack, so hostile
    // text fails cleanly instead of overflowing it.
    struct Nest {
        Parser& p;
        // A throw here skips the destructor and leaves depth_ raised, so a Parser must not be used
        // again after an error; parse makes a new one per call.
        explicit Nest(Parser& parser, size_t open) : p(parser) {
            if (++p.depth_ > maxNesting) p.fail("nested too deeply", open);
        }
        ~Nest() { --p.depth_; }
    };

    bool atEnd() const { return pos_ >= s_.size(); }
    char peek() const { return s_[pos_]; }

    [[noreturn]] void fail(const std::string& message) const { fail(message, pos_); }
    [[noreturn]] void fail(const std::string& message, size_t at) const {
        // Positions are worked out on failure by scanning from the start, so normal parsing tracks
        // none. Columns count code points by skipping UTF-8 continuation bytes: in `éé?` the '?'
        // is at byte offset 4 but in column 3.
        int line = 1, column = 1;
        for (size_t i = 0; i < at && i < s_.size(); ++i) {
            if (s_[i] == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) {
                ++column;
            }
        }
        throw ParseError(message, line, column);
    }

    void skipSpace() {
        while (!atEnd()) {
            char c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
                while (!atEnd() && peek() != '\n') ++pos_;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
                size_t open = pos_;
                size_t close = s_.find("*/", pos_ + 2);
                if (close == std::string_view::npos) fail("unterminated comment", open);
                pos_ = close + 2;
            } else {
                break;
            }
        }
    }

    // Skipping space first also skips comments, which Writer can place between a key and its '='.
    void expect(char c, const std::string& context) {
        skipSpace();
        if (atEnd()) fail(fmt::format("expected '{}' {} but the text ended", c, context));
        if (peek() != c) fail(fmt::format("expected '{}' {}, found {}", c, context, describe(peek())));
        ++pos_;
    }

    Value parseValue(const std::string& context) {
        skipSpace();
        if (atEnd()) fail(fmt::format("expected a value for {} but the text ended", context));
        char c = peek();
        if (c == '{') {
            // Has to be a named local, so that the level stays counted until parseEntries has
            // returned.
            Nest nest(*this, pos_);
            ++pos_;
            return parseEntries('}');
        }
        if (c == '(') {
            Nest nest(*this, pos_);
            return parseArray();
        }
        if (c == '<') return parseData();
        if (c == '"' || c == '\'') return Value::string(parseQuoted());
        if (isBareCharacter(static_cast<unsigned char>(c))) return Value::string(parseBare());
        fail(fmt::format("expected a value for {}, found {}", context, describe(c)));
    }

    // Must not be called at the end of the text, since peek reads without a check; parseEntries
    // tests that just before.
    std::string parseKey() {
        skipSpace();
        char c = peek();
        if (c == '"' || c == '\'') return parseQuoted();
        if (isBareCharacter(static_cast<unsigned char>(c))) return parseBare();
        fail(fmt::format("expected a key, found {}", describe(c)));
    }

    // Members up to `closing` ('}' or, for a strings file, the end of the text).
    Value parseEntries(char closing) {
        // For a dictionary the brace is already consumed, so it stands one back, and the error
        // points there. A strings file has no opening character.
        size_t open = pos_ - (closing ? 1 : 0);
        Value dict = Value::dictionary();
        while (true) {
            skipSpace();
            if (atEnd()) {
                if (!closing) return dict;
                fail("dictionary opened here is never closed with '}'", open);
            }
            if (closing && peek() == closing) {
                ++pos_;
                return dict;
            }
            std::string key = parseKey();
            skipSpace();
            if (!closing && !atEnd() && peek() == ';') {
                // "key;" in a strings file means the value is the key itself.
                ++pos_;
                dict.entries.emplace_back(key, Value::string(key));
                continue;
            }
            expect('=', fmt::format("after the key \"{}\"", key));
            Value value = parseValue(fmt::format("the key \"{}\"", key));
            expect(';', fmt::format("after the value of \"{}\"", key));
            // Moving the key has to wait until here, because the messages above still quote it.
            // The ';' is required after the last entry as well.
            dict.entries.emplace_back(std::move(key), std::move(value));
        }
    }

    Value parseArray() {
        size_t open = pos_;
        ++pos_;
        Value array = Value::array();
        while (true) {
            skipSpace();
            if (atEnd()) fail("array opened here is never closed with ')'", open);
            if (peek() == ')') {
                ++pos_;
                return array;
            }
            array.items.push_back(parseValue("an array element"));
            skipSpace();
            if (atEnd()) fail("array opened here is never closed with ')'", open);
            // A ')' is left for the top of the loop, which also accepts one after a trailing
            // comma: `(a, b, )` has two items. `(a b)` fails here.
            if (peek() == ',') {
                ++pos_;
            } else if (peek() != ')') {
                fail(fmt::format("expected ',' or ')' in an array, found {}", describe(peek())));
            }
        }
    }

    Value parseData() {
        size_t open = pos_;
        ++pos_;
        std::string bytes;
        int high = -1;
        while (true) {
            if (atEnd()) fail("data opened here is never closed with '>'", open);
            char c = s_[pos_];
            if (c == '>') {
                if (high >= 0) fail("data has an odd number of hexadecimal digits");
                ++pos_;
                return Value::data(std::move(bytes));
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++pos_;
                continue;
            }
            int d = hexDigit(c);
            if (d < 0) fail(fmt::format("unexpected {} in data", describe(c)));
            // The first digit of a byte waits in `high`, where -1 means none: for `<48>`, 4 is
            // kept and then 4 * 16 + 8 = 72 is stored. Space may fall between the two digits, as
            // `high` survives it.
            if (high < 0) {
                high = d;
            } else {
                bytes += char(high * 16 + d);
                high = -1;
            }
            ++pos_;
        }
    }

    // Callers have skipped comments and seen a bare character, so the word is never empty. A
    // single slash stays in the word, while `a//b` gives `a`.
    std::string parseBare() {
        size_t start = pos_;
        while (!atEnd() && isBareCharacter(static_cast<unsigned char>(peek()))) {
            // A comment right after a bare word ends the word.
            if (peek() == '/' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == '/' || s_[pos_ + 1] == '*'))
                break;
            ++pos_;
        }
        return std::string(s_.substr(start, pos_ - start));
    }

    std::string parseQuoted() {
        size_t open = pos_;
        char quote = s_[pos_++];
        std::string out;
        char32_t pendingHigh = 0;  // a UTF-16 high surrogate waiting for its low half
        // Runs before anything other than a low half is added, so an unpaired high half becomes
        // U+FFFD at its own place in the text.
        auto flushHigh = [&] {
            if (pendingHigh) {
                appendUTF8(out, 0xFFFD);
                pendingHigh = 0;
            }
        };
        while (true) {
            if (atEnd()) fail("string opened here is never closed", open);
            char c = s_[pos_++];
            if (c == quote) {
                flushHigh();
                return out;
            }
            if (c != '\\') {
                flushHigh();
                out += c;
                continue;
            }
            if (atEnd()) fail("string opened here is never closed", open);
            char e = s_[pos_++];
            if (e == 'U' || e == 'u') {
                char32_t unit = 0;
                int digits = 0;
                // Takes one to four digits: `\U41` before the closing quote is `A`, and in
                // `\U00e9a` the last `a` is plain text.
                while (digits < 4 && !atEnd() && hexDigit(peek()) >= 0) {
                    unit = unit * 16 + hexDigit(peek());
                    ++pos_;
                    ++digits;
                }
                if (digits == 0) fail("\\U must be followed by hexadecimal digits", pos_ - 2);
                if (unit >= 0xD800 && unit < 0xDC00) {
                    flushHigh();
                    pendingHigh = unit;
                } else if (unit >= 0xDC00 && unit < 0xE000) {
                    if (pendingHigh) {
                        // `\Ud83d\Ude00` joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, one
                        // character of four bytes.
                        appendUTF8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
                        pendingHigh = 0;
                    } else {
                        appendUTF8(out, 0xFFFD);
                    }
                } else {
                    flushHigh();
                    appendUTF8(out, unit);
                }
                continue;
            }
            flushHigh();
            if (e >= '0' && e <= '7') {
                int value = e - '0';
                // Reads up to two more octal digits: `\101` is 65, an `A`. Three digits can reach
                // 511, so the mask below keeps the low eight bits.
                for (int i = 0; i < 2 && !atEnd() && peek() >= '0' && peek() <= '7'; ++i)
                    value = value * 8 + (s_[pos_++] - '0');
                appendUTF8(out, char32_t(value & 0xFF));
                continue;
            }
            switch (e) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            default: out += e; break;  // \" \' \\ and any other character stand for themselves
            }
        }
    }
};

bool leavesBare(std::string_view s) {
    // An empty string has to be quoted, since bare it would leave no text at all.
    if (s.empty()) return false;
    for (unsigned char c : s) {
        bool bare = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '$' || c == '/' || c == ':' || c == '.';
        if (!bare) return false;
    }
    // Xcode quotes anything a reader could take for a comment start or its own placeholder marks.
    return s.find("//") == std::string_view::npos && s.find("___") == std::string_view::npos;
}

// Builds the text in out_, which run moves out, so a Writer serves one call. The options are held
// by reference and must outlive it.
class Writer {
public:
    explicit Writer(const WriteOptions& options) : options_(options) {}

    std::string run(const Value& value) {
        if (options_.utf8Header) out_ += "// !$*UTF8*$!\n";
        writeValue(value, 0, false);
        out_ += '\n';
        return std::move(out_);
    }

private:
    const WriteOptions& options_;
    std::string out_;

    void indent(int depth) { out_.append(size_t(depth), '\t'); }

    void writeString(const std::string& s) {
        out_ += quote(s);
        if (options_.commentFor) {
            if (auto comment = options_.commentFor(s)) out_ += fmt::format(" /* {} */", *comment);
        }
    }

    // inLine is passed down: once a dictionary is written on one line, everything inside it is
    // too, and depth no longer matters. singleLine is asked about dictionaries; an array goes on
    // one line when it lies inside such a dictionary.
    void writeValue(const Value& v, int depth, bool inLine) {
        switch (v.kind) {
        case Value::Kind::string: writeString(v.text); return;
        case Value::Kind::data:
            out_ += '<';
            for (size_t i = 0; i < v.text.size(); ++i) {
                // Groups the bytes by four: `Hello` gives `<48656c6c 6f>`. The cast below keeps
                // bytes from 0x80 up from being formatted as negative numbers.
                if (i && i % 4 == 0) out_ += ' ';
                out_ += fmt::format("{:02x}", static_cast<unsigned char>(v.text[i]));
            }
            out_ += '>';
            return;
        case Value::Kind::array:
            if (inLine) {
                out_ += '(';
                for (const auto& item : v.items) {
                    writeValue(item, depth, true);
                    // The separator follows the last item too, which parseArray accepts.
                    out_ += ", ";
                }
                out_ += ')';
                return;
            }
            out_ += "(\n";
            for (const auto& item : v.items) {
                indent(depth + 1);
                writeValue(item, depth + 1, false);
                out_ += ",\n";
            }
            indent(depth);
            out_ += ')';
            return;
        case Value::Kind::dictionary:
            if (inLine || (options_.singleLine && options_.singleLine(v))) {
                out_ += '{';
                for (const auto& [k, item] : v.entries) {
                    writeString(k);
                    out_ += " = ";
                    writeValue(item, depth, true);
                    out_ += "; ";
                }
                out_ += '}';
                return;
            }
            out_ += "{\n";
            for (const auto& [k, item] : v.entries) {
                indent(depth + 1);
                writeString(k);
                out_ += " = ";
                writeValue(item, depth + 1, false);
                out_ += ";\n";
            }
            indent(depth);
            out_ += '}';
            return;
        }
    }
};

}  // namespace

Value parse(std::string_view text) {
    return Parser(text).parseDocument();
}

std::string quote(std::string_view s) {
    if (leavesBare(s)) return std::string(s);
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // Pads to four digits because parseQuoted takes up to four: with fewer, a
                // following `a` would be read as part of the number.
                out += fmt::format("\\U{:04x}", c);
            } else {
                // Bytes from 0x80 up are copied unchanged, so UTF-8 text stays readable inside the
                // quotes.
                out += char(c);
            }
        }
    }
    out += '"';
    return out;
}

std::string write(const Value& value, const WriteOptions& options) {
    return Writer(options).run(value);
}

}  // namespace pevra::OldStylePlist

/*
 * A recursive-descent reader that turns old-style property list text into a tree of Values.
 * parse() makes a Reader whose document() reads one value; value() looks at the first character
 * and hands over to entries(), array(), data() or quoted(), and the first two call value() again
 * for what they hold. They share the position at_, which moves forward past what was read, except
 * for one rewind in document(). Errors leave through fail(), which throws, so no partial tree
 * reaches the caller.
 */
#include "OldStyle.h"

#include <cstring>

namespace standin::OldStyle {

// In Values the reader makes, entries is empty for other kinds, so callers may ask without
// checking the kind first. The pointer refers into this Value and is valid until entries changes.
const Value* Value::get(std::string_view key) const {
    for (const auto& [k, v] : entries)
        if (k == key) return &v;
    return nullptr;
}

std::optional<std::string> Value::stringValue(std::string_view key) const {
    const Value* v = get(key);
    if (!v || !v->isString()) return std::nullopt;
    return v->text;
}

namespace {

bool bare(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("_$+/:.-", c);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Codes come from at most four hex digits, so three bytes are enough. 0xE9 becomes 0xC0|3 and
// 0x80|0x29, the bytes C3 A9.
void appendUTF8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

class Reader {
public:
    // A UTF-8 byte order mark is stepped over, as value() would reject its first byte.
    explicit Reader(std::string_view text) : s_(text) {
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    }

    Value document() {
        skip();
        // Empty or comment-only text is an empty dictionary, not an error.
        if (at_ >= s_.size()) return dictionary({});
        size_t start = at_;
        Value first = value(0);
        skip();
        if (at_ >= s_.size()) return first;
        // A strings file: `key = value;` pairs with no braces around them.
        if (!first.isString() || s_[at_] != '=') fail("junk after the property list");
        // The first string was really a key, so reading starts over from it: `a = b;` yields one
        // entry, a with the value b.
        at_ = start;
        return entries(0, true);
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        int line = 1;
        // Lines are counted only here, from the start of the text to at_, so normal reading keeps
        // no line counter.
        for (size_t i = 0; i < at_ && i < s_.size(); ++i) line += s_[i] == '\n';
        throw ParseError(what + " on line " + std::to_string(line), line);
    }

    // Blanks and comments.
    void skip() {
        while (at_ < s_.size()) {
            char c = s_[at_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++at_;
            } else if (s_.substr(at_, 2) == "//") {
                at_ = s_.find('\n', at_);
                if (at_ == std::string_view::npos) at_ = s_.size();
            } else if (s_.substr(at_, 2) == "/*") {
                size_t end = s_.find("*/", at_ + 2);
                if (end == std::string_view::npos) fail("unterminated comment");
                at_ = end + 2;
            } else {
                return;
            }
        }
    }

    Value dictionary(std::vector<std::pair<std::string, Value>> e) {
        Value v;
        v.kind = Value::Kind::dictionary;
        v.entries = std::move(e);
        return v;
    }

    Value value(int depth) {
        // Each nested { or ( adds one; the limit keeps deeply nested text from using up the call
        // stack.
        if (depth > 256) fail("nested too deeply");
        skip();
        if (at_ >= s_.size()) fail("unexpected end of text");
        char c = s_[at_];
        if (c == '{') {
            ++at_;
            return entries(depth + 1, false);
        }
        if (c == '(') return array(depth + 1);
        if (c == '<') return data();
        if (c == '"' || c == '\'') return quoted(c);
        // Comments were skipped before this test, so `//` at the start of a value is a comment,
        // while in `a//b` the run is already under way and stays one bare string.
        if (bare(c)) {
            size_t start = at_;
            while (at_ < s_.size() && bare(s_[at_])) ++at_;
            Value v;
            v.text = std::string(s_.substr(start, at_ - start));
            return v;
        }
        fail(std::string("unexpected character '") + c + "'");
    }

    // `key = value;` pairs up to `}` (or the end of a strings file).
    Value entries(int depth, bool toEnd) {
        std::vector<std::pair<std::string, Value>> out;
        for (;;) {
            skip();
            if (at_ >= s_.size()) {
                if (toEnd) return dictionary(std::move(out));
                fail("missing '}'");
            }
            if (!toEnd && s_[at_] == '}') {
                ++at_;
                return dictionary(std::move(out));
            }
            Value key = value(depth);
            if (!key.isString()) fail("a key that is not a string");
            skip();
            if (at_ >= s_.size() || s_[at_] != '=') fail("missing '='");
            ++at_;
            Value v = value(depth);
            skip();
            if (at_ >= s_.size() || s_[at_] != ';') fail("missing ';'");
            ++at_;
            // Repeated keys are kept in order; get() then finds the first of them.
            out.emplace_back(std::move(key.text), std::move(v));
        }
    }

    Value array(int depth) {
        ++at_;
        Value v;
        v.kind = Value::Kind::array;
        for (;;) {
            skip();
            // Tested at the top of the loop too, so `()` and a trailing comma as in `(a, )` are
            // accepted.
            if (at_ < s_.size() && s_[at_] == ')') {
                ++at_;
                return v;
            }
            v.items.push_back(value(depth));
            skip();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
            } else if (at_ >= s_.size() || s_[at_] != ')') {
                fail("missing ',' or ')'");
            }
        }
    }

    Value data() {
        ++at_;
        Value v;
        v.kind = Value::Kind::data;
        int high = -1;
        while (at_ < s_.size() && s_[at_] != '>') {
            char c = s_[at_++];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
            int d = hexDigit(c);
            if (d < 0) fail("data that is not hexadecimal");
            if (high < 0) {
                high = d;
            } else {
                v.text += char(high * 16 + d);
                high = -1;
            }
        }
        // A pending high digit means an odd number of digits, which is an error: `<4a>` gives the
        // byte 4*16+10 = 74, `<4>` fails.
        if (at_ >= s_.size() || high >= 0) fail("unterminated data");
        ++at_;
        return v;
    }

    Value quoted(char quote) {
        ++at_;
        Value v;
        while (at_ < s_.size() && s_[at_] != quote) {
            char c = s_[at_++];
            if (c != '\\') {
                v.text += c;
                continue;
            }
            // A backslash as the last character leaves at_ at the end, so the check after the loop
            // reports it.
            if (at_ >= s_.size()) break;
            char e = s_[at_++];
            switch (e) {
            case 'n': v.text += '\n'; break;
            case 't': v.text += '\t'; break;
            case 'r': v.text += '\r'; break;
            case 'a': v.text += '\a'; break;
            case 'b': v.text += '\b'; break;
            case 'f': v.text += '\f'; break;
            case 'v': v.text += '\v'; break;
            case 'U': {
                unsigned code = 0;
                for (int k = 0; k < 4 && at_ < s_.size() && hexDigit(s_[at_]) >= 0; ++k) code = code * 16 + hexDigit(s_[at_++]);
                appendUTF8(v.text, code);
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    unsigned code = e - '0';
                    // Up to two more octal digits: `\101` runs through 1, 8 and 65 and gives `A`.
                    for (int k = 0; k < 2 && at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '7'; ++k)
                        code = code * 8 + (s_[at_++] - '0');
                    v.text += char(code);
                } else {
                    v.text += e;
                }
            }
        }
        if (at_ >= s_.size()) fail("unterminated string");
        ++at_;
        return v;
    }

    std::string_view s_;
    size_t at_ = 0;
};

}  // namespace

Value parse(std::string_view text) { return Reader(text).document(); }

}  // namespace standin::OldStyle

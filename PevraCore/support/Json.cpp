/*
 * Appends JSON text to a string the caller owns, either from a finished value or member by member.
 * A value is walked recursively, one call per nesting level, while each writer method first emits
 * the separator, key and colon through one private step and then its own value. Keys and strings
 * on both routes pass through the same escaping routine, which keeps their text equal to what
 * `dump` gives. Text already in the output is left as it is.
 */
#include "support/Json.h"

#include <cassert>
#include <fmt/format.h>

#include "support/Text.h"

namespace pevra::Json {

namespace {

/// The string's quoted text as `dump` writes it (only `"`, `\` and control characters escaped):
/// unchanged runs are copied whole instead of byte by byte through a decoder.
void appendString(std::string& out, std::string_view s) {
    // Has to come before the loop, which copies every byte from 0x20 up unchecked and would let
    // malformed sequences through.
    if (!Text::isValidUTF8(s)) {
        // Rare: the library's own replacement, so the text stays what `dump` gives.
        out += JSONValue(std::string(s)).dump(-1, ' ', false, JSONValue::error_handler_t::replace);
        return;
    }
    out += '"';
    // Start of the bytes not yet copied. For `a"b` the quote at index 1 flushes `a` and moves this
    // to 2, and the append after the loop adds `b`.
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and get escaped as
        // control characters.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.substr(run, i - run));
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: fmt::format_to(std::back_inserter(out), "\\u{:04x}", unsigned(c));
        }
    }
    out.append(s.substr(run));
    out += '"';
}

}  // namespace

void appendCompact(std::string& out, const JSONValue& v) {
    switch (v.type()) {
    case JSONValue::value_t::null: out += "null"; return;
    case JSONValue::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case JSONValue::value_t::number_integer: out += fmt::format_int(v.get<int64_t>()).c_str(); return;
    // Kept apart from the signed case because values above the int64_t maximum would come out
    // negative there.
    case JSONValue::value_t::number_unsigned: out += fmt::format_int(v.get<uint64_t>()).c_str(); return;
    case JSONValue::value_t::string: appendString(out, v.get_ref<const std::string&>()); return;
    case JSONValue::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!std::exchange(first, false)) out += ',';
            appendCompact(out, item);
        }
        out += ']';
        return;
    }
    case JSONValue::value_t::object: {
        out += '{';
        bool first = true;
        // An iterator is used because a range loop would give the values without their keys.
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!std::exchange(first, false)) out += ',';
            appendString(out, it.key());
            out += ':';
            appendCompact(out, it.value());
        }
        out += '}';
        return;
    }
    default:
        // Floats (their shortest form and "null" for what JSON cannot hold) and the rest as the
        // library writes them.
        out += dump(v);
    }
}

void appendQuoted(std::string& out, std::string_view s) { appendString(out, s); }

void ObjectWriter::key(std::string_view key) {
    // Strictly ascending, so a repeated key fails too. The view in `last_` is read again here, so
    // a key's bytes must outlive the next member's call.
    assert(first_ || last_ < key);
    last_ = key;
    if (!std::exchange(first_, false)) out_ += ',';
    appendString(out_, key);
    out_ += ':';
}

ObjectWriter& ObjectWriter::string(std::string_view key, std::string_view value) {
    this->key(key);
    appendString(out_, value);
    return *this;
}

ObjectWriter& ObjectWriter::number(std::string_view key, int64_t value) {
    this->key(key);
    out_ += fmt::format_int(value).c_str();
    return *this;
}

ObjectWriter& ObjectWriter::number(std::string_view key, uint64_t value) {
    this->key(key);
    out_ += fmt::format_int(value).c_str();
    return *this;
}

ObjectWriter& ObjectWriter::boolean(std::string_view key, bool value) {
    this->key(key);
    out_ += value ? "true" : "false";
    return *this;
}

ObjectWriter& ObjectWriter::strings(std::string_view key, const std::vector<std::string>& values) {
    this->key(key);
    out_ += '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out_ += ',';
        appendString(out_, values[i]);
    }
    out_ += ']';
    return *this;
}

ObjectWriter& ObjectWriter::value(std::string_view key, const JSONValue& value) {
    this->key(key);
    appendCompact(out_, value);
    return *this;
}

}  // namespace pevra::Json

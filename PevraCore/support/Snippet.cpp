#include "support/Snippet.h"

#include "support/Text.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace pevra::Snippet {

namespace {

struct Stop {
    int64_t number;
    int64_t location;
    int64_t length;
};

bool isNumeric(std::string_view ch) {
    UChar32 c;
    int32_t i = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(ch.data()), i, static_cast<int32_t>(ch.size()), c);
    if (c < 0) return false;
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// A run of numeric characters as a base-10 signed 64-bit number: plain ASCII digits only.
std::optional<int64_t> parseNumber(const std::vector<std::string_view>& chars, size_t from, size_t to) {
    std::string digits;
    for (size_t k = from; k < to; ++k) {
        if (chars[k].size() != 1 || chars[k][0] < '0' || chars[k][0] > '9') return std::nullopt;
        digits += chars[k][0];
    }
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// For every "{", the index of the "}" that closes it (n when none), in one pass: a backslash
// makes the next character literal. Scanning from each "${" instead is quadratic on text full of
// unclosed ones. Inside a closed default every brace closes inside it too, so nested defaults use
// the same table.
std::vector<size_t> closingBraces(const std::vector<std::string_view>& chars) {
    size_t n = chars.size();
    std::vector<size_t> closes(n, n), open;
    for (size_t k = 0; k < n; ++k) {
        if (chars[k] == "\\") {
            ++k;
        } else if (chars[k] == "{") {
            open.push_back(k);
        } else if (chars[k] == "}" && !open.empty()) {
            closes[open.back()] = k;
            open.pop_back();
        }
    }
    return closes;
}

// Expands a stretch of the snippet's characters; a default is expanded over its own stretch of
// the same characters, so nesting costs no new segmentation.
struct Expander {
    const std::vector<std::string_view>& chars;
    const std::vector<size_t>& closes;
    std::string out;
    int64_t outUnits = 0;
    std::vector<Stop> stops;

    void append(std::string_view s) {
        out.append(s);
        outUnits += static_cast<int64_t>(Text::utf16Length(s));
    }

    void run(size_t from, size_t to, int depth) {
        size_t i = from, n = to;
        while (i < n) {
            std::string_view c = chars[i];
            if (c == "\\" && i + 1 < n) {
                append(chars[i + 1]);
                i += 2;
                continue;
            }
            if (c == "$" && i + 1 < n) {
                if (chars[i + 1] == "{") {
                    if (auto next = braced(i, to, depth)) {
                        i = *next;
                        continue;
                    }
                } else {
                    size_t k = i + 1;
                    while (k < n && isNumeric(chars[k])) ++k;
                    if (auto number = parseNumber(chars, i + 1, k)) {
                        stops.push_back({*number, outUnits, 0});
                        i = k;
                        continue;
                    }
                }
            }
            append(c);
            ++i;
        }
    }

    // "${N...}" starting at the dollar sign; the index after the closing brace when recognised.
    std::optional<size_t> braced(size_t dollar, size_t to, int depth) {
        size_t open = dollar + 1;
        if (closes[open] >= to) return std::nullopt;
        size_t close = closes[open];
        size_t numEnd = open + 1;
        while (numEnd < close && isNumeric(chars[numEnd])) ++numEnd;
        auto number = parseNumber(chars, open + 1, numEnd);
        if (!number) return std::nullopt;
        std::string expanded;
        if (numEnd < close && chars[numEnd] == ":") {
            if (depth + 1 > maxDepth) {
                // Too deep: keep the text as written rather than recurse on.
                for (size_t k = numEnd + 1; k < close; ++k) expanded.append(chars[k]);
            } else {
                Expander inner{chars, closes, {}, 0, {}};
                inner.run(numEnd + 1, close, depth + 1);
                expanded = std::move(inner.out);  // stops inside a default are dropped
            }
        }
        int64_t length = static_cast<int64_t>(Text::utf16Length(expanded));
        stops.push_back({*number, outUnits, length});
        append(expanded);
        return close + 1;
    }
};

}  // namespace

Expansion expand(std::string_view snippet) {
    auto chars = Text::graphemes(snippet);
    auto closes = closingBraces(chars);
    Expander e{chars, closes, {}, 0, {}};
    e.run(0, chars.size(), 0);
    std::stable_sort(e.stops.begin(), e.stops.end(), [](const Stop& a, const Stop& b) {
        auto key = [](int64_t n) { return n == 0 ? std::pair<int, int64_t>{1, 0} : std::pair<int, int64_t>{0, n}; };
        if (key(a.number) != key(b.number)) return key(a.number) < key(b.number);
        return a.location < b.location;
    });
    Expansion result;
    result.text = std::move(e.out);
    for (const auto& s : e.stops) result.stops.push_back({s.location, s.length});
    return result;
}

}  // namespace pevra::Snippet

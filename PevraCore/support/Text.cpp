/*
 * Converts, measures, cuts and compares UTF-8 text, leaving decoding, case mapping and grapheme
 * boundaries to ICU. The functions keep no state between calls. Offsets are found by decoding
 * forward from the start of the text and counting one UTF-16 unit per code point, or two from
 * U+10000 up. Prefixes are cut with the grapheme splitter, while suffixes walk backwards and use
 * the splitter only when ICU reports an error. The search, split and compare helpers at the end
 * work on plain bytes.
 */
#include "support/Text.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace pevra::Text {

bool isValidUTF8(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t len = static_cast<int32_t>(s.size()), i = 0;
    while (i < len) {
        // ASCII bytes skip the decoder; a lead byte whose sequence is cut off by the end of the
        // text still reaches it and counts as ill-formed.
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0) return false;
    }
    return true;
}

std::string repairUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t len = static_cast<int32_t>(bytes.size()), i = 0;
    std::string out;
    // A replacement takes three bytes and may stand for a single bad one, so the result can
    // outgrow the input; the extra room is only a first guess.
    out.reserve(bytes.size() + 16);
    while (i < len) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD, one per maximal ill-formed subpart
        } else {
            // Well-formed sequences are copied as their original bytes rather than encoded again.
            out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        }
    }
    return out;
}

std::u16string toUTF16(std::string_view utf8) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<size_t>(u.length()));
}

std::string fromUTF16(std::u16string_view utf16) {
    icu::UnicodeString u(reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()));
    std::string out;
    u.toUTF8String(out);
    return out;
}

size_t utf16Length(std::string_view utf8) { return utf16Offset(utf8, utf8.size()); }

// An offset inside a multi-byte character leaves a cut sequence at the end, which decodes as
// negative and counts as one unit: offset 2 into a lone four-byte emoji gives 1, offset 4 gives 2.
size_t utf16Offset(std::string_view utf8, size_t byteOffset) {
    if (byteOffset > utf8.size()) byteOffset = utf8.size();
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    int32_t len = static_cast<int32_t>(byteOffset), i = 0;
    size_t units = 0;
    while (i < len) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        units += (c >= 0x10000) ? 2 : 1;
    }
    return units;
}

// Whole code points are consumed, so an offset between the halves of a surrogate pair rounds up to
// the end of that character: offset 1 into a lone four-byte emoji gives 4.
size_t utf8Offset(std::string_view utf8, size_t utf16Off) {
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    int32_t len = static_cast<int32_t>(utf8.size()), i = 0;
    size_t units = 0;
    while (i < len && units < utf16Off) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        units += (c >= 0x10000) ? 2 : 1;
    }
    return static_cast<size_t>(i);
}

// The returned pieces are views into the argument, in order and without gaps, so its bytes must
// outlive them.
std::vector<std::string_view> graphemes(std::string_view utf8) {
    std::vector<std::string_view> out;
    if (utf8.empty()) return out;
    bool ascii = true;
    for (unsigned char c : utf8) {
        // Carriage return leaves the fast path because CR LF is one grapheme cluster, which a
        // split by byte would break in two.
        if (c >= 0x80 || c == '\r') {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        out.reserve(utf8.size());
        for (size_t i = 0; i < utf8.size(); ++i) out.push_back(utf8.substr(i, 1));
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Ill-formed input becomes U+FFFD here, one unit each, which matches the single unit that the
    // walk below adds for a negative code point.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    if (U_FAILURE(status)) {
        for (size_t i = 0; i < utf8.size(); ++i) out.push_back(utf8.substr(i, 1));
        return out;
    }
    it->setText(u);
    // Map UTF-16 boundaries back to UTF-8 byte offsets in one walk.
    int32_t prev = it->first();
    size_t bytePrev = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    int32_t bi = 0, blen = static_cast<int32_t>(utf8.size());
    int32_t units = 0;
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
        // Decodes until the byte position catches up with the boundary. For "é" followed by an
        // emoji the boundaries 1 and 3 become byte offsets 2 and 6.
        while (units < b && bi < blen) {
            UChar32 c;
            U8_NEXT(p, bi, blen, c);
            units += (c >= 0x10000) ? 2 : 1;
        }
        out.push_back(utf8.substr(bytePrev, static_cast<size_t>(bi) - bytePrev));
        bytePrev = static_cast<size_t>(bi);
        prev = b;
    }
    (void)prev;
    return out;
}

std::string prefixCharacters(std::string_view utf8, size_t count) {
    // No text has more characters than bytes.
    if (utf8.size() <= count) return std::string(utf8);
    auto chars = graphemes(utf8);
    if (chars.size() <= count) return std::string(utf8);
    // The first cluster left out begins where the prefix ends, so the distance between the two
    // pointers is the byte length to keep.
    return std::string(utf8.substr(0, static_cast<size_t>(chars[count].data() - utf8.data())));
}

std::string suffixCharacters(std::string_view utf8, size_t count) {
    if (count == 0) return {};
    if (utf8.size() <= count) return std::string(utf8);
    // Walked back from the end over the UTF-8 itself: a long build log's tail costs what is kept,
    // not the whole text.
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads the caller's bytes in place, and is closed below once the start of the tail
    // is known.
    UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status)) it->setText(text, status);
    size_t start = 0;
    if (U_SUCCESS(status)) {
        int32_t at = it->last();
        // Each step back takes in one more cluster, stopping early at the start of the text. For
        // "abc" and a count of 2, the position goes 3, 2, 1 and "bc" is kept.
        for (size_t i = 0; i < count && at != icu::BreakIterator::DONE && at > 0; ++i) at = it->previous();
        // The positions are the UTF-8 text's own byte offsets.
        start = at == icu::BreakIterator::DONE ? 0 : static_cast<size_t>(at);
    } else {
        auto chars = graphemes(utf8);
        if (chars.size() > count) start = static_cast<size_t>(chars[chars.size() - count].data() - utf8.data());
    }
    utext_close(text);
    return std::string(utf8.substr(start));
}

// The root locale keeps the result independent of the user's language: "I" becomes "i" under
// Turkish settings too.
std::string lowercased(std::string_view utf8) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// The length may change, as "ß" becomes "SS", so offsets into the input don't carry over to the
// result.
std::string uppercased(std::string_view utf8) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Gives a view into `s`, valid only as long as its bytes; text made up entirely of trimmed
// characters gives an empty view.
std::string_view trim(std::string_view s, std::string_view chars) {
    auto b = s.find_first_not_of(chars);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(chars);
    return s.substr(b, e - b + 1);
}

// substr clamps the length, so a text shorter than the prefix compares unequal instead of
// throwing.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view s, std::string_view suffix) {
    // The size test must come first, since the subtraction would wrap around for a longer suffix.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Empty fields are kept: "a,,b" gives "a", "" and "b", a trailing separator adds an empty last
// field, and empty text gives one empty field.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        auto pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

std::string replacingAll(std::string_view s, std::string_view from, std::string_view to) {
    // An empty pattern matches at every position without advancing, so the loop below would not
    // end.
    if (from.empty()) return std::string(s);
    std::string out;
    size_t start = 0;
    for (;;) {
        auto pos = s.find(from, start);
        if (pos == std::string_view::npos) break;
        out.append(s.substr(start, pos - start));
        out.append(to);
        // Searching resumes after the match in the source, so inserted text is not searched again:
        // replacing "aa" with "b" in "aaa" gives "ba".
        start = pos + from.size();
    }
    out.append(s.substr(start));
    return out;
}

// Returns 0 for texts that differ only in leading zeros, such as "1.02" and "1.2", so 0 does not
// mean identical bytes.
int compareNumeric(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t si = i, sj = j;
            while (i < a.size() && isDigit(a[i])) ++i;
            while (j < b.size() && isDigit(b[j])) ++j;
            std::string_view x(a.data() + si, i - si), y(b.data() + sj, j - sj);
            while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
            while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
            // With leading zeros gone, the longer run is the larger number, and equal lengths
            // compare digit by digit. No integer is built, so long runs cannot overflow: "10"
            // beats "9" on length alone.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (int c = x.compare(y)) return c < 0 ? -1 : 1;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // When one text runs out first, the one with something left sorts later: "1.2" comes before
    // "1.2.0".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace pevra::Text

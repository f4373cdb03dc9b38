#include "tasks/ProjectStore.h"

#include "support/Text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace pevra {

namespace {

bool isLineBreak(UChar32 c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

/// Trims code points that `drop` matches from both ends.
template <class F>
icu::UnicodeString trimmed(const icu::UnicodeString& s, F drop) {
    int32_t start = 0, end = s.length();
    while (start < end && drop(s.char32At(start))) start = s.moveIndex32(start, 1);
    while (end > start) {
        int32_t prev = s.moveIndex32(end, -1);
        if (!drop(s.char32At(prev))) break;
        end = prev;
    }
    return icu::UnicodeString(s, start, end - start);
}

/// The first case-insensitive occurrence of an ASCII phrase, as a UTF-16 offset; -1 when none.
int32_t findIgnoringCase(const icu::UnicodeString& line, const icu::UnicodeString& phrase) {
    for (int32_t i = 0; i + phrase.length() <= line.length(); ++i)
        if (line.caseCompare(i, phrase.length(), phrase, U_FOLD_CASE_DEFAULT) == 0) return i;
    return -1;
}

}  // namespace

std::string deriveTitle(const std::string& prompt) {
    auto text = icu::UnicodeString::fromUTF8(prompt);
    text = trimmed(text, [](UChar32 c) { return u_isUWhiteSpace(c) || isLineBreak(c); });
    int32_t end = 0;
    while (end < text.length() && !isLineBreak(text.char32At(end))) end = text.moveIndex32(end, 1);
    icu::UnicodeString line(text, 0, end);

    // Instructions after the task itself ("...and verify it") are not part of its name; a phrase
    // that begins within the first 13 units is part of a short title and stays.
    static const char* const cuts[] = {". ", "; ", " and verify", " and check", " then ",
                                       ", then", " and confirm", " and test", ". Verify", " Verify"};
    for (const char* cut : cuts) {
        int32_t at = findIgnoringCase(line, icu::UnicodeString::fromUTF8(cut));
        if (at >= 13) line.truncate(at);
    }
    line = trimmed(line, [](UChar32 c) { return c == ' ' || c == '.' || c == ',' || c == ';' || c == ':'; });

    std::string out;
    line.toUTF8String(out);
    auto clusters = Text::graphemes(out);
    if (clusters.size() > 60) {
        std::string kept = Text::prefixCharacters(out, 58);
        auto k = icu::UnicodeString::fromUTF8(kept);
        k = trimmed(k, [](UChar32 c) { return bool(u_isUWhiteSpace(c)) && !isLineBreak(c); });
        out.clear();
        k.toUTF8String(out);
        out += "\xE2\x80\xA6";
        clusters = Text::graphemes(out);
    }
    if (clusters.empty()) return "New task";
    std::string first(clusters.front());
    return Text::uppercased(first) + out.substr(first.size());
}

}  // namespace pevra

/*
 * Helpers for case, trimming and cutting text, which never split a UTF-8 character. They find
 * character starts by skipping continuation bytes, those of the form 10xxxxxx, and expect valid
 * UTF-8.
 */
#pragma once
// Counting and cutting the conversation's UTF-8 text by characters (code points), not bytes.
#include "support/Text.h"

#include <cctype>
#include <string>

namespace pevra::chattext {

inline std::string lower(std::string s) {
    // The cast matters: std::tolower is undefined for negative char values.
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
inline std::string trimmed(const std::string& s) { return std::string(Text::trim(s, " \t\r\n\v\f")); }

inline size_t charCount(const std::string& s) {
    size_t count = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}
/// The first `n` characters.
inline std::string firstChars(const std::string& s, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // For "aéb" and n = 2, the third start is at byte 3, so bytes 0 to 2, "aé", are
            // returned.
            if (count == n) return s.substr(0, i);
            ++count;
        }
    }
    return s;
}
/// The last `n` characters.
inline std::string lastChars(const std::string& s, size_t n) {
    const size_t total = charCount(s);
    if (total <= n) return s;
    const size_t skip = total - n;
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == skip) return s.substr(i);
            ++count;
        }
    }
    // Reached when n is 0 and the text is not empty.
    return {};
}

}  // namespace pevra::chattext

#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// Text helpers over ICU. Inside the engine text is UTF-8; the app's text views speak UTF-16
/// code-unit offsets.
namespace pevra::Text {

/// Decodes bytes as UTF-8, replacing every ill-formed sequence with U+FFFD.
std::string repairUTF8(std::string_view bytes);
bool isValidUTF8(std::string_view bytes);

std::u16string toUTF16(std::string_view utf8);
std::string fromUTF16(std::u16string_view utf16);
/// Length in UTF-16 code units.
size_t utf16Length(std::string_view utf8);
/// UTF-16 offset of a UTF-8 byte offset (clamped to the text).
size_t utf16Offset(std::string_view utf8, size_t byteOffset);
/// UTF-8 byte offset of a UTF-16 offset (clamped to the text).
size_t utf8Offset(std::string_view utf8, size_t utf16Offset);

/// Splits into extended grapheme clusters.
std::vector<std::string_view> graphemes(std::string_view utf8);
/// The first `count` characters (grapheme clusters) of the text, the whole text when shorter.
std::string prefixCharacters(std::string_view utf8, size_t count);
/// The last `count` characters (grapheme clusters) of the text, the whole text when shorter.
std::string suffixCharacters(std::string_view utf8, size_t count);

std::string lowercased(std::string_view utf8);
std::string uppercased(std::string_view utf8);

/// Trims the given characters (ASCII) from both ends.
std::string_view trim(std::string_view s, std::string_view chars = " \t\r\n");
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);
std::vector<std::string> split(std::string_view s, char sep);
std::string joined(const std::vector<std::string>& parts, std::string_view sep);
std::string replacingAll(std::string_view s, std::string_view from, std::string_view to);
/// Compares version-like texts with digit runs as numbers ("16.10" > "16.9"): <0, 0 or >0.
int compareNumeric(std::string_view a, std::string_view b);

}  // namespace pevra::Text

/*
 * Picks one error out of a build's output, reading it line by line. Each line is trimmed of
 * Unicode spaces, cut at its first "error: ", and the text before the cut is split at colons to
 * look for a path and line number. An error with both ends the scan at once; one without is only
 * remembered, so it is returned only when the whole output holds no located error.
 */
#include "xcode/BuildIssue.h"

#include "support/Text.h"

#include <charconv>

namespace pevra {
namespace {

// The tab and the Unicode space separators (general category Zs), as UTF-8.
constexpr std::string_view spaceSeparators[] = {
    "\t", " ", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000",
};

// Gives the separator's length in bytes, 0 for none: they take one to three bytes, so the trimming
// must step by whole characters.
size_t spaceAt(std::string_view s, size_t pos) {
    for (auto sep : spaceSeparators)
        if (s.substr(pos, sep.size()) == sep) return sep.size();
    return 0;
}

size_t spaceEndingAt(std::string_view s, size_t end) {
    // The size check comes first: without it `end - sep.size()` would wrap below zero near the
    // start.
    for (auto sep : spaceSeparators)
        if (sep.size() <= end && s.substr(end - sep.size(), sep.size()) == sep) return sep.size();
    return 0;
}

std::string_view trimSpaces(std::string_view s) {
    size_t b = 0;
    while (b < s.size()) {
        auto n = spaceAt(s, b);
        if (!n) break;
        b += n;
    }
    size_t e = s.size();
    // Stops at `b`, so a line of nothing but spaces gives an empty view.
    while (e > b) {
        auto n = spaceEndingAt(s, e);
        if (!n) break;
        e -= n;
    }
    return s.substr(b, e - b);
}

/// An optional sign and one or more digits, nothing else, within 64 bits.
std::optional<int64_t> integer(std::string_view s) {
    // `from_chars` takes a minus but no plus.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    auto digits = !s.empty() && s[0] == '-' ? s.substr(1) : s;
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Digits past 64 bits end here, so such a line counts as having no place.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

}  // namespace

// Compared in lower case; "fatalerror" must be the whole message, the others only its beginning.
bool BuildIssue::isNoise(std::string_view message) {
    auto m = Text::lowercased(message);
    return Text::startsWith(m, "the following build commands failed") || Text::startsWith(m, "build failed") ||
           m == "fatalerror" || Text::startsWith(m, "emit-module command failed") ||
           Text::startsWith(m, "command swiftcompile failed") || Text::startsWith(m, "command compileswiftsources failed");
}

std::optional<BuildIssue> BuildIssue::first(std::string_view output) {
    constexpr std::string_view marker = "error: ";
    std::optional<BuildIssue> candidate;
    size_t pos = 0;
    while (pos <= output.size()) {
        auto nl = output.find('\n', pos);
        auto raw = output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // One past the end stops the loop after a last line without a line feed.
        pos = nl == std::string_view::npos ? output.size() + 1 : nl + 1;
        auto line = trimSpaces(raw);
        auto at = line.find(marker);
        if (at == std::string_view::npos) continue;
        auto message = trimSpaces(line.substr(at + marker.size()));
        if (message.empty()) continue;
        auto prefix = Text::trim(line.substr(0, at), ": ");
        auto parts = Text::split(prefix, ':');
        if (parts.size() >= 2 && Text::startsWith(parts[0], "/")) {
            if (auto lineNumber = integer(parts[1])) {
                BuildIssue issue{parts[0], lineNumber, std::nullopt, std::string(message)};
                if (parts.size() >= 3) issue.column = integer(parts[2]);
                return issue;
            }
        }
        if (!candidate && !isNoise(message)) candidate = BuildIssue{std::nullopt, std::nullopt, std::nullopt, std::string(message)};
    }
    return candidate;
}

std::optional<std::string> BuildIssue::location() const {
    if (!file) return std::nullopt;
    auto slash = file->rfind('/');
    std::string name = slash == std::string::npos ? *file : file->substr(slash + 1);
    if (line) name += ":" + std::to_string(*line);
    return name;
}

}  // namespace pevra

/*
 * Sorts the error text of a turn into a kind of failure, then words that kind for the user.
 * Classifying matches the text against phrase lists, where the first match wins, and a rate limit
 * may also carry the time it ends. Wording uses a fixed sentence for each known kind and falls
 * back to the raw text for the rest.
 */
#include "agents/AgentFailure.h"

#include "agents/AgentAuth.h"
#include "support/LocaleTime.h"
#include "support/Text.h"

#include <cstdlib>
#include <memory>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace pevra {

namespace {

// The phrases must be lower case, since the text has been lowercased before it gets here.
bool containsAny(const std::string& lower, std::initializer_list<const char*> phrases) {
    for (const char* p : phrases)
        if (Text::contains(lower, p)) return true;
    return false;
}

// Seconds since 1970 in the run of numeric characters right after the first "|".
std::optional<std::chrono::system_clock::time_point> resetTime(const std::string& text) {
    // "usage limit reached|1700000000" gives the time 1700000000 seconds after 1970; without a
    // bar, or with no number right after it, there is no time.
    auto bar = text.find('|');
    if (bar == std::string::npos) return std::nullopt;
    std::string digits;
    int32_t i = static_cast<int32_t>(bar + 1), n = static_cast<int32_t>(text.size());
    while (i < n) {
        int32_t at = i;
        UChar32 c;
        // Moves i past one whole code point and makes c negative on malformed UTF-8, which ends
        // the run.
        U8_NEXT(text.data(), i, n, c);
        if (c < 0 || u_getNumericValue(c) == U_NO_NUMERIC_VALUE) break;
        digits.append(text, static_cast<size_t>(at), static_cast<size_t>(i - at));
    }
    if (digits.empty()) return std::nullopt;
    // Only ASCII digits read as a decimal number; any other numeric character spoils it.
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    double seconds = std::strtod(digits.c_str(), nullptr);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace

// Order matters: sign-in errors are tested first, and text naming both a rate limit and an
// overload counts as rate limited. The space in " 429" keeps "1429" from matching.
AgentFailure AgentFailure::classify(const std::string& text) {
    if (AgentAuth::isAuthError(text)) return {Kind::signedOut, std::nullopt};
    std::string lower = Text::lowercased(text);
    if (containsAny(lower, {"rate_limit_error", "usage limit", "rate limit", " 429"})) return {Kind::rateLimited, resetTime(text)};
    if (containsAny(lower, {"overloaded", " 529"})) return {Kind::overloaded, std::nullopt};
    if (containsAny(lower, {"connection error", "econnrefused", "enotfound", "etimedout", "econnreset", "fetch failed",
                            "socket hang up", "getaddrinfo", "network is unreachable", "unable to connect"}))
        return {Kind::offline, std::nullopt};
    return {Kind::other, std::nullopt};
}

std::string AgentFailure::shortTime(std::chrono::system_clock::time_point t) { return LocaleTime::shortTime(t); }

std::string AgentFailure::words(const std::string& raw) const {
    switch (kind) {
        case Kind::rateLimited:
            if (until) return "Claude's usage limit is reached until " + shortTime(*until) + ". Try again then, or switch model.";
            return "Claude is rate limited right now. Try again in a minute, or switch model.";
        case Kind::signedOut: return "Claude Code needs you to sign in again.";
        case Kind::overloaded: return "Claude is overloaded at the moment. Try again in a few seconds.";
        case Kind::offline: return "Can't reach Claude: the connection dropped. This goes out again as soon as you're back online.";
        case Kind::other: break;
    }
    std::string trimmed(Text::trim(raw, " \t\r\n\v\f"));
    // The limit counts graphemes, not bytes, so 600 two-byte letters still pass; 601 or blank text
    // gets the general sentence.
    if (!trimmed.empty() && Text::graphemes(trimmed).size() <= 600) return trimmed;
    return "Something went wrong this turn.";
}

}  // namespace pevra

/*
 * Turns the text of a failed start into a short title and a piece of advice. words looks for known
 * phrases in a fixed order and the first match wins, so moving a test can change the answer for
 * text that holds several phrases. The hasCompileError test splits that order in two: causes above
 * it are reported even beside a compiler error, while those below it are not. The small helpers
 * cut the parts worth showing out of the failure text.
 */
#include "xcode/StartFailure.h"

#include "support/Text.h"

#include <array>
#include <fmt/format.h>
#include <initializer_list>

namespace pevra::StartFailure {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// The start of the run of digits that ends just before `end`, or npos when there is none.
size_t digitsEndingAt(std::string_view s, size_t end) {
    // For "a.c:12:" with end at 6, the last colon, it steps back over both digits and returns 4.
    // When no digit stands before end, nothing moves and the result is npos.
    size_t b = end;
    while (b > 0 && isDigit(s[b - 1])) --b;
    return b == end ? std::string_view::npos : b;
}

bool endsWithSourceExtension(std::string_view s) {
    constexpr std::array<std::string_view, 8> extensions = {".swift", ".m", ".mm", ".c", ".cc", ".cpp", ".h", ".metal"};
    for (auto ext : extensions)
        if (Text::endsWith(s, ext)) return true;
    return false;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (auto p : parts)
        if (Text::contains(text, p)) return true;
    return false;
}

// Without the marker the whole text comes back, so a message worded differently is shown in full
// and not lost.
std::string_view upTo(std::string_view text, std::string_view marker) {
    auto at = text.find(marker);
    return at == std::string_view::npos ? text : text.substr(0, at);
}

std::string unreadableReason(std::string_view text) {
    constexpr std::string_view marker = "Reason: ";
    auto at = text.find(marker);
    if (at == std::string_view::npos) return std::string(text);
    // Keeps what lies between the first "Reason: " and the next one, if there is one. "Failed.
    // Reason: bad file" gives "bad file.", with the period added so that the advice can follow as
    // a new sentence.
    std::string reason(upTo(text.substr(at + marker.size()), marker));
    if (!Text::endsWith(reason, ".")) reason += ".";
    return reason;
}

}  // namespace

bool hasCompileError(std::string_view text) {
    // Matches \.(swift|m|mm|c|cc|cpp|h|metal):\d+:(\d+:)? error: by walking back from each
    // " error:", which keeps long build logs linear.
    constexpr std::string_view marker = " error:";
    for (size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
        if (at == 0 || text[at - 1] != ':') continue;
        // In "a.swift:12:5: error:" the first run of digits is 5, and "a.swift:12" before it has
        // no source extension, so the walk goes on to 12 and finds "a.swift". The tests for 0 keep
        // the look at the preceding character inside the text.
        size_t last = digitsEndingAt(text, at - 1);
        if (last == std::string_view::npos || last == 0 || text[last - 1] != ':') continue;
        // Either FILE.ext:LINE: error: ...
        if (endsWithSourceExtension(text.substr(0, last - 1))) return true;
        // ... or FILE.ext:LINE:COLUMN: error:
        size_t line = digitsEndingAt(text, last - 1);
        if (line == std::string_view::npos || line == 0 || text[line - 1] != ':') continue;
        if (endsWithSourceExtension(text.substr(0, line - 1))) return true;
    }
    return false;
}

std::optional<Words> words(std::string_view failure) {
    // Phrases are matched in lowercase, but the pieces shown are cut from the original, so names
    // and paths keep their capitals.
    const std::string t = Text::lowercased(failure);
    if (Text::contains(t, "no xcode installed"))
        return Words{"Xcode isn't installed", "Pevra builds with Xcode. Install it from the App Store, open it once, then try again."};
    // "Xcode 14.2 is older than Pevra supports" is cut to "Xcode 14.2", which then opens the
    // advice.
    if (Text::contains(t, "is older than pevra supports"))
        return Words{"Xcode is too old",
                     fmt::format("{} is installed; Pevra needs Xcode {} or later. Update it, or pick a newer one in Settings.",
                                 upTo(failure, " is older"), minimumXcodeMajor)};
    if (containsAny(t, {"requires xcode", "commandlinetools", "xcode-select: error"}))
        return Words{"Xcode isn't selected",
                     "The command line tools point away from Xcode. Choose an Xcode in Settings › General, then try again."};
    if (containsAny(t, {"unable to read project", "unable to read workspace", "is missing its inner"}))
        return Words{"Xcode can't read the project",
                     unreadableReason(failure) +
                         " Open it in Xcode to see what's wrong, or restore the file from git, then try again."};
    if (containsAny(t, {"has no schemes", "found no schemes"}))
        return Words{"No schemes yet",
                     "Open the project in Xcode once so it makes its schemes (Product › Scheme › Manage Schemes), then try again."};
    if (Text::contains(t, "no ios simulator available"))
        return Words{"No iPhone simulator",
                     "Xcode has no iOS simulator to run on. Add an iOS runtime in Xcode › Settings › Components, then run again."};
    if (Text::contains(t, "already has this project open"))
        return Words{"Open somewhere else", std::string(upTo(failure, " (process")) + ". Stop it there, then run again here."};
    if (Text::contains(t, "did not finish booting"))
        return Words{"The simulator didn't start", "It stalled while booting. Pick another device, or run again to restart it."};
    // A compiler error speaks for itself; the causes below are often only its echo.
    if (hasCompileError(failure)) return std::nullopt;
    if (containsAny(t, {"supported platforms for the buildables", "does not contain a scheme",
                        "is not currently configured for the run action", "no ios application target"}))
        return Words{"Not an app scheme", "This scheme doesn't build an iOS app. Pick the app's scheme."};
    // Either phrase is enough, so the advice appears even when only half of Xcode's usual sentence
    // is in the text.
    if (containsAny(t, {"requires a development team", "signing for"}))
        return Words{"Signing needs a team", "Choose a team in the project's Signing settings, or sign to run locally."};
    if (Text::contains(t, "unable to find a destination"))
        return Words{"No simulator matches",
                     "The scheme can't run on this simulator. Pick another device, or check the target's minimum iOS version."};
    // A compiler error and an unknown failure both give nothing; a caller that must tell them
    // apart can ask hasCompileError.
    return std::nullopt;
}

}  // namespace pevra::StartFailure

#include "support/Linkify.h"

#include "support/Text.h"

#include <memory>
#include <mutex>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace pevra::Linkify {

namespace {

icu::UnicodeString u16(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string u8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Compiled once; patterns are immutable and shared, each call makes its own matcher.
const icu::RegexPattern& urlPattern() {
    static std::unique_ptr<icu::RegexPattern> pattern;
    static std::once_flag once;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError pe;
        pattern.reset(icu::RegexPattern::compile(u16(R"((?<![\(\[<`"'/])https?://[^\s<>\)\]"']+)"), 0u, pe, status));
    });
    return *pattern;
}

const icu::RegexPattern& detectorPattern() {
    static std::unique_ptr<icu::RegexPattern> pattern;
    static std::once_flag once;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError pe;
        // Group 1: a URL with a scheme; group 2: an e-mail address; group 3: a www. host.
        pattern.reset(icu::RegexPattern::compile(
            u16(R"((?<![\w@.])([a-z][a-z0-9+.\-]*://[^\s<>"]+))"
                R"(|(?<![\w.+\-])([a-z0-9._%+\-]+@[a-z0-9\-]+(?:\.[a-z0-9\-]+)*\.[a-z]{2,})(?![\w\-]))"
                R"(|(?<![\w./])(www\.[a-z0-9\-]+(?:\.[a-z0-9\-]+)+(?:[/?#][^\s<>"]*)?))"),
            static_cast<uint32_t>(UREGEX_CASE_INSENSITIVE), pe, status));
    });
    return *pattern;
}

bool isTrailingPunctuation(UChar c) { return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?'; }

icu::UnicodeString linkified(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(urlPattern().matcher(text, status));
    if (U_FAILURE(status)) return text;
    std::vector<std::pair<int32_t, int32_t>> matches;
    while (m->find(status) && U_SUCCESS(status)) matches.emplace_back(m->start(status), m->end(status));
    if (matches.empty()) return text;
    icu::UnicodeString out = text;
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        icu::UnicodeString address = text.tempSubStringBetween(it->first, it->second);
        icu::UnicodeString trail;
        while (address.length() > 0 && isTrailingPunctuation(address.charAt(address.length() - 1))) {
            trail.insert(0, address.charAt(address.length() - 1));
            address.truncate(address.length() - 1);
        }
        icu::UnicodeString link = icu::UnicodeString(u"[") + address + u"](" + address + u")" + trail;
        out.replace(it->first, it->second - it->first, link);
    }
    return out;
}

}  // namespace

std::string markdown(std::string_view text) {
    if (text.find("http") == std::string_view::npos) return std::string(text);
    auto pieces = Text::split(text, '`');
    std::string out = u8(linkified(u16(pieces[0])));
    for (size_t i = 1; i < pieces.size(); ++i) {
        out += '`';
        out += (i % 2 == 0) ? u8(linkified(u16(pieces[i]))) : pieces[i];
    }
    return out;
}

Attributed attributed(std::string_view text) {
    Attributed result{std::string(text), {}};
    icu::UnicodeString u = u16(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(detectorPattern().matcher(u, status));
    if (U_FAILURE(status)) return result;
    while (m->find(status) && U_SUCCESS(status)) {
        int32_t start = m->start(status), end = m->end(status);
        // Sentence punctuation and an unbalanced closing parenthesis end the address.
        icu::UnicodeString found = u.tempSubStringBetween(start, end);
        for (;;) {
            if (found.isEmpty()) break;
            UChar last = found.charAt(found.length() - 1);
            bool unbalancedParen = last == ')' && found.indexOf(u'(') < 0;
            if (!isTrailingPunctuation(last) && last != '\'' && !unbalancedParen) break;
            found.truncate(found.length() - 1);
            --end;
        }
        if (found.isEmpty()) continue;
        std::string url = u8(found);
        if (m->start(2, status) >= 0)
            url = "mailto:" + url;
        else if (m->start(3, status) >= 0)
            url = "http://" + url;
        result.links.push_back({start, end - start, url});
    }
    return result;
}

}  // namespace pevra::Linkify

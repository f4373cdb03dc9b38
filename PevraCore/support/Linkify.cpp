#include "support/Linkify.h"

#include "support/Text.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unicode/regex.h>
#include <unicode/uchar.h>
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

bool isTrailingPunctuation(UChar c) { return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?'; }

icu::UnicodeString linkified(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(urlPattern().matcher(text, status));
    if (U_FAILURE(status)) return text;
    std::vector<std::pair<int32_t, int32_t>> matches;
    while (m->find(status) && U_SUCCESS(status)) matches.emplace_back(m->start(status), m->end(status));
    if (matches.empty()) return text;
    // Built front to back: editing in place from the last match would copy the tail every time.
    icu::UnicodeString out;
    int32_t copied = 0;
    for (const auto& [start, end] : matches) {
        out.append(text, copied, start - copied);
        int32_t stop = end;
        while (stop > start && isTrailingPunctuation(text.charAt(stop - 1))) --stop;
        icu::UnicodeString address = text.tempSubStringBetween(start, stop);
        out.append(u"[").append(address).append(u"](").append(address).append(u")");
        out.append(text, stop, end - stop);
        copied = end;
    }
    out.append(text, copied, text.length() - copied);
    return out;
}

// The link detector: addresses with a scheme ("ftp://h/p"), e-mail addresses and "www." hosts,
// found left to right, letters compared without case. One pass over the text with the extent of
// each character run worked out beforehand, so a long run where an address could start after
// every "-", "+" or "%" costs no more than any other text.
class LinkScanner {
public:
    enum class Kind { scheme, mail, host };
    struct Found {
        int32_t start, end;  // UTF-16 offsets
        Kind kind;
    };

    explicit LinkScanner(const icu::UnicodeString& text) {
        for (int32_t i = 0; i < text.length();) {
            UChar32 c = text.char32At(i);
            cps_.push_back(c);
            offsets_.push_back(i);
            i += U16_LENGTH(c);
        }
        n_ = cps_.size();
        offsets_.push_back(text.length());
        schemeEnd_ = runEnds([](UChar32 c) { return isLetter(c) || isDigit(c) || c == '+' || c == '.' || c == '-'; });
        localEnd_ = runEnds([](UChar32 c) {
            return isLetter(c) || isDigit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
        });
        labelEnd_ = runEnds([](UChar32 c) { return isLetter(c) || isDigit(c) || c == '-'; });
        letterEnd_ = runEnds(isLetter);
        bodyEnd_ = runEnds([](UChar32 c) {
            return !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) && c != '<' && c != '>' && c != '"';
        });
        domainEnd_.assign(n_ + 1, kUnknown);
    }

    std::vector<Found> all() {
        std::vector<Found> out;
        for (size_t p = 0; p < n_;) {
            if (auto f = at(p)) {
                out.push_back({offsets_[p], offsets_[f->first], f->second});
                p = f->first;
            } else {
                ++p;
            }
        }
        return out;
    }

private:
    static constexpr size_t kUnknown = SIZE_MAX, kNone = SIZE_MAX - 1;
    std::vector<UChar32> cps_;
    std::vector<int32_t> offsets_;
    size_t n_ = 0;
    std::vector<size_t> schemeEnd_, localEnd_, labelEnd_, letterEnd_, bodyEnd_, domainEnd_;

    static bool isLetter(UChar32 c) {
        UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        return f >= 'a' && f <= 'z';
    }
    static bool isDigit(UChar32 c) { return c >= '0' && c <= '9'; }
    static bool isWord(UChar32 c) {
        if (c == 0x200C || c == 0x200D || u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
        switch (u_charType(c)) {
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_CONNECTOR_PUNCTUATION: return true;
        default: return false;
        }
    }

    // For every index, where the run of characters in the class that starts there ends.
    template <class In>
    std::vector<size_t> runEnds(In in) const {
        std::vector<size_t> ends(n_ + 1, n_);
        for (size_t i = n_; i-- > 0;) ends[i] = in(cps_[i]) ? ends[i + 1] : i;
        return ends;
    }

    bool after(size_t p, std::u32string_view excluded) const {
        if (p == 0) return false;
        UChar32 c = cps_[p - 1];
        return isWord(c) || excluded.find(static_cast<char32_t>(c)) != std::u32string_view::npos;
    }
    bool is(size_t i, char c) const { return i < n_ && cps_[i] == static_cast<UChar32>(c); }
    bool isW(size_t i) const { return i < n_ && u_foldCase(cps_[i], U_FOLD_CASE_DEFAULT) == 'w'; }

    // The longest address starting at p, tried in the order scheme, mail, host.
    std::optional<std::pair<size_t, Kind>> at(size_t p) {
        if (isLetter(cps_[p]) && !after(p, U"@.")) {
            size_t q = schemeEnd_[p];
            if (is(q, ':') && is(q + 1, '/') && is(q + 2, '/') && q + 3 < n_ && bodyEnd_[q + 3] > q + 3)
                return std::pair{bodyEnd_[q + 3], Kind::scheme};
        }
        if (localEnd_[p] > p && is(localEnd_[p], '@') && !after(p, U".+-")) {
            size_t end = domain(localEnd_[p] + 1);
            if (end != kNone) return std::pair{end, Kind::mail};
        }
        if (isW(p) && isW(p + 1) && isW(p + 2) && is(p + 3, '.') && !after(p, U"./")) {
            // At least two labels after "www.", then an optional path, query or fragment.
            size_t e = labelEnd_[p + 4];
            if (e > p + 4 && is(e, '.') && e + 1 < n_ && labelEnd_[e + 1] > e + 1) {
                while (is(e, '.') && e + 1 < n_ && labelEnd_[e + 1] > e + 1) e = labelEnd_[e + 1];
                if (is(e, '/') || is(e, '?') || is(e, '#')) e = bodyEnd_[e];
                return std::pair{e, Kind::host};
            }
        }
        return std::nullopt;
    }

    // The end of the domain after an "@": the dot-separated labels up to the last one from the
    // second on that is two or more letters and not followed by a word character or "-"; kNone
    // when there is none. Each "@" is looked at once.
    size_t domain(size_t a) {
        size_t& memo = domainEnd_[a];
        if (memo != kUnknown) return memo;
        memo = kNone;
        size_t e = labelEnd_[a];
        if (e == a) return memo;
        while (is(e, '.') && e + 1 < n_ && labelEnd_[e + 1] > e + 1) {
            size_t s = e + 1;
            e = labelEnd_[s];
            bool letters = letterEnd_[s] >= e && e - s >= 2;
            bool ends = e >= n_ || (!isWord(cps_[e]) && cps_[e] != '-');
            if (letters && ends) memo = e;
        }
        return memo;
    }
};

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
    LinkScanner scan(u);
    for (const auto& found : scan.all()) {
        int32_t start = found.start, end = found.end;
        // Sentence punctuation and an unbalanced closing parenthesis end the address.
        bool hasOpenParen = u.tempSubStringBetween(start, end).indexOf(u'(') >= 0;
        while (end > start) {
            UChar last = u.charAt(end - 1);
            if (!isTrailingPunctuation(last) && last != '\'' && !(last == ')' && !hasOpenParen)) break;
            --end;
        }
        if (end == start) continue;
        std::string url = u8(u.tempSubStringBetween(start, end));
        if (found.kind == LinkScanner::Kind::mail)
            url = "mailto:" + url;
        else if (found.kind == LinkScanner::Kind::host)
            url = "http://" + url;
        result.links.push_back({start, end - start, url});
    }
    return result;
}

}  // namespace pevra::Linkify

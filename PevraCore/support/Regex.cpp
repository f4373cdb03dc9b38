/*
 * Wraps ICU's regular expressions for UTF-8 text. Searching and replacing both run through
 * eachMatch, which makes a fresh matcher per call and hands each match to a callback that decides
 * whether to go on. Replacing copies the text between matches and asks a second callback for each
 * substitute, either a fixed string or an expanded template. The two escape functions prepare
 * literal text for use as a pattern or as a template.
 */
#include "support/Regex.h"

#include "support/PevraError.h"

#include <memory>
#include <unicode/regex.h>
#include <unicode/utext.h>

namespace pevra::Regex {

struct Pattern::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

struct UTextCloser {
    void operator()(UText* t) const { utext_close(t); }
};

/// Runs `visit(match)` for each match in order; stops when it returns false.
template <class Visit>
void eachMatch(const icu::RegexPattern& pattern, std::string_view text, Visit&& visit) {
    UErrorCode status = U_ZERO_ERROR;
    // Wraps the caller's bytes without copying them. Its native indexes are UTF-8 byte offsets, so
    // the matcher's positions can be used on text directly. It is declared before the matcher, and
    // so outlives it.
    std::unique_ptr<UText, UTextCloser> ut(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (U_FAILURE(status)) return;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
    if (U_FAILURE(status) || !matcher) return;
    matcher->reset(ut.get());
    const int32_t groupCount = matcher->groupCount();
    while (matcher->find(status) && U_SUCCESS(status)) {
        Match m;
        m.ranges.reserve(groupCount + 1);
        m.groups.reserve(groupCount + 1);
        for (int32_t g = 0; g <= groupCount; ++g) {
            int64_t s = matcher->start64(g, status);
            int64_t e = matcher->end64(g, status);
            // An optional group that took no part reports -1, as group 2 does when (a)|(b) matches
            // "a". It still gets an entry, so that indexes stay equal to group numbers, and the
            // status is cleared so that the search goes on.
            if (U_FAILURE(status) || s < 0) {
                status = U_ZERO_ERROR;
                m.ranges.emplace_back(std::string::npos, std::string::npos);
                m.groups.emplace_back();
            } else {
                m.ranges.emplace_back(static_cast<size_t>(s), static_cast<size_t>(e));
                m.groups.emplace_back(text.substr(static_cast<size_t>(s), static_cast<size_t>(e - s)));
            }
        }
        if (!visit(m)) return;
    }
}

// With groups 0 to 2, "$12" gives group 1 followed by a "2", since there is no group 12; "$7"
// gives nothing. A "$" without a digit after it, or a backslash at the very end, is copied as it
// stands.
std::string expand(std::string_view templ, const Match& m) {
    std::string out;
    for (size_t i = 0; i < templ.size(); ++i) {
        char c = templ[i];
        if (c == '\\' && i + 1 < templ.size()) {
            out += templ[++i];
        } else if (c == '$' && i + 1 < templ.size() && templ[i + 1] >= '0' && templ[i + 1] <= '9') {
            size_t n = static_cast<size_t>(templ[++i] - '0');
            // Two digits only when the group exists, as the platform reads them.
            while (i + 1 < templ.size() && templ[i + 1] >= '0' && templ[i + 1] <= '9' &&
                   n * 10 + static_cast<size_t>(templ[i + 1] - '0') < m.groups.size()) {
                n = n * 10 + static_cast<size_t>(templ[++i] - '0');
            }
            if (n < m.groups.size()) out += m.groups[n];
        } else {
            out += c;
        }
    }
    return out;
}

// Replacing \d with "#" in "a1b2" appends "a", "#", "b", "#" and then the empty rest. Without a
// match, last stays 0 and the whole text is returned.
template <class Piece>
std::string replacing(const icu::RegexPattern& pattern, std::string_view text, Piece&& piece) {
    std::string out;
    size_t last = 0;
    eachMatch(pattern, text, [&](const Match& m) {
        out.append(text.substr(last, m.start() - last));
        out += piece(m);
        last = m.end();
        return true;
    });
    out.append(text.substr(last));
    return out;
}

}  // namespace

Pattern::Pattern(std::string_view pattern) : impl_(new Impl) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    icu::UnicodeString p = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    impl_->pattern.reset(icu::RegexPattern::compile(p, 0, parseError, status));
    if (U_FAILURE(status) || !impl_->pattern) {
        // The destructor does not run when a constructor throws, so impl_ has to be freed here.
        delete impl_;
        impl_ = nullptr;
        throw PevraError("invalid regular expression: " + std::string(pattern));
    }
}

Pattern::~Pattern() { delete impl_; }
// The source is left with a null impl_, so it may only be destroyed or assigned to; searching with
// it would dereference null.
Pattern::Pattern(Pattern&& other) noexcept : impl_(other.impl_) { other.impl_ = nullptr; }
Pattern& Pattern::operator=(Pattern&& other) noexcept {
    if (this != &other) {
        delete impl_;
        impl_ = other.impl_;
        other.impl_ = nullptr;
    }
    return *this;
}

std::optional<Match> Pattern::first(std::string_view text) const {
    std::optional<Match> found;
    eachMatch(*impl_->pattern, text, [&](const Match& m) {
        found = m;
        // Returning false ends the search after the first match.
        return false;
    });
    return found;
}

std::vector<Match> Pattern::all(std::string_view text) const {
    std::vector<Match> out;
    eachMatch(*impl_->pattern, text, [&](const Match& m) {
        out.push_back(m);
        return true;
    });
    return out;
}

std::string Pattern::replacingLiterally(std::string_view text, std::string_view replacement) const {
    return replacing(*impl_->pattern, text, [&](const Match&) { return std::string(replacement); });
}

std::string Pattern::replacingWithTemplate(std::string_view text, std::string_view templ) const {
    return replacing(*impl_->pattern, text, [&](const Match& m) { return expand(templ, m); });
}

// "a.b" becomes "a\.b". The special characters are all ASCII, so bytes of multi-byte UTF-8
// characters pass through unchanged.
std::string escapedPattern(std::string_view literal) {
    static constexpr std::string_view special = "\\^$.|?*+()[]{}-/#&~";
    std::string out;
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        if (special.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Undoes what expand would do: "$1" becomes "\$1", which expands back to "$1" instead of group 1.
std::string escapedTemplate(std::string_view literal) {
    std::string out;
    for (char c : literal) {
        if (c == '\\' || c == '$') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace pevra::Regex

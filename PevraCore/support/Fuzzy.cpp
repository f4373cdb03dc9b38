#include "support/Fuzzy.h"

#include "support/Parallel.h"
#include "support/Text.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace pevra::Fuzzy {

namespace {

// Eight bytes a test: every candidate is checked before it is scored.
bool isAscii(std::string_view s) {
    const char* p = s.data();
    size_t n = s.size();
    uint64_t high = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        high |= word;
    }
    for (; n > 0; ++p, --n) high |= static_cast<unsigned char>(*p);
    return (high & 0x8080808080808080ULL) == 0;
}

template <class C>
C lowerAscii(C c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<C>(c + 32) : c;
}

// Own and lowercased UTF-16 units. Lowercasing is full Unicode lowercasing of the whole text.
void units(std::string_view s, std::u16string& own, std::u16string& low) {
    if (isAscii(s)) {
        own.assign(s.begin(), s.end());
        low.resize(own.size());
        for (size_t i = 0; i < own.size(); ++i) low[i] = lowerAscii(own[i]);
        return;
    }
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    own.assign(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<size_t>(u.length()));
    u.toLower(icu::Locale::getRoot());
    low.assign(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<size_t>(u.length()));
}

template <class S>
bool isWordStart(const S& t, size_t i) {
    if (i == 0) return true;
    auto before = t[i - 1], at = t[i];
    if (before == '.' || before == '_') return true;
    return before >= 'a' && before <= 'z' && at >= 'A' && at <= 'Z';
}

template <class QS, class TS, class TL>
bool isSubsequence(const QS& qLow, const TS& tOwn, const TL& tLow) {
    size_t n = tOwn.size(), k = 0;
    if constexpr (std::is_same_v<TS, std::string_view>) {
        // ASCII: look for each character in either case with memchr.
        const char* base = tOwn.data();
        for (char q : qLow) {
            const char* a = static_cast<const char*>(std::memchr(base + k, q, n - k));
            char upper = (q >= 'a' && q <= 'z') ? static_cast<char>(q - 32) : q;
            const char* b = upper != q ? static_cast<const char*>(std::memchr(base + k, upper, (a ? a - base : n) - k)) : nullptr;
            const char* hit = b ? b : a;
            if (!hit) return false;
            k = static_cast<size_t>(hit - base) + 1;
        }
        return true;
    } else {
        for (auto q : qLow) {
            while (k < n && tLow[k] != q) ++k;
            if (k == n) return false;
            ++k;
        }
        return true;
    }
}

// The matcher over UTF-16 units; matchAscii below takes the same steps over an ASCII query and
// text. Ranking scores without keeping the positions.
template <bool positions, class QS, class TS, class TL>
std::optional<Match> matchUnits(const QS& qOwn, const QS& qLow, const TS& tOwn, const TL& tLow) {
    size_t n = tOwn.size(), m = qLow.size();
    if (m == 0) return Match{};
    if (n < m) return std::nullopt;
    if (tLow.size() != n) return std::nullopt;
    if (!isSubsequence(qLow, tOwn, tLow)) return std::nullopt;  // most texts fail: say so before allocating
    Match result;
    if constexpr (positions) result.indices.reserve(m);
    int64_t prev = -2;
    size_t cursor = 0;
    for (size_t j = 0; j < m; ++j) {
        size_t i = cursor;
        while (i < n && tLow[i] != qLow[j]) ++i;
        if (i >= n) return std::nullopt;
        if (static_cast<int64_t>(i) != prev + 1 && !isWordStart(tOwn, i)) {
            for (size_t k = i + 1; k < n; ++k) {
                if (tLow[k] == tLow[i] && isWordStart(tOwn, k)) {
                    if (n - k >= m - j) i = k;
                    break;
                }
            }
        }
        int64_t points = i == 0 ? 12 : static_cast<int64_t>(i) == prev + 1 ? 8 : isWordStart(tOwn, i) ? 6 : 0;
        // Past the end of the query's own units (a query that grew when lowercased) there is no
        // same-case character to compare with.
        if (j < qOwn.size() && tOwn[i] == qOwn[j]) points += 1;
        result.score += points;
        if constexpr (positions) result.indices.push_back(static_cast<int64_t>(i));
        prev = static_cast<int64_t>(i);
        cursor = i + 1;
    }
    bool prefix = true;
    for (size_t j = 0; j < m && prefix; ++j) prefix = tLow[j] == qLow[j];
    if (prefix) result.score += 12;
    result.score -= std::min<int64_t>(static_cast<int64_t>(n - m) / 6, 20);
    return result;
}

// An ASCII text read eight bytes at a time, a flag per position as the high bit of its byte: finding
// the next word start that repeats a character is a few word operations, not a walk to the end of
// the text for every query character.
class AsciiWords {
public:
    /// `buffer` is reused between texts: it is grown to the text and zero-padded to a whole word.
    AsciiWords(std::string_view s, std::vector<uint64_t>& buffer) : n_(s.size()), words_((s.size() + 7) / 8) {
        if (buffer.size() < words_) buffer.resize(words_);
        if (words_) buffer[words_ - 1] = 0;
        if (n_) std::memcpy(buffer.data(), s.data(), n_);
        w_ = buffer.data();
    }

    /// Where the lowercased text is the lowercase character c.
    uint64_t equal(size_t k, char c) const {
        // A small letter and its capital differ only in bit 0x20.
        const uint64_t w = c >= 'a' && c <= 'z' ? word(k) | ones * 0x20 : word(k);
        return bytesEqual(w, c) & valid(k);
    }
    /// Where a word starts: the first position, after '.' or '_', and a capital after a small letter.
    uint64_t starts(size_t k) const {
        const uint64_t w = word(k), before = (w << 8) | (k ? word(k - 1) >> 56 : 0);
        uint64_t hits = bytesEqual(before, '.') | bytesEqual(before, '_') | (bytesIn(before, 'a', 'z') & bytesIn(w, 'A', 'Z'));
        if (k == 0) hits |= 0x80;
        return hits & valid(k);
    }
    /// The first position at or after `from` whose flags(k) bit is set, or npos.
    template <class Flags>
    size_t find(size_t from, Flags flags) const {
        for (size_t k = from / 8; k < words_; ++k) {
            uint64_t hits = flags(k);
            if (k == from / 8) hits &= ~uint64_t(0) << (from % 8 * 8);
            if (hits) return k * 8 + static_cast<size_t>(std::countr_zero(hits)) / 8;
        }
        return std::string_view::npos;
    }

private:
    static constexpr uint64_t ones = 0x0101010101010101ULL, high = 0x8080808080808080ULL, low7 = 0x7F7F7F7F7F7F7F7FULL;
    // Exact per byte (no borrow from a neighbour), so the lowest bit can be trusted.
    static uint64_t bytesEqual(uint64_t w, char c) {
        const uint64_t t = w ^ (ones * static_cast<unsigned char>(c));
        return ~(((t & low7) + low7) | t) & high;
    }
    // Bytes below 0x80 only: no sum carries into the next byte.
    static uint64_t bytesIn(uint64_t w, unsigned char lo, unsigned char hi) {
        return (w + ones * (0x80 - lo)) & ~(w + ones * (0x7F - hi)) & high;
    }
    uint64_t word(size_t k) const { return w_[k]; }
    uint64_t valid(size_t k) const {
        const size_t left = n_ - k * 8;
        return left >= 8 ? high : high & ((uint64_t(1) << left * 8) - 1);
    }
    const uint64_t* w_;
    size_t n_, words_;
};

// matchUnits for an ASCII query and text, with the same steps and results. The subsequence test
// is kept only before positions are allocated: the steps below fail wherever it fails.
template <bool positions>
std::optional<Match> matchAscii(std::string_view qOwn, std::string_view qLow, std::string_view t, std::vector<uint64_t>& buffer) {
    const size_t n = t.size(), m = qLow.size();
    if (m == 0) return Match{};
    if (n < m) return std::nullopt;
    if constexpr (positions)
        if (!isSubsequence(qLow, t, t)) return std::nullopt;
    const AsciiWords words(t, buffer);
    Match result;
    if constexpr (positions) result.indices.reserve(m);
    int64_t prev = -2;
    size_t cursor = 0;
    for (size_t j = 0; j < m; ++j) {
        const char c = qLow[j];
        size_t i = words.find(cursor, [&](size_t k) { return words.equal(k, c); });
        if (i == std::string_view::npos) return std::nullopt;
        if (static_cast<int64_t>(i) != prev + 1 && !isWordStart(t, i)) {
            size_t k = words.find(i + 1, [&](size_t w) { return words.equal(w, c) & words.starts(w); });
            if (k != std::string_view::npos && n - k >= m - j) i = k;
        }
        int64_t points = i == 0 ? 12 : static_cast<int64_t>(i) == prev + 1 ? 8 : isWordStart(t, i) ? 6 : 0;
        if (t[i] == qOwn[j]) points += 1;
        result.score += points;
        if constexpr (positions) result.indices.push_back(static_cast<int64_t>(i));
        prev = static_cast<int64_t>(i);
        cursor = i + 1;
    }
    bool prefix = true;
    for (size_t j = 0; j < m && prefix; ++j) prefix = lowerAscii(t[j]) == qLow[j];
    if (prefix) result.score += 12;
    result.score -= std::min<int64_t>(static_cast<int64_t>(n - m) / 6, 20);
    return result;
}

// A prepared query, matched against many texts with reused buffers.
class Matcher {
public:
    explicit Matcher(std::string_view query) : asciiQuery_(isAscii(query)) {
        units(query, qOwn_, qLow_);
        if (asciiQuery_) {
            aOwn_.assign(query.begin(), query.end());
            aLow_ = aOwn_;
            for (auto& c : aLow_) c = lowerAscii(c);
        }
    }
    bool emptyQuery() const { return qLow_.empty(); }

    template <bool positions = true>
    std::optional<Match> match(std::string_view text) {
        if (asciiQuery_ && isAscii(text)) return matchAscii<positions>(aOwn_, aLow_, text, words_);
        units(text, tOwn_, tLow_);
        return matchUnits<positions>(qOwn_, qLow_, tOwn_, tLow_);
    }
    std::optional<Match> operator()(std::string_view text) { return match<true>(text); }
    /// The score alone.
    std::optional<int64_t> score(std::string_view text) {
        auto m = match<false>(text);
        return m ? std::optional<int64_t>(m->score) : std::nullopt;
    }

private:
    bool asciiQuery_;
    std::u16string qOwn_, qLow_, tOwn_, tLow_;
    std::string aOwn_, aLow_;
    std::vector<uint64_t> words_;
};

}  // namespace

std::optional<Match> match(std::string_view query, std::string_view text) {
    Matcher matcher(query);
    if (matcher.emptyQuery()) return Match{};
    return matcher(text);
}

Order rankOrder(size_t count, std::string_view query, const std::function<std::string_view(size_t)>& filterText,
                const std::function<std::string_view(size_t)>& label, size_t limit, bool threadSafe, size_t highlighted) {
    Order out;
    if (query.empty()) {
        out.items.reserve(std::min(count, limit));
        for (size_t i = 0; i < count && i < limit; ++i) out.items.push_back(i);
        return out;
    }
    struct Kept {
        int64_t score;
        size_t item;
    };
    auto scoreRange = [&](size_t from, size_t to, std::vector<Kept>& kept) {
        Matcher matcher(query);
        for (size_t i = from; i < to; ++i)
            if (auto score = matcher.score(filterText(i))) kept.push_back({*score, i});
    };
    // Large lists are scored in chunks on several cores; the chunks are read in input order, so
    // the result is the same as the sequential one.
    std::vector<std::vector<Kept>> parts(1);
    constexpr size_t chunk = 8192;
    if (threadSafe && count >= 4 * chunk) {
        int chunks = static_cast<int>((count + chunk - 1) / chunk);
        parts.resize(static_cast<size_t>(chunks));
        Parallel::forEach(chunks, [&](int c) {
            size_t from = static_cast<size_t>(c) * chunk;
            auto& kept = parts[static_cast<size_t>(c)];
            kept.reserve(std::min(count, from + chunk) - from);
            scoreRange(from, std::min(count, from + chunk), kept);
        });
    } else {
        scoreRange(0, count, parts[0]);
    }
    size_t matches = 0;
    int64_t best = INT64_MIN, worst = INT64_MAX;
    for (const auto& p : parts)
        for (const auto& k : p) {
            ++matches;
            best = std::max(best, k.score);
            worst = std::min(worst, k.score);
        }
    // Best score first, input order among equals. Scores span a small range: counted into place
    // in one stable pass, where a comparison sort of every match was most of the ranking. Only
    // the first `limit` places are kept.
    const size_t n = std::min(limit, matches);
    out.items.resize(n);
    if (matches > 0 && best - worst < 1 << 16) {
        std::vector<size_t> start(static_cast<size_t>(best - worst) + 2, 0);
        for (const auto& p : parts)
            for (const auto& k : p) start[static_cast<size_t>(best - k.score) + 1] += 1;
        for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
        for (const auto& p : parts)
            for (const auto& k : p)
                if (size_t& at = start[static_cast<size_t>(best - k.score)]; at < n) out.items[at++] = k.item;
    } else if (matches > 0) {
        std::vector<Kept> kept;
        kept.reserve(matches);
        for (const auto& p : parts) kept.insert(kept.end(), p.begin(), p.end());
        std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.score > b.score; });
        for (size_t i = 0; i < n; ++i) out.items[i] = kept[i].item;
    }
    // Positions only for the results a view shows: matching again is cheaper than keeping them
    // for every match of a long list.
    Matcher matcher(query);
    out.indices.resize(std::min(n, highlighted));
    for (size_t i = 0; i < out.indices.size(); ++i) {
        size_t item = out.items[i];
        std::string_view filter = filterText(item);
        auto m = matcher(filter);
        std::string_view shown = label(item);
        if (m && Text::startsWith(shown, filter)) {
            out.indices[i] = std::move(m->indices);
        } else if (auto lm = matcher(shown)) {
            out.indices[i] = std::move(lm->indices);
        }
    }
    return out;
}

std::vector<Ranked> rank(size_t count, std::string_view query, const std::function<std::string_view(size_t)>& filterText,
                         const std::function<std::string_view(size_t)>& label, size_t limit, bool threadSafe,
                         size_t highlighted) {
    Order order = rankOrder(count, query, filterText, label, limit, threadSafe, highlighted);
    std::vector<Ranked> out;
    out.reserve(order.items.size());
    for (size_t i = 0; i < order.items.size(); ++i)
        out.push_back({order.items[i], i < order.indices.size() ? std::move(order.indices[i]) : std::vector<int64_t>{}});
    return out;
}

}  // namespace pevra::Fuzzy

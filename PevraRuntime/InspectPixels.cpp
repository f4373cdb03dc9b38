#include "InspectPixels.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pevra::runtime::inspect {

namespace {

constexpr long everyPixelUpTo = 200'000;

/// "#RRGGBB", as "#%02X%02X%02X" writes it, without formatting machinery: two of these per element measured.
std::string hex(int r, int g, int b) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "#000000";
    int i = 1;
    for (int v : {r & 0xFF, g & 0xFF, b & 0xFF}) out[std::size_t(i++)] = digits[v >> 4], out[std::size_t(i++)] = digits[v & 0xF];
    return out;
}

/// A pixel edge as a whole number; none when it is not finite or beyond 64 bits.
std::optional<long long> edge(double v) {
    if (!std::isfinite(v) || std::abs(v) >= 9.2e18) return std::nullopt;
    return static_cast<long long>(std::trunc(v));
}

/// Which of `count` samples (at most 64) from `p`, `stride` bytes apart, differ in colour (under `mask`)
/// from the sample before them, `previous` for the first: a bit for each, the first sample's lowest.
std::uint64_t runStarts(const std::uint8_t* p, std::size_t count, std::size_t stride, std::uint32_t previous,
                        std::uint32_t mask) {
    std::uint64_t starts = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    if (stride == 4) {
        // Most rows of an area are its background alone: all of one colour with the sample before
        // them, they start no run, which a plain comparison with that colour finds sooner.
        const __m128i m = _mm_set1_epi32(int(mask));
        const __m128i background = _mm_set1_epi32(int(previous & mask));
        std::size_t flat = 0;
        for (; flat + 4 <= count; flat += 4) {
            const __m128i now = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + flat * 4)), m);
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(now, background)) != 0xFFFF) break;
        }
        if (flat + 4 > count) {
            bool all = true;
            for (; all && flat < count; ++flat) {
                std::uint32_t word;
                std::memcpy(&word, p + flat * 4, 4);
                all = (word & mask) == (previous & mask);
            }
            if (all) return 0;
        }
        // Four neighbouring pixels against the four before them, the one before carried in from the
        // last four read; nothing outside the samples is read.
        __m128i before = _mm_set1_epi32(int(previous & mask));
        for (; i + 4 <= count; i += 4) {
            const __m128i now = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * 4)), m);
            const __m128i shifted = _mm_or_si128(_mm_slli_si128(now, 4), _mm_srli_si128(before, 12));
            const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(now, shifted)));
            starts |= std::uint64_t(~same & 0xF) << i;
            before = now;
        }
        if (i) std::memcpy(&previous, p + (i - 1) * 4, 4);
    }
#endif
    for (; i < count; ++i) {
        std::uint32_t word;
        std::memcpy(&word, p + i * stride, 4);
        starts |= std::uint64_t((word & mask) != (previous & mask)) << i;
        previous = word;
    }
    return starts;
}

struct Run {
    Rect rect;
    std::string text;
};

/// Top-left rectangles in points from the recogniser's bottom-left fractions of the picture.
struct Boxes {
    double W = 0, H = 0;
    std::optional<Rect> rect(const Json& v) const {
        if (!v.is_array() || v.size() != 4) return std::nullopt;
        for (const auto& n : v)
            if (!n.is_number()) return std::nullopt;
        const double bx = v[0].get<double>(), by = v[1].get<double>(), bw = v[2].get<double>(), bh = v[3].get<double>();
        return Rect{W * bx, (1 - by - bh) * H, W * bw, H * bh};
    }
};

/// The smallest element whose frame, grown by 2 points, holds the rectangle's centre; the earliest on ties.
std::optional<std::size_t> owner(const std::vector<Element>& elements, const Rect& r) {
    const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    std::optional<std::size_t> best;
    double bestArea = 0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const Rect& f = elements[i].frame;
        if (!(f.x - 2 <= cx && cx < f.x + f.width + 2 && f.y - 2 <= cy && cy < f.y + f.height + 2)) continue;
        const double area = f.width * f.height;
        if (!best || area < bestArea) best = i, bestArea = area;
    }
    return best;
}

bool readsBefore(const Run& a, const Run& b) {
    if (std::abs(a.rect.y - b.rect.y) > 4) return a.rect.y < b.rect.y;
    return a.rect.x < b.rect.x;
}

/// Insertion sort: stable, and safe with an order that is not transitive across rows.
void readingOrder(std::vector<Run>& runs) {
    for (std::size_t i = 1; i < runs.size(); ++i)
        for (std::size_t j = i; j > 0 && readsBefore(runs[j], runs[j - 1]); --j) std::swap(runs[j], runs[j - 1]);
}

/// The words of a text as people read them: no spaces or punctuation.
std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return out;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    it->setText(u);
    for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        if (it->getRuleStatus() == UBRK_WORD_NONE) continue;
        std::string w;
        u.tempSubStringBetween(start, end).toUTF8String(w);
        out.push_back(std::move(w));
    }
    return out;
}

bool startsWith(const std::string& s, const std::string& p) { return s.size() >= p.size() && s.compare(0, p.size(), p) == 0; }
bool endsWith(const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

}  // namespace

const std::array<double, 256>& Pixels::linear() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            t[std::size_t(i)] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return t;
    }();
    return table;
}

std::optional<Pixels> Pixels::make(LiveTree& tree, Rect screen) {
    bool shown = false;
    for (const auto& w : tree.windows()) shown = shown || (!w.hidden && w.alpha > 0);
    if (!(screen.width > 0) || !shown) return std::nullopt;
    const double scale = tree.screenScale();
    auto bitmap = tree.render(screen, scale);
    if (!bitmap) return std::nullopt;
    return over(std::move(*bitmap), scale);
}

std::optional<Pixels> Pixels::over(Bitmap bitmap, double scale) {
    if (bitmap.width <= 0 || bitmap.height <= 0 || !(scale > 0) || !std::isfinite(scale) ||
        bitmap.data.size() != std::size_t(bitmap.width) * std::size_t(bitmap.height) * 4)
        return std::nullopt;
    return Pixels(std::move(bitmap), scale);
}

std::vector<std::uint8_t> Pixels::rgb() const {
    std::vector<std::uint8_t> out(bitmap_.data.begin(), bitmap_.data.end());
    if (bitmap_.order == ChannelOrder::bgr)
        for (std::size_t i = 0; i + 3 < out.size(); i += 4) std::swap(out[i], out[i + 2]);
    return out;
}

std::optional<Pixels::Contrast> Pixels::contrast(Rect e) const {
    const auto ex0 = edge(e.x * scale_), ex1 = edge((e.x + e.width) * scale_);
    const auto ey0 = edge(e.y * scale_), ey1 = edge((e.y + e.height) * scale_);
    if (!ex0 || !ex1 || !ey0 || !ey1) return std::nullopt;
    const long long x0 = std::max(0LL, *ex0), x1 = std::min<long long>(width(), *ex1);
    const long long y0 = std::max(0LL, *ey0), y1 = std::min<long long>(height(), *ey1);
    if (x1 - x0 < 4 || y1 - y0 < 4) return std::nullopt;
    const long long area = (x1 - x0) * (y1 - y0);
    const long long step = area <= everyPixelUpTo ? 1 : 2;

    const std::uint8_t* px = bitmap_.data.data();
    // Samples are taken in runs of one colour (screens are mostly flat): a run shares its bucket, its
    // luminance and its distance from the background, and its samples are numbered one after another,
    // so counting, the background's sums and the choice of the foreground all work on runs. A run is
    // kept in 16 bytes (a large area has hundreds of thousands): its bucket comes from its colour, and
    // where its samples start from the runs before it.
    struct Run {
        double luminance;
        std::uint32_t rgb, count;
    };
    struct Candidate {
        double distance;
        std::size_t first;
        const Run* run;
    };
    // Kept for the next call (an audit measures every element); every counter is back at 0 on return.
    // Only counts live in the table, small enough to stay in cache; the background's sums come from its runs.
    struct Scratch {
        std::vector<std::uint32_t> table = std::vector<std::uint32_t>(32768);
        // The buckets counted, each once: a place for every bucket, written ahead of the count.
        std::vector<std::uint32_t> touched = std::vector<std::uint32_t>(32769);
        // Sized for an area's samples without setting them: the runs are written in place.
        std::vector<Run, Uninitialised<Run>> runs;
        std::vector<Candidate> candidates;
    };
    thread_local Scratch scratch;
    auto& runs = scratch.runs;
    std::size_t buckets = 0;
    struct Reset {
        Scratch& s;
        const std::size_t& buckets;
        ~Reset() {
            for (std::size_t i = 0; i < buckets; ++i) s.table[s.touched[i]] = 0;
            s.runs.clear();
        }
    } reset{scratch, buckets};
    runs.clear();
    // Each channel's share of the luminance: the same products the formula makes.
    static const auto weighted = [] {
        std::array<std::array<double, 256>, 3> w{};
        for (std::size_t i = 0; i < 256; ++i)
            w[0][i] = 0.2126 * linear()[i], w[1][i] = 0.7152 * linear()[i], w[2][i] = 0.0722 * linear()[i];
        return w;
    }();
    std::size_t n = 0;
    std::uint32_t* counts = scratch.table.data();
    std::uint32_t* touched = scratch.touched.data();
    // A pixel is compared with the one before as one word, its unused fourth byte masked off.
    static const std::uint32_t colourBytes = [] {
        const std::uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0};
        std::uint32_t m;
        std::memcpy(&m, bytes, 4);
        return m;
    }();
    // Read in the order drawn: converting a whole picture costs more than the few samples that start runs.
    const std::size_t red = bitmap_.order == ChannelOrder::bgr ? 2 : 0, blue = 2 - red;
    const std::size_t stride = std::size_t(step) * 4;
    // The open run in locals, which stay in registers: a structure written a field at a time and read
    // back whole on closing stalls every run.
    double runLuminance = 0;
    std::uint32_t runRgb = 0, runCount = 0;
    std::size_t runBucket = 0;
    Run* slot = nullptr;
    // Which bucket leads is settled once all are counted: weighing it at every run would chain each
    // run to the one before.
    auto close = [&]() __attribute__((always_inline)) {
        std::uint32_t& count = counts[runBucket];
        touched[buckets] = std::uint32_t(runBucket);
        buckets += count == 0;
        count += runCount;
        *slot++ = {runLuminance, runRgb, runCount};
    };
    // The colour of the sample before the next one read, in sampling order: runs go on across rows.
    std::uint32_t previous = 0;
    // An area's rows lie a whole picture row apart, too far for the processor to fetch ahead by
    // itself: the rows two samples on are asked for while this one is read.
    const std::size_t rowBytes = std::size_t(x1 - x0) * 4;
    const std::size_t perRow = std::size_t((x1 - x0 + step - 1) / step);
    // Room for a run for every sample (no area has more), made once: growing it row by row cost
    // more than the runs written into it.
    const std::size_t rows = std::size_t((y1 - y0 + step - 1) / step);
    runs.resize(rows * perRow + 1);
    slot = runs.data();
    constexpr long long ahead = 2;
    for (long long y = y0; y < y1; y += step) {
        const std::uint8_t* row = px + (std::size_t(y * width()) + std::size_t(x0)) * 4;
        if (const long long next = y + ahead * step; next < y1) {
            const std::uint8_t* later = px + (std::size_t(next * width()) + std::size_t(x0)) * 4;
            for (std::size_t at = 0; at < rowBytes; at += 64) __builtin_prefetch(later + at);
            __builtin_prefetch(later + rowBytes - 1);
        }
        // Up to 64 samples at a time: where runs start is found for all of them at once, then the
        // runs are taken in turn, with no guess per sample about whether a run goes on.
        for (std::size_t from = 0; from < perRow; from += 64) {
            const std::size_t count = std::min<std::size_t>(64, perRow - from);
            const std::uint8_t* p = row + from * stride;
            std::uint64_t starts = runStarts(p, count, stride, previous, colourBytes);
            // The very first sample starts the first run.
            if (n == 0) starts |= 1;
            std::size_t at = 0;
            while (starts) {
                const std::size_t i = std::size_t(__builtin_ctzll(starts));
                starts &= starts - 1;
                runCount += std::uint32_t(i - at);
                if (runCount) close();
                const std::uint8_t* q = p + i * stride;
                const unsigned r = q[red], g = q[1], b = q[blue];
                runRgb = r << 16 | g << 8 | b;
                // The bucket: the top 5 bits of each channel.
                runBucket = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
                runLuminance = weighted[0][r] + weighted[1][g] + weighted[2][b];
                runCount = 0;
                at = i;
            }
            runCount += std::uint32_t(count - at);
            n += count;
            std::memcpy(&previous, p + (count - 1) * stride, 4);
        }
    }
    if (runCount) close();
    runs.resize(std::size_t(slot - runs.data()));
    // The most samples lead; on a tie the lower bucket.
    std::size_t bucket = 0;
    std::uint32_t leading = 0;
    for (std::size_t i = 0; i < buckets; ++i) {
        const std::uint32_t b = touched[i], count = counts[b];
        if (count > leading || (count == leading && b < bucket)) leading = count, bucket = b;
    }
    if (leading == 0) return std::nullopt;
    // The background's mean luminance and colour, summed in sampling order.
    double sumL = 0;
    std::uint64_t sumR = 0, sumG = 0, sumB = 0;
    // Runs of other buckets add nothing (0.0 leaves a sum as it is), again without a branch per run.
    // A run is in the bucket when its colour's top 5 bits of each channel are the bucket's.
    const std::uint32_t bucketBits = std::uint32_t((bucket >> 10 & 0x1F) << 19 | (bucket >> 5 & 0x1F) << 11 | (bucket & 0x1F) << 3);
    for (const auto& r : runs) {
        const bool in = (r.rgb & 0xF8F8F8u) == bucketBits;
        const std::uint64_t count = in ? r.count : 0;
        sumL += in ? r.luminance * double(r.count) : 0.0;
        sumR += std::uint64_t(r.rgb >> 16) * count;
        sumG += std::uint64_t((r.rgb >> 8) & 0xFF) * count;
        sumB += std::uint64_t(r.rgb & 0xFF) * count;
    }
    const std::uint64_t inBucket = leading;
    const double Lb = sumL / double(inBucket);

    // Candidates stand out from the background by more than 0.04.
    std::size_t c = 0;
    double farthest = 0;
    for (const auto& r : runs) {
        const double d = std::abs(r.luminance - Lb);
        const bool stands = d > 0.04;
        c += stands ? r.count : 0;
        farthest = std::max(farthest, stands ? d : 0.0);
    }
    if (c < std::max<std::size_t>(12, n / 500)) return std::nullopt;
    // The k-th most distant sample, equal distances in sampling order. Runs hold their samples one after
    // another and lie in sampling order, so when the runs at the farthest distance hold k samples (the
    // body of drawn text, usually), the k-th is among them, met in order.
    const std::size_t k = std::min(std::max<std::size_t>(12, std::min(c / 20, n / 100)), c);
    // Only runs at that distance add to the samples seen, so the first run to bring them to k is one.
    const Run* fg = nullptr;
    for (std::size_t seen = 0, i = 0; i < runs.size(); ++i) {
        seen += std::abs(runs[i].luminance - Lb) == farthest ? runs[i].count : 0;
        if (seen >= k) {
            fg = &runs[i];
            break;
        }
    }
    if (!fg) {
        // Otherwise the first k runs in that order hold it: the order is total (runs start at different
        // samples), so they are found, then put in order.
        std::vector<Candidate>& candidates = scratch.candidates;
        candidates.clear();
        std::size_t first = 0;
        for (const auto& r : runs) {
            if (const double d = std::abs(r.luminance - Lb); d > 0.04) candidates.push_back({d, first, &r});
            first += r.count;
        }
        const auto head = candidates.begin() + std::ptrdiff_t(std::min(k, candidates.size()));
        auto before = [](const Candidate& a, const Candidate& b) {
            return a.distance > b.distance || (a.distance == b.distance && a.first < b.first);
        };
        std::nth_element(candidates.begin(), head - 1, candidates.end(), before);
        std::sort(candidates.begin(), head, before);
        fg = (head - 1)->run;
        for (std::size_t seen = 0, i = 0; i < std::size_t(head - candidates.begin()); ++i) {
            seen += candidates[i].run->count;
            if (seen >= k) {
                fg = candidates[i].run;
                break;
            }
        }
    }
    const double Lf = fg->luminance;

    Contrast out;
    out.ratio = (std::max(Lf, Lb) + 0.05) / (std::min(Lf, Lb) + 0.05);
    out.fg = hex(int(fg->rgb >> 16), int((fg->rgb >> 8) & 0xFF), int(fg->rgb & 0xFF));
    out.bg = hex(int(sumR / inBucket), int(sumG / inBucket), int(sumB / inBucket));
    return out;
}

Pixels::Reading Pixels::read(const std::vector<Element>& elements, const std::function<Json()>& recognise) const {
    Reading out;
    if (elements.empty() || !recognise) return out;
    const Json lines = recognise();
    if (!lines.is_array() || lines.empty()) return out;
    const Boxes boxes{double(width()) / scale_, double(height()) / scale_};

    std::map<std::int64_t, std::vector<Run>> runs;
    std::set<std::int64_t> cut;
    for (const auto& line : lines) {
        if (!line.is_object()) continue;
        if (auto w = line.find("words"); w != line.end() && w->is_array())
            for (const auto& word : *w) {
                if (!word.is_object()) continue;
                auto text = word.find("text");
                auto box = word.find("box");
                if (text == word.end() || !text->is_string() || box == word.end()) continue;
                auto r = boxes.rect(*box);
                if (!r) continue;
                if (auto i = owner(elements, *r)) runs[elements[*i].ref].push_back({*r, text->get<std::string>()});
            }
        if (auto e = line.find("ellipses"); e != line.end() && e->is_array())
            for (const auto& box : *e) {
                auto r = boxes.rect(box);
                if (!r) continue;
                auto i = owner(elements, *r);
                if (!i) continue;
                const std::string& label = elements[*i].label;
                // An ellipsis of the label's own is no sign of cutting.
                if (label.find("\u2026") != std::string::npos || label.find("...") != std::string::npos) continue;
                cut.insert(elements[*i].ref);
            }
    }

    for (const auto& element : elements) {
        if (!cut.count(element.ref)) continue;
        auto shown = runs[element.ref];
        readingOrder(shown);
        std::string text;
        for (const auto& r : shown) text += (text.empty() ? "" : " ") + r.text;
        out.cut.emplace_back(element, text + "\u2026");
    }
    for (const auto& element : elements) {
        if (cut.count(element.ref)) continue;
        std::set<std::string> seen;
        for (const auto& r : runs[element.ref]) seen.insert(text::lower(r.text));
        if (seen.empty()) continue;
        std::vector<std::string> broken;
        for (const auto& w : words(element.label)) {
            if (text::graphemes(w) < 4) continue;
            const std::string lw = text::lower(w);
            if (seen.count(lw)) continue;
            bool head = false, tail = false;
            for (const auto& t : seen) {
                if (t == lw) continue;
                head = head || startsWith(lw, t);
                tail = tail || (text::graphemes(t) >= 2 && endsWith(lw, t));
            }
            if (head && tail) broken.push_back(w);
        }
        if (!broken.empty()) out.split.emplace_back(element, std::move(broken));
    }
    return out;
}

}  // namespace pevra::runtime::inspect

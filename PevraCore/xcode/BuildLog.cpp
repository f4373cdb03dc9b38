#include "xcode/BuildLog.h"
#include "xcode/BuildLogReaders.h"

#include "support/Files.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <sys/stat.h>

#include <cerrno>
#include <unordered_map>
#include <utility>

namespace pevra::BuildLog {
namespace {

constexpr std::string_view requirementsHeader = "SwiftDriver\\ Compilation\\ Requirements";
constexpr std::array<std::string_view, 3> driverHeaders = {
    "SwiftDriver\\ Compilation ", "SwiftDriver Compilation ", "SwiftDriver "};
constexpr std::array<std::string_view, 2> commandMarkers = {"builtin-Swift-Compilation -- ", "builtin-SwiftDriver -- "};

constexpr std::array<std::string_view, 3> cacheFlagsAlone = {
    "-cache-compile-job", "-cache-disable-replay", "-allow-unstable-cache-key-for-testing"};
constexpr std::array<std::string_view, 9> cacheFlagsWithValue = {
    "-cas-fs", "-clang-include-tree-root", "-clang-include-tree-filelist", "-bridging-header-pch-key",
    "-cache-replay-prefix-map", "-module-cache-key", "-scanner-prefix-map", "-scanner-prefix-map-sdk",
    "-scanner-prefix-map-toolchain"};

// The lengths of the flags above and of "-Xfrontend", one bit each: most arguments of a long command
// are passed over on their length alone.
constexpr uint64_t cacheFlagLengths = [] {
    uint64_t bits = uint64_t(1) << std::string_view("-Xfrontend").size();
    for (auto flag : cacheFlagsAlone) bits |= uint64_t(1) << flag.size();
    for (auto flag : cacheFlagsWithValue) bits |= uint64_t(1) << flag.size();
    return bits;
}();
static_assert(std::string_view("-allow-unstable-cache-key-for-testing").size() < 64);

enum class CacheFlag : uint8_t { none, alone, withValue, xfrontend };

// The flags above by their length: an argument is compared with the few of its own length, not all.
struct FlagsOfLength {
    std::array<std::pair<std::string_view, CacheFlag>, 3> flags{};
    size_t count = 0;
};
constexpr std::array<FlagsOfLength, 64> cacheFlagsByLength = [] {
    std::array<FlagsOfLength, 64> table{};
    auto add = [&](std::string_view flag, CacheFlag kind) {
        auto& of = table[flag.size()];
        // A flag shorter than the four bytes `cacheFlag` reads at each end fails to compile here.
        if (flag.size() < 4) throw "cache flag shorter than four bytes";
        // More of one length than there is room for fails to compile here.
        of.flags.at(of.count++) = {flag, kind};
    };
    for (auto flag : cacheFlagsAlone) add(flag, CacheFlag::alone);
    for (auto flag : cacheFlagsWithValue) add(flag, CacheFlag::withValue);
    add("-Xfrontend", CacheFlag::xfrontend);
    return table;
}();

/// The rest of a Swift driver step header after its prefix; nothing for other lines.
std::optional<std::string_view> driverHeaderRest(std::string_view line) {
    if (detail::begins(line, requirementsHeader)) return std::nullopt;
    for (auto prefix : driverHeaders)
        if (detail::begins(line, prefix)) return line.substr(prefix.size());
    return std::nullopt;
}

}  // namespace

std::vector<std::string_view> lines(std::string_view log) {
    // Counted first: growing a vector of a big log's lines costs more than the count.
    size_t count = 1;
    for (const char *p = log.data(), *end = p + log.size(); p < end; ++count) {
        const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
        if (!nl) break;
        p = static_cast<const char*>(nl) + 1;
    }
    std::vector<std::string_view> out;
    out.reserve(count);
    size_t pos = 0;
    for (;;) {
        auto nl = log.find('\n', pos);
        if (nl == std::string_view::npos) {
            out.push_back(log.substr(pos));
            return out;
        }
        out.push_back(log.substr(pos, nl - pos));
        pos = nl + 1;
    }
}

namespace detail {

std::string workingDirectory(const std::optional<std::string_view>& cd, Words::Builder& words) {
    if (!cd) return {};
    words.clear();
    words.addCommandLine(*cd);
    return std::string(words.size() == 0 ? *cd : words[0]);
}

std::string workingDirectory(const std::optional<std::string_view>& cd) {
    Words::Builder words;
    return workingDirectory(cd, words);
}

}  // namespace detail

namespace {

using Bytes = unsigned char __attribute__((vector_size(16)));

/// A text searched for in every line of a big log. Sixteen places at a time are tested for its
/// first and last bytes, and only places where both match are compared whole, which keeps a search to
/// about the speed of reading the line.
class Needle {
public:
    explicit Needle(std::string_view text) : text_(text) {
        for (int k = 0; k < 16; ++k) {
            first_[k] = static_cast<unsigned char>(text.front());
            last_[k] = static_cast<unsigned char>(text.back());
        }
    }
    std::string_view text() const { return text_; }

    /// Where it first occurs in `in`, or npos.
    size_t in(std::string_view in) const {
        const size_t n = text_.size();
        if (in.size() < n) return std::string_view::npos;
        const char* const at = in.data();
        const size_t places = in.size() - n + 1;
        size_t i = 0;
#if defined(__x86_64__)
        // Thirty-two places at a time where the processor can: the headers every record is cut from are
        // long, and each is searched once more for its target.
        if (wide && places >= 32) return inWide(at, places);
#endif
        // Four blocks at a time while nothing matches, which is almost always.
        for (; i + 64 <= places; i += 64) {
            Bytes a[4], b[4];
            std::memcpy(a, at + i, 64);
            std::memcpy(b, at + i + n - 1, 64);
            if (any(((a[0] == first_) & (b[0] == last_)) | ((a[1] == first_) & (b[1] == last_)) |
                    ((a[2] == first_) & (b[2] == last_)) | ((a[3] == first_) & (b[3] == last_))))
                break;
        }
        if (places >= 16) {
            // The last block ends at the last place, overlapping the one before it.
            for (;; i += 16) {
                if (i + 16 > places) {
                    if (i >= places) break;
                    i = places - 16;
                }
                Bytes a, b;
                std::memcpy(&a, at + i, 16);
                std::memcpy(&b, at + i + n - 1, 16);
                auto both = (a == first_) & (b == last_);
                if (any(both))
                    for (size_t k = 0; k < 16; ++k)
                        if (both[k] && std::memcmp(at + i + k, text_.data(), n) == 0) return i + k;
                if (i + 16 == places) break;
            }
            return std::string_view::npos;
        }
        for (; i < places; ++i)
            if (at[i] == text_[0] && std::memcmp(at + i, text_.data(), n) == 0) return i;
        return std::string_view::npos;
    }
    bool within(std::string_view in) const { return this->in(in) != std::string_view::npos; }

private:
#if defined(__x86_64__)
    static inline const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();

    __attribute__((target("avx2"))) size_t inWide(const char* at, size_t places) const {
        const size_t n = text_.size();
        const __m256i first = _mm256_set1_epi8(text_.front()), last = _mm256_set1_epi8(text_.back());
        // The last block ends at the last place, overlapping the one before it.
        for (size_t i = 0;; i += 32) {
            if (i + 32 > places) i = places - 32;
            __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + i));
            __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + i + n - 1));
            unsigned both = unsigned(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
            for (; both; both &= both - 1) {
                size_t k = i + size_t(std::countr_zero(both));
                if (std::memcmp(at + k, text_.data(), n) == 0) return k;
            }
            if (i + 32 == places) return std::string_view::npos;
        }
    }
#endif

    template <typename Mask>
    static bool any(const Mask& mask) {
        uint64_t halves[2];
        std::memcpy(halves, &mask, 16);
        return (halves[0] | halves[1]) != 0;
    }

    std::string_view text_;
    Bytes first_, last_;
};

constexpr std::string_view stringSymbolsText = "xcstringstool generate-symbols";
const Needle stringSymbolsRun(stringSymbolsText);
const Needle symbolsRun("generate-symbols");
const Needle outputFlag(" -o ");
const Needle relocatableFlag(" -r ");
// What the command markers begin with.
const Needle markerStart("builtin-Swift");
static_assert(commandMarkers.size() == 2 && commandMarkers[0].starts_with("builtin-Swift") &&
              commandMarkers[1].starts_with("builtin-Swift"));

const Needle inTarget(" (in target");

}  // namespace

// Every header the records are made from is cut here.
std::string_view detail::beforeTarget(std::string_view line) {
    auto cut = inTarget.in(line);
    return cut == std::string_view::npos ? line : line.substr(0, cut);
}

namespace {

// Finding a line's end and whether the string symbol generator runs in it, in one read of its bytes: a
// second search of every line of a big log, after finding its end, costs more than the whole line scan.
// Each form goes from `q` block by block: a line feed, or the needle's first and last bytes in place, stop
// the run. It gives the line feed, or nothing where fewer bytes are left than a block reads (`q` then
// at the first place not looked at).
using LineEndScan = const char* (*)(const char*& q, const char* end, bool& found);

// One block's masks of line feeds and candidates (bit i: the byte at q + i): the candidates before
// its first line feed are compared whole, and that line feed, if any, ends the line.
inline const char* blockStop(const char* q, unsigned feeds, unsigned pairs, bool& found) {
    if (feeds) pairs &= feeds - 1;
    for (; pairs && !found; pairs &= pairs - 1)
        found = std::memcmp(q + std::countr_zero(pairs), stringSymbolsText.data(), stringSymbolsText.size()) == 0;
    return feeds ? q + std::countr_zero(feeds) : nullptr;
}

#if defined(__x86_64__)
const char* lineEndSse2(const char*& from, const char* end, bool& foundBefore) {
    const char* q = from;
    bool found = foundBefore;
    constexpr std::string_view needle = stringSymbolsText;
    constexpr size_t far = needle.size() - 1;
    const __m128i feed = _mm_set1_epi8('\n'), first = _mm_set1_epi8(needle.front()), last = _mm_set1_epi8(needle.back());
    auto load = [](const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    auto stops = [&](const char* at) {
        return _mm_or_si128(_mm_cmpeq_epi8(load(at), feed),
                            _mm_and_si128(_mm_cmpeq_epi8(load(at), first), _mm_cmpeq_epi8(load(at + far), last)));
    };
    for (;;) {
        // Four blocks at a time while nothing stops the run, which is most of a long line.
        while (size_t(end - q) >= 64 + far) {
            __m128i any = _mm_or_si128(_mm_or_si128(stops(q), stops(q + 16)), _mm_or_si128(stops(q + 32), stops(q + 48)));
            if (_mm_movemask_epi8(any)) break;
            q += 64;
        }
        if (size_t(end - q) < 16 + far) {
            from = q;
            foundBefore = found;
            return nullptr;
        }
        __m128i a = load(q);
        unsigned feeds = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, feed)));
        unsigned pairs = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(load(q + far), last))));
        if (const char* stop = blockStop(q, feeds, pairs, found)) {
            foundBefore = found;
            return stop;
        }
        q += 16;
    }
}

__attribute__((target("avx2"))) inline __m256i load32(const char* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

__attribute__((target("avx2"))) const char* lineEndAvx2(const char*& from, const char* end, bool& foundBefore) {
    const char* q = from;
    bool found = foundBefore;
    constexpr std::string_view needle = stringSymbolsText;
    constexpr size_t far = needle.size() - 1;
    const __m256i feed = _mm256_set1_epi8('\n'), first = _mm256_set1_epi8(needle.front()),
                  last = _mm256_set1_epi8(needle.back());
    for (;;) {
        while (size_t(end - q) >= 64 + far) {
            __m256i a0 = load32(q), a1 = load32(q + 32);
            __m256i s0 = _mm256_or_si256(_mm256_cmpeq_epi8(a0, feed),
                                         _mm256_and_si256(_mm256_cmpeq_epi8(a0, first), _mm256_cmpeq_epi8(load32(q + far), last)));
            __m256i s1 = _mm256_or_si256(_mm256_cmpeq_epi8(a1, feed),
                                         _mm256_and_si256(_mm256_cmpeq_epi8(a1, first), _mm256_cmpeq_epi8(load32(q + 32 + far), last)));
            __m256i any = _mm256_or_si256(s0, s1);
            if (!_mm256_testz_si256(any, any)) break;
            q += 64;
        }
        if (size_t(end - q) < 32 + far) {
            from = q;
            foundBefore = found;
            return nullptr;
        }
        __m256i a = load32(q);
        unsigned feeds = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, feed)));
        unsigned pairs =
            unsigned(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(load32(q + far), last))));
        if (const char* stop = blockStop(q, feeds, pairs, found)) {
            foundBefore = found;
            return stop;
        }
        q += 32;
    }
}

// The widest form this processor has, chosen once.
LineEndScan widestLineEndScan() {
    // Asked while statics are made: the processor's features may not have been read yet.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return lineEndAvx2;
    return lineEndSse2;
}
const LineEndScan lineEndScan = widestLineEndScan();
#else
const LineEndScan lineEndScan = nullptr;
#endif

/// The log's lines in turn, as `lines` splits them, each with whether it runs the string symbol generator.
class LineScanner {
public:
    explicit LineScanner(std::string_view log) : p_(log.data()), end_(log.data() + log.size()) {}

    /// The next line; false after the last.
    bool next(std::string_view& line, bool& runsStringSymbols) {
        if (done_) return false;
        const char* q = p_;
        bool found = false;
        const char* stop = lineEndScan ? lineEndScan(q, end_, found) : nullptr;
        if (!stop) {
            // The end of the log, where the blocks above do not fit, or no blocks on this processor: the
            // rest of the line from `q`, as every place before it was looked at above.
            auto nl = static_cast<const char*>(std::memchr(q, '\n', size_t(end_ - q)));
            stop = nl ? nl : end_;
            if (!found) found = stringSymbolsRun.within(std::string_view(q, size_t(stop - q)));
        }
        line = std::string_view(p_, size_t(stop - p_));
        runsStringSymbols = found;
        if (stop == end_)
            done_ = true;
        else
            p_ = stop + 1;
        return true;
    }

private:
    const char* p_;
    const char* const end_;
    bool done_ = false;
};

/// The line without the spaces and tabs at either end, as `Text::trim` gives it, inline: every body
/// line of a big log is trimmed.
std::string_view blanksTrimmed(std::string_view line) {
    size_t from = 0, to = line.size();
    while (from < to && (line[from] == ' ' || line[from] == '\t')) ++from;
    while (to > from && (line[to - 1] == ' ' || line[to - 1] == '\t')) --to;
    return line.substr(from, to - from);
}

/// Whether the line begins with the four spaces of a step's body.
bool indented(std::string_view line) { return line.size() >= 4 && std::memcmp(line.data(), "    ", 4) == 0; }

/// A line of an indented body (the lines after a header that begin with four spaces, trimmed): a "cd "
/// line gives the folder, and the last other line `pick` takes gives the command.
template <typename Pick>
void bodyLine(std::string_view line, Steps::Body& body, Pick pick) {
    auto trimmed = blanksTrimmed(line);
    if (detail::begins(trimmed, "cd "))
        body.cd = trimmed.substr(3);
    else if (pick(trimmed))
        body.command = trimmed;
}

bool byPath(std::string_view line) { return detail::begins(line, "/"); }
bool nonEmpty(std::string_view line) { return !line.empty(); }
bool runsSymbols(std::string_view line) { return symbolsRun.within(line); }

/// Each reader as it reads the log alone, fed one line at a time. A reader in a step's body takes the
/// line as part of it, or ends the step and looks at the line afresh.
class Pass {
public:
    Pass() = default;

    void line(std::string_view line, size_t index, bool runsStringSymbols) {
        const char first = line.empty() ? '\0' : line[0];
        module(line, first, index);
        link(line, first, index);
        asset(line, first);
        resource(line, first, runsStringSymbols);
    }

    /// The steps ended so far, handed over in `into`; the one being read goes on. What `into` held is
    /// cleared and read into next: a stretch's lists keep the room the last one grew.
    void take(Steps& into) {
        std::swap(steps_, into);
        steps_.modules.clear();
        steps_.links.clear();
        steps_.assets.clear();
        steps_.resources.clear();
        steps_.stringSymbols.clear();
        steps_.copies.clear();
    }

    Steps finish() {
        endModule();
        endLink();
        endAsset();
        endResource();
        return std::move(steps_);
    }

private:
    // Swift driver steps: a header, then a body up to the first empty line.
    void module(std::string_view line, char first, size_t index) {
        if (inModule_) {
            if (!line.empty()) {
                auto trimmed = blanksTrimmed(line);
                if (detail::begins(trimmed, "cd ")) module_.workingDirectory = trimmed.substr(3);
                // The later marker wins where a line has both; each is searched for once, by what they share,
                // and the search ends at the later one's first place.
                std::optional<size_t> found[2];
                for (size_t from = 0; !found[1];) {
                    auto at = markerStart.in(trimmed.substr(from));
                    if (at == std::string_view::npos) break;
                    at += from;
                    for (size_t m = 0; m < 2; ++m)
                        if (!found[m] && detail::begins(trimmed.substr(at), commandMarkers[m]))
                            found[m] = at + commandMarkers[m].size();
                    from = at + 1;
                }
                if (found[1])
                    module_.command = trimmed.substr(*found[1]);
                else if (found[0])
                    module_.command = trimmed.substr(*found[0]);
                return;
            }
            endModule();
        }
        if (first != 'S') return;
        auto rest = driverHeaderRest(line);
        if (!rest) return;
        // The header's words: module, "normal", architecture.
        std::string_view words[3];
        size_t count = 0, pos = 0;
        while (pos < rest->size() && count < 3) {
            auto space = rest->find(' ', pos);
            if (space == std::string_view::npos) space = rest->size();
            if (space > pos) words[count++] = rest->substr(pos, space - pos);
            pos = space + 1;
        }
        if (count < 3 || words[1] != "normal") return;
        module_ = Steps::Module{words[0], words[2], {}, std::nullopt, static_cast<long long>(index)};
        inModule_ = true;
    }
    void endModule() {
        if (inModule_ && module_.command) steps_.modules.push_back(module_);
        inModule_ = false;
    }

    // Link steps: a header, then a body up to the first empty line.
    void link(std::string_view line, char first, size_t index) {
        if (inLink_) {
            if (!line.empty()) {
                auto trimmed = blanksTrimmed(line);
                if (detail::begins(trimmed, "cd ")) {
                    link_.workingDirectory = trimmed.substr(3);
                } else if (detail::begins(trimmed, "/") && (outputFlag.within(trimmed) || relocatableFlag.within(trimmed))) {
                    link_.command = trimmed;
                }
                return;
            }
            endLink();
        }
        if (first != 'L' || !detail::begins(line, "Ld ")) return;
        auto normal = line.find(" normal");
        // A header with nothing between "Ld" and " normal" names no output; it is passed over.
        if (normal == std::string_view::npos || normal <= 3) return;
        link_ = Steps::Link{line.substr(3, normal - 3), {}, {}, static_cast<long long>(index)};
        inLink_ = true;
    }
    void endLink() {
        if (inLink_ && !link_.command.empty()) steps_.links.push_back(link_);
        inLink_ = false;
    }

    // Asset catalog steps: indented bodies, and for links the "note: " lines too.
    void asset(std::string_view line, char first) {
        using Kind = Steps::Asset::Kind;
        if (inAsset_) {
            if (asset_.kind == Kind::link) {
                if (indented(line)) return;
                constexpr std::string_view note = "note: Emplaced ";
                if (detail::begins(line, note)) {
                    auto path = detail::beforeTarget(line.substr(note.size()));
                    if (!path.empty()) asset_.emplaced.push_back(path);
                    return;
                }
                if (detail::begins(line, "note: ")) return;
            } else if (indented(line)) {
                bodyLine(line, asset_.body, byPath);
                return;
            }
            endAsset();
        }
        if (first != 'C' && first != 'G' && first != 'L') return;
        std::optional<Kind> kind;
        if (detail::begins(line, "CompileAssetCatalogVariant thinned ") || detail::begins(line, "CompileAssetCatalog "))
            kind = Kind::compile;
        else if (detail::begins(line, "GenerateAssetSymbols "))
            kind = Kind::symbols;
        else if (detail::begins(line, "LinkAssetCatalog "))
            kind = Kind::link;
        if (!kind) return;
        asset_ = Steps::Asset{*kind, detail::beforeTarget(line), {}, {}};
        inAsset_ = true;
    }
    void endAsset() {
        if (inAsset_) steps_.assets.push_back(std::move(asset_));
        inAsset_ = false;
    }

    // Resource steps and string symbol steps: indented bodies.
    void resource(std::string_view line, char first, bool runsStringSymbols) {
        if (inResource_ || inSymbols_) {
            if (indented(line)) {
                if (inResource_)
                    bodyLine(line, resource_.body, nonEmpty);
                else
                    bodyLine(line, symbols_.body, runsSymbols);
                return;
            }
            endResource();
        }
        if (first == 'C') {
            if (auto header = detail::resourceHeader(line)) {
                // Cut once for both readers of a "Copy " header, resources and module copies.
                auto rest = detail::beforeTarget(line.substr(header->second));
                resource_ = Steps::Resource{header->first, rest, {}};
                inResource_ = true;
                if (header->first == ResourceStep::Kind::copyBundle) {
                    // The whole line's note may begin at the prefix's own blank.
                    const size_t blank = header->second - 1;
                    const bool noteAtBlank = detail::begins(line.substr(blank), " (in target");
                    steps_.copies.push_back(line.substr(0, noteAtBlank ? blank : header->second + rest.size()));
                }
                return;
            }
        }
        if (first == 'G' && detail::begins(line, "GenerateStringSymbols ")) {
            symbols_ = Steps::StringSymbols{detail::beforeTarget(line), true, {}};
            inSymbols_ = true;
            return;
        }
        // Any other line that runs the symbol generator names catalogs that have symbols.
        if (runsStringSymbols) steps_.stringSymbols.push_back({detail::beforeTarget(line), false, {}});
    }
    void endResource() {
        if (inResource_) steps_.resources.push_back(resource_);
        if (inSymbols_) steps_.stringSymbols.push_back(symbols_);
        inResource_ = inSymbols_ = false;
    }

    Steps steps_;
    bool inModule_ = false, inLink_ = false, inAsset_ = false, inResource_ = false,
         inSymbols_ = false;
    Steps::Module module_;
    Steps::Link link_;
    Steps::Asset asset_;
    Steps::Resource resource_;
    Steps::StringSymbols symbols_;
};

}  // namespace

// One walk over the lines, as `lines` splits them, for every reader at once.
Steps readSteps(std::string_view log) {
    Pass pass;
    LineScanner scanner(log);
    std::string_view line;
    bool runsStringSymbols = false;
    for (size_t index = 0; scanner.next(line, runsStringSymbols); ++index) pass.line(line, index, runsStringSymbols);
    return pass.finish();
}

// The same walk, each stretch's steps handed to every reader as soon as the pass is past it.
Records readRecords(std::string_view log, size_t stretch) {
    auto modules = detail::moduleReader();
    auto links = detail::linkReader();
    auto assets = detail::assetReader();
    auto resources = detail::resourceReader();
    auto copies = detail::moduleCopyReader();
    auto hand = [&](const Steps& steps) {
        modules->add(steps);
        links->add(steps);
        assets->add(steps);
        resources->add(steps);
        copies->add(steps);
    };
    Pass pass;
    LineScanner scanner(log);
    std::string_view line;
    bool runsStringSymbols = false;
    const char* handed = log.data();  // where the last stretch handed over ended
    Steps stretchSteps;
    for (size_t index = 0; scanner.next(line, runsStringSymbols); ++index) {
        pass.line(line, index, runsStringSymbols);
        if (const char* end = line.data() + line.size(); size_t(end - handed) >= stretch) {
            pass.take(stretchSteps);
            hand(stretchSteps);
            handed = end;
        }
    }
    hand(pass.finish());
    return {modules->finish(), links->finish(), assets->finish(), resources->finish(), copies->finish()};
}

namespace {

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

/// The sources of "@file" lists, by argument; nothing for a list that cannot be read. The planning and
/// compiling steps of a module name the same list, read once for both. Hashed: a big log's lists share
/// long folder prefixes, which a sorted table compares again at every step down.
using ListsByArgument = std::unordered_map<std::string, std::optional<std::vector<std::string>>, TextHash, std::equal_to<>>;

struct FileLists {
    ListsByArgument byArgument;
    /// The topmost missing folder above each list found missing: a log of a project whose build folder
    /// is gone names thousands of lists under it, each then known missing without a look on disk.
    std::vector<std::string> missingRoots;
};

/// Whether the path lies under a folder already found missing.
bool underMissingRoot(std::string_view path, const FileLists& lists) {
    for (const auto& root : lists.missingRoots)
        if (path.size() > root.size() && path[root.size()] == '/' && path.starts_with(root)) return true;
    return false;
}

/// Notes the topmost folder above a missing path that is itself missing, if any, looking from the top.
void noteMissingRoot(const std::string& path, FileLists& lists) {
    // A handful is enough for the logs seen; past it each list is looked at on disk as before.
    if (lists.missingRoots.size() >= 16) return;
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0) continue;
        if (errno == ENOENT || errno == ENOTDIR) lists.missingRoots.push_back(folder);
        return;
    }
}

const std::optional<std::vector<std::string>>& fileList(std::string_view arg, FileLists& lists) {
    // A list under a folder known missing is neither looked up nor kept: a log of a gone project names
    // thousands.
    static const std::optional<std::vector<std::string>> unreadable;
    if (underMissingRoot(arg.substr(1), lists)) return unreadable;
    if (auto it = lists.byArgument.find(arg); it != lists.byArgument.end()) return it->second;
    std::optional<std::vector<std::string>> sources;
    // Only a regular file: a device or pipe named in a log could be read forever.
    const std::string path(arg.substr(1));
    std::optional<std::string> text;
    {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            if (S_ISREG(info.st_mode)) text = Files::read(path);
        } else if (errno == ENOENT || errno == ENOTDIR) {
            noteMissingRoot(path, lists);
        }
    }
    if (text && Text::isValidUTF8(*text)) {
        sources.emplace();
        for (const auto& line : Text::split(*text, '\n')) {
            if (line.empty()) continue;
            auto source = unescapePath(line);
            if (!source.empty()) sources->push_back(std::move(source));
        }
    }
    return lists.byArgument.emplace(std::string(arg), std::move(sources)).first->second;
}

std::vector<std::string> resolveFileList(const Words& arguments, FileLists& lists) {
    std::vector<std::string> out;
    for (auto arg : arguments) {
        if (detail::begins(arg, "@")) {
            if (const auto& sources = fileList(arg, lists)) {
                out.insert(out.end(), sources->begin(), sources->end());
                continue;
            }
        }
        if (arg.ends_with(".swift")) out.emplace_back(arg);
    }
    return out;
}

}  // namespace

namespace {

class ModuleReader : public detail::Reader<std::vector<ModuleCompileInfo>> {
public:
    void add(const Steps& steps) override {
        detail::makeRoom(result_, steps.modules.size());
        // Each step's command is asked for while the one before it is split.
        constexpr size_t ahead = 2;
        for (size_t i = 0; i < std::min(ahead, steps.modules.size()); ++i) detail::prefetch(*steps.modules[i].command);
        for (size_t s = 0; s < steps.modules.size(); ++s) {
            const auto& step = steps.modules[s];
            if (s + ahead < steps.modules.size()) detail::prefetch(*steps.modules[s + ahead].command);
            // The step's last command gives the compiler and at least one argument, or no record.
            words_.clear();
            words_.addCommandLine(*step.command);
            if (words_.size() < 2) continue;
            ModuleCompileInfo& info = result_.emplace_back();
            info.moduleName = step.moduleName;
            info.arch = step.arch;
            info.workingDirectory = step.workingDirectory;
            info.swiftc = std::string(words_[0]);
            Words recorded = words_.words(1);
            info.driverArgs = uncached(recorded, kept_);
            info.sourceFiles = resolveFileList(recorded, lists_);
            info.order = step.order;
            info.recordedArgs = std::move(recorded);
        }
    }
    std::vector<ModuleCompileInfo> finish() override { return std::move(result_); }

private:
    std::vector<ModuleCompileInfo> result_;
    FileLists lists_;
    // One buffer for every step's words, and one for the arguments kept: each record copies out its own once.
    Words::Builder words_{Words::Builder::Storage::shared}, kept_{Words::Builder::Storage::shared};
};

}  // namespace

std::unique_ptr<detail::Reader<std::vector<ModuleCompileInfo>>> detail::moduleReader() {
    return std::make_unique<ModuleReader>();
}

std::vector<ModuleCompileInfo> modules(const Steps& steps) { return detail::readAll(detail::moduleReader(), steps); }

std::vector<ModuleCompileInfo> parseModules(std::string_view log) { return modules(readSteps(log)); }

namespace {

/// Whether the argument could begin compilation-cache arguments: its length first, which is at hand
/// without reading its bytes, then its dash. Inline: it is asked of every argument of every command.
inline bool mayBeCacheFlag(std::string_view a) {
    return a.size() < 64 && (cacheFlagLengths >> a.size() & 1) && a[0] == '-';
}

/// Which flag above the argument is, if any.
inline CacheFlag cacheFlag(std::string_view a) {
    if (!mayBeCacheFlag(a)) return CacheFlag::none;
    const auto& of = cacheFlagsByLength[a.size()];
    // Every flag has at least four bytes (the table says so): its first four and last four, read as
    // numbers, set most arguments of its length apart without a call to compare.
    auto word = [](const char* at) {
        uint32_t w;
        std::memcpy(&w, at, 4);
        return w;
    };
    const size_t n = a.size();
    const uint32_t head = word(a.data()), tail = word(a.data() + n - 4);
    for (size_t k = 0; k < of.count; ++k) {
        const char* flag = of.flags[k].first.data();
        if (head == word(flag) && tail == word(flag + n - 4) && std::memcmp(a.data() + 4, flag + 4, n - 4) == 0)
            return of.flags[k].second;
    }
    return CacheFlag::none;
}

/// How many arguments from `i` are compilation-cache arguments: 0 for any other.
size_t cacheArgumentsAt(const Words& arguments, size_t i) {
    const size_t n = arguments.size();
    switch (cacheFlag(arguments[i])) {
    case CacheFlag::alone:
        return 1;
    case CacheFlag::withValue:
        return std::min<size_t>(2, n - i);
    case CacheFlag::xfrontend: {
        if (i + 1 >= n) return 0;
        const CacheFlag next = cacheFlag(arguments[i + 1]);
        if (next == CacheFlag::alone) return 2;
        if (next != CacheFlag::withValue) return 0;
        // The value is passed to the frontend the same way, behind its own -Xfrontend.
        bool valueBehindXfrontend = i + 3 < n && arguments[i + 2] == "-Xfrontend";
        return std::min<size_t>(valueBehindXfrontend ? 4 : 3, n - i);
    }
    case CacheFlag::none:
        break;
    }
    return 0;
}

}  // namespace

Words uncached(const Words& arguments, Words::Builder& out) {
    const size_t n = arguments.size();
    size_t i = 0;
    while (i < n && (!mayBeCacheFlag(arguments[i]) || cacheArgumentsAt(arguments, i) == 0)) ++i;
    // Most builds run without the cache: the same words, shared.
    if (i == n) return arguments;
    // The runs of words kept, which share the arguments' bytes: none is copied.
    std::vector<std::pair<size_t, size_t>> kept;
    kept.reserve(8);
    size_t from = 0;
    while (i < n) {
        if (size_t skip = mayBeCacheFlag(arguments[i]) ? cacheArgumentsAt(arguments, i) : 0) {
            if (from < i) kept.emplace_back(from, i);
            i += skip;
            from = i;
        } else {
            i += 1;
        }
    }
    if (from < n) kept.emplace_back(from, n);
    out.clear();
    return out.picked(arguments, kept);
}

Words uncached(const Words& arguments) {
    Words::Builder out;
    return uncached(arguments, out);
}

std::vector<std::string> resolveFileList(const Words& arguments) {
    FileLists lists;
    return resolveFileList(arguments, lists);
}

std::string escapePath(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 8);
    for (char c : path) {
        if (c == '\\' || c == ' ' || c == '"' || c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string unescapePath(std::string_view text) { return ModuleCompileInfo::plainPath(text); }

}  // namespace pevra::BuildLog

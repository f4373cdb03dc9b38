#include "support/Words.h"

#include "support/Text.h"

#include <array>
#include <cstring>
#include <new>
#include <stdexcept>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pevra {

Words::Words(const std::vector<std::string>& words) {
    Builder builder;
    for (const auto& word : words) builder.add(word);
    *this = builder.words();
}

Words::Words(std::initializer_list<std::string_view> words) {
    Builder builder;
    for (auto word : words) builder.add(word);
    *this = builder.words();
}

Words Words::split(std::string_view commandLine) {
    Builder builder;
    builder.addCommandLine(commandLine);
    return builder.words();
}

std::string_view Words::at(size_t i) const {
    if (i >= size()) throw std::out_of_range("word " + std::to_string(i) + " of " + std::to_string(size()));
    return (*this)[i];
}

const std::vector<std::string>& Words::strings() const {
    static const std::vector<std::string> none;
    if (!block_) return none;
    std::call_once(block_->stringsOnce, [&] {
        block_->strings.reserve(size());
        for (auto word : *this) block_->strings.emplace_back(word);
    });
    return block_->strings;
}

bool operator==(const Words& a, const Words& b) {
    if (a.block_ == b.block_) return true;
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool operator==(const Words& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

void Words::Chunk::release() {
    if (owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        this->~Chunk();
        ::operator delete(this);
    }
}

void Words::release() {
    if (block_ && block_->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        Chunk* chunk = block_->chunk;
        block_->~Block();
        if (chunk)
            chunk->release();
        else
            ::operator delete(block_);
    }
    block_ = nullptr;
}

namespace {
// Big enough that a log's records take few, small enough that one kept alone wastes little.
constexpr size_t chunkBytes = 64 << 10;
}  // namespace

Words::Builder::~Builder() {
    if (chunk_) chunk_->release();
}

Words::Block* Words::Builder::place(size_t size) {
    if (!shared_ || size > chunkBytes / 4) return new (::operator new(size)) Block;
    // Every block starts where a Block may.
    size = (size + alignof(Block) - 1) & ~(alignof(Block) - 1);
    if (!chunk_ || chunk_->capacity - chunk_->used < size) {
        if (chunk_) chunk_->release();
        chunk_ = new (::operator new(sizeof(Chunk) + chunkBytes)) Chunk;
        chunk_->capacity = chunkBytes;
    }
    auto* block = new (chunk_->bytes() + chunk_->used) Block;
    chunk_->used += size;
    chunk_->owners.fetch_add(1, std::memory_order_relaxed);
    block->chunk = chunk_;
    return block;
}

Words Words::Builder::words(size_t first) {
    close();
    if (first >= spans_.size()) return {};
    const size_t count = spans_.size() - first, from = spans_[first].from, bytes = bytes_.size() - from;
    Block* block = place(sizeof(Block) + count * sizeof(Span) + bytes);
    block->count = count;
    Span* spans = block->spans();
    for (size_t i = 0; i < count; ++i) spans[i] = {spans_[first + i].from - from, spans_[first + i].size};
    std::memcpy(block->bytes(), bytes_.data() + from, bytes);
    return Words(block);
}

namespace {

// The bytes that end a run of plain bytes outside quotes, looked up at once: a build log's words are
// read byte by byte.
constexpr std::array<bool, 256> endsPlainRun = [] {
    std::array<bool, 256> ends{};
    for (unsigned char c : {' ', '\t', '\'', '"', '\\'}) ends[c] = true;
    for (size_t c = 0x80; c < 256; ++c) ends[c] = true;
    return ends;
}();

/// Where the run of plain bytes from `p` ends: sixteen bytes at a time while that many are left.
const char* plainRunEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), single = _mm_set1_epi8('\''),
                  dbl = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // The bytes themselves are or-ed in: the mask takes each byte's top bit, set for non-ASCII bytes.
        __m128i ends = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, tab)),
                                                 _mm_or_si128(_mm_cmpeq_epi8(v, single), _mm_cmpeq_epi8(v, dbl))),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, backslash), v));
        if (int mask = _mm_movemask_epi8(ends)) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && !endsPlainRun[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

}  // namespace

void Words::Builder::addCommandLine(std::string_view commandLine) {
    close();
    const size_t bytes = bytes_.size(), spans = spans_.size();
    if (addAsciiCommandLine(commandLine)) return;
    // Not ASCII: what was added is taken back and the line read a character at a time.
    bytes_.resize(bytes);
    spans_.resize(spans);
    open_ = false;
    addCharacters(Text::graphemes(commandLine));
}

// The rules over ASCII text, taking the runs between quotes, escapes and blanks whole: build logs are
// long command lines, read by the thousand. False when the text is not ASCII, where a character may be
// more than one byte.
bool Words::Builder::addAsciiCommandLine(std::string_view text) {
    bool inSingle = false, inDouble = false;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        // The run of bytes that the current state copies as they are.
        const char* run = p;
        if (inSingle) {
            while (p < end && *p != '\'' && static_cast<signed char>(*p) >= 0) ++p;
        } else if (inDouble) {
            while (p < end && *p != '"' && *p != '\\' && static_cast<signed char>(*p) >= 0) ++p;
        } else {
            p = plainRunEnd(p, end);
        }
        if (p != run) append(std::string_view(run, static_cast<size_t>(p - run)));
        if (p == end) break;
        char c = *p;
        if (static_cast<signed char>(c) < 0) return false;
        ++p;
        if (c == '\\') {  // never inside single quotes: the run above took it
            if (p < end) {
                if (static_cast<signed char>(*p) < 0) return false;
                append(*p++);
            }
        } else if (c == '\'') {
            inSingle = !inSingle;
            open();
        } else if (c == '"') {
            inDouble = !inDouble;
            open();
        } else {  // a blank outside quotes
            close();
        }
    }
    close();
    return true;
}

// The words of a command line read a character (grapheme) at a time.
void Words::Builder::addCharacters(const std::vector<std::string_view>& chars) {
    bool inSingle = false, inDouble = false;
    for (size_t i = 0; i < chars.size(); ++i) {
        std::string_view c = chars[i];
        if (c == "\\" && !inSingle) {
            if (i + 1 < chars.size()) append(chars[++i]);
            continue;
        }
        if (c == "'" && !inDouble) {
            inSingle = !inSingle;
            open();
            continue;
        }
        if (c == "\"" && !inSingle) {
            inDouble = !inDouble;
            open();
            continue;
        }
        if ((c == " " || c == "\t") && !inSingle && !inDouble) {
            close();
            continue;
        }
        append(c);
    }
    close();
}

}  // namespace pevra

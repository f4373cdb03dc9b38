#include "support/Words.h"

#include "support/Text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <sys/mman.h>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pevra {

namespace {
constexpr size_t hugeBytes = 2 << 20;

// Huge chunks let go of, kept for the records made next: a log's records go when the next log's are
// made, and the system zeroes a fresh mapping as it is first written, the largest cost of the kernel's
// in making a big log's records. Marked free while kept, so memory pressure takes them back; a
// bounded few, so a process that once made many records keeps little: room for the words of a
// build log of about a hundred megabytes, which take some seventy.
class SpareChunks {
public:
    void* take() {
        std::lock_guard lock(mutex_);
        return count_ ? spare_[--count_] : nullptr;
    }
    bool keep(void* chunk) {
#if defined(MADV_FREE)
        // Its bytes are not needed again: the system may take the pages back rather than swap them.
        ::madvise(chunk, hugeBytes, MADV_FREE);
#endif
        std::lock_guard lock(mutex_);
        if (count_ == spare_.size()) return false;
        spare_[count_++] = chunk;
        return true;
    }

private:
    std::mutex mutex_;
    std::array<void*, 48> spare_{};
    size_t count_ = 0;
};

SpareChunks& spareChunks() {
    // Never destroyed: chunks may be let go of by records that outlive main.
    static auto* spare = new SpareChunks;
    return *spare;
}
}  // namespace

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
        // A chunk's block is let go of with its chunk, which must then free the strings; one with a base
        // is listed already.
        if (chunk_ && !block_->base) {
            Block* head = chunk_->listed.load(std::memory_order_relaxed);
            do block_->nextListed = head;
            while (!chunk_->listed.compare_exchange_weak(head, block_, std::memory_order_release, std::memory_order_relaxed));
        }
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
        for (Block* block = listed.load(std::memory_order_acquire); block;) {
            Block* next = block->nextListed;
            Block* base = block->base;
            Chunk* baseChunk = block->baseChunk;
            block->~Block();
            letGo(base, baseChunk);
            block = next;
        }
        const size_t mapped = this->mapped;
        this->~Chunk();
        if (mapped) {
            if (mapped != hugeBytes || !spareChunks().keep(this)) ::munmap(this, mapped);
        } else
            ::operator delete(this);
    }
}

void Words::letGo(Block* block, Chunk* chunk) {
    if (chunk) return chunk->release();
    // A Words that shares another's bytes lets go of that one after itself.
    while (block && block->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        Block* base = block->base;
        Chunk* baseChunk = block->baseChunk;
        block->~Block();
        ::operator delete(block);
        if (baseChunk) return baseChunk->release();
        block = base;
    }
}

void Words::release() {
    letGo(block_, chunk_);
    block_ = nullptr;
    chunk_ = nullptr;
}

namespace {
// Big enough that a log's records take few, small enough that one kept alone wastes little.
constexpr size_t chunkBytes = 64 << 10;
// A builder that has filled this many takes huge-page buffers: a big build log's records are tens of
// megabytes, and faulting them in a small page at a time cost more than splitting the lines.
constexpr size_t smallChunks = 32;

// A chunk of its own huge-page-aligned mapping, or nothing when the system gives none.
void* mapHuge() {
    if (void* spare = spareChunks().take()) return spare;
    void* at = ::mmap(nullptr, 2 * hugeBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return nullptr;
    auto* bytes = static_cast<char*>(at);
    const uintptr_t address = reinterpret_cast<uintptr_t>(bytes);
    char* aligned = reinterpret_cast<char*>((address + hugeBytes - 1) & ~uintptr_t(hugeBytes - 1));
    if (aligned != bytes) ::munmap(bytes, size_t(aligned - bytes));
    if (char* tail = aligned + hugeBytes; tail != bytes + 2 * hugeBytes) ::munmap(tail, size_t(bytes + 2 * hugeBytes - tail));
#if defined(MADV_HUGEPAGE)
    ::madvise(aligned, hugeBytes, MADV_HUGEPAGE);
#endif
    return aligned;
}
}  // namespace

Words::Builder::~Builder() {
    if (chunk_) chunk_->release();
}

void Words::Builder::clear() {
    size_ = 0;
    spans_.clear();
    open_ = false;
    if (shared_ && chunk_) {
        buf_ = chunk_->bytes() + chunk_->used;
        capacity_ = chunk_->capacity - chunk_->used;
    } else {
        buf_ = own_.get();
        capacity_ = ownCapacity_;
    }
}

void Words::Builder::grow(size_t more) {
    const size_t need = size_ + more;
    if (shared_ && need <= chunkBytes / 4) {
        // The free end of the shared buffer, or a fresh one; the old one is let go once read from.
        Chunk* old = nullptr;
        if (!chunk_ || chunk_->capacity - chunk_->used < need) {
            old = chunk_;
            // A spare huge one before a small one: its pages are in memory already, a small one's are not.
            void* huge = ++chunks_ > smallChunks ? mapHuge() : spareChunks().take();
            if (huge) {
                chunk_ = new (huge) Chunk;
                chunk_->mapped = hugeBytes;
                chunk_->capacity = hugeBytes - sizeof(Chunk);
            } else {
                chunk_ = new (::operator new(sizeof(Chunk) + chunkBytes)) Chunk;
                chunk_->capacity = chunkBytes;
            }
        }
        char* to = chunk_->bytes() + chunk_->used;
        if (to != buf_ && size_) std::memmove(to, buf_, size_);
        buf_ = to;
        capacity_ = chunk_->capacity - chunk_->used;
        if (old) old->release();
        return;
    }
    if (buf_ == own_.get() && ownCapacity_ >= need) {
        capacity_ = ownCapacity_;
        return;
    }
    const size_t capacity = std::max({need, ownCapacity_ * 2, size_t(256)});
    std::unique_ptr<char[]> fresh(new char[capacity]);
    if (size_) std::memcpy(fresh.get(), buf_, size_);
    own_ = std::move(fresh);
    ownCapacity_ = capacity;
    buf_ = own_.get();
    capacity_ = capacity;
}

Words::Block* Words::Builder::placeBlock(size_t count, size_t bytes) {
    const size_t header = sizeof(Block) + count * sizeof(Span);
    if (shared_) reserve(header + alignof(Block));
    if (shared_ && chunk_ && buf_ == chunk_->bytes() + chunk_->used) {
        // After the words made in place, if any.
        const size_t at = (chunk_->used + size_ + alignof(Block) - 1) & ~(alignof(Block) - 1);
        Block* block = new (chunk_->bytes() + at) Block;
        block->chunk = chunk_;
        chunk_->used = at + header;
        chunk_->owners.fetch_add(1, std::memory_order_relaxed);
        // Written no more: what is added next goes to the free end.
        capacity_ = size_;
        return block;
    }
    return new (::operator new(header + bytes)) Block;
}

Words Words::Builder::words(size_t first) {
    close();
    if (first >= spans_.size()) return {};
    const size_t count = spans_.size() - first, from = spans_[first].from, bytes = size_ - from;
    if (bytes > UINT32_MAX) throw std::length_error("words of " + std::to_string(bytes) + " bytes");
    Block* block = placeBlock(count, bytes);
    if (block->chunk) {
        // The words stay where they were made; the header and spans go after them.
        block->text = buf_ + from;
    } else {
        char* text = reinterpret_cast<char*>(block->spans() + count);
        if (bytes) std::memcpy(text, buf_ + from, bytes);
        block->text = text;
    }
    block->count = count;
    Span* spans = block->spans();
    for (size_t i = 0; i < count; ++i)
        spans[i] = {static_cast<uint32_t>(spans_[first + i].from - from), static_cast<uint32_t>(spans_[first + i].size)};
    return Words(block, block->chunk);
}

Words Words::Builder::picked(const Words& source, const std::vector<std::pair<size_t, size_t>>& runs) {
    size_t count = 0;
    for (auto [from, to] : runs) count += to - from;
    if (count == 0) return {};
    close();
    Block* block = placeBlock(count, 0);
    block->base = source.block_;
    block->baseChunk = source.chunk_;
    hold(source.block_, source.chunk_);
    if (Chunk* chunk = block->chunk) {
        // Its chunk lets go of the base with it.
        Block* head = chunk->listed.load(std::memory_order_relaxed);
        do block->nextListed = head;
        while (!chunk->listed.compare_exchange_weak(head, block, std::memory_order_release, std::memory_order_relaxed));
    }
    block->text = source.block_->text;
    block->count = count;
    Span* spans = block->spans();
    for (auto [from, to] : runs) spans = std::copy(source.block_->spans() + from, source.block_->spans() + to, spans);
    return Words(block, block->chunk);
}

namespace {

// Where a line's blanks are, and where a run of plain bytes outside quotes stops (a blank, a quote, a
// backslash or a non-ASCII byte), sixty-four bytes at a time: one bit a byte. A build log's command
// lines are split by the thousand, word by word.
struct Masks {
    uint64_t blank = 0, stop = 0;
};

Masks masksOf(const char* p) {
    Masks m;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), single = _mm_set1_epi8('\''),
                  dbl = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    for (int k = 0; k < 4; ++k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab));
        // The bytes themselves are or-ed in: the mask takes each byte's top bit, set for non-ASCII bytes.
        __m128i stop = _mm_or_si128(_mm_or_si128(blank, v),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, single),
                                                 _mm_or_si128(_mm_cmpeq_epi8(v, dbl), _mm_cmpeq_epi8(v, backslash))));
        m.blank |= uint64_t(unsigned(_mm_movemask_epi8(blank))) << (16 * k);
        m.stop |= uint64_t(unsigned(_mm_movemask_epi8(stop))) << (16 * k);
    }
#else
    for (int i = 0; i < 64; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        const bool blank = c == ' ' || c == '\t';
        m.blank |= uint64_t(blank) << i;
        m.stop |= uint64_t(blank || c == '\'' || c == '"' || c == '\\' || c >= 0x80) << i;
    }
#endif
    return m;
}

#if defined(__x86_64__)
// The same thirty-two bytes at a time, where the processor can: every byte of a build log's commands is
// read here.
__attribute__((target("avx2"))) Masks masksOfAvx2(const char* p) {
    const __m256i space = _mm256_set1_epi8(' '), tab = _mm256_set1_epi8('\t'), single = _mm256_set1_epi8('\''),
                  dbl = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\');
    Masks m;
    for (int k = 0; k < 2; ++k) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
        __m256i blank = _mm256_or_si256(_mm256_cmpeq_epi8(v, space), _mm256_cmpeq_epi8(v, tab));
        __m256i stop = _mm256_or_si256(_mm256_or_si256(blank, v),
                                       _mm256_or_si256(_mm256_cmpeq_epi8(v, single),
                                                       _mm256_or_si256(_mm256_cmpeq_epi8(v, dbl), _mm256_cmpeq_epi8(v, backslash))));
        m.blank |= uint64_t(uint32_t(_mm256_movemask_epi8(blank))) << (32 * k);
        m.stop |= uint64_t(uint32_t(_mm256_movemask_epi8(stop))) << (32 * k);
    }
    return m;
}

// The widest form this processor has, chosen once.
Masks (*widestMasks())(const char*) {
    // Asked while statics are made: the processor's features may not have been read yet.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? masksOfAvx2 : masksOf;
}
Masks (*const blockMasks)(const char*) = widestMasks();
#else
Masks (*const blockMasks)(const char*) = masksOf;
#endif

/// The stops of one line, read a block at a time as the split goes along it.
class LineStops {
public:
    LineStops(const char* text, size_t size) : text_(text), size_(size) {}

    /// The first stop at or after `at`; the line's size when none.
    size_t stop(size_t at) { return next(at, [](const Masks& m) { return m.stop; }); }
    /// The masks of the block that begins at `base`, a multiple of 64 below the line's size.
    const Masks& block(size_t base) {
        if (base != base_) load(base);
        return masks_;
    }

private:
    template <typename Bits>
    size_t next(size_t at, Bits bits) {
        for (;;) {
            if (at >= size_) return size_;
            if (at < base_ || at - base_ >= 64) load(at);
            if (uint64_t found = bits(masks_) >> (at - base_)) return std::min(size_, at + size_t(std::countr_zero(found)));
            at = base_ + 64;
        }
    }
    // Blocks at fixed places from the line's start, each read once however many words it holds.
    void load(size_t at) {
        base_ = at & ~size_t(63);
        if (size_ - base_ >= 64) {
            masks_ = blockMasks(text_ + base_);
            return;
        }
        // The end of the line: the bytes past it read as blanks, which stop every run.
        char last[64];
        std::memset(last, ' ', sizeof last);
        std::memcpy(last, text_ + base_, size_ - base_);
        masks_ = blockMasks(last);
    }

    const char* const text_;
    const size_t size_;
    size_t base_ = SIZE_MAX;
    Masks masks_;
};

}  // namespace

void Words::Builder::addCommandLine(std::string_view commandLine) {
    close();
    const size_t bytes = size_, spans = spans_.size();
    if (addAsciiCommandLine(commandLine)) return;
    // Not ASCII: what was added is taken back and the line read a character at a time.
    size_ = bytes;
    spans_.resize(spans);
    open_ = false;
    addCharacters(Text::graphemes(commandLine));
}

namespace {

/// The words from `r` (outside any word) that end before the first quote, backslash or non-ASCII byte,
/// found from the blanks' bits alone: most words of a build log's commands. Each is passed to
/// `word(start, end)`. Gives where the rules must take over: the start of the word that holds such a
/// byte, with the byte's place in `special` (the bytes between are plain); the line's size when all of
/// it was read.
template <typename Word>
size_t plainWords(LineStops& stops, size_t size, size_t r, Word word, size_t& specialAt) {
    constexpr size_t none = SIZE_MAX;
    size_t open = none;  // the start of a word going on past its block
    for (size_t base = r & ~size_t(63); base < size; base += 64) {
        const Masks& m = stops.block(base);
        // The bytes before `r` are read already: as blanks here.
        const uint64_t before = r > base ? (uint64_t(1) << (r - base)) - 1 : 0;
        const uint64_t blank = m.blank | before;
        // Only the bytes before the block's first byte for the rules are read here: the words of a path
        // with an escaped blank are mostly plain ones before it.
        const uint64_t special = m.stop & ~blank;
        const uint64_t upto = special ? (uint64_t(1) << std::countr_zero(special)) - 1 : ~uint64_t(0);
        // A word starts at a byte after a blank and ends at a blank after a byte; the bit below the block
        // is the byte before it, a blank unless a word is open.
        const uint64_t afterBlank = blank << 1 | uint64_t(open == none);
        uint64_t starts = ~blank & afterBlank & upto, ends = blank & ~afterBlank & upto;
        if (open != none && ends) {
            word(open, base + size_t(std::countr_zero(ends)));
            ends &= ends - 1;
            open = none;
        }
        if (open == none) {
            for (; starts; starts &= starts - 1) {
                const size_t from = base + size_t(std::countr_zero(starts));
                if (!ends) {
                    open = from;
                    break;
                }
                word(from, base + size_t(std::countr_zero(ends)));
                ends &= ends - 1;
            }
        }
        // The word that holds the byte, from its start: one going on from before, or one beginning there.
        if (special) {
            specialAt = base + size_t(std::countr_zero(special));
            return open != none ? open : specialAt;
        }
    }
    // Past the last block the line ends; the bytes past it read as blanks, so only a line of whole
    // blocks leaves a word open here.
    if (open != none) word(open, size);
    return size;
}

}  // namespace

// The rules over ASCII text. The line is copied whole and each word made in place where it lies: a word
// without quotes or escapes, most of a build log's, is then only found, not copied again. A word is never
// longer than the text it is read from, so it never overtakes its reading. False when the text is not
// ASCII, where a character may be more than one byte.
bool Words::Builder::addAsciiCommandLine(std::string_view text) {
    const size_t n = text.size();
    reserve(n);
    const char* const src = text.data();
    char* const dst = buf_ + size_;
    if (n) std::memcpy(dst, src, n);
    LineStops stops(src, n);
    size_t used = 0;  // the end of the last word made
    auto plain = [&](size_t from, size_t to) {
        spans_.push_back({size_ + from, to - from});
        used = to;
    };
    for (size_t r = 0;;) {
        size_t special = n;
        r = plainWords(stops, n, r, plain, special);
        if (r >= n) break;
        // One word by the rules, from its first byte. Its bytes before the special one are plain: the
        // first run ends there without the blocks behind it read again.
        const size_t start = r;
        size_t w = r;  // where the word's next byte goes
        bool open = false, inSingle = false, inDouble = false, first = true;
        for (;;) {
            // The run of bytes that the current state copies as they are.
            size_t run = r;
            if (inSingle) {
                while (r < n && src[r] != '\'' && static_cast<signed char>(src[r]) >= 0) ++r;
            } else if (inDouble) {
                while (r < n && src[r] != '"' && src[r] != '\\' && static_cast<signed char>(src[r]) >= 0) ++r;
            } else {
                r = first ? special : stops.stop(r);
            }
            first = false;
            if (r != run) {
                if (w != run) std::memcpy(dst + w, src + run, r - run);
                w += r - run;
                open = true;
            }
            if (r == n) break;
            const char c = src[r];
            if (static_cast<signed char>(c) < 0) return false;
            ++r;
            if (c == '\\') {  // never inside single quotes: the run above took it
                if (r < n) {
                    if (static_cast<signed char>(src[r]) < 0) return false;
                    dst[w++] = src[r++];
                    open = true;
                }
            } else if (c == '\'') {
                inSingle = !inSingle;
                open = true;
            } else if (c == '"') {
                inDouble = !inDouble;
                open = true;
            } else {  // a blank outside quotes
                break;
            }
        }
        if (open) {
            spans_.push_back({size_ + start, w - start});
            used = w;
        }
    }
    size_ += used;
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

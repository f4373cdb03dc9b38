#pragma once
// What the injector needs to know of an image the loader mapped: where it lies, its symbols (from
// the file's full symbol table, so non-exported ones too), the relocation slots that name a symbol,
// its initialisers and its libraries. ELF on this platform.
#include <cstdint>
#include <cstring>
#include <elf.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pevra::native {

/// One ELF file mapped read-only: section headers, symbol tables, relocations.
class ElfFile {
public:
    struct Section {
        std::string_view name;  // in the mapped file
        uint64_t address = 0, offset = 0, size = 0;
        uint32_t type = 0;
    };
    struct Symbol {
        std::string_view name;
        uint64_t value = 0, size = 0;
        bool defined = false, global = false, function = false;
    };
    /// A relocation that fills a pointer slot with a symbol's address (GLOB_DAT, JUMP_SLOT, 64-bit absolute).
    struct Slot {
        uint64_t offset = 0;
        std::string_view symbol;
        bool weak = false;
    };

    /// Null with `error` set for a missing, unreadable or non-ELF file.
    static std::unique_ptr<ElfFile> open(const std::string& path, std::string* error = nullptr);
    ~ElfFile();
    ElfFile(const ElfFile&) = delete;
    ElfFile& operator=(const ElfFile&) = delete;

    const std::vector<Section>& sections() const { return sections_; }
    const Section* section(std::string_view name) const;
    bool hasSymtab() const { return symtab_ != nullptr; }
    size_t symbolCount() const;
    /// Every symbol of .symtab (or .dynsym when the file has none).
    void forEachSymbol(const std::function<void(const Symbol&)>& visit) const;
    /// The same with the visitor inlined, for passes that run over every symbol of an image.
    template <typename Visit> void visitSymbols(Visit&& visit) const;
    /// Only the defined symbols, inlined: the others are passed over before their names are read.
    template <typename Visit> void visitDefined(Visit&& visit) const;
    std::vector<Slot> slots() const;
    /// The load-relative pointer slots (R_X86_64_RELATIVE): slot address to the address it is given,
    /// both before the load bias, ordered by slot.
    std::vector<std::pair<uint64_t, uint64_t>> relativeSlots() const;
    /// Names (from .symtab, by address) of DT_INIT and each .init_array entry; "?" when unnamed.
    std::vector<std::string> initializers() const;
    std::vector<std::string> needed() const;
    /// The file's 8 bytes at a link-time address inside an initialised section.
    std::optional<uint64_t> word(uint64_t address) const { return fileWord(address); }

private:
    ElfFile() = default;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    std::vector<Section> sections_;
    const Section* symtab_ = nullptr;
    const Section* strtab_ = nullptr;
    const Section* dynsym_ = nullptr;
    const Section* dynstr_ = nullptr;
    struct SymbolTable {
        const Elf64_Sym* syms;
        uint64_t count;
        const char* names;
        uint64_t namesSize;
    };
    /// .symtab with its names (or .dynsym with its), when both lie inside the file.
    std::optional<SymbolTable> symbolTable() const {
        const Section* table = symtab_ ? symtab_ : dynsym_;
        const Section* strings = symtab_ ? strtab_ : dynstr_;
        if (!table || !strings) return std::nullopt;
        const uint64_t count = table->size / sizeof(Elf64_Sym);
        auto* syms = at<Elf64_Sym>(table->offset, count);
        if (!syms || !at<char>(strings->offset, strings->size)) return std::nullopt;
        return SymbolTable{syms, count, reinterpret_cast<const char*>(data_ + strings->offset), strings->size};
    }
    template <typename T> const T* at(uint64_t offset, uint64_t count = 1) const {
        if (offset > size_ || count > (size_ - offset) / sizeof(T)) return nullptr;
        return reinterpret_cast<const T*>(data_ + offset);
    }

    std::optional<uint64_t> fileWord(uint64_t address) const;
};

template <typename Visit> void ElfFile::visitSymbols(Visit&& visit) const {
    const auto table = symbolTable();
    if (!table) return;
    const auto [syms, count, names, namesSize] = *table;
    for (uint64_t i = 1; i < count; ++i) {
        const Elf64_Sym& e = syms[i];
        if (e.st_name >= namesSize) continue;
        const char* n = names + e.st_name;
        Symbol s;
        s.name = std::string_view(n, ::strnlen(n, namesSize - e.st_name));
        s.value = e.st_value;
        s.size = e.st_size;
        const int type = ELF64_ST_TYPE(e.st_info);
        s.defined = e.st_shndx != SHN_UNDEF && e.st_shndx != SHN_ABS && type != STT_SECTION && type != STT_FILE &&
                    type != STT_TLS && !s.name.empty();
        s.global = ELF64_ST_BIND(e.st_info) != STB_LOCAL;
        s.function = type == STT_FUNC;
        visit(s);
    }
}

/// The length of a NUL-terminated name of at most `max` bytes. Names are short: the first 32 bytes
/// are looked at in two vector compares, without a call.
inline size_t nameLength(const char* p, size_t max) {
#ifdef __SSE2__
    if (max >= 32) {
        const __m128i zero = _mm_setzero_si128();
        const auto low = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero)));
        const auto high = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), zero)));
        if (const unsigned ends = low | high << 16) return size_t(__builtin_ctz(ends));
        return 32 + ::strnlen(p + 32, max - 32);
    }
#endif
    return ::strnlen(p, max);
}

template <typename Visit> void ElfFile::visitDefined(Visit&& visit) const {
    const auto table = symbolTable();
    if (!table) return;
    const auto [syms, count, names, namesSize] = *table;
    for (uint64_t i = 1; i < count; ++i) {
        const Elf64_Sym& e = syms[i];
        const int type = ELF64_ST_TYPE(e.st_info);
        if (e.st_shndx == SHN_UNDEF || e.st_shndx == SHN_ABS || type == STT_SECTION || type == STT_FILE ||
            type == STT_TLS || e.st_name >= namesSize)
            continue;
        const char* n = names + e.st_name;
        const size_t length = nameLength(n, namesSize - e.st_name);
        if (length == 0) continue;
        Symbol s;
        s.name = std::string_view(n, length);
        s.value = e.st_value;
        s.size = e.st_size;
        s.defined = true;
        s.global = ELF64_ST_BIND(e.st_info) != STB_LOCAL;
        s.function = type == STT_FUNC;
        visit(s);
    }
}

/// A loaded image: its path, load bias and the segments the loader mapped.
struct LoadedImage {
    struct Segment {
        uintptr_t start = 0, end = 0;
        uint32_t flags = 0;  // PF_R, PF_W, PF_X
    };
    std::string path;  // the main program's real path in place of its empty name
    uintptr_t base = 0;
    std::vector<Segment> segments;
    std::vector<std::pair<uintptr_t, uintptr_t>> relro;  // read-only once relocated
    uintptr_t dynamic = 0;                                // the mapped dynamic section
    uintptr_t low() const;
    uintptr_t high() const;
    bool contains(uintptr_t address) const { return address >= low() && address < high(); }
    /// Inside an executable segment.
    bool inText(uintptr_t address) const;
};

/// Exported symbols of a loaded image through its own hash table: no reading, no building.
class DynamicSymbols {
public:
    explicit DynamicSymbols(const LoadedImage& image);
    /// The symbol named `name` followed by `suffix` (no string is built).
    std::optional<uintptr_t> find(std::string_view name, std::string_view suffix = {}) const;
    /// `find` for many names at once, 0 for those not found: the table's cache misses overlap
    /// instead of following each other, which is most of the cost for a few thousand names.
    std::vector<uintptr_t> findAll(const std::vector<std::string_view>& names, std::string_view suffix = {}) const;
    /// Every defined symbol `find` can find, in the table's order.
    void forEachDefined(const std::function<void(std::string_view name, uintptr_t address)>& visit) const;
    /// The image's symbol slots from its relocations as mapped (the loader has just read them).
    std::vector<ElfFile::Slot> slots() const;
    /// Only those of the named symbols the image defines: one pass over the relocations, no names compared.
    std::vector<ElfFile::Slot> slots(const std::vector<std::string_view>& names) const;

private:
    /// The index of the defined symbol `name` + `suffix` in the table.
    std::optional<uint32_t> indexOf(std::string_view name, std::string_view suffix = {}) const;
    template <typename Wanted> std::vector<ElfFile::Slot> slotsWhere(uint32_t count, Wanted&& wanted) const;
    /// The symbols the hash table covers, [first, end): from its offset to the end of the last chain.
    std::pair<uint32_t, uint32_t> hashedRange() const;
    std::pair<uint32_t, uint32_t> findHashedRange() const;
    uintptr_t base_ = 0;
    const uint32_t* gnuHash_ = nullptr;
    const void* symbols_ = nullptr;
    const char* strings_ = nullptr;
    mutable std::optional<std::pair<uint32_t, uint32_t>> hashed_;  // `hashedRange`, found on first need
    const Elf64_Rela* rela_ = nullptr;
    const Elf64_Rela* pltRela_ = nullptr;
    size_t relaSize_ = 0, pltRelaSize_ = 0;
    size_t relativeCount_ = 0;  // the load-relative relocations the linker put first, which name no symbol
};

/// The loader's images in its order (the main program first); index = position.
std::vector<LoadedImage> loadedImages();
/// How many images the loader has unloaded so far.
unsigned long long imagesUnloaded();
/// The image that holds an address, by `dl_iterate_phdr`.
std::optional<LoadedImage> imageContaining(uintptr_t address);
/// The real path of the main program.
const std::string& mainProgram();
/// The folder that holds the main program (the app bundle).
const std::string& bundlePath();
/// Libraries the injector never rewrites: the system's, the Swift runtime's and the runtime's own.
bool systemImage(const std::string& path);

/// Name → address of every defined symbol of a loaded image, read once per path and base.
class SymbolIndex {
public:
    explicit SymbolIndex(const LoadedImage& image);
    bool ok() const { return file_ != nullptr; }
    std::optional<uintptr_t> find(std::string_view name) const;
    const ElfFile* file() const { return file_.get(); }
    const LoadedImage& image() const { return image_; }
    /// The defined symbol starting at an address, if any.
    std::optional<std::string_view> nameAt(uintptr_t address) const;
    void forEachDefined(const std::function<void(std::string_view name, uintptr_t address, bool global)>& visit) const;

private:
    LoadedImage image_;
    std::unique_ptr<ElfFile> file_;
    std::unordered_map<std::string_view, uintptr_t> byName_;
    std::unordered_map<uintptr_t, std::string_view> byAddress_;
    std::vector<std::pair<std::string_view, std::pair<uintptr_t, bool>>> all_;
};

/// Cached indexes of images that do not change (the app's); keyed by path and base.
const SymbolIndex& indexOf(const LoadedImage& image);

/// Page protections of the process: writable data of the images is written directly; anything else
/// is made writable for the store by what /proc/self/maps says, read on first need.
class Protections {
public:
    Protections() = default;
    explicit Protections(const std::vector<LoadedImage>& images);
    /// Adds an image the loader mapped after the others (its pages as the loader set them up).
    void add(const LoadedImage& image);
    /// The protection (PROT_*) of the page holding an address, or none when unmapped.
    std::optional<int> at(uintptr_t address) const;
    /// Stores `size` bytes at `address`, making the pages writable for the store and restoring
    /// their protection after it; false (nothing written) when that is not possible.
    bool store(uintptr_t address, const void* bytes, size_t size);
    bool storeWord(uintptr_t address, uintptr_t value) {
        // Inline for the common case, a run of stores into one image's writable data.
        if (address >= lastOpen_.first && address + sizeof value <= lastOpen_.second) {
            std::memcpy(reinterpret_cast<void*>(address), &value, sizeof value);
            return true;
        }
        return store(address, &value, sizeof value);
    }
    /// The start of an unmapped, page-aligned range of `size` bytes nearest to `near`.
    std::optional<uintptr_t> freeNear(uintptr_t near, size_t size);
    /// Opens ahead what `store` writes protected pages through (off an injection's clock); false
    /// when the kernel does not offer it (stores then change the pages' protection).
    static bool openMemoryFile();
    /// Whether `store` may use the memory file (on by default; off to exercise the other way).
    static void useMemoryFile(bool use);
    /// Records a mapping made after the snapshot.
    void note(uintptr_t start, uintptr_t end, int prot);

private:
    std::map<uintptr_t, std::pair<uintptr_t, int>> regions_;  // start -> (end, prot)
    std::vector<std::pair<uintptr_t, uintptr_t>> relroPages_, open_;
    mutable std::pair<uintptr_t, uintptr_t> lastOpen_{0, 0};
    struct Known {
        uintptr_t start = 0, end = 0;
        int prot = 0;
    };
    std::vector<Known> known_;  // the images' pages as the loader mapped them, by start (one list: made per injection)
    bool read_ = false;
    void read();
    /// One image's ranges, unsorted (the constructor sorts all at once).
    void collect(const LoadedImage& image);
    bool directlyWritable(uintptr_t address, size_t size) const;
};

/// The loader's images with their page protections, read ahead (on the background worker) and
/// brought up to date when needed: an injection then describes only the images loaded since.
struct ImageSnapshot {
    std::vector<LoadedImage> images;
    std::vector<char> system;  // `systemImage` of each image, worked out as it was added
    Protections protections;
    std::vector<const void*> headers;  // each image's program headers, as the loader lists them
    unsigned long long unloads = 0;
};
ImageSnapshot snapshotImages();
/// Adds the images loaded since; read again whole when any was unloaded or an earlier one changed.
void updateSnapshot(ImageSnapshot& snapshot);

}  // namespace pevra::native

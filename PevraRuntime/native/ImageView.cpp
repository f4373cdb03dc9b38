/*
 * Reads ELF images from two sides: from the file, through a read-only private mapping, and in
 * memory, through the tables the loader has already mapped. The loader's list becomes LoadedImage
 * records; dynamic lookups walk an image's own hash and relocation tables, while the symbol index
 * opens the file to reach names the dynamic table lacks. A snapshot keeps the images, their system
 * flags and their page protections in step: new images are appended, and a vanished one causes a
 * full reread. Those protections then choose how a store is made: a plain copy, the process's
 * memory file, or pages made writable for a moment.
 */
#include "ImageView.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pevra::native {

namespace {

// readlink writes no terminating NUL, so the string is built from the returned length. A failure
// gives an empty string.
std::string readLink(const char* path) {
    char buffer[4096];
    ssize_t n = ::readlink(path, buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

}  // namespace


// Returns null on failure, with the reason in `error` when the caller passed one. The file is
// checked in stages, so that nothing is read through the mapping before the header has been found
// large enough to exist.
std::unique_ptr<ElfFile> ElfFile::open(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<ElfFile> {
        if (error) *error = why;
        return nullptr;
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    // The header is read, not mapped: mapped, the first page would be faulted in with its
    // neighbours, which nothing else reads.
    Elf64_Ehdr header{};
    // The size is checked before the read, so a file shorter than an ELF64 header is refused
    // without being mapped.
    if (::fstat(fd, &st) != 0 || st.st_size < off_t(sizeof header) ||
        ::pread(fd, &header, sizeof header, 0) != ssize_t(sizeof header)) {
        ::close(fd);
        return fail(path + " is not an ELF file");
    }
    // The mapping stays valid after the descriptor is closed, so no descriptor is held for the
    // life of the object.
    void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return fail("cannot map " + path);
    // From here the object owns the mapping: each later failure return destroys `file`, whose
    // destructor unmaps it.
    std::unique_ptr<ElfFile> file(new ElfFile);
    file->data_ = static_cast<const uint8_t*>(map);
    file->size_ = size_t(st.st_size);
    const Elf64_Ehdr* eh = &header;
    if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64)
        return fail(path + " is not an ELF file");
    auto* sh = file->at<Elf64_Shdr>(eh->e_shoff, eh->e_shnum);
    // With no sections e_shstrndx cannot be below the count, so this also refuses an empty table
    // before `names` is taken from it.
    if (!sh || eh->e_shstrndx >= eh->e_shnum) return fail(path + " has no section headers");
    const Elf64_Shdr& names = sh[eh->e_shstrndx];
    file->sections_.reserve(eh->e_shnum);
    for (unsigned i = 0; i < eh->e_shnum; ++i) {
        Section s;
        // A name offset outside the name table or the file leaves the section with its default
        // name; the section itself is kept, so that indexes still match the header table.
        if (sh[i].sh_name < names.sh_size && names.sh_offset + sh[i].sh_name < file->size_) {
            const char* n = reinterpret_cast<const char*>(file->data_ + names.sh_offset + sh[i].sh_name);
            // The name may run to the end of its table or of the file, whichever comes first. With
            // a table of 100 bytes and an offset of 90, at most 10 bytes are searched for the NUL.
            const size_t room = std::min<uint64_t>(names.sh_size - sh[i].sh_name, file->size_ - (names.sh_offset + sh[i].sh_name));
            s.name = std::string_view(n, ::strnlen(n, room));
        }
        s.address = sh[i].sh_addr;
        s.offset = sh[i].sh_offset;
        // A NOBITS section takes no bytes in the file, so its size is set to 0 and no reader goes
        // looking for its contents there.
        s.size = sh[i].sh_type == SHT_NOBITS ? 0 : sh[i].sh_size;
        s.type = sh[i].sh_type;
        file->sections_.push_back(std::move(s));
    }
    // A second pass, because these pointers go into sections_, which must have stopped growing,
    // and because sh_link may name a section that comes later in the table.
    for (unsigned i = 0; i < eh->e_shnum; ++i) {
        const Section* s = &file->sections_[i];
        // The sh_link of a symbol table is the index of its string table, so each table is paired
        // with its own strings rather than with a section found by name.
        if ((s->type == SHT_SYMTAB || s->type == SHT_DYNSYM) && sh[i].sh_link < eh->e_shnum) {
            if (s->type == SHT_SYMTAB) {
                file->symtab_ = s;
                file->strtab_ = &file->sections_[sh[i].sh_link];
            } else {
                file->dynsym_ = s;
                file->dynstr_ = &file->sections_[sh[i].sh_link];
            }
        }
    }
    return file;
}

// Views and pointers into the mapping, such as the names returned by slots(), end with this
// object.
ElfFile::~ElfFile() {
    if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
}

// The first section of that name wins. The pointer is into sections_ and lives as long as this
// object.
const ElfFile::Section* ElfFile::section(std::string_view name) const {
    for (const auto& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

// The full symbol table is preferred; a stripped file has just the dynamic one. The count includes
// the null entry that opens an ELF symbol table.
size_t ElfFile::symbolCount() const {
    const Section* table = symtab_ ? symtab_ : dynsym_;
    return table ? table->size / sizeof(Elf64_Sym) : 0;
}

void ElfFile::forEachSymbol(const std::function<void(const Symbol&)>& visit) const { visitSymbols(visit); }

// Collects the places the loader fills with a symbol's plain address. Offsets are those of the
// file, without a load bias, and names are views into the mapping.
std::vector<ElfFile::Slot> ElfFile::slots() const {
    std::vector<Slot> out;
    if (!dynsym_ || !dynstr_) return out;
    const uint64_t nsyms = dynsym_->size / sizeof(Elf64_Sym);
    auto* syms = at<Elf64_Sym>(dynsym_->offset, nsyms);
    if (!syms) return out;
    for (const auto& s : sections_) {
        if (s.type != SHT_RELA) continue;
        const uint64_t n = s.size / sizeof(Elf64_Rela);
        auto* rela = at<Elf64_Rela>(s.offset, n);
        if (!rela) continue;
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t type = ELF64_R_TYPE(rela[i].r_info), sym = ELF64_R_SYM(rela[i].r_info);
            // Symbol 0 means the relocation refers to no symbol.
            if (sym == 0 || sym >= nsyms) continue;
            if (type != R_X86_64_GLOB_DAT && type != R_X86_64_JUMP_SLOT && type != R_X86_64_64) continue;
            // A nonzero addend makes the slot point to somewhere past the symbol's start, so it
            // does not hold the symbol's own address.
            if (rela[i].r_addend != 0 || syms[sym].st_name >= dynstr_->size) continue;
            const char* name = reinterpret_cast<const char*>(data_ + dynstr_->offset + syms[sym].st_name);
            out.push_back({rela[i].r_offset, std::string_view(name, ::strnlen(name, dynstr_->size - syms[sym].st_name)),
                           ELF64_ST_BIND(syms[sym].st_info) == STB_WEAK});
        }
    }
    return out;
}

// Pairs of slot address and the address it will hold, both before the load bias. Sorted by slot,
// since the entries may come from several relocation sections.
std::vector<std::pair<uint64_t, uint64_t>> ElfFile::relativeSlots() const {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const auto& s : sections_) {
        if (s.type != SHT_RELA) continue;
        const uint64_t n = s.size / sizeof(Elf64_Rela);
        if (auto* rela = at<Elf64_Rela>(s.offset, n))
            for (uint64_t i = 0; i < n; ++i)
                if (ELF64_R_TYPE(rela[i].r_info) == R_X86_64_RELATIVE) out.emplace_back(rela[i].r_offset, uint64_t(rela[i].r_addend));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Reads the eight bytes the file has for a link-time address. For a section at 0x2000 of size 0x20
// and file offset 0x1000, address 0x2018 reads offset 0x1018, while 0x2019 would end at 0x2021 and
// is refused.
std::optional<uint64_t> ElfFile::fileWord(uint64_t address) const {
    for (const auto& s : sections_) {
        // Address 0 marks a section that is not loaded, such as debug data, whose range would
        // otherwise match low addresses.
        if (s.type == SHT_NOBITS || s.address == 0 || address < s.address || address + 8 > s.address + s.size) continue;
        if (auto* w = at<uint64_t>(s.offset + (address - s.address))) return *w;
    }
    return std::nullopt;
}

// Gathers the initializers' addresses first, then names them from the symbol table. The result has
// one entry per initializer found, "?" where no function symbol starts at its address.
std::vector<std::string> ElfFile::initializers() const {
    std::vector<uint64_t> targets;
    // DT_INIT, then the array entries: their relocations give the addresses a shared object ends up with.
    if (auto* dyn = section(".dynamic")) {
        if (auto* d = at<Elf64_Dyn>(dyn->offset, dyn->size / sizeof(Elf64_Dyn)))
            for (uint64_t i = 0; i < dyn->size / sizeof(Elf64_Dyn) && d[i].d_tag != DT_NULL; ++i)
                if (d[i].d_tag == DT_INIT) targets.push_back(d[i].d_un.d_ptr);
    }
    // Slot address to target for the load-relative relocations, so that each array entry below is
    // looked up by its own address.
    std::map<uint64_t, uint64_t> relative;
    for (const auto& s : sections_) {
        if (s.type != SHT_RELA) continue;
        const uint64_t n = s.size / sizeof(Elf64_Rela);
        if (auto* rela = at<Elf64_Rela>(s.offset, n))
            for (uint64_t i = 0; i < n; ++i)
                if (ELF64_R_TYPE(rela[i].r_info) == R_X86_64_RELATIVE) relative[rela[i].r_offset] = uint64_t(rela[i].r_addend);
    }
    for (const auto& s : sections_) {
        if (s.type != SHT_INIT_ARRAY && s.type != SHT_PREINIT_ARRAY) continue;
        for (uint64_t a = s.address; a + 8 <= s.address + s.size; a += 8) {
            // A relocation's addend comes first, since the word in the file may be blank when a
            // relocation fills the slot. Without one the file's own word is used, unless it is 0
            // or all ones. The final 0 keeps the entry's position in the result.
            if (auto r = relative.find(a); r != relative.end()) targets.push_back(r->second);
            else if (auto w = fileWord(a); w && *w != 0 && *w != ~uint64_t(0)) targets.push_back(*w);
            else targets.push_back(0);
        }
    }
    // Several names may share an address; emplace keeps the first one visited.
    std::map<uint64_t, std::string> names;
    forEachSymbol([&](const Symbol& s) {
        if (s.defined && s.function) names.emplace(s.value, std::string(s.name));
    });
    std::vector<std::string> out;
    for (uint64_t t : targets) {
        auto n = names.find(t);
        out.push_back(n == names.end() ? "?" : n->second);
    }
    return out;
}

// The libraries this file asks the loader for, in the order of its dynamic entries. Each d_val is
// an offset into the dynamic string table, so one beyond its size is skipped.
std::vector<std::string> ElfFile::needed() const {
    std::vector<std::string> out;
    auto* dyn = section(".dynamic");
    if (!dyn || !dynstr_) return out;
    auto* d = at<Elf64_Dyn>(dyn->offset, dyn->size / sizeof(Elf64_Dyn));
    if (!d) return out;
    for (uint64_t i = 0; i < dyn->size / sizeof(Elf64_Dyn) && d[i].d_tag != DT_NULL; ++i)
        if (d[i].d_tag == DT_NEEDED && d[i].d_un.d_val < dynstr_->size) {
            const char* n = reinterpret_cast<const char*>(data_ + dynstr_->offset + d[i].d_un.d_val);
            out.emplace_back(n, ::strnlen(n, dynstr_->size - d[i].d_un.d_val));
        }
    return out;
}

// An image without segments gives 0 rather than the starting maximum, so low() and high() are then
// both 0.
uintptr_t LoadedImage::low() const {
    uintptr_t v = UINTPTR_MAX;
    for (const auto& s : segments) v = std::min(v, s.start);
    return segments.empty() ? 0 : v;
}

// The address just past the last segment, not the last byte.
uintptr_t LoadedImage::high() const {
    uintptr_t v = 0;
    for (const auto& s : segments) v = std::max(v, s.end);
    return v;
}

// Tests the executable segments one by one, as low() to high() also spans data and gaps. The end
// is exclusive: for 0x1000 to 0x2000, address 0x1fff is inside and 0x2000 is not.
bool LoadedImage::inText(uintptr_t address) const {
    for (const auto& s : segments)
        if ((s.flags & PF_X) && address >= s.start && address < s.end) return true;
    return false;
}

namespace {

// The trailing slash is kept, so "/a/b.so" gives "/a/" and a later prefix test cannot match
// "/ab/". A path with no slash gives an empty string.
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

/// The folders of the Swift runtime and of this library, from the loader's list (no symbol search).
std::pair<std::string, std::string> runtimeFolders() {
    std::string swift, own;
    // The address of this very function lies in the image that holds this code, which identifies
    // that image without knowing its file name.
    const auto self = uintptr_t(&runtimeFolders);
    for (const auto& image : loadedImages()) {
        if (image.path.ends_with("/libswiftCore.so")) swift = folderOf(image.path);
        for (const auto& s : image.segments)
            if (self >= s.start && self < s.end) own = folderOf(image.path);
    }
    return {swift, own};
}

bool startsWith(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(0, p.size()) == p; }

}  // namespace

bool systemImage(const std::string& path) {
    // Worked out on the first call and kept, so the loader's list is not walked again for each
    // path.
    static const auto& folders = *new std::pair<std::string, std::string>(runtimeFolders());  // never destroyed
    const auto& [swiftFolder, ownFolder] = folders;
    if (path.empty() || path.find('/') == std::string::npos) return true;  // vdso and the like
    for (const char* prefix : {"/usr/lib/", "/usr/lib64/", "/lib/", "/lib64/", "/System/"})
        if (startsWith(path, prefix)) return true;
    if (path.find("/RuntimeRoot/") != std::string::npos || path.find("/Xcode.app/") != std::string::npos) return true;
    if (path.find("/ld-linux") != std::string::npos) return true;
    // The Swift folder counts with its subfolders. An empty folder must be left out first, since
    // an empty prefix would match any path.
    if (!swiftFolder.empty() && startsWith(path, swiftFolder)) return true;
    // This library's folder counts without its subfolders: with "/opt/rt/", the file
    // "/opt/rt/a.so" matches, but "/opt/rt/app/b.so" has a further slash and does not.
    if (!ownFolder.empty() && path.size() > ownFolder.size() && startsWith(path, ownFolder) &&
        path.find('/', ownFolder.size()) == std::string::npos)
        return true;
    return false;
}

const std::string& mainProgram() {
    // Never destroyed, as the other process-wide names here: the runtime's worker may ask while the process exits.
    static const std::string& path = *new std::string(readLink("/proc/self/exe"));
    return path;
}

// The folder of the executable with its trailing slash, or empty when the link could not be read.
const std::string& bundlePath() {
    static const std::string& path = *new std::string([] {
        const std::string& exe = mainProgram();
        auto slash = exe.rfind('/');
        return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
    }());
    return path;
}

namespace {

// Copies what is needed out of the loader's record, which is valid just during the callback.
// `first` matters because the loader lists the main program first, usually with an empty name.
LoadedImage describe(const dl_phdr_info* info, bool first) {
    LoadedImage image;
    image.path = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : (first ? mainProgram() : std::string());
    image.base = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        // Program headers hold link-time addresses; adding the load bias gives where the part lies
        // in this process.
        if (ph.p_type == PT_GNU_RELRO) image.relro.push_back({info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz});
        if (ph.p_type == PT_DYNAMIC) image.dynamic = info->dlpi_addr + ph.p_vaddr;
        // Comes after the two tests above, because relro and dynamic are headers of their own
        // kinds and not loadable segments.
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        image.segments.push_back({info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz, ph.p_flags});
    }
    return image;
}

}  // namespace

// Keeps pointers into the image's mapped tables and copies none of them, so the object must not be
// used after the image is unloaded. Without a dynamic section the lookups find nothing.
DynamicSymbols::DynamicSymbols(const LoadedImage& image) : base_(image.base) {
    if (!image.dynamic) return;
    // The loader has relocated these entries in place; an unrelocated one is still an offset.
    auto fix = [&](uintptr_t p) { return p < image.base ? p + image.base : p; };
    // With a base of 0x7f0000000000, an entry of 0x3c8 becomes 0x7f00000003c8, while an entry
    // already at 0x7f00000003c8 is kept. Sizes and counts are not addresses and are taken as they
    // are.
    for (auto* d = reinterpret_cast<const Elf64_Dyn*>(image.dynamic); d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_GNU_HASH) gnuHash_ = reinterpret_cast<const uint32_t*>(fix(d->d_un.d_ptr));
        if (d->d_tag == DT_SYMTAB) symbols_ = reinterpret_cast<const void*>(fix(d->d_un.d_ptr));
        if (d->d_tag == DT_STRTAB) strings_ = reinterpret_cast<const char*>(fix(d->d_un.d_ptr));
        if (d->d_tag == DT_RELA) rela_ = reinterpret_cast<const Elf64_Rela*>(fix(d->d_un.d_ptr));
        if (d->d_tag == DT_RELASZ) relaSize_ = d->d_un.d_val;
        if (d->d_tag == DT_JMPREL) pltRela_ = reinterpret_cast<const Elf64_Rela*>(fix(d->d_un.d_ptr));
        if (d->d_tag == DT_PLTRELSZ) pltRelaSize_ = d->d_un.d_val;
        if (d->d_tag == DT_RELACOUNT) relativeCount_ = d->d_un.d_val;
    }
}

// Indexes are accepted from 1 up to the end of the hashed part, which takes in the undefined
// imports placed before it. An image whose range is {0, 0} gives no slots.
std::vector<ElfFile::Slot> DynamicSymbols::slots() const {
    // The table ends with the last hashed symbol.
    return slotsWhere(hashedRange().second, [](uint32_t) { return true; });
}

// indexOf passes over undefined symbols, so this finds the slots through which an image refers to
// names it defines itself; imported names give nothing here.
std::vector<ElfFile::Slot> DynamicSymbols::slots(const std::vector<std::string_view>& names) const {
    // A few names: their indexes in a short sorted list, found through the hash table, so the
    // table's extent is never walked for them.
    std::vector<uint32_t> named;
    for (const auto name : names)
        if (auto k = indexOf(name)) named.push_back(*k);
    if (named.empty()) return {};
    std::sort(named.begin(), named.end());
    // The list is sorted, so its last index bounds the rest: indexes 12 and 40 give a count of 41,
    // and a higher symbol is dismissed before the binary search.
    return slotsWhere(named.back() + 1, [&](uint32_t symbol) { return std::binary_search(named.begin(), named.end(), symbol); });
}

// Shared by both slots() calls. `count` limits which symbol indexes may be read, and `wanted` is
// asked about those below it. The offsets returned carry no load bias.
template <typename Wanted> std::vector<ElfFile::Slot> DynamicSymbols::slotsWhere(uint32_t count, Wanted&& wanted) const {
    std::vector<ElfFile::Slot> out;
    if (!symbols_ || !strings_ || count == 0) return out;
    auto* syms = static_cast<const Elf64_Sym*>(symbols_);
    auto read = [&](const Elf64_Rela* rela, size_t bytes, size_t skip) {
        // A missing table is a null pointer, and ends the loop at once. `skip` counts entries, not
        // bytes.
        for (size_t i = skip; rela && i < bytes / sizeof(Elf64_Rela); ++i) {
            const uint32_t type = ELF64_R_TYPE(rela[i].r_info), sym = ELF64_R_SYM(rela[i].r_info);
            if (sym == 0 || sym >= count || !wanted(sym)) continue;
            if (type != R_X86_64_GLOB_DAT && type != R_X86_64_JUMP_SLOT && type != R_X86_64_64) continue;
            if (rela[i].r_addend != 0) continue;
            out.push_back({rela[i].r_offset, std::string_view(strings_ + syms[sym].st_name),
                           ELF64_ST_BIND(syms[sym].st_info) == STB_WEAK});
        }
    };
    // Some linkers count the PLT's relocations in DT_RELASZ too: read them once. The load-relative
    // ones lead the table (most of an image's relocations) and are passed over unread, as the loader does.
    const uintptr_t from = uintptr_t(rela_), to = from + relaSize_, plt = uintptr_t(pltRela_);
    // With the main table at 0x1000 of size 0x300 and the PLT's at 0x1240 of size 0xc0, both end
    // at 0x1300: the PLT's entries were already covered, and reading them again would list each
    // slot twice.
    const bool pltInside = pltRela_ && plt >= from && plt + pltRelaSize_ <= to;
    // The count is held to the table's own length, so the skip cannot begin past its end.
    read(rela_, relaSize_, std::min(relativeCount_, relaSize_ / sizeof(Elf64_Rela)));
    if (!pltInside) read(pltRela_, pltRelaSize_, 0);
    return out;
}

// The address in this process of a defined symbol whose name is `name` followed by `suffix`; the
// two parts spare the caller joining them.
std::optional<uintptr_t> DynamicSymbols::find(std::string_view name, std::string_view suffix) const {
    const auto index = indexOf(name, suffix);
    if (!index) return std::nullopt;
    return base_ + static_cast<const Elf64_Sym*>(symbols_)[*index].st_value;
}

// A lookup in the GNU hash table: the Bloom filter rules out most absent names, then the bucket
// gives the first symbol of a chain whose hashes are compared before the names. It returns an
// index into the symbol table.
std::optional<uint32_t> DynamicSymbols::indexOf(std::string_view name, std::string_view suffix) const {
    if (!gnuHash_ || !symbols_ || !strings_) return std::nullopt;
    // The hash runs on from the name into the suffix, which gives the same value as hashing the
    // joined string.
    uint32_t h = 5381;
    for (unsigned char c : name) h = h * 33 + c;
    for (unsigned char c : suffix) h = h * 33 + c;
    const uint32_t buckets = gnuHash_[0], offset = gnuHash_[1], bloomSize = gnuHash_[2], shift = gnuHash_[3];
    if (buckets == 0 || bloomSize == 0) return std::nullopt;
    auto* bloom = reinterpret_cast<const uint64_t*>(gnuHash_ + 4);
    const uint64_t word = bloom[(h / 64) % bloomSize];
    // Two bits of one filter word must both be set. For h = 200 and a shift of 5, the word is 3
    // modulo the filter's size and the bits are 8 and 6. A clear bit proves the name absent; two
    // set bits prove nothing, so the chain is still read.
    const uint64_t mask = (uint64_t(1) << (h % 64)) | (uint64_t(1) << ((h >> shift) % 64));
    if ((word & mask) != mask) return std::nullopt;
    auto* bucket = reinterpret_cast<const uint32_t*>(bloom + bloomSize);
    const uint32_t* chain = bucket + buckets;
    uint32_t index = bucket[h % buckets];
    // Symbols below `offset` are not hashed, so a bucket with such an index is empty.
    if (index < offset) return std::nullopt;
    auto* syms = static_cast<const Elf64_Sym*>(symbols_);
    for (;; ++index) {
        // The chain array starts at the first hashed symbol, hence the subtraction.
        const uint32_t h2 = chain[index - offset];
        // The lowest bit of a chain word marks the chain's end instead of belonging to the hash,
        // so it is set on both sides before comparing. Names whose hashes differ in that bit alone
        // also pass, and the name compare tells them apart.
        if ((h | 1) == (h2 | 1)) {
            const Elf64_Sym& s = syms[index];
            const char* n = strings_ + s.st_name;
            // The order matters: a stored name shorter than `name` differs at its NUL in the first
            // compare, so the suffix is not looked for beyond it. The last test refuses a longer
            // name that merely begins the same.
            if (s.st_shndx != SHN_UNDEF && std::strncmp(n, name.data(), name.size()) == 0 &&
                std::strncmp(n + name.size(), suffix.data(), suffix.size()) == 0 && n[name.size() + suffix.size()] == 0)
                return index;
        }
        if (h2 & 1) break;
    }
    return std::nullopt;
}

// indexOf for many names at once, with the same tests. The work is split into passes so that the
// memory fetches of different names overlap instead of being waited for one after another. The
// result matches `names` by position, with 0 for a name not found.
std::vector<uintptr_t> DynamicSymbols::findAll(const std::vector<std::string_view>& names, std::string_view suffix) const {
    const size_t n = names.size();
    std::vector<uintptr_t> out(n, 0);
    if (!gnuHash_ || !symbols_ || !strings_) return out;
    const uint32_t buckets = gnuHash_[0], offset = gnuHash_[1], bloomSize = gnuHash_[2], shift = gnuHash_[3];
    if (buckets == 0 || bloomSize == 0) return out;
    auto* bloom = reinterpret_cast<const uint64_t*>(gnuHash_ + 4);
    auto* bucket = reinterpret_cast<const uint32_t*>(bloom + bloomSize);
    const uint32_t* chain = bucket + buckets;
    auto* syms = static_cast<const Elf64_Sym*>(symbols_);
    // Each pass reads what the previous one asked the memory for; 0 marks a name already ruled out.
    std::vector<uint32_t> hashes(n), index(n, 0);
    for (size_t i = 0; i < n; ++i) {
        uint32_t h = 5381;
        for (unsigned char c : names[i]) h = h * 33 + c;
        for (unsigned char c : suffix) h = h * 33 + c;
        hashes[i] = h;
        __builtin_prefetch(&bloom[(h / 64) % bloomSize]);
    }
    for (size_t i = 0; i < n; ++i) {
        const uint32_t h = hashes[i];
        const uint64_t mask = (uint64_t(1) << (h % 64)) | (uint64_t(1) << ((h >> shift) % 64));
        if ((bloom[(h / 64) % bloomSize] & mask) != mask) continue;
        // Any nonzero value will do here: it marks the name as still possible until the next pass
        // puts the bucket's symbol index in its place.
        index[i] = 1;
        __builtin_prefetch(&bucket[h % buckets]);
    }
    for (size_t i = 0; i < n; ++i) {
        if (!index[i]) continue;
        const uint32_t first = bucket[hashes[i] % buckets];
        // An empty bucket rules the name out, and must do so before `first - offset` is used,
        // which would wrap around.
        index[i] = first < offset ? 0 : first;
        if (!index[i]) continue;
        __builtin_prefetch(&chain[first - offset]);
        __builtin_prefetch(&syms[first]);
    }
    // The first entry of the chain with the same hash, whose name is then fetched.
    for (size_t i = 0; i < n; ++i) {
        if (!index[i]) continue;
        const uint32_t h = hashes[i];
        for (uint32_t k = index[i];; ++k) {
            const uint32_t h2 = chain[k - offset];
            if ((h | 1) == (h2 | 1)) {
                // The chain is entered again from here in the last pass, so the entries before it
                // are not read twice.
                index[i] = k;
                __builtin_prefetch(&syms[k]);
                break;
            }
            if (h2 & 1) {
                index[i] = 0;
                break;
            }
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (index[i]) __builtin_prefetch(strings_ + syms[index[i]].st_name);
    const std::string_view tail = suffix;
    for (size_t i = 0; i < n; ++i) {
        if (!index[i]) continue;
        const uint32_t h = hashes[i];
        const std::string_view want = names[i];
        // Goes on to the chain's end after a failed name compare, since another name may have the
        // same hash or the symbol may be undefined.
        for (uint32_t k = index[i];; ++k) {
            const uint32_t h2 = chain[k - offset];
            if ((h | 1) == (h2 | 1)) {
                const Elf64_Sym& s = syms[k];
                const char* n = strings_ + s.st_name;
                // The name ends at its NUL, so a shorter one differs before the compares could read past it.
                if (s.st_shndx != SHN_UNDEF && std::strncmp(n, want.data(), want.size()) == 0 &&
                    std::memcmp(n + want.size(), tail.data(), tail.size()) == 0 && n[want.size() + tail.size()] == 0) {
                    out[i] = base_ + s.st_value;
                    break;
                }
            }
            if (h2 & 1) break;
        }
    }
    return out;
}

// Finding the range reads every bucket, so it is done on the first request and kept.
std::pair<uint32_t, uint32_t> DynamicSymbols::hashedRange() const {
    if (!hashed_) hashed_ = findHashedRange();
    return *hashed_;
}

// Returns the first hashed symbol and one past the last. The table does not store its length, so
// the end comes from the chain that starts highest. With offset 5 and buckets 5, 9 and 0, the walk
// starts at 9; if entry 10 has the end bit, the result is {5, 11}.
std::pair<uint32_t, uint32_t> DynamicSymbols::findHashedRange() const {
    if (!gnuHash_ || !symbols_ || !strings_) return {0, 0};
    const uint32_t buckets = gnuHash_[0], offset = gnuHash_[1], bloomSize = gnuHash_[2];
    if (buckets == 0) return {0, 0};
    auto* bucket = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint64_t*>(gnuHash_ + 4) + bloomSize);
    const uint32_t* chain = bucket + buckets;
    uint32_t end = 0;
    for (uint32_t b = 0; b < buckets; ++b) end = std::max(end, bucket[b]);
    // Every bucket is empty, so there is no chain to follow and `end - offset` would wrap around.
    if (end < offset) return {0, 0};
    while (!(chain[end - offset] & 1)) ++end;
    return {offset, end + 1};
}

void DynamicSymbols::forEachDefined(const std::function<void(std::string_view, uintptr_t)>& visit) const {
    const auto [offset, end] = hashedRange();
    auto* syms = static_cast<const Elf64_Sym*>(symbols_);
    // With missing tables the range is {0, 0}, so the loop does not run and the null symbol
    // pointer is not read.
    for (uint32_t k = offset; k < end; ++k)
        if (syms[k].st_shndx != SHN_UNDEF) visit(strings_ + syms[k].st_name, base_ + syms[k].st_value);
}

std::vector<LoadedImage> loadedImages() {
    std::vector<LoadedImage> out;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* list = static_cast<std::vector<LoadedImage>*>(data);
            // The list is empty just for the first entry, which is how describe() learns that it
            // has the main program.
            list->push_back(describe(info, list->empty()));
            return 0;
        },
        &out);
    return out;
}

ImageSnapshot snapshotImages() {
    ImageSnapshot snapshot;
    updateSnapshot(snapshot);
    return snapshot;
}

namespace {

/// The loader's list against a snapshot: its images still in their places, and those after them.
struct SnapshotWalk {
    // Refers to the caller's snapshot and copies nothing, so the snapshot must outlive the walk.
    const ImageSnapshot& known;
    size_t index = 0;
    bool changed = false;  // an image the snapshot has is no longer in its place
    unsigned long long unloads = 0;
    // Images beyond the known ones, in the loader's order; `headers` runs parallel to it.
    std::vector<LoadedImage> added;
    std::vector<const void*> headers;

    explicit SnapshotWalk(const ImageSnapshot& snapshot) : known(snapshot) {
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t size, void* data) {
                auto& w = *static_cast<SnapshotWalk*>(data);
                // The loader passes the size of the record it filled; the unload count is read
                // when the record is long enough to hold it, and otherwise stays 0.
                if (w.index == 0 && size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) w.unloads = info->dlpi_subs;
                const size_t i = w.index++;
                if (i < w.known.headers.size()) {
                    // The same program headers at the same bias: the same image, whose segments never change.
                    w.changed = w.known.headers[i] != info->dlpi_phdr || w.known.images[i].base != info->dlpi_addr;
                    // A nonzero return ends the iteration: after one mismatch the whole list is
                    // read again anyway.
                    return w.changed ? 1 : 0;
                }
                w.added.push_back(describe(info, i == 0));
                w.headers.push_back(info->dlpi_phdr);
                return 0;
            },
            this);
        // Two more signs of change: the list ended before all known images were seen, or the
        // unload count moved although each place still matches, as when a library was closed and
        // another took its address. A new snapshot has no earlier count to compare with.
        changed = changed || index < known.headers.size() || (!known.headers.empty() && unloads != known.unloads);
    }
};

}  // namespace

// Extends the snapshot by the images loaded since. The vectors images, headers and system must
// stay the same length and order, as the walk compares by position.
void updateSnapshot(ImageSnapshot& snapshot) {
    // An optional, because the walk holds a reference and cannot be assigned: a second walk has to
    // be built in its place.
    std::optional<SnapshotWalk> walk(std::in_place, snapshot);
    if (walk->changed) {
        // Read again whole: another library may sit at an unloaded one's place.
        snapshot = ImageSnapshot{};
        walk.emplace(snapshot);
    }
    snapshot.unloads = walk->unloads;
    // Done before the images are moved out below, since it still needs their paths.
    for (const auto& image : walk->added) snapshot.system.push_back(systemImage(image.path));
    if (snapshot.images.empty()) {
        snapshot.images = std::move(walk->added);
        snapshot.headers = std::move(walk->headers);
        // Built from the snapshot's own list, because walk->added has been moved from by now. One
        // sort for the whole list is cheaper than adding the images one at a time.
        snapshot.protections = Protections(snapshot.images);
        return;
    }
    for (size_t k = 0; k < walk->added.size(); ++k) {
        // The image is read here before the next line moves it away.
        snapshot.protections.add(walk->added[k]);
        snapshot.images.push_back(std::move(walk->added[k]));
        snapshot.headers.push_back(walk->headers[k]);
    }
}

// The same counter a snapshot keeps in `unloads`, read from the first entry alone. It stays 0
// where the loader does not report it.
unsigned long long imagesUnloaded() {
    unsigned long long unloads = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t size, void* data) {
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs)
                *static_cast<unsigned long long*>(data) = info->dlpi_subs;
            return 1;  // the counts are the same in every entry
        },
        &unloads);
    return unloads;
}

// Compares with the segments, so an address in a gap between two segments of an image belongs to
// none. The result is a copy and does not depend on the temporary list.
std::optional<LoadedImage> imageContaining(uintptr_t address) {
    for (auto& image : loadedImages())
        for (const auto& s : image.segments)
            if (address >= s.start && address < s.end) return image;
    return std::nullopt;
}

// Reads the image's file once and files its defined symbols by name, by address and in order. With
// no path or an unreadable file the index stays empty, and lookups simply find nothing.
SymbolIndex::SymbolIndex(const LoadedImage& image) : image_(image) {
    if (image.path.empty()) return;
    file_ = ElfFile::open(image.path);
    if (!file_) return;
    file_->forEachSymbol([&](const ElfFile::Symbol& s) {
        if (!s.defined) return;
        // Symbol values in the file are link-time addresses; with the bias added they are
        // addresses in this process, which ties the index to this one load.
        const uintptr_t address = image.base + s.value;
        // Globals win over a local of the same name.
        auto [it, added] = byName_.emplace(s.name, address);
        if (!added && s.global) it->second = address;
        // A symbol that is not a function and has no size, such as a bare label, is left out so
        // that it does not name an address.
        if (s.function || s.size) byAddress_.emplace(address, s.name);
        // Keeps symbols that share a name, which byName_ reduces to one.
        all_.push_back({s.name, {address, s.global}});
    });
}

std::optional<uintptr_t> SymbolIndex::find(std::string_view name) const {
    auto it = byName_.find(name);
    if (it == byName_.end()) return std::nullopt;
    return it->second;
}

// Matches the exact start of a symbol; an address in the middle of a function gives nothing.
std::optional<std::string_view> SymbolIndex::nameAt(uintptr_t address) const {
    auto it = byAddress_.find(address);
    if (it == byAddress_.end()) return std::nullopt;
    return it->second;
}

void SymbolIndex::forEachDefined(const std::function<void(std::string_view, uintptr_t, bool)>& visit) const {
    for (const auto& [name, value] : all_) visit(name, value.first, value.second);
}

// One index per path and load address, since the stored addresses include the bias. Entries are
// not removed here and sit behind pointers, so a returned reference stays valid as the cache
// grows. The lock is held while an index is built, so a second caller waits instead of reading the
// file again. An index that came out empty is kept too.
const SymbolIndex& indexOf(const LoadedImage& image) {
    static std::mutex lock;
    static std::map<std::pair<std::string, uintptr_t>, std::unique_ptr<SymbolIndex>> cache;
    std::lock_guard guard(lock);
    auto& slot = cache[{image.path, image.base}];
    if (!slot) slot = std::make_unique<SymbolIndex>(image);
    return *slot;
}

Protections::Protections(const std::vector<LoadedImage>& images) {
    for (const auto& image : images) collect(image);
    // By start, the later of two with the same start winning.
    std::stable_sort(known_.begin(), known_.end(), [](const Known& a, const Known& b) { return a.start < b.start; });
    std::vector<Known> unique;
    unique.reserve(known_.size());
    // Equal starts are now neighbours in their original order, so overwriting the last one kept
    // lets the later win. Afterwards starts are unique, as note() and the binary search in at()
    // expect.
    for (const auto& k : known_) {
        if (!unique.empty() && unique.back().start == k.start) unique.back() = k;
        else unique.push_back(k);
    }
    known_ = std::move(unique);
    std::sort(open_.begin(), open_.end());
}

// Appends one image's ranges to the three lists without ordering them among those of other images;
// the constructor and add() do that afterwards.
void Protections::collect(const LoadedImage& image) {
    // What the loader set up: each segment as its flags say, then the relocated read-only part
    // (whole pages only: the loader leaves a partial last page writable).
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    for (const auto& s : image.segments) {
        const int prot = (s.flags & PF_R ? PROT_READ : 0) | (s.flags & PF_W ? PROT_WRITE : 0) | (s.flags & PF_X ? PROT_EXEC : 0);
        // Widened to whole pages, as protections apply to pages: with 4096-byte pages, 0x1200 to
        // 0x3456 becomes 0x1000 to 0x4000.
        known_.push_back({s.start & ~(page - 1), (s.end + page - 1) & ~(page - 1), prot});
    }
    for (const auto& r : image.relro) {
        // Both ends are rounded down: 0x5d80 to 0x6000 covers the page at 0x5000, while 0x5d80 to
        // 0x5f00 shrinks to nothing and is dropped.
        const uintptr_t from = r.first & ~(page - 1), to = r.second & ~(page - 1);
        if (to > from) relroPages_.push_back({from, to});
    }
    // The writable parts that no read-only range covers, so a store checks one sorted list. An
    // image's read-only ranges lie in its own segments.
    std::vector<std::pair<uintptr_t, uintptr_t>> relro = image.relro;
    std::sort(relro.begin(), relro.end());
    for (const auto& s : image.segments) {
        if (!(s.flags & PF_W)) continue;
        uintptr_t from = s.start;
        const uintptr_t to = s.end;
        // Moves `from` through the segment and emits what lies between read-only ranges. A segment
        // from 0x5000 to 0x9000 with relro from 0x5000 to 0x6000 leaves 0x6000 to 0x9000. The
        // exact ends are used, so a partial last relro page is not listed as open and a store
        // there takes the slower way.
        for (const auto& [roFrom, roTo] : relro) {
            if (roTo <= from || roFrom >= to) continue;
            if (roFrom > from) open_.push_back({from, roFrom});
            from = std::max(from, roTo);
            if (from >= to) break;
        }
        if (from < to) open_.push_back({from, to});
    }
}

void Protections::add(const LoadedImage& image) {
    const size_t known = known_.size(), open = open_.size();
    collect(image);
    // Each new range in its place, as `note` does; the later wins a start already known.
    std::vector<Known> added(known_.begin() + std::ptrdiff_t(known), known_.end());
    // collect() appended at the end, which would break the order note() searches by; the new
    // ranges are taken off first and then inserted one by one.
    known_.resize(known);
    for (const auto& k : added) note(k.start, k.end, k.prot);
    // Both halves must already be sorted. The new half is, because ELF orders load segments by
    // address and collect() sweeps each from low to high.
    std::inplace_merge(open_.begin(), open_.begin() + std::ptrdiff_t(open), open_.end());
}

// True when the whole store lies in one range known to be writable. False does not mean read-only:
// it sends store() to look up the pages.
bool Protections::directlyWritable(uintptr_t address, size_t size) const {
    // Stores come in runs into one image's data: the range of the last one first.
    if (address >= lastOpen_.first && address + size <= lastOpen_.second) return true;
    // The pair sorts after a range starting at `address` itself, so one step back gives the last
    // range that starts at or before it. With 0x1000 to 0x2000 open, eight bytes at 0x1ffc find
    // that range but end at 0x2004 and are refused.
    auto it = std::upper_bound(open_.begin(), open_.end(), std::pair<uintptr_t, uintptr_t>{address, UINTPTR_MAX});
    if (it == open_.begin()) return false;
    --it;
    if (address < it->first || address + size > it->second) return false;
    lastOpen_ = *it;
    return true;
}

// Reads the kernel's list of mappings at most once per object, so later mappings are not seen in
// regions_. The flag is set first, so a failed open is not tried again.
void Protections::read() {
    if (read_) return;
    read_ = true;
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return;
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long start = 0, end = 0;
        char perms[8] = {};
        // A line must give start, end and permissions; anything else is skipped.
        if (std::sscanf(line, "%lx-%lx %7s", &start, &end, perms) != 3) continue;
        int prot = (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) | (perms[2] == 'x' ? PROT_EXEC : 0);
        // Keyed by start, with the end and protection as the value, so that upper_bound finds the
        // region around an address.
        regions_.emplace(start, std::make_pair(end, prot));
    }
    std::fclose(maps);
}

// Asks the cheapest sources first and reads the kernel's list just for an address outside the
// images and noted ranges. Relro comes before known_, because its pages lie inside a segment
// recorded there as writable.
std::optional<int> Protections::at(uintptr_t address) const {
    for (const auto& r : relroPages_)
        if (address >= r.first && address < r.second) return PROT_READ;
    auto k = std::upper_bound(known_.begin(), known_.end(), address, [](uintptr_t a, const Known& x) { return a < x.start; });
    if (k != known_.begin() && address < std::prev(k)->end) return std::prev(k)->prot;
    const_cast<Protections*>(this)->read();
    auto it = regions_.upper_bound(address);
    if (it == regions_.begin()) return std::nullopt;
    --it;
    // The nearest region below ends before the address, which is therefore unmapped.
    if (address >= it->second.first) return std::nullopt;
    return it->second.second;
}

// Records a protection while keeping known_ sorted with unique starts. A range with the same start
// is replaced whole, its end included; a different start is added beside any range it overlaps,
// and at() then uses the one starting nearest below the address.
void Protections::note(uintptr_t start, uintptr_t end, int prot) {
    auto it = std::lower_bound(known_.begin(), known_.end(), start, [](const Known& k, uintptr_t a) { return k.start < a; });
    if (it != known_.end() && it->start == start) *it = {start, end, prot};
    else known_.insert(it, {start, end, prot});
}

// Looks through the gaps between mappings for a start with room for `size` bytes as close to
// `near` as it can find. It reserves nothing and works from the list as read() found it.
std::optional<uintptr_t> Protections::freeNear(uintptr_t near, size_t size) {
    read();
    std::optional<uintptr_t> best;
    auto distance = [&](uintptr_t a) { return a > near ? a - near : near - a; };
    uintptr_t previousEnd = 0x10000;
    auto consider = [&](uintptr_t from, uintptr_t to) {
        if (to <= from || to - from < size) return;
        // A gap above `near` offers its start, one below offers its end less the size. With near
        // 0x50000 and size 0x3000, a gap from 0x60000 offers 0x60000, and a gap ending at 0x40000
        // offers 0x3d000; the first is nearer by 0x3000.
        const uintptr_t candidate = near < from ? from : near + size > to ? to - size : from;
        if (!best || distance(candidate) < distance(*best)) best = candidate;
    };
    for (const auto& [start, region] : regions_) {
        consider(previousEnd, start);
        // The maximum keeps the next gap from starting inside a longer region already passed.
        previousEnd = std::max(previousEnd, region.first);
    }
    // The space above the last mapping has no region after it to close the gap, so it is
    // considered separately.
    consider(previousEnd, uintptr_t(0x7ffffffff000));
    return best;
}

namespace {

/// The process's own memory file, kept open (the worker opens it ahead): a write through it passes a
/// page's protection without changing it, one call where changing it would be two. Process id and
/// descriptor in one word: a forked child's inherited descriptor would write its parent's memory.
std::atomic<uint64_t> ownMemory{0};
// Read by store() alone; memoryFile() opens the file whatever this says.
std::atomic<bool> memoryFileAllowed{true};

// Returns this process's descriptor, opening it on first use or after a fork, or -1. For process
// 1234 and descriptor 7 the word holds 1234 in its upper half and 7 in its lower.
int memoryFile() {
    const uint64_t self = uint64_t(uint32_t(::getpid()));
    uint64_t known = ownMemory.load(std::memory_order_acquire);
    // A failed open is remembered too: -1 is stored as 32 set bits and comes back as -1, so the
    // same process does not try again.
    if (known >> 32 == self) return int(int32_t(uint32_t(known)));
    const int fd = ::open("/proc/self/mem", O_RDWR | O_CLOEXEC);
    const uint64_t mine = self << 32 | uint32_t(fd);
    // Two threads may both have opened the file. One exchange succeeds; the other thread closes
    // its own descriptor and takes the winner's, which the failed exchange has loaded into
    // `known`.
    if (!ownMemory.compare_exchange_strong(known, mine)) {
        if (fd >= 0) ::close(fd);
        return known >> 32 == self ? int(int32_t(uint32_t(known))) : -1;
    }
    if (known != 0 && int32_t(uint32_t(known)) >= 0) ::close(int(int32_t(uint32_t(known))));  // the parent's
    return fd;
}

}  // namespace

// Opens the file ahead of the first store and tells whether it could be opened.
bool Protections::openMemoryFile() { return memoryFile() >= 0; }

void Protections::useMemoryFile(bool use) { memoryFileAllowed = use; }

// Writes bytes whatever the protection of their pages, by the cheapest way that works. Both false
// returns come before the final copy: a page of unknown protection, or one that could not be made
// writable.
bool Protections::store(uintptr_t address, const void* bytes, size_t size) {
    if (directlyWritable(address, size)) {
        std::memcpy(reinterpret_cast<void*>(address), bytes, size);
        return true;
    }
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    // The last page is that of the last byte, hence the minus one: eight bytes at 0x1ffc touch the
    // pages at 0x1000 and 0x2000, while four bytes there touch one.
    const uintptr_t first = address & ~(page - 1), last = (address + size - 1) & ~(page - 1);
    std::vector<std::pair<uintptr_t, int>> pages;
    for (uintptr_t p = first; p <= last; p += page) {
        auto prot = at(p);
        // Without the old protection the page could not be put back afterwards, so the store is
        // refused before anything has changed.
        if (!prot) return false;
        pages.push_back({p, *prot});
    }
    // Through the memory file where the kernel allows it, else the pages are made writable for the
    // store. Within one page only: across two, a failure on the second would leave half the bytes written.
    if (const int fd = memoryFileAllowed && first == last ? memoryFile() : -1;
        fd >= 0 && ::pwrite(fd, bytes, size, off_t(address)) == ssize_t(size))
        return true;
    bool changed = false;
    for (const auto& [p, prot] : pages) {
        if (prot & PROT_WRITE) continue;
        // Write access is added to the old flags, so a page of code stays executable while it is
        // being written.
        if (::mprotect(reinterpret_cast<void*>(p), page, prot | PROT_READ | PROT_WRITE) != 0) {
            // Puts back the pages before the failing one that this loop had changed, so a failed
            // store leaves no page writable that was not so before.
            for (const auto& [q, old] : pages)
                if (q < p && !(old & PROT_WRITE)) ::mprotect(reinterpret_cast<void*>(q), page, old);
            return false;
        }
        changed = true;
    }
    std::memcpy(reinterpret_cast<void*>(address), bytes, size);
    if (changed)
        for (const auto& [p, prot] : pages)
            if (!(prot & PROT_WRITE)) ::mprotect(reinterpret_cast<void*>(p), page, prot);
    return true;
}

}  // namespace pevra::native

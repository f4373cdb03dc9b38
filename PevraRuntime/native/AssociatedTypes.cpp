// Puts resolved associated types back to their mangled names (see the header). The layouts read
// here are the Swift runtime's stable ABI on x86-64 ELF: relative pointers, no pointer signing.
#include "AssociatedTypes.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <map>
#include <memory>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>

namespace pevra::native {

namespace {

// Conformance descriptor flags.
constexpr uint32_t kRetroactive = 1u << 6, kSynthesizedNonUnique = 1u << 7, kResilientWitnesses = 1u << 16,
                   kGenericWitnessTable = 1u << 17;
// Context descriptor flags: the kind in the low bits, and whether the context is generic.
constexpr uint32_t kContextKind = 0x1F, kProtocolKind = 3, kGenericContext = 0x80;
// Protocol requirement kinds whose witnesses the runtime resolves and keeps.
constexpr uint32_t kRequirementKind = 0x0F, kAssociatedType = 7, kAssociatedConformance = 8;
// A witness not resolved yet points at its mangled name with this bit set.
constexpr uintptr_t kMangledName = 1;

template <typename T> T load(uintptr_t at) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(at), sizeof value);
    return value;
}

uintptr_t direct(uintptr_t at) {
    const auto offset = load<int32_t>(at);
    return offset ? at + intptr_t(offset) : 0;
}

/// A relative pointer whose low bit says it leads to a pointer to the target.
uintptr_t indirectable(uintptr_t at) {
    const auto offset = load<int32_t>(at);
    if (!offset) return 0;
    const uintptr_t target = at + intptr_t(offset & ~1);
    return (offset & 1) ? load<uintptr_t>(target) : target;
}

uintptr_t atomicLoad(uintptr_t at) { return __atomic_load_n(reinterpret_cast<const uintptr_t*>(at), __ATOMIC_ACQUIRE); }

bool writableData(const LoadedImage& image, uintptr_t at) {
    for (const auto& [from, to] : image.relro)
        if (at >= from && at < to) return false;
    for (const auto& s : image.segments)
        if (at >= s.start && at + sizeof(uintptr_t) <= s.end) return (s.flags & PF_W) != 0;
    return false;
}

/// One image's conformances; the pattern's link-time values are read from its relocations when
/// the runtime uses the pattern itself as the table (and so wrote into it).
class Conformances {
public:
    Conformances(const LoadedImage& image, const ElfFile& file) : image_(image), file_(file) {}

    size_t forget(uintptr_t descriptor) {
        const auto flags = load<uint32_t>(descriptor + 12);
        if (flags & kSynthesizedNonUnique) return 0;
        if ((flags >> 8 & 0xFF) != 0 || (flags >> 24) != 0) return 0;  // conditional: a generic type's
        uintptr_t type = 0;
        switch (flags >> 3 & 0x7) {
        case 0: type = direct(descriptor + 4); break;
        case 1: type = direct(descriptor + 4) ? load<uintptr_t>(direct(descriptor + 4)) : 0; break;
        default: return 0;  // Objective-C classes
        }
        if (!type || (load<uint32_t>(type) & kGenericContext)) return 0;
        const uintptr_t protocol = indirectable(descriptor);
        if (!protocol || (load<uint32_t>(protocol) & kContextKind) != kProtocolKind) return 0;
        const auto inSignature = load<uint32_t>(protocol + 12), count = load<uint32_t>(protocol + 16);
        const uintptr_t requirements = protocol + 24 + uintptr_t(inSignature) * 12;
        const uintptr_t pattern = direct(descriptor + 8);
        if (!pattern) return 0;

        uintptr_t trailing = descriptor + 16 + ((flags & kRetroactive) ? 4 : 0);
        uint32_t resilient = 0;
        if (flags & kResilientWitnesses) {
            resilient = load<uint32_t>(trailing);
            trailing += 4 + uintptr_t(resilient) * 8;
        }
        uintptr_t table = pattern;
        size_t patternWords = size_t(count) + 1;
        if (flags & kGenericWitnessTable) {
            const auto words = load<uint16_t>(trailing), privateWords = load<uint16_t>(trailing + 2);
            const uintptr_t instantiator = direct(trailing + 4), privateData = direct(trailing + 8);
            patternWords = words;
            const bool patternServes = !(privateWords & 0x8000) && resilient == 0 && words == count + 1 &&
                                       !instantiator && (privateWords & 0x7FFF) == 0;
            if (!patternServes) {
                // A non-generic type's table is instantiated once and kept in the private data.
                if (!privateData) return 0;
                table = atomicLoad(privateData);
                if (!table) return 0;  // never asked for: nothing resolved
            }
        }

        size_t restored = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t kind = load<uint32_t>(requirements + uintptr_t(i) * 8) & kRequirementKind;
            if (kind != kAssociatedType && kind != kAssociatedConformance) continue;
            const size_t word = size_t(i) + 1;
            if (word >= patternWords) continue;
            const uintptr_t slot = table + word * sizeof(uintptr_t);
            const uintptr_t current = atomicLoad(slot);
            if (current & kMangledName) continue;  // not resolved yet
            std::optional<uintptr_t> name;
            if (table == pattern) {
                if (!writableData(image_, slot)) continue;
                name = linkTimeValue(slot);
            } else {
                name = atomicLoad(pattern + word * sizeof(uintptr_t));
            }
            // A mangled name lies in the conformance's own image; anything else is not a layout
            // this code knows, and is left alone.
            if (!name || !(*name & kMangledName) || !image_.contains(*name & ~kMangledName)) continue;
            __atomic_store_n(reinterpret_cast<uintptr_t*>(slot), *name, __ATOMIC_RELEASE);
            ++restored;
        }
        return restored;
    }

private:
    const LoadedImage& image_;
    const ElfFile& file_;

    std::optional<uintptr_t> linkTimeValue(uintptr_t slot) {
        // Read once per image: every reload that changes a body asks again.
        static std::map<std::pair<std::string, uintptr_t>, std::vector<std::pair<uint64_t, uint64_t>>> images;
        auto [entry, added] = images.try_emplace({image_.path, image_.base});
        if (added) entry->second = file_.relativeSlots();
        const auto& relative = entry->second;
        const uint64_t at = slot - image_.base;
        auto it = std::lower_bound(relative.begin(), relative.end(), std::make_pair(at, uint64_t(0)));
        if (it == relative.end() || it->first != at) return std::nullopt;
        return image_.base + it->second;
    }
};

/// Images stay mapped where they were loaded: each file is opened once (no symbol index is built).
const ElfFile* fileOf(const LoadedImage& image) {
    static std::map<std::pair<std::string, uintptr_t>, std::unique_ptr<ElfFile>> files;
    auto [it, added] = files.try_emplace({image.path, image.base});
    if (added) it->second = ElfFile::open(image.path);
    return it->second.get();
}

/// The demangling cache variables of an image whose type involves an opaque result type: each
/// holds, until first used, a relative offset to the mangled name and its negated length; then the
/// metadata. Read from the file once per image: (address before the load bias, link-time value).
const std::vector<std::pair<uint64_t, uint64_t>>& opaqueNameCaches(const LoadedImage& image, const ElfFile& file) {
    static std::map<std::pair<std::string, uintptr_t>, std::vector<std::pair<uint64_t, uint64_t>>> caches;
    auto [it, added] = caches.try_emplace({image.path, image.base});
    if (!added) return it->second;
    std::vector<uint64_t> addresses;
    file.forEachSymbol([&](const ElfFile::Symbol& s) {
        if (!s.defined || s.function || s.size != 8 || !s.name.ends_with("MD")) return;
        if (s.name.find("Qo") != std::string_view::npos) addresses.push_back(s.value);
    });
    for (uint64_t a : addresses)
        if (auto value = file.word(a); value && int64_t(*value) < 0) it->second.emplace_back(a, *value);
    return it->second;
}

}  // namespace

bool replacesOpaqueTypes(const ElfFile& file) {
    const auto* section = file.section("swift5_replac2");
    return section && section->size > 0;
}

size_t forgetResolvedAssociatedTypes(const std::vector<LoadedImage>& images) {
    size_t restored = 0;
    for (const auto& image : images) {
        if (systemImage(image.path)) continue;
        const ElfFile* file = fileOf(image);
        if (!file) continue;
        const auto* section = file->section("swift5_protocol_conformances");
        if (!section || section->size == 0) continue;
        Conformances conformances(image, *file);
        for (uint64_t at = section->address; at + 4 <= section->address + section->size; at += 4)
            if (const uintptr_t descriptor = indirectable(image.base + at)) restored += conformances.forget(descriptor);
    }
    return restored;
}

size_t forgetResolvedOpaqueTypeNames(const std::vector<LoadedImage>& images) {
    size_t restored = 0;
    for (const auto& image : images) {
        if (systemImage(image.path)) continue;
        const ElfFile* file = fileOf(image);
        if (!file) continue;
        for (const auto& [address, name] : opaqueNameCaches(image, *file)) {
            const uintptr_t slot = image.base + address;
            if (atomicLoad(slot) == name || !writableData(image, slot)) continue;
            __atomic_store_n(reinterpret_cast<uintptr_t*>(slot), uintptr_t(name), __ATOMIC_RELEASE);
            ++restored;
        }
    }
    return restored;
}

bool replaceOpaqueTypeDescriptors(uintptr_t imageBase, const std::vector<std::pair<uintptr_t, uintptr_t>>& pairs,
                                  Protections& protections) {
    using AddImage = void (*)(void*);
    static const auto addImage = reinterpret_cast<AddImage>(::dlsym(RTLD_DEFAULT, "swift_addNewDSOImage"));
    if (pairs.empty() || !addImage) return false;
    // What an image's constructor hands the runtime: its version, base, two unused words, then
    // (start, length) of each metadata section, zero for those it lacks. Room is left for sections
    // a newer runtime reads after the ones named here.
    constexpr size_t kHeader = 4 * 8, kRange = 16, kReplace = 7, kReplaceSome = 8, kSections = 32 * kRange;
    const size_t table = kHeader + kSections;  // replacements of functions: none (flags, no scopes)
    const size_t some = table + 8;             // flags, count, then (original, replacement) pairs
    const size_t slots = (some + 8 + pairs.size() * 8 + 7) & ~size_t(7);  // the originals, reached indirectly
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t size = (slots + pairs.size() * 8 + page - 1) / page * page;
    const uintptr_t near = pairs.front().second;
    auto reachable = [](uintptr_t from, uintptr_t to) {
        const int64_t d = int64_t(to) - int64_t(from);
        return d > -(int64_t(1) << 31) + (1 << 24) && d < (int64_t(1) << 31) - (1 << 24);
    };
    auto gap = protections.freeNear(near, size);
    if (!gap || !reachable(*gap, near)) return false;
    void* mapped = ::mmap(reinterpret_cast<void*>(*gap), size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (mapped == MAP_FAILED) return false;
    const uintptr_t base = uintptr_t(mapped);
    if (base != *gap) {
        ::munmap(mapped, size);
        return false;
    }
    auto put = [&](size_t at, auto value) { std::memcpy(reinterpret_cast<void*>(base + at), &value, sizeof value); };
    put(0, uint64_t(5));  // the version images of this runtime give: their base is taken as it is
    put(8, uint64_t(imageBase));
    put(kHeader + kReplace * kRange, uint64_t(base + table));
    put(kHeader + kReplace * kRange + 8, uint64_t(8));
    put(kHeader + kReplaceSome * kRange, uint64_t(base + some));
    put(kHeader + kReplaceSome * kRange + 8, uint64_t(8 + pairs.size() * 8));
    put(some + 4, uint32_t(pairs.size()));
    for (size_t k = 0; k < pairs.size(); ++k) {
        const size_t entry = some + 8 + k * 8, slot = slots + k * 8;
        if (!reachable(base + entry, pairs[k].second)) {
            ::munmap(mapped, size);
            return false;
        }
        put(slot, uint64_t(pairs[k].first));
        put(entry, int32_t(int64_t(slot) - int64_t(entry)) | 1);
        put(entry + 4, int32_t(int64_t(pairs[k].second) - int64_t(base + entry + 4)));
    }
    // The runtime keeps the list for as long as the process runs: so does this block.
    protections.note(base, base + size, PROT_READ | PROT_WRITE);
    addImage(mapped);
    return true;
}

}  // namespace pevra::native

// Whole-file injection: load a recompiled image and make the running app use its code.
//
// Swift code built with implicit dynamic replacement enters every function through its replacement
// variable ("<name>TX"): writing the new entry point there redirects direct, vtable and witness calls
// alike. The image's public symbols are protected, so it calls its own copies directly; for what it
// must share with the app (types, globals, unchanged functions) its own replacement variables, lazy
// caches and accessors are pointed back at the app's originals.
#include "Injector.h"
#include "AssociatedTypes.h"
#include "ImageView.h"
#include "PevraNative.h"
#include "ReplacementIndex.h"
#include "SwiftCalls.h"
#include "SymbolRules.h"
#include "PevraCore/link/RuntimeLinkWire.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/mman.h>
#include <unistd.h>

namespace pevra::native {

using nlohmann::json;

InjectorState& state() {
    static InjectorState s;
    return s;
}

namespace {

/// The Swift runtime's demangler, looked for again until it is loaded. The C entry points call
/// this from any thread: it is written once, under a lock, and read only once it is whole.
const Demangler& demangler() {
    static const Demangler none;
    static std::atomic<const Demangler*> ready{nullptr};
    if (const Demangler* d = ready.load(std::memory_order_acquire)) return *d;
    static std::mutex finding;
    std::lock_guard<std::mutex> lock(finding);
    if (!ready.load(std::memory_order_relaxed))
        if (Demangler made = runtimeDemangler()) {
            static Demangler kept;
            kept = std::move(made);
            ready.store(&kept, std::memory_order_release);
        }
    const Demangler* d = ready.load(std::memory_order_relaxed);
    return d ? *d : none;
}

bool startsWith(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(0, p.size()) == p; }

/// Stubs come in pairs of pages: a code page of identical stubs, each jumping through its own word
/// in the writable page after it (as calls go through the loader's tables). Making a stub is then a
/// plain store: no page changes its protection, nothing goes through the memory file.
constexpr size_t kStub = 8;  // jmp *(page - 6)(%rip), then two bytes of padding

/// A pair the background worker mapped, filled and faulted in ahead; 0 when none is ready.
std::atomic<uintptr_t> readyStubPages{0};

/// Fills the code page of a pair (mapped writable) with stubs and makes it executable.
bool fillStubPages(uintptr_t at, size_t page) {
    uint8_t stub[kStub] = {0xFF, 0x25, 0, 0, 0, 0, 0xCC, 0xCC};
    const int32_t toWord = int32_t(page - 6);  // from the end of the jump to the word a page further
    std::memcpy(stub + 2, &toWord, 4);
    for (size_t offset = 0; offset < page; offset += kStub) std::memcpy(reinterpret_cast<void*>(at + offset), stub, kStub);
    *reinterpret_cast<volatile char*>(at + page) = 0;  // the words' page, faulted in now
    return ::mprotect(reinterpret_cast<void*>(at), page, PROT_READ | PROT_EXEC) == 0;
}

/// Jump stubs within reach of a rel32 jump from an image's code.
class Stubs {
public:
    /// The address of a stub that jumps to `target`, within ±2 GB of `near`; 0 when none could be made.
    uintptr_t make(uintptr_t near, uintptr_t target, Protections& protections) {
        Pages* pages = nullptr;
        for (auto& p : pages_)
            if (p.used + kStub <= p.size && reachable(near, p.base)) pages = &p;
        if (!pages) pages = allocate(near, protections);
        if (!pages) return 0;
        const uintptr_t stub = pages->base + pages->used;
        std::memcpy(reinterpret_cast<void*>(stub + pages->size), &target, sizeof target);
        pages->used += kStub;
        return stub;
    }

private:
    struct Pages {
        uintptr_t base = 0;  // of the code page; the words' page follows it
        size_t size = 0, used = 0;
    };
    std::vector<Pages> pages_;

    static bool reachable(uintptr_t from, uintptr_t to) {
        const int64_t d = int64_t(to) - int64_t(from);
        return d > -(int64_t(1) << 31) + (1 << 20) && d < (int64_t(1) << 31) - (1 << 20);
    }

    Pages* keep(uintptr_t at, size_t size, Protections& protections) {
        protections.note(at, at + size, PROT_READ | PROT_EXEC);
        protections.note(at + size, at + 2 * size, PROT_READ | PROT_WRITE);
        pages_.push_back({at, size, 0});
        return &pages_.back();
    }

    Pages* allocate(uintptr_t near, Protections& protections) {
        const size_t size = size_t(::sysconf(_SC_PAGESIZE));
        // The pair made ready in the background, near the libraries, which is where images load.
        if (const uintptr_t ready = readyStubPages.exchange(0)) {
            if (reachable(near, ready)) return keep(ready, size, protections);
            if (uintptr_t none = 0; !readyStubPages.compare_exchange_strong(none, ready))
                ::munmap(reinterpret_cast<void*>(ready), 2 * size);
        }
        auto place = [&](uintptr_t at) -> Pages* {
            if (!reachable(near, at)) return nullptr;
            void* p = ::mmap(reinterpret_cast<void*>(at), 2 * size, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (p == MAP_FAILED) return nullptr;
            // Elsewhere (a kernel that took the address as a hint), or not made executable.
            if (uintptr_t(p) != at || !fillStubPages(at, size)) {
                ::munmap(p, 2 * size);
                return nullptr;
            }
            return keep(at, size, protections);
        };
        // A few likely holes first; the process's map only when they are taken.
        const uintptr_t step = uintptr_t(16) << 20, base = near & ~(step - 1);
        for (uintptr_t k = 1; k <= 4; ++k)
            for (uintptr_t at : {base + k * step, base - k * step})
                if (Pages* p = place(at)) return p;
        auto gap = protections.freeNear(near, 2 * size);
        return gap ? place(*gap) : nullptr;
    }
};

Stubs& stubs() {
    static Stubs s;
    return s;
}

/// Symbol slots of an image grouped by name.
struct SlotTable {
    std::unordered_multimap<std::string_view, uintptr_t> byName;
    std::unique_ptr<ElfFile> file;  // owns the names, unless the caller keeps the file
    SlotTable(const LoadedImage& image, std::unique_ptr<ElfFile> elf) : file(std::move(elf)) { read(image, file.get()); }
    SlotTable(const LoadedImage& image, const ElfFile& kept) { read(image, &kept); }
    SlotTable(const LoadedImage& image, const std::vector<ElfFile::Slot>& slots) {
        for (const auto& s : slots) byName.emplace(s.symbol, image.base + s.offset);
    }

private:
    void read(const LoadedImage& image, const ElfFile* elf) {
        if (!elf) return;
        for (const auto& s : elf->slots()) byName.emplace(s.symbol, image.base + s.offset);
    }
};

/// Images never unload and their relocations never change: read each image's once, ahead on the
/// background worker or when first needed.
const SlotTable& slotsOf(const LoadedImage& image) {
    // Never destroyed: the worker may read an image while the process exits.
    static auto* lock = new std::mutex;
    static auto* cache = new std::map<std::pair<std::string, uintptr_t>, std::unique_ptr<SlotTable>>;
    const std::pair<std::string, uintptr_t> key{image.path, image.base};
    {
        std::lock_guard guard(*lock);
        if (auto found = cache->find(key); found != cache->end()) return *found->second;
    }
    // Read without the lock, so an injection never waits for the worker reading another image.
    auto made = std::make_unique<SlotTable>(image, ElfFile::open(image.path));
    std::lock_guard guard(*lock);
    return *cache->try_emplace(key, std::move(made)).first->second;
}

/// Points an image's slots for `name` at `address`; how many were written.
size_t bindSlots(const SlotTable& slots, std::string_view name, uintptr_t address, Protections& protections) {
    size_t n = 0;
    auto [from, to] = slots.byName.equal_range(name);
    for (auto it = from; it != to; ++it) {
        if (*reinterpret_cast<uintptr_t*>(it->second) == address) continue;
        if (protections.storeWord(it->second, address)) ++n;
    }
    return n;
}

/// Sends calls of `name` in an image to `address`: through its replacement variable when it has one,
/// else (unless `viaVariableOnly`) through its symbol slots.
size_t redirect(const LoadedImage& image, const DynamicSymbols& symbols, std::string_view name, uintptr_t address,
                bool viaVariableOnly, Protections& protections) {
    if (auto variable = symbols.find(name, "TX")) {
        if (*reinterpret_cast<uintptr_t*>(*variable) == address) return 0;
        return protections.storeWord(*variable, address) ? 1 : 0;
    }
    if (viaVariableOnly) return 0;
    return bindSlots(slotsOf(image), name, address, protections);
}

/// Points the variables another image has for an image's replacements (0 for none: left alone) at
/// them; how many changed. A loop of its own, so its count and bounds stay in registers.
size_t storeVariables(const std::vector<Replacement>& replacements, const std::vector<uintptr_t>& variables,
                      uintptr_t base, Protections& protections) {
    // The variables lie in the other image's data, cold by now: each is asked for a few stores
    // ahead, as many as the processor keeps in flight (asked all at once, most requests are dropped).
    constexpr size_t ahead = 16;
    const size_t count = std::min(replacements.size(), variables.size());
    for (size_t k = 0; k < std::min(ahead, count); ++k)
        if (variables[k]) __builtin_prefetch(reinterpret_cast<const void*>(variables[k]), 1);
    size_t changed = 0;
    for (size_t k = 0; k < count; ++k) {
        if (k + ahead < count && variables[k + ahead]) __builtin_prefetch(reinterpret_cast<const void*>(variables[k + ahead]), 1);
        const uintptr_t variable = variables[k], address = base + replacements[k].offset;
        if (variable && *reinterpret_cast<const uintptr_t*>(variable) != address && protections.storeWord(variable, address))
            ++changed;
    }
    return changed;
}

/// Memory for the next injection's replacements, made ready by the background worker: a fresh
/// vector's pages would be faulted in one at a time on the injection's clock.
struct Spare {
    std::mutex lock;
    std::vector<Replacement> replacements;
    std::vector<uintptr_t> variables;  // their variables in one other image
    std::optional<ImageSnapshot> images;  // the loader's list and the pages' protections
    std::vector<NewestReplacements::Slot> newest;  // empty slots for the names injections replaced
};

/// How many names the next injection may keep as replaced (the injector's own and its newest image's):
/// the worker makes room for them ahead.
std::atomic<size_t> namesToKeep{0};

Spare& spare() {
    static Spare* s = new Spare;  // never destroyed: the worker may use it while the process exits
    return *s;
}

std::vector<Replacement> takeReplacements() {
    std::vector<Replacement> out;
    std::unique_lock guard(spare().lock, std::try_to_lock);
    if (guard.owns_lock()) out.swap(spare().replacements);
    return out;
}

std::vector<uintptr_t> takeVariables() {
    std::vector<uintptr_t> out;
    std::unique_lock guard(spare().lock, std::try_to_lock);
    if (guard.owns_lock()) out.swap(spare().variables);
    return out;
}

std::vector<NewestReplacements::Slot> takeNewestSlots() {
    std::vector<NewestReplacements::Slot> out;
    std::unique_lock guard(spare().lock, std::try_to_lock);
    if (guard.owns_lock()) out.swap(spare().newest);
    return out;
}

/// The loader's images as read ahead by the worker (brought up to date by the caller), or none.
std::optional<ImageSnapshot> takeImages() {
    std::optional<ImageSnapshot> out;
    std::unique_lock guard(spare().lock, std::try_to_lock);
    if (guard.owns_lock()) out.swap(spare().images);
    return out;
}

/// What an image's file alone tells: the symbols that count with what each becomes.
struct Prescan {
    struct Item {
        std::string_view name;
        uint64_t value = 0, size = 0;
        Decision decision;
        uintptr_t original = 0;  // the main program's, found ahead; 0 for one to ask the loader for
    };
    std::unique_ptr<ElfFile> file;
    std::vector<Item> items;  // all but the interposed, which are most of an image and kept compact
    std::vector<Replacement> interposed;
    std::vector<size_t> opaqueAccessors;  // of `interposed`: opaque result types' descriptor accessors ("<x>QOMg")
    // The other images' variables of `interposed`, in its order (0 for none), from the tables the
    // injection started with: the pass over those images then only stores.
    std::shared_ptr<const ReplacementIndex::Tables> tables;
    std::vector<std::pair<const VariableTable*, std::vector<uintptr_t>>> variables;

    void run(const std::string& path, const std::vector<std::string>& contexts, bool layoutMode, const Demangler& demangle,
             std::shared_ptr<const ReplacementIndex::Tables> known, const LoadedImage& program) {
        tables = std::move(known);
        file = ElfFile::open(path);
        if (!file) return;
        interposed = takeReplacements();
        if (interposed.capacity() == 0) interposed.reserve(file->symbolCount() / 2);
        file->visitDefined([&](const ElfFile::Symbol& symbol) {
            const std::string_view name = symbol.name;
            // Only Swift, C++ and class names can be anything but ignored.
            if (name.size() < 3 || !(name[0] == '$' || name[0] == '_' || name[0] == 'O')) return;
            // Replacement variables are found through the image's hash table when needed; their keys
            // ("Tx") are never anything.
            if (symbol.global && name[name.size() - 2] == 'T' && (name.back() == 'X' || name.back() == 'x')) return;
            // Lazy caches are hidden, so local to each image here; everything else counts only when exported.
            if (!symbol.global && !((name[name.size() - 2] == 'M' || name[name.size() - 2] == 'W') && name.back() == 'L')) return;
            // The contexts are asked only where they decide, and not at all when there are none.
            Decision decision = classifyName(name, layoutMode);
            if (decision.action == Action::interpose && !contexts.empty() && !matchesContexts(name, contexts, demangle))
                decision.action = Action::retarget;
            if (!symbol.global && !(decision.action == Action::copy && decision.lazy)) return;
            if (decision.action == Action::ignore) return;
            if (decision.action == Action::interpose) {
                if (name.size() > 4 && name.ends_with("QOMg")) opaqueAccessors.push_back(interposed.size());
                interposed.push_back({name, symbol.value, nameHash(name)});
            }
            else items.push_back({name, symbol.value, symbol.size, decision});
        });
        // The loader searches the main program first: a Swift name it exports is found in its hash
        // table directly, without a call into the loader.
        if (program.dynamic) {
            const DynamicSymbols symbols(program);
            for (auto& item : items)
                if ((item.decision.action == Action::retarget || item.decision.action == Action::copy) && item.name.starts_with("$s"))
                    item.original = symbols.find(item.name).value_or(0);
        }
        if (interposed.empty() || !tables) return;
        for (const auto& [key, table] : tables->images) {
            variables.push_back({table.get(), variables.empty() ? takeVariables() : std::vector<uintptr_t>{}});
            table->findAll(interposed, variables.back().second);
        }
    }
    /// The variables found ahead in an image of `tables`, or null.
    std::vector<uintptr_t>* variablesIn(const VariableTable* table) {
        for (auto& [t, found] : variables)
            if (t == table) return &found;
        return nullptr;
    }
};

/// Opaque result types this image replaces. Compiled code reaches a type's descriptor through its
/// accessor ("<x>QOMg"), which calls what its variable ("<x>QOMk") holds, not a "TX"; mangled names
/// lead to the descriptor ("<x>QOMQ") itself, which the runtime swaps for a registered replacement.
/// Both are pointed at this image's. How many of other images' types now read as this image's.
size_t replaceOpaqueTypes(const std::vector<LoadedImage>& images, size_t imageIndex, const DynamicSymbols& exported,
                          const std::vector<Replacement>& interpose, const std::vector<size_t>& opaqueAccessors,
                          Protections& protections) {
    struct Accessor {
        std::string_view stem;  // the name without the "g"
        uintptr_t address, descriptor;
    };
    std::vector<Accessor> accessors;
    for (const size_t k : opaqueAccessors) {  // found by the scan, which read every name's end already
        const Replacement& r = interpose[k];
        const std::string_view stem = r.name.substr(0, r.name.size() - 1);
        accessors.push_back({stem, images[imageIndex].base + r.offset, exported.find(stem, "Q").value_or(0)});
    }
    size_t changed = 0;
    std::vector<std::pair<uintptr_t, uintptr_t>> descriptors;
    for (size_t i = 0; i < images.size() && !accessors.empty(); ++i) {
        if (i == imageIndex || systemImage(images[i].path)) continue;
        const DynamicSymbols symbols(images[i]);
        for (const auto& a : accessors) {
            if (auto variable = symbols.find(a.stem, "k"))
                if (*reinterpret_cast<uintptr_t*>(*variable) != a.address && protections.storeWord(*variable, a.address))
                    ++changed;
            if (auto descriptor = symbols.find(a.stem, "Q"); descriptor && a.descriptor)
                descriptors.push_back({*descriptor, a.descriptor});
        }
    }
    if (replaceOpaqueTypeDescriptors(images[imageIndex].base, descriptors, protections)) changed += descriptors.size();
    return changed;
}

/// The strings of a JSON array (other elements skipped); empty for no text, none for text that is no array.
std::optional<std::vector<std::string>> stringArray(const char* text) {
    std::vector<std::string> out;
    if (!text || !*text || std::strcmp(text, "[]") == 0) return out;  // most lists an injection gets are empty
    auto value = json::parse(text, nullptr, false);
    if (!value.is_array()) return std::nullopt;
    for (const auto& v : value)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

std::vector<std::string> strings(const char* text) { return stringArray(text).value_or(std::vector<std::string>{}); }

char* text(const json& value) { return ::strdup(value.dump().c_str()); }

json failure(const std::string& error) { return {{"ok", false}, {"error", error}}; }

}  // namespace

void readSlots(const LoadedImage& image) { slotsOf(image); }

void prepareStubPage() {
    Protections::openMemoryFile();  // for the injection's stores into code
    if (readyStubPages.load()) return;
    const size_t size = size_t(::sysconf(_SC_PAGESIZE));
    void* pages = ::mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return;
    if (!fillStubPages(uintptr_t(pages), size)) {
        ::munmap(pages, 2 * size);
        return;
    }
    if (uintptr_t none = 0; !readyStubPages.compare_exchange_strong(none, uintptr_t(pages))) ::munmap(pages, 2 * size);
}

void prepareImages() {
    std::optional<ImageSnapshot> ready;
    {
        std::lock_guard guard(spare().lock);
        ready.swap(spare().images);
    }
    // Read without the lock, which an injection only tries.
    if (!ready) ready.emplace();
    updateSnapshot(*ready);
    std::lock_guard guard(spare().lock);
    if (!spare().images) spare().images.swap(ready);
}

void prepareReplacements(size_t count) {
    auto& s = spare();
    // Written (value-initialised), so their pages are there.
    if (const size_t slots = NewestReplacements::slotsFor(namesToKeep); slots > 64) {
        bool ready = false;
        {
            std::lock_guard guard(s.lock);
            ready = s.newest.size() >= slots;
        }
        if (!ready) {
            std::vector<NewestReplacements::Slot> made(slots);
            std::lock_guard guard(s.lock);
            if (s.newest.size() < slots) s.newest.swap(made);
        }
    }
    {
        std::lock_guard guard(s.lock);
        if (s.replacements.capacity() >= count && s.variables.capacity() >= count) return;
    }
    std::vector<Replacement> ready(count);  // written, so their pages are there
    std::vector<uintptr_t> variables(count);
    ready.clear();
    variables.clear();
    std::lock_guard guard(s.lock);
    if (s.replacements.capacity() < count) s.replacements.swap(ready);
    if (s.variables.capacity() < count) s.variables.swap(variables);
}


namespace {
const std::string undefinedMark = "undefined symbol: ";
const std::string missingMark = ": cannot open shared object file";

linkwire::LoadFailure loaderFailure(const std::string& error) {
    const bool missing = error.find(undefinedMark) != std::string::npos || error.find(missingMark) != std::string::npos;
    return missing ? linkwire::LoadFailure::missingSymbol : linkwire::LoadFailure::other;
}
}  // namespace

json loadFailure(const char* error) {
    if (!error) return failure("dlopen failed");
    json reply = failure(loaderWords(error));
    reply[std::string(linkwire::keyErrorKind)] = int(loaderFailure(error));
    return reply;
}

std::string loaderWords(const std::string& error) {
    if (auto at = error.find(undefinedMark); at != std::string::npos) {
        std::string name = error.substr(at + undefinedMark.size());
        if (auto end = name.find_first_of(" ,\n"); end != std::string::npos) name.resize(end);
        return "Symbol not found: " + name + " (" + error + ")";
    }
    if (auto at = error.find(missingMark); at != std::string::npos) {
        std::string head = error.substr(0, at);
        if (auto colon = head.rfind(": "); colon != std::string::npos) head = head.substr(colon + 2);
        return "Library not loaded: " + head + " (" + error + ")";
    }
    return error;
}

std::optional<uintptr_t> original(const std::string& name, void* appHandle) {
    auto& cache = state().originals;
    if (auto it = cache.find(name); it != cache.end()) return it->second;
    std::optional<uintptr_t> found;
    if (void* p = ::dlsym(appHandle ? appHandle : RTLD_DEFAULT, name.c_str())) found = uintptr_t(p);
    if (!found) {
        // Symbols the app does not export are still in its images' symbol tables.
        const std::string& bundle = bundlePath();
        for (const auto& image : loadedImages()) {
            if (bundle.empty() || !startsWith(image.path, bundle)) continue;
            if (auto a = indexOf(image).find(name)) found = a;
        }
    }
    cache[name] = found;
    return found;
}

std::string inject(const std::string& path, const std::vector<std::string>& contexts, bool layoutMode,
                   const std::vector<std::string>& hidden) {
    auto& s = state();
    InjectionSummary summary;
    json& fresh = summary.fresh;

    // An image that runs its own code at load would run it before its hidden symbols are bound.
    if (!hidden.empty()) {
        if (auto file = ElfFile::open(path)) {
            bool runsCode = false;
            for (const char* name : {"swift5_replace", "swift5_replac2"})
                if (auto* section = file->section(name); section && section->size > 0) runsCode = true;
            for (const auto& init : file->initializers())
                if (!harmlessInitializer(init)) runsCode = true;
            if (runsCode) return failure("the image runs code at load that needs symbols the app does not export").dump();
        }
    }

    // The images read ahead by the worker, and the replacement tables, are taken before the load:
    // the worker makes no loader calls beside it.
    ImageSnapshot loaded = takeImages().value_or(ImageSnapshot{});
    auto known = ReplacementIndex::tables();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return loadFailure(::dlerror()).dump();
    // By handle, not by name: the same file may be reached through another path.
    link_map* map = nullptr;
    std::optional<size_t> found;
    // Only the images the load added are described now.
    updateSnapshot(loaded);
    const std::vector<LoadedImage>& images = loaded.images;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map)
        for (size_t i = 0; i < images.size(); ++i)
            if (images[i].base == map->l_addr && images[i].path == (map->l_name ? map->l_name : "")) found = i;
    if (!found) return failure("loaded, but the image was not found in dyld's list").dump();
    const size_t imageIndex = *found;
    const LoadedImage& image = images[imageIndex];
    const DynamicSymbols exported(image);
    Protections& protections = loaded.protections;
    // The file's symbols are read after the load, on this thread: read beside the load on another
    // processor they cost the load more than they take (each of the loader's page-table changes must
    // then interrupt that processor too).
    auto scan = std::make_unique<Prescan>();
    scan->run(image.path, contexts, layoutMode, demangler(), std::move(known), images.front());
    // The image's file stays mapped for as long as the process runs (it holds the names).
    auto file = std::move(scan->file);
    std::unique_ptr<SlotTable> ownSlots;
    auto slots = [&]() -> const SlotTable& {
        // From the relocations as mapped, which the load has just read; only when a name needs them.
        if (!ownSlots) ownSlots = std::make_unique<SlotTable>(image, exported.slots());
        return *ownSlots;
    };

    if (!hidden.empty()) {
        std::map<std::string, uintptr_t> bound;
        const std::string& bundle = bundlePath();
        for (size_t i = 0; i < images.size() && bound.size() < hidden.size(); ++i) {
            if (i == imageIndex || bundle.empty() || !startsWith(images[i].path, bundle)) continue;
            const auto& app = indexOf(images[i]);
            for (const auto& name : hidden)
                if (auto a = app.find(name)) bound[name] = *a;
        }
        for (const auto& [name, address] : bound) bindSlots(slots(), name, address, protections);
        for (const auto& name : hidden)
            if (!bound.count(name)) return failure("symbol not found in the app: " + name).dump();
    }

    // The main program's handle, asked for only for a name the scan found no original for.
    void* app = nullptr;
    auto appHandle = [&app] {
        if (!app) app = ::dlopen(nullptr, RTLD_NOW);
        return app;
    };
    const std::vector<Replacement>& interpose = scan->interposed;  // names are unique: only globals go here
    struct Retarget {
        uintptr_t own, original;
        uint64_t size;
    };
    std::vector<std::pair<std::string, Retarget>> retarget;
    struct Copy {
        uintptr_t slot, original;
        bool lazy;
    };
    std::vector<Copy> copies;
    std::vector<std::pair<uintptr_t, uintptr_t>> classPairs;

    for (const auto& item : scan->items) {
        const uintptr_t address = image.base + item.value;
        const std::string_view name = item.name;
        const Decision& decision = item.decision;
        switch (decision.action) {
        case Action::ignore:
        case Action::interpose:  // the scan lists neither
            break;
        case Action::fresh: {
            const void* metadata = reinterpret_cast<const void*>(address);
            if (auto accessor = exported.find(name.substr(0, name.size() - 1), "Ma"))
                if (auto m = pevra_callMetadataAccessor(reinterpret_cast<const void*>(*accessor), 0)) metadata = m;
            const std::string key = objcClassName(name).value_or(std::string(name));
            s.freshClasses[key] = uintptr_t(metadata);
            fresh.push_back(key);
            break;
        }
        case Action::retarget: {
            auto o = item.original ? std::optional<uintptr_t>(item.original) : original(std::string(name), appHandle());
            if (!o || *o == address || image.contains(*o)) break;
            retarget.push_back({std::string(name), {address, *o, item.size}});
            if (decision.classPair) classPairs.push_back({*o, address});
            break;
        }
        case Action::copy: {
            auto o = item.original ? std::optional<uintptr_t>(item.original) : original(std::string(name), appHandle());
            if (o && *o != address) copies.push_back({address, *o, decision.lazy});
            break;
        }
        }
    }

    // The image's own uses of what it shares with the app go to the app's originals.
    size_t retargeted = 0;
    std::unique_ptr<SlotTable> retargetSlots;  // only of these names, unless all are read already
    if (!ownSlots && !retarget.empty()) {
        std::vector<std::string_view> names;
        for (const auto& [name, r] : retarget) names.push_back(name);
        retargetSlots = std::make_unique<SlotTable>(image, exported.slots(names));
    }
    for (const auto& [name, r] : retarget) {
        retargeted += bindSlots(retargetSlots ? *retargetSlots : slots(), name, r.original, protections);
        if (auto variable = exported.find(name, "TX")) {
            if (protections.storeWord(*variable, r.original)) ++retargeted;
            continue;
        }
        if (!jumpable(name, r.size) || !image.inText(r.own)) continue;  // data cannot move; nor can a jump outgrow its function
        const uintptr_t stub = stubs().make(r.own, r.original, protections);
        if (!stub) continue;
        uint8_t jump[5] = {0xE9};
        const int32_t rel = int32_t(int64_t(stub) - int64_t(r.own + 5));
        std::memcpy(jump + 1, &rel, 4);
        if (protections.store(r.own, jump, sizeof jump)) ++retargeted;
    }
    for (const auto& c : copies) {
        if (image.inText(c.slot)) continue;
        const uintptr_t value = *reinterpret_cast<const uintptr_t*>(c.original);
        if (s.early && value == 0) {
            s.deferred.push_back({c.slot, c.original, c.lazy});
            continue;
        }
        if (c.lazy && value == 0) continue;
        if (protections.storeWord(c.slot, value)) ++retargeted;
    }

    // Everyone else's calls go to the new code.
    std::vector<std::string_view> names;  // made when a name list is needed
    auto nameList = [&]() -> const std::vector<std::string_view>& {
        if (names.empty())
            for (const auto& r : interpose) names.push_back(r.name);
        return names;
    };
    // Whether the image has a variable for a name matters only where another image has none.
    std::vector<int8_t> ownVariable(interpose.size(), -1);
    size_t rebound = 0;
    const auto& tables = scan->tables;
    std::vector<uintptr_t> variables;
    for (size_t i = 0; i < images.size(); ++i) {
        // Which images are the system's was worked out as the snapshot took them in.
        if (i == imageIndex || loaded.system[i]) continue;
        if (auto table = tables->images.find({images[i].path, images[i].base}); table != tables->images.end()) {
            if (auto* found = scan->variablesIn(table->second.get())) variables.swap(*found);
            else table->second->findAll(interpose, variables);
        } else {
            variables = DynamicSymbols(images[i]).findAll(nameList(), "TX");
        }
        rebound += storeVariables(interpose, variables, image.base, protections);
        for (size_t k = 0; k < interpose.size(); ++k) {
            if (variables[k]) continue;
            const std::string_view name = interpose[k].name;
            if (ownVariable[k] < 0) ownVariable[k] = exported.find(name, "TX") ? 1 : 0;
            if (!ownVariable[k]) rebound += bindSlots(slotsOf(images[i]), name, image.base + interpose[k].offset, protections);
        }
    }
    // Types the runtime resolved through the old accessors (a view's Body) are asked again.
    size_t associatedTypes = 0, typeNames = 0;
    const bool opaque = replaceOpaqueTypes(images, imageIndex, exported, interpose, scan->opaqueAccessors, protections) > 0;
    if (opaque) {
        associatedTypes = forgetResolvedAssociatedTypes(images);
        typeNames = forgetResolvedOpaqueTypeNames(images);
    }
    // Earlier injections' newest code, for what this image did not replace itself.
    if (!s.latest.empty()) s.interposed.reserve(s.interposed.size() + s.latest.size(), takeNewestSlots());
    s.interposed.setAll(s.latest, s.latestBase);
    s.latest.clear();
    s.interposed.forEachNotIn(interpose, [&](std::string_view name, uintptr_t address) {
        redirect(image, exported, name, address, false, protections);
    });
    // The names stay in the image's file, which stays mapped as long as the image stays loaded: for ever.
    const size_t replaced = interpose.size();
    s.latest = std::move(scan->interposed);
    s.latestBase = image.base;
    namesToKeep = s.interposed.size() + s.latest.size();
    if (file) s.files.push_back(std::move(file));
    s.contexts = contexts;

    if (!s.early)
        for (const auto& [old, now] : classPairs) {
            summary.vtable += patchClass(old, now, image, exported, s.latest, protections);  // this image's, kept
            summary.classes.push_back(className(old).value_or(""));
        }
    // This image's variables (and any other new image's) for the next injection.
    ReplacementIndex::refresh();
    summary.symbols = replaced;
    summary.rebound = rebound;
    summary.retargeted = retargeted;
    if (opaque) summary.askedAgain = {associatedTypes, typeNames};
    return replyText(summary);
}

uint64_t NewestReplacements::hashOf(const Replacement& r) { return r.hash ? r.hash : nameHash(r.name); }

NewestReplacements::Slot& NewestReplacements::slotOf(uint64_t hash, std::string_view name) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.hash == 0 || (slot.hash == hash && slot.name == name)) return slot;
    }
}

size_t NewestReplacements::slotsFor(size_t names) {
    size_t size = 64;
    while (size < names * 2) size *= 2;
    return size;
}

void NewestReplacements::moveInto(std::vector<Slot>&& slots) {
    std::vector<Slot> old = std::move(slots_);
    slots_ = std::move(slots);
    for (const auto& slot : old)
        if (slot.hash) slotOf(slot.hash, slot.name) = slot;
}

void NewestReplacements::reserve(size_t names, std::vector<Slot>&& spare) {
    const size_t size = slotsFor(names);
    if (slots_.size() >= size) return;
    if (spare.size() >= size) moveInto(std::move(spare));
    else moveInto(std::vector<Slot>(size));
}

void NewestReplacements::set(const Replacement& r, uintptr_t address) {
    if ((count_ + 1) * 2 > slots_.size()) reserve(count_ + 1, {});
    Slot& slot = slotOf(hashOf(r), r.name);
    if (!slot.hash) {
        slot.hash = hashOf(r);
        slot.name = r.name;
        ++count_;
    }
    slot.address = address;
}

void NewestReplacements::setAll(const std::vector<Replacement>& replacements, uintptr_t base) {
    if (replacements.empty()) return;  // the first injection's: nothing is allocated for it
    reserve(count_ + replacements.size(), {});
    constexpr size_t ahead = 16;  // as in `forEachNotIn`
    for (size_t k = 0; k < replacements.size(); ++k) {
        if (k + ahead < replacements.size()) prefetch(hashOf(replacements[k + ahead]));
        set(replacements[k], base + replacements[k].offset);
    }
}

std::string replyText(const InjectionSummary& summary) {
    // Keys in the order the JSON library writes them (sorted).
    auto names = [](const json& list) {
        std::string text = "[";
        for (const auto& item : list) {
            if (text.size() > 1) text += ',';
            const auto& name = item.get_ref<const std::string&>();
            // Class names are plain ASCII: only other text takes the library's escaping.
            if (std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }))
                text.append("\"").append(name).append("\"");
            else
                text += item.dump();
        }
        return text + "]";
    };
    std::string out = "{";
    auto field = [&](std::string_view key, const std::string& value) {
        if (out.size() > 1) out += ',';
        out += '"';
        out += key;
        out += "\":";
        out += value;
    };
    if (summary.askedAgain) field("associatedTypes", std::to_string(summary.askedAgain->first));
    field("classes", names(summary.classes));
    field("fresh", names(summary.fresh));
    field("ok", "true");
    field("rebound", std::to_string(summary.rebound));
    field("retargeted", std::to_string(summary.retargeted));
    field("swizzled", "0");
    field("symbols", std::to_string(summary.symbols));
    if (summary.askedAgain) field("typeNames", std::to_string(summary.askedAgain->second));
    field("vtable", std::to_string(summary.vtable));
    out += '}';
    return out;
}

size_t patchClass(uintptr_t original, uintptr_t replacement, const LoadedImage& image, const DynamicSymbols& exported,
                  const std::vector<Replacement>& interposed, Protections& protections) {
    auto u32 = [](uintptr_t a, size_t offset) { return *reinterpret_cast<const uint32_t*>(a + offset); };
    const uint32_t size = u32(replacement, 32), point = u32(replacement, 36);
    if (size != u32(original, 32) || point != u32(original, 36) || size < point + 56) return 0;
    size_t patched = 0;
    const size_t count = (size - point - 56) / 8;
    // The slots whose new entry is one of the image's replacements, by that entry's offset in the image.
    std::vector<std::pair<uint64_t, uintptr_t>> wanted;
    for (size_t i = 0; i < count; ++i) {
        const uintptr_t at = 56 + i * 8;
        const uintptr_t value = *reinterpret_cast<const uintptr_t*>(replacement + at);
        if (value == 0 || value == *reinterpret_cast<const uintptr_t*>(original + at) || !image.contains(value)) continue;
        wanted.push_back({value - image.base, at});
    }
    if (wanted.empty()) return 0;
    std::sort(wanted.begin(), wanted.end());
    // Only a replacement (injectable, of the contexts) may take a slot: its names come from the scan's
    // list, already in memory, rather than from a pass over the image's whole exported table.
    const uint64_t low = wanted.front().first, high = wanted.back().first;
    for (const auto& r : interposed) {
        if (r.offset < low || r.offset > high) continue;
        auto it = std::lower_bound(wanted.begin(), wanted.end(), std::pair<uint64_t, uintptr_t>{r.offset, 0});
        for (; it != wanted.end() && it->first == r.offset; ++it) {
            // Methods with a replacement variable follow it already; a slot would bypass later injections.
            if (exported.find(r.name, "TX")) continue;
            if (protections.storeWord(original + it->second, image.base + r.offset)) ++patched;
        }
    }
    return patched;
}

namespace {

/// The runtime name from a class's nominal type descriptor (the metadata's description word).
std::optional<std::string> descriptorName(uintptr_t metadata) {
    auto relative = [](uintptr_t p) { return p + intptr_t(*reinterpret_cast<const int32_t*>(p)); };
    auto indirectable = [](uintptr_t p) {
        const int32_t v = *reinterpret_cast<const int32_t*>(p);
        if (v == 0) return uintptr_t(0);
        if (v & 1) return *reinterpret_cast<const uintptr_t*>(p + intptr_t(v & ~1));
        return p + intptr_t(v);
    };
    const uintptr_t kind = *reinterpret_cast<const uintptr_t*>(metadata);
    if (kind != 0 && kind <= 0x7ff) return std::nullopt;  // other metadata than a class's
    uintptr_t descriptor = *reinterpret_cast<const uintptr_t*>(metadata + 40);
    std::string kinds, names;
    std::vector<std::string> parts;
    for (int depth = 0; descriptor && depth < 16; ++depth) {
        const uint32_t kind = *reinterpret_cast<const uint32_t*>(descriptor) & 0x1f;
        const char* name = reinterpret_cast<const char*>(relative(descriptor + 8));
        if (kind == 0) {  // the module
            parts.insert(parts.begin(), name);
            std::string out = "_Tt" + kinds;
            for (const auto& p : parts) out += std::to_string(p.size()) + p;
            return out;
        }
        if (kind < 16 || kind > 18) return std::nullopt;  // extensions, anonymous contexts
        kinds.push_back(kind == 16 ? 'C' : kind == 17 ? 'V' : 'O');
        parts.insert(parts.begin(), name);
        descriptor = indirectable(descriptor + 4);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> className(uintptr_t metadata) {
    if (auto name = descriptorName(metadata)) return name;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(metadata), &info) && info.dli_sname && uintptr_t(info.dli_saddr) == metadata)
        if (auto objc = objcClassName(info.dli_sname)) return objc;
    if (auto image = imageContaining(metadata)) {
        if (auto name = indexOf(*image).nameAt(metadata))
            if (auto objc = objcClassName(*name)) return objc;
    }
    for (const auto& [name, address] : state().freshClasses)
        if (address == metadata) return name;
    return std::nullopt;
}

void applyDeferredFixups() {
    auto& s = state();
    if (s.deferred.empty()) return;
    Protections protections;
    std::vector<DeferredFixup> waiting;
    for (const auto& f : s.deferred) {
        const uintptr_t value = *reinterpret_cast<const uintptr_t*>(f.original);
        if (value == 0 || !protections.storeWord(f.slot, value)) waiting.push_back(f);
    }
    s.deferred = std::move(waiting);
}

}  // namespace pevra::native

using namespace pevra::native;

extern "C" {

char* pevra_injectImageHidden(const char* path, const char* contextsJSON, const char* layoutTypesJSON, const char* hiddenJSON) {
    if (!path || !*path) return text(failure("no image path"));
    auto contexts = stringArray(contextsJSON), layoutTypes = stringArray(layoutTypesJSON), hidden = stringArray(hiddenJSON);
    if (!contexts || !layoutTypes || !hidden) return text(failure("contexts, layout types and hidden names must be JSON arrays"));
    return ::strdup(inject(path, *contexts, !layoutTypes->empty(), *hidden).c_str());
}

char* pevra_injectImage(const char* path, const char* contextsJSON, const char* layoutTypesJSON) {
    return pevra_injectImageHidden(path, contextsJSON, layoutTypesJSON, nullptr);
}

char* pevra_injectImageEarly(const char* path, const char* contextsJSON, const char* hiddenJSON) {
    state().early = true;
    char* result = pevra_injectImageHidden(path, contextsJSON, nullptr, hiddenJSON);
    state().early = false;
    return result;
}

void pevra_applyDeferredFixups(void) { applyDeferredFixups(); }

int64_t pevra_deferredFixupCount(void) { return int64_t(state().deferred.size()); }

const void* pevra_freshClass(const char* name) {
    if (!name) return nullptr;
    auto& fresh = state().freshClasses;
    auto it = fresh.find(name);
    return it == fresh.end() ? nullptr : reinterpret_cast<const void*>(it->second);
}

bool pevraInjectable(const char* symbol) { return symbol && injectable(symbol); }

bool pevraMatchesContexts(const char* symbol, const char* contextsJSON) {
    return symbol && matchesContexts(symbol, strings(contextsJSON), demangler());
}

const void* pevraOriginal(const char* name, void* handle) {
    if (!name) return nullptr;
    auto found = original(name, handle);
    return found ? reinterpret_cast<const void*>(*found) : nullptr;
}

char* pevra_className(const void* metadata) {
    if (!metadata) return nullptr;
    auto name = className(uintptr_t(metadata));
    return name ? ::strdup(name->c_str()) : nullptr;
}

char* pevra_demangle(const char* symbol) {
    if (!symbol || !demangler()) return nullptr;
    auto out = demangler()(symbol);
    return out ? ::strdup(out->c_str()) : nullptr;
}

void pevra_freeText(char* text) { std::free(text); }

void pevra_startReplacementIndex(void) {
    ReplacementIndex::start({readSlots, [](size_t replacements) {
                                 prepareReplacements(replacements);
                                 prepareImages();
                                 prepareStubPage();
                             }});
}

bool pevra_replacementIndexComplete(void) { return ReplacementIndex::complete(); }

}  // extern "C"

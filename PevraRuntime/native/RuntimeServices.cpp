// What the inspection, preview and re-rendering code asks of the process: kept instances, the shown
// text, preview types, the app's libraries and class names.
//
// The toolkit (the stand-in UIKit core) is found by name at run time, so this library loads into any
// process; without it kept instances and text are empty.
#include "ImageView.h"
#include "Injector.h"
#include "PevraNative.h"
#include "SwiftCalls.h"
#include "SymbolRules.h"

#include <cstring>
#include <dlfcn.h>
#include <nlohmann/json.hpp>
#include <set>

namespace pevra::native {

using nlohmann::json;

namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(0, p.size()) == p; }

/// The toolkit's live objects of one class: fills `out` with up to `capacity` objects, returns how many exist.
using LiveObjectsFn = long (*)(const void* cls, const void** out, long capacity);
/// The toolkit's text runs of the shown frame as JSON text (heap memory, released with free).
using ShownTextFn = char* (*)();

// The name is looked up among the process's globally visible symbols on each call, and the result
// is null when nothing exports it, so callers test it before use. Nothing checks that `Fn` matches
// the function's real signature.
template <typename Fn> Fn toolkit(const char* name) { return reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, name)); }

// Maps runtime class names to the addresses of their symbols in the bundle's images. The map is
// built on the first call and never rebuilt, so classes of images loaded later are not in it;
// `pevra_classNamed` turns to `pevra_freshClass` for names it lacks.
std::map<std::string, uintptr_t>& appClasses() {
    static std::map<std::string, uintptr_t> classes;
    static bool read = false;
    if (!read) {
        read = true;
        const std::string& bundle = bundlePath();
        for (const auto& image : loadedImages()) {
            // The empty check matters because an empty prefix matches every path, which would
            // index the whole process.
            if (bundle.empty() || !startsWith(image.path, bundle)) continue;
            indexOf(image).forEachDefined([&](std::string_view name, uintptr_t address, bool) {
                // `emplace` keeps the address already stored, so for a name defined twice the
                // image listed earlier wins.
                if (auto objc = objcClassName(name)) classes.emplace(*objc, address);
            });
        }
    }
    return classes;
}

// Takes an array of exactly four numbers. [0,10,40,12] gives a box, while [0,10,40] or one holding
// a string gives nullopt, which callers store as "no box".
std::optional<Box> boxFrom(const json& v) {
    if (!v.is_array() || v.size() != 4) return std::nullopt;
    for (const auto& n : v)
        if (!n.is_number()) return std::nullopt;
    return Box{v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), v[3].get<double>()};
}

json boxJson(const Box& b) { return json::array({b.x, b.y, b.width, b.height}); }

}  // namespace

std::vector<ShownRun> shownRuns(const std::string& text) {
    std::vector<ShownRun> runs;
    // With exceptions off, malformed text parses to a discarded value, which is not an array, so
    // it ends in the empty result below.
    auto value = json::parse(text, nullptr, false);
    if (!value.is_array()) return runs;
    for (const auto& r : value) {
        // `contains` has to come first: `[]` on a const JSON object requires the key to exist.
        if (!r.is_object() || !r.contains("text") || !r["text"].is_string()) continue;
        ShownRun run;
        run.text = r["text"].get<std::string>();
        if (r.contains("words") && r["words"].is_array())
            for (const auto& w : r["words"])
                if (w.is_object() && w.contains("text") && w["text"].is_string())
                    run.words.push_back({w["text"].get<std::string>(), w.contains("box") ? boxFrom(w["box"]) : std::nullopt});
        if (r.contains("glyphs") && r["glyphs"].is_array())
            for (const auto& g : r["glyphs"]) run.glyphs.push_back(boxFrom(g));
        runs.push_back(std::move(run));
    }
    return runs;
}

std::string textRecordsJson(const std::vector<TextRecord>& records) {
    json out = json::array();
    for (const auto& r : records) {
        json words = json::array(), ellipses = json::array();
        // The JSON library turns a braced list into an object only when each element is a pair
        // starting with a string; otherwise it becomes an array.
        for (const auto& [word, box] : r.words) words.push_back({{"text", word}, {"box", boxJson(box)}});
        for (const auto& box : r.ellipses) ellipses.push_back(boxJson(box));
        out.push_back({{"text", r.text}, {"words", words}, {"ellipses", ellipses}});
    }
    return out.dump();
}

bool appLinks(const std::string& name) {
    // Answers last for the process, a "no" included: a library loaded after the first question
    // about it does not change the reply.
    static std::map<std::string, bool> cache;
    if (auto it = cache.find(name); it != cache.end()) return it->second;
    // The slashes make this match a whole directory name: "/Data.framework/" is not found in
    // "/SwiftData.framework/".
    const std::string needle = "/" + name.substr(0, 240) + ".framework/";
    const std::string& bundle = bundlePath();
    bool found = false;
    for (const auto& image : loadedImages()) {
        // A loaded image inside the framework's directory counts wherever it lies; only the
        // dependency lists below are limited to the bundle's images.
        if (image.path.find(needle) != std::string::npos) found = true;
        if (found) break;
        if (bundle.empty() || !startsWith(image.path, bundle)) continue;
        if (auto* file = indexOf(image).file())
            for (const auto& lib : file->needed())
                if (lib == name || lib == "lib" + name + ".so" || lib.find(needle) != std::string::npos) found = true;
    }
    cache[name] = found;
    return found;
}

/// The live objects the toolkit knows of exactly that class, each kept once.
int64_t keepInstances(uintptr_t cls) {
    // An address can stand for an object here because the retain below has no matching release:
    // the object is not freed, so its address is not reused.
    static std::set<uintptr_t> kept;
    auto live = toolkit<LiveObjectsFn>("UIKitCore_liveObjects");
    auto retain = toolkit<void* (*)(void*)>("swift_retain");
    if (!live) return 0;
    std::vector<const void*> objects(64);
    long n = live(reinterpret_cast<const void*>(cls), objects.data(), long(objects.size()));
    // The toolkit returns the total, not how many it wrote. With 200 objects the first call fills
    // 64, then the buffer grows to 200 and is filled again. The loop below is bounded by both
    // numbers, in case the total has changed between the calls.
    if (n > long(objects.size())) {
        objects.resize(size_t(n));
        n = live(reinterpret_cast<const void*>(cls), objects.data(), long(objects.size()));
    }
    int64_t added = 0;
    for (long i = 0; i < n && i < long(objects.size()); ++i) {
        const uintptr_t object = uintptr_t(objects[size_t(i)]);
        // A Swift object's first word is its type metadata, so an instance of a subclass fails
        // this comparison.
        if (!object || *reinterpret_cast<const uintptr_t*>(object) != cls) continue;
        if (!kept.insert(object).second) continue;
        if (retain) retain(reinterpret_cast<void*>(object));
        ++added;
    }
    return added;
}

// Walks the conformance records of the bundle's and the injected images, and lists the metadata of
// each non-generic type that conforms to the preview protocol. "image" is a position in the
// `loadedImages()` list taken at the start of this call.
json previewTypes() {
    json out = json::array();
    // This is the protocol's descriptor, which conformance records are compared with by address.
    // It is null when the library defining it is not loaded, and the result is then an empty
    // array.
    const void* protocol = ::dlsym(RTLD_DEFAULT, "$s21DeveloperToolsSupport15PreviewRegistryMp");
    using Visitor = bool (*)(const void* sections, void* context);
    auto enumerate = toolkit<void (*)(Visitor, void*)>("swift_enumerateAllMetadataSections");
    if (!protocol || !enumerate) return out;
    struct Range {
        uintptr_t start;
        size_t length;
    };
    // The published layout of the Swift runtime's per-image section list.
    struct Sections {
        uintptr_t version;
        const void* base;
        void* unused0;
        void* unused1;
        Range protocols;
        Range conformances;
    };
    struct Walk {
        const void* protocol;
        std::vector<LoadedImage> images;
        json* out;
    } walk{protocol, loadedImages(), &out};
    // The callback must convert to a plain function pointer, so it captures nothing and gets its
    // state through `context`. Returning true moves on to the next image's sections.
    enumerate(
        [](const void* raw, void* context) -> bool {
            auto* w = static_cast<Walk*>(context);
            auto* sections = static_cast<const Sections*>(raw);
            const std::string& bundle = bundlePath();
            size_t index = 0;
            bool take = false;
            for (size_t i = 0; i < w->images.size(); ++i) {
                const auto& image = w->images[i];
                if (!image.contains(uintptr_t(sections->base))) continue;
                // For a path without a slash, `npos + 1` wraps to 0 and the whole path is taken as
                // the file name.
                const std::string file = image.path.substr(image.path.rfind('/') + 1);
                take = (!bundle.empty() && startsWith(image.path, bundle)) || startsWith(file, "PevraInject");
                index = i;
                break;
            }
            if (!take) return true;
            // Swift metadata stores references as signed 32-bit distances from the field itself: a
            // field at 0x1000 holding -16 refers to 0xFF0.
            auto relative = [](uintptr_t p) { return p + intptr_t(*reinterpret_cast<const int32_t*>(p)); };
            // The low bit marks a reference through a pointer, as needed for a target in another
            // image. At 0x1000, the value 0x20 means address 0x1020 itself, while 0x21 means the
            // address stored at 0x1020.
            auto indirectable = [](uintptr_t p) {
                const int32_t v = *reinterpret_cast<const int32_t*>(p);
                if (v & 1) return *reinterpret_cast<const uintptr_t*>(p + intptr_t(v & ~1));
                return p + intptr_t(v);
            };
            const auto& range = sections->conformances;
            for (uintptr_t entry = range.start; entry + 4 <= range.start + range.length; entry += 4) {
                const uintptr_t descriptor = relative(entry);
                if (indirectable(descriptor) != uintptr_t(w->protocol)) continue;
                const uint32_t flags = *reinterpret_cast<const uint32_t*>(descriptor + 12);
                // Bits 3 to 5 tell how the record refers to its type. Only kind 0 is a direct
                // reference to a type descriptor, which the reads below rely on.
                if (((flags >> 3) & 7) != 0) continue;
                const uintptr_t type = relative(descriptor + 4);
                const uint32_t typeFlags = *reinterpret_cast<const uint32_t*>(type);
                // Bit 0x80 marks a generic type, whose accessor would need type arguments. A zero
                // at offset 12 means there is no accessor; `relative` would turn it into the
                // field's own address.
                if ((typeFlags & 0x80) || *reinterpret_cast<const int32_t*>(type + 12) == 0) continue;
                const void* accessor = reinterpret_cast<const void*>(relative(type + 12));
                if (const void* metadata = pevra_callMetadataAccessor(accessor, 0))
                    w->out->push_back({{"metadata", uint64_t(uintptr_t(metadata))}, {"image", uint32_t(index)}});
            }
            return true;
        },
        &walk);
    return out;
}

}  // namespace pevra::native

using namespace pevra::native;

extern "C" {

int64_t pevra_keepInstances(const char* className) {
    if (!className) return 0;
    const void* cls = pevra_classNamed(className);
    if (!cls) return 0;
    // Classes with "SwiftData" in their name are kept only when the app links that framework;
    // otherwise nothing is retained and the count is 0.
    if (std::strstr(className, "SwiftData") && !appLinks("SwiftData")) return 0;
    return keepInstances(uintptr_t(cls));
}

char* pevra_readText(const void*) {
    auto shown = toolkit<ShownTextFn>("UIKitCore_shownTextRuns");
    if (!shown) return nullptr;
    char* runs = shown();
    if (!runs) return nullptr;
    // The toolkit's JSON becomes runs, then records, then JSON again. The toolkit's buffer is
    // released only after that, and the caller gets a separate copy to release.
    std::string text = textRecordsJson(textRecords(shownRuns(runs)));
    std::free(runs);
    return ::strdup(text.c_str());
}

char* pevra_previewTypes(void) { return ::strdup(previewTypes().dump().c_str()); }

bool pevraAppLinks(const char* name) { return name && appLinks(name); }

const void* pevra_classNamed(const char* name) {
    if (!name) return nullptr;
    // The app's own class wins over one a layout injection registered under the same name.
    auto& classes = appClasses();
    if (auto it = classes.find(name); it != classes.end()) return reinterpret_cast<const void*>(it->second);
    return pevra_freshClass(name);
}

const void* pevra_classMethod(const void* metadata, const char* methodSymbol) {
    if (!metadata || !methodSymbol) return nullptr;
    using LookUp = void* (*)(const void* metadata, const void* method, const void* description);
    auto lookUp = toolkit<LookUp>("swift_lookUpClassMethod");
    // "Tq" is the mangling suffix of a method descriptor: "$s7Greeter7CounterC5labelSSyF" is
    // looked up as "$s7Greeter7CounterC5labelSSyFTq".
    auto descriptor = original(std::string(methodSymbol) + "Tq", nullptr);
    // In class metadata without Objective-C fields, the class descriptor's pointer follows 16
    // bytes of kind and superclass and 24 bytes of flags and sizes, hence 40. `metadata` must
    // therefore belong to a class, not a struct or enum.
    const void* description = *reinterpret_cast<const void* const*>(static_cast<const char*>(metadata) + 40);
    if (!lookUp || !descriptor || !description) return nullptr;
    return lookUp(metadata, reinterpret_cast<const void*>(*descriptor), description);
}

}  // extern "C"

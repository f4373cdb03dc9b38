// The injector's decisions over symbol names, with the Swift runtime's own demangler.
#include "compile/DirectJobs.h"
#include "ImageView.h"
#include "Injector.h"
#include "PevraNative.h"
#include "SymbolRules.h"
#include "TestKit.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>

using namespace pevra::native;

namespace {

/// swift_demangle of the toolchain's runtime, loaded into the test process.
Demangler swiftDemangler() {
    static void* core = ::dlopen("/opt/swift/usr/lib/swift/linux/libswiftCore.so", RTLD_NOW | RTLD_GLOBAL);
    if (!core) return nullptr;
    return runtimeDemangler();
}

std::string takeText(char* text) {
    std::string out = text ? text : "null";
    pevra_freeText(text);
    return out;
}

}  // namespace

TEST(SymbolRules, InjectableNames) {
    struct Case {
        const char* symbol;
        bool injectable;
    };
    const Case cases[] = {
        {"$s4Main3FooC3baryyF", true},       // method
        {"_$s4Main3FooC3baryyF", true},      // with a Mach-O style underscore
        {"$sSS5countSivg", false},           // standard library
        {"$ss5printyyF", false},
        {"_ZN4Main3fooEv", true},            // C++ member
        {"main", false},
        {"$s4Main3FooC4makeyyFZ", true},     // static method: trailing Z dropped
        {"$s4Main3FooC3barSiyFMF", false},
        {"$s4Main3foo1xySi_tFfA0_", true},   // default argument generator
        {"$s4Main3FooCfD", true},
        {"$s4Main3FooCACycfC", true},
        {"$s4Main3FooC1xSivg", true},
        {"$s4Main3FooC1xSivs", true},
        {"$s4Main3FooC1xSivM", true},
        {"$s4Main3fooyyYaFTu", true},
        {"$s4Main5totalSivau", true},
        {"$s4Main3FooCN", false},
        {"$s4Main3FooCMa", false},
        {"$s4Main3FooC3baryyFTX", false},    // the replacement variable itself
    };
    for (const auto& c : cases) EXPECT_EQ(injectable(c.symbol), c.injectable) << c.symbol;
}

TEST(SymbolRules, ContextsMatchAtIdentifierBoundariesOfTheNormalisedName) {
    const Demangler demangle = swiftDemangler();
    ASSERT_TRUE(demangle) << "the toolchain's Swift runtime did not load";
    using Contexts = std::vector<std::string>;
    struct Case {
        const char* symbol;
        Contexts contexts;
        bool matches;
    };
    const Case cases[] = {
        {"$s4Main3FooC3baryyF", {"Main.Foo"}, true},
        {"$s4Main6FooBarC3bazyyF", {"Main.Foo"}, false},  // B is no boundary
        {"$s4Main3FooVySiGMa", {"Main.Foo"}, true},       // Main.Foo<Swift.Int>
        {"$s4Main3FooCACycfC", {"Main.Foo.init"}, true},  // the allocating entry point
        {"$s4Main4xFooC3baryyF", {"Foo"}, false},
        {"$s4Main4xFooC3baryyF", {"Foo", "Main.xFoo.bar"}, true},
        {"$s4Main6secret33_0727E756CD55951EFCAFC650B717C6A2LLSSyF", {"Main.secret"}, true},
        {"$sSi4MainE5twiceSiyF", {"Main.Int.twice"}, true},
        {"$sSi4MainE5twiceSiyF", {"Swift.Int.twice"}, false},
        {"$s4Main3FooC3baryyF", {}, true},        // no contexts: everything
        {"$s4Main3FooC3baryyF", {""}, false},     // an empty context matches nothing
        {"$s4Main3FooC3baryyF", {"", "Main.Foo.bar"}, true},
        {"plain_c_function", {"Main.Foo"}, false},  // does not demangle
    };
    for (const auto& c : cases) EXPECT_EQ(matchesContexts(c.symbol, c.contexts, demangle), c.matches) << c.symbol;
    // Without a demangler every symbol matches, as the names cannot be read.
    EXPECT_TRUE(matchesContexts("$s4Main6FooBarC3bazyyF", {"Main.Foo"}, nullptr));
}

TEST(SymbolRules, NormalisedNamesDropExtensionAndPrivateMarks) {
    EXPECT_EQ(normalizedDemangle("(extension in App):SwiftUI.View.body"), "App.View.body");
    EXPECT_EQ(normalizedDemangle("Main.(cache in _9A8B7C)"), "Main.cache");
    EXPECT_EQ(normalizedDemangle("Main.Foo.bar() -> ()"), "Main.Foo.bar() -> ()");
}

TEST(SymbolRules, ClassificationInBothModes) {
    struct Case {
        const char* name;
        bool layout;
        bool matches;
        Action action;
        bool lazy;
        bool classPair;
    };
    const Case cases[] = {
        {"$s4Main3FooC3baryyF", false, true, Action::interpose, false, false},
        {"$s4Main3FooC3baryyF", false, false, Action::retarget, false, false},
        {"$s4Main5totalSivau", false, true, Action::retarget, false, false},  // the app's storage stays
        {"$s4Main3FooCN", false, false, Action::retarget, false, true},
        {"$s4Main3FooVN", false, false, Action::retarget, false, false},
        {"$s4Main3FooCMa", false, false, Action::retarget, false, false},
        {"$s4Main3FooCAA8DescriberAAWP", false, false, Action::retarget, false, false},
        {"$s4Main3FooC5countSivpWvd", false, false, Action::copy, false, false},
        {"$sSaySSGSayxGSTsWL", false, false, Action::copy, true, false},
        {"$s4Main3FooCMF", false, false, Action::ignore, false, false},
        {"$s4Main7PreviewRegistryfMu_0_3barSivg", false, true, Action::ignore, false, false},
        // The preview mark anywhere in the name, after other P's, and near its end.
        {"$s4Main33_0123456789ABCDEF0123456789PreviewRegistryfMu_0_3barSivg", false, true, Action::ignore, false, false},
        {"$s4Main4PagePreviewRegistryfMu_yyF", false, true, Action::ignore, false, false},
        {"$s4Main7PreviewRegistryfMu_F", false, true, Action::ignore, false, false},
        {"$s4Main4PagePreviewyyF", false, true, Action::interpose, false, false},
        {"$s4Main12PagePreviewsP4PageC3PreviewRegistryfyyF", false, true, Action::interpose, false, false},
        // The mark on either side of a 16-byte boundary, and a 'P' too near the end to start it.
        {"$s4Main9ABCDEFGPreviewRegistryfMu_yyF", false, true, Action::ignore, false, false},
        {"$s4Main9ABCDEFGHPreviewRegistryfMu_yyF", false, true, Action::ignore, false, false},
        {"$s4Main9ABCDEFGHIPreviewRegistryfMu_yyF", false, true, Action::ignore, false, false},
        {"$s4Main9ABCDEFGHIPreviewRegistryfMuyyF", false, true, Action::interpose, false, false},
        {"$sSa4MainE3fooyyF", false, true, Action::ignore, false, false},  // the standard library's code stays
        {"OBJC_CLASS_$_Foo", false, false, Action::retarget, false, false},
        {"main", false, true, Action::ignore, false, false},
        {"$s4Main3FooCN", true, false, Action::fresh, false, false},
        {"$s4Main3FooVN", true, false, Action::ignore, false, false},
        {"$s4Main3FooC3baryyF", true, true, Action::ignore, false, false},
        {"$s4Main3FooC5countSivpWvd", true, false, Action::ignore, false, false},
    };
    for (const auto& c : cases) {
        int asked = 0;
        auto d = classify(c.name, c.layout, [&] {
            ++asked;
            return c.matches;
        });
        EXPECT_EQ(d.action, c.action) << c.name << (c.layout ? " (layout)" : "");
        // The pass over a whole image asks the contexts itself, only where this says interpose.
        const Decision unasked = classifyName(c.name, c.layout);
        EXPECT_EQ(unasked.action, asked ? Action::interpose : d.action) << c.name;
        EXPECT_EQ(unasked.lazy, d.lazy) << c.name;
        EXPECT_EQ(unasked.classPair, d.classPair) << c.name;
        EXPECT_EQ(d.lazy, c.lazy) << c.name;
        EXPECT_EQ(d.classPair, c.classPair) << c.name;
        if (c.layout || !injectable(c.name) || std::string_view(c.name).ends_with("vau")) {
            EXPECT_EQ(asked, 0) << c.name;  // the demangler is only asked where the answer matters
        }
    }
    // Retargeting without a replacement variable: functions jump, data stays.
    for (const char* name : {"$s4Main3FooCMa", "$s4Main3FooCAA8DescriberAAWl", "$s4Main5totalSivau"}) EXPECT_TRUE(jumpable(name, 64)) << name;
    for (const char* name : {"$s4Main3FooCN", "$s4Main3FooCMn", "$s4Main3FooCAA8DescriberAAWP"}) EXPECT_FALSE(jumpable(name, 64)) << name;
    // The jump fits only a function at least as long as itself: a shorter one's neighbour would be
    // overwritten, and an unknown size (0) is no promise.
    struct Sized {
        uint64_t size;
        bool jumps;
    };
    for (const Sized c : {Sized{0, false}, Sized{1, false}, Sized{4, false}, Sized{5, true}, Sized{6, true}})
        for (const char* name : {"$s4Main3FooCMa", "$s4Main5totalSivau", "$s4Main3fooyyF"})
            EXPECT_EQ(jumpable(name, c.size), c.jumps) << name << " of " << c.size << " bytes";
}

TEST(SymbolRules, RuntimeClassNames) {
    struct Case {
        const char* symbol;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"$s4Main3FooCN", "_TtC4Main3Foo"},
        {"$s7Greeter7CounterCN", "_TtC7Greeter7Counter"},
        {"$s4Main5OuterV5InnerCN", "_TtCV4Main5Outer5Inner"},
        {"$s4Main5OuterC5InnerCN", "_TtCC4Main5Outer5Inner"},
        {"$s4Main3FooVN", std::nullopt},
        {"$s4Main3FooCMa", std::nullopt},
        {"$s4Main3FooCN0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(objcClassName(c.symbol), c.name) << c.symbol;
}

TEST(SymbolRules, TextRecordsBoxWordsAndEllipses) {
    auto glyphs = [](size_t n) {
        std::vector<std::optional<Box>> out;
        for (size_t i = 0; i < n; ++i) out.push_back(Box{double(i) * 10, 0, 10, 20});
        return out;
    };
    // "…ab..." has 6 characters: the leading ellipsis alone, then "b..." with the character before it.
    ShownRun run{"\u2026ab...", {{"ab", Box{10, 0, 20, 20}}, {"gone", std::nullopt}}, glyphs(6)};
    ShownRun dots{"a\u2026b\u2026", {}, glyphs(4)};
    ShownRun mixed{"x...y\u2026", {}, glyphs(6)};
    ShownRun empty{"", {{"x", Box{}}}, {}};
    ShownRun unboxed{"a\u2026", {}, {Box{0, 0, 10, 20}, std::nullopt}};
    auto records = textRecords({run, dots, empty, mixed, unboxed});
    ASSERT_EQ(records.size(), 4u);
    auto boxes = [](const TextRecord& r) {
        std::vector<std::pair<double, double>> out;
        for (const auto& b : r.ellipses) out.push_back({b.x, b.width});
        return out;
    };
    using Spans = std::vector<std::pair<double, double>>;
    EXPECT_EQ(boxes(records[0]), (Spans{{0, 10}, {20, 40}}));  // "…" first, then "..." with its "b"
    ASSERT_EQ(records[0].words.size(), 1u);
    EXPECT_EQ(records[0].words[0].first, "ab");
    EXPECT_EQ(boxes(records[1]), (Spans{{0, 20}, {20, 20}}));
    EXPECT_EQ(records[2].text, "x...y\u2026");
    EXPECT_EQ(boxes(records[2]), (Spans{{40, 20}, {0, 40}}));  // every "…" before every "..."
    EXPECT_TRUE(records[3].ellipses.empty());                  // a character without a box gives no box
    // The toolkit's JSON form reads into the same runs.
    auto parsed = shownRuns(R"([{"text":"a…","words":[{"text":"a","box":[0,0,10,20]}],"glyphs":[[0,0,10,20],[10,0,10,20]]},7])");
    ASSERT_EQ(parsed.size(), 1u);
    auto json = nlohmann::json::parse(textRecordsJson(textRecords(parsed)));
    EXPECT_EQ(json, nlohmann::json::parse(R"([{"text":"a…","words":[{"text":"a","box":[0.0,0.0,10.0,20.0]}],"ellipses":[[0.0,0.0,20.0,20.0]]}])"));
}

TEST(SymbolRules, LoaderErrorsReadAsTheEnginesRelinkWords) {
    struct Case {
        const char* error;
        const char* words;
        bool relink;
    };
    const Case cases[] = {
        {"/s/PevraInject3.so: undefined symbol: $s4Main3FooC3baryyF",
         "Symbol not found: $s4Main3FooC3baryyF (/s/PevraInject3.so: undefined symbol: $s4Main3FooC3baryyF)", true},
        {"libObservation.so: cannot open shared object file: No such file or directory",
         "Library not loaded: libObservation.so (libObservation.so: cannot open shared object file: No such file or directory)",
         true},
        {"/s/x.so: invalid ELF header", "/s/x.so: invalid ELF header", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loaderWords(c.error), c.words);
        EXPECT_EQ(pevra::DirectJobs::missingSymbol(loaderWords(c.error)), c.relink) << c.error;
    }
}

TEST(SymbolRules, LoadTimeCodeOfAnImage) {
    for (const char* name : {"_init", "frame_dummy", "_ZL23swift_image_constructorv"}) EXPECT_TRUE(harmlessInitializer(name)) << name;
    for (const char* name : {"_GLOBAL__sub_I_main", "?", ""}) EXPECT_FALSE(harmlessInitializer(name)) << name;
    // This program has static constructors of its own; they are named from its symbol table.
    auto self = ElfFile::open(pevra::native::mainProgram());
    ASSERT_TRUE(self);
    auto inits = self->initializers();
    EXPECT_NE(std::find(inits.begin(), inits.end(), "frame_dummy"), inits.end());
    EXPECT_TRUE(std::any_of(inits.begin(), inits.end(), [](const std::string& n) { return !harmlessInitializer(n); }));
}

TEST(SymbolRules, SlotsFromTheMappedRelocationsAreTheFilesOwn) {
    // The Swift runtime: thousands of symbol slots, its PLT's among them.
    ASSERT_TRUE(swiftDemangler());
    std::optional<LoadedImage> core;
    for (auto& image : loadedImages())
        if (image.path.ends_with("/libswiftCore.so")) core = image;
    ASSERT_TRUE(core);
    auto file = ElfFile::open(core->path);
    ASSERT_TRUE(file);
    auto key = [](const ElfFile::Slot& s) { return std::make_tuple(s.offset, std::string(s.symbol), s.weak); };
    auto sorted = [&](const std::vector<ElfFile::Slot>& slots) {
        std::vector<std::tuple<uint64_t, std::string, bool>> out;
        for (const auto& s : slots) out.push_back(key(s));
        std::sort(out.begin(), out.end());
        return out;
    };
    const DynamicSymbols exported(*core);
    const auto all = sorted(file->slots());
    ASSERT_GT(all.size(), 100u);
    EXPECT_EQ(sorted(exported.slots()), all);
    // By name: the slots of the named symbols the image defines, none of others.
    std::vector<std::string> defined;
    for (const auto& [offset, name, weak] : all)
        if (defined.size() < 3 && exported.find(name) && std::find(defined.begin(), defined.end(), name) == defined.end())
            defined.push_back(name);
    ASSERT_EQ(defined.size(), 3u);
    std::vector<std::string_view> names(defined.begin(), defined.end());
    names.push_back("pevraNoSuchSymbol");
    std::vector<std::tuple<uint64_t, std::string, bool>> wanted;
    for (const auto& slot : all)
        if (std::find(defined.begin(), defined.end(), std::get<1>(slot)) != defined.end()) wanted.push_back(slot);
    EXPECT_EQ(sorted(exported.slots(names)), wanted);
    EXPECT_TRUE(exported.slots({"pevraNoSuchSymbol"}).empty());
}

TEST(SymbolRules, DefinedSymbolsAreReadWholeAtAnyLengthAndPlace) {
    // Names up to and past the two vector compares, ending anywhere near the end of what may be read.
    std::string buffer(100, 'a');
    for (size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 64, 70})
        for (size_t room : {length + 1, size_t(32), size_t(40), size_t(99)}) {
            if (room < length + 1 || room > buffer.size()) continue;
            std::string text(buffer.size(), 'x');
            text[length] = '\0';
            EXPECT_EQ(nameLength(text.data(), room), length) << length << " in " << room;
        }
    std::string unterminated(40, 'y');
    EXPECT_EQ(nameLength(unterminated.data(), 20), 20u);
    EXPECT_EQ(nameLength(unterminated.data(), 40), 40u);
    // The defined-only visit sees exactly what the full one calls defined, in the same order.
    ASSERT_TRUE(swiftDemangler());
    std::optional<std::string> core;
    for (auto& image : loadedImages())
        if (image.path.ends_with("/libswiftCore.so")) core = image.path;
    ASSERT_TRUE(core);
    auto file = ElfFile::open(*core);
    ASSERT_TRUE(file);
    using Seen = std::tuple<std::string_view, uint64_t, uint64_t, bool, bool>;
    std::vector<Seen> all, defined;
    file->visitSymbols([&](const ElfFile::Symbol& s) {
        if (s.defined) all.push_back({s.name, s.value, s.size, s.global, s.function});
    });
    file->visitDefined([&](const ElfFile::Symbol& s) {
        EXPECT_TRUE(s.defined);
        defined.push_back({s.name, s.value, s.size, s.global, s.function});
    });
    ASSERT_GT(all.size(), 1000u);
    EXPECT_EQ(defined, all);
}

TEST(SymbolRules, SystemImagesAreNeverRewritten) {
    struct Case {
        const char* path;
        bool system;
    };
    const Case cases[] = {
        {"/usr/lib/x86_64-linux-gnu/libc.so.6", true},
        {"/lib64/ld-linux-x86-64.so.2", true},
        {"linux-vdso.so.1", true},
        {"", true},
        {"/sim/Devices/X/RuntimeRoot/usr/lib/libUIKitCore.so", true},
        {"/home/me/Xcode.app/Contents/Developer/usr/lib/libX.so", true},
        {"/work/DerivedData/Build/Products/Debug-iphonesimulator/Greeter.app/Greeter", false},
        {"/work/state/thunks/3/PevraInject3-Greeter.dylib", false},
        {"/library/Apps/Greeter.app/Greeter", false},
    };
    for (const auto& c : cases) EXPECT_EQ(systemImage(c.path), c.system) << c.path;
}

TEST(SymbolRules, BadInputIsAnErrorAndLoadsNothing) {
    pevra::testkit::TempDir dir;
    const std::string text = dir.write("notes.txt", "not an image\n");
    struct Case {
        std::string path, contexts, hidden, error;
    };
    const Case cases[] = {
        {dir / "missing.so", "[]", "[]", "cannot open shared object file"},
        {text, "[]", "[]", "file too short"},
        {text, "{\"a\":1}", "[]", "contexts, layout types and hidden names must be JSON arrays"},
        {text, "[]", "not json", "contexts, layout types and hidden names must be JSON arrays"},
        {"", "[]", "[]", "no image path"},
    };
    for (const auto& c : cases) {
        auto result = nlohmann::json::parse(
            takeText(pevra_injectImageHidden(c.path.c_str(), c.contexts.c_str(), "[]", c.hidden.c_str())));
        EXPECT_EQ(result["ok"], false) << c.path;
        EXPECT_NE(result["error"].get<std::string>().find(c.error), std::string::npos) << result.dump();
    }
    // Files that are no 64-bit ELF image, or whose section headers lie outside them.
    auto header = [](unsigned char elfClass, uint64_t sectionsAt) {
        Elf64_Ehdr h{};
        std::memcpy(h.e_ident, ELFMAG, SELFMAG);
        h.e_ident[EI_CLASS] = elfClass;
        h.e_shoff = sectionsAt;
        h.e_shnum = 3;
        return std::string(reinterpret_cast<const char*>(&h), sizeof h) + std::string(64, '\0');
    };
    const std::pair<std::string, std::string> files[] = {
        {text, " is not an ELF file"},
        {dir.write("long.txt", std::string(200, 'x')), " is not an ELF file"},
        {dir.write("elf32.so", header(ELFCLASS32, 64)), " is not an ELF file"},
        {dir.write("cut.so", header(ELFCLASS64, 4096)), " has no section headers"},
    };
    for (const auto& [file, words] : files) {
        std::string error;
        EXPECT_FALSE(ElfFile::open(file, &error));
        EXPECT_EQ(error, file + words);
    }
    EXPECT_EQ(pevra_freshClass("_TtC4Main3Foo"), nullptr);
    EXPECT_EQ(pevraOriginal("pevra_no_such_symbol_anywhere", nullptr), nullptr);
    EXPECT_EQ(pevraOriginal("pevra_no_such_symbol_anywhere", nullptr), nullptr);  // remembered
    EXPECT_EQ(takeText(pevra_previewTypes()), "[]");                             // no preview protocol here
    EXPECT_EQ(pevra_keepInstances("_TtC4Main3Foo"), 0);
}

// The toolkit's side, played by this test program.
namespace {
std::vector<const void*> gLive;
int gLiveCalls = 0;
std::string gShown;
}  // namespace

extern "C" long UIKitCore_liveObjects(const void*, const void** out, long capacity) {
    ++gLiveCalls;
    for (long i = 0; i < long(gLive.size()) && i < capacity; ++i) out[i] = gLive[size_t(i)];
    return long(gLive.size());
}

extern "C" char* UIKitCore_shownTextRuns() { return gShown.empty() ? nullptr : ::strdup(gShown.c_str()); }

TEST(RuntimeServices, KeptInstancesAreTheToolkitsObjectsOfExactlyThatClassEachOnce) {
    alignas(16) static uintptr_t holder[8] = {}, other[8] = {}, container[8] = {};
    state().freshClasses["_TtC4Main6Holder"] = uintptr_t(holder);
    state().freshClasses["_TtC9SwiftData14ModelContainer"] = uintptr_t(container);
    alignas(16) static uintptr_t a[4] = {uintptr_t(holder)}, b[4] = {uintptr_t(other)}, c[4] = {uintptr_t(holder)};
    gLive = {a, b, a};
    EXPECT_EQ(pevra_keepInstances("_TtC4Main6Holder"), 1);
    EXPECT_EQ(pevra_keepInstances("_TtC4Main6Holder"), 0);  // nothing new
    gLive = {a, b, c};
    EXPECT_EQ(pevra_keepInstances("_TtC4Main6Holder"), 1);
    // A SwiftData class in a process that links no SwiftData: no walk at all.
    const int calls = gLiveCalls;
    EXPECT_EQ(pevra_keepInstances("_TtC9SwiftData14ModelContainer"), 0);
    EXPECT_EQ(gLiveCalls, calls);
    EXPECT_EQ(pevra_keepInstances("_TtC4Main7Unknown"), 0);
    gLive.clear();
}

TEST(RuntimeServices, ShownTextComesFromTheToolkit) {
    gShown.clear();
    EXPECT_EQ(pevra_readText(nullptr), nullptr);
    gShown = R"([{"text":"Hi…","words":[{"text":"Hi","box":[0,0,20,10]}],"glyphs":[[0,0,10,10],[10,0,10,10],[20,0,10,10]]},
                 {"text":"","words":[],"glyphs":[]}])";
    EXPECT_EQ(nlohmann::json::parse(takeText(pevra_readText(nullptr))),
              nlohmann::json::parse(R"([{"text":"Hi…","words":[{"text":"Hi","box":[0,0,20,10]}],"ellipses":[[10,0,20,10]]}])"));
    gShown.clear();
}

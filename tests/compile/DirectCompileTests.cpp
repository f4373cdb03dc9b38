// Direct compilation against the Greeter app built by the stand-in xcodebuild, with the real Swift
// driver, frontend and linker doing the work.
#include "GreeterBuild.h"
#include "compile/Autolink.h"
#include "compile/DirectJobs.h"
#include "compile/FileInjection.h"
#include "support/PevraError.h"
#include "platform/Shell.h"

#include <atomic>
#include <dlfcn.h>
#include <sys/time.h>
#include <thread>

using namespace pevra;
using testkit::GreeterBuild;

namespace {

// Appended to the kit by the injection test. @_cdecl gives the function a plain C name that dlsym
// can find, and returning the length of the greeting turns a changed body into a changed number.
const char* kProbeEntry = R"(
@_cdecl("greeter_headline_length")
public func greeterHeadlineLength() -> Int { Greeter(punctuation: "!").greet("Pevra").utf8.count }
)";

std::string kitSource(const GreeterBuild& app) { return app.folder + "/GreeterKit/Greeter.swift"; }

std::string frameworkBinary(const GreeterBuild& app) {
    return app.work / "DerivedData/Build/Products/Debug-iphonesimulator/GreeterKit.framework/GreeterKit";
}

using LengthFn = long (*)();

// The link commands come from the driver and are run in the module's working folder, so that any
// relative path in them resolves.
Shell::Options inFolder(const std::string& folder) {
    Shell::Options o;
    o.cwd = folder;
    return o;
}

/// Loads the module as the app has it, its symbols visible to libraries loaded later.
bool loadModule(const GreeterBuild& app) { return ::dlopen(frameworkBinary(app).c_str(), RTLD_NOW | RTLD_GLOBAL) != nullptr; }

// The folder is created here because the tests hand paths inside it straight to DirectJobs for
// objects and libraries.
std::string reloadFolder(const GreeterBuild& app, int id) {
    const std::string dir = app.state + "/thunks/" + std::to_string(id);
    Files::createDirectories(dir);
    return dir;
}

}  // namespace

// Two threads ask for the same template before one exists. The single listing shows that the later
// request waits for or reuses the first one's answer instead of starting the driver again.
TEST(DirectCompile, TemplateComesFromOneDriverListingEvenWhenAskedTwiceAtOnce) {
    GreeterBuild app;
    const auto& kit = app.module("GreeterKit");
    DirectJobs::Template first, second;
    std::thread a([&] { first = DirectJobs::templateFor(kit, app.warmup()); });
    std::thread b([&] { second = DirectJobs::templateFor(kit, app.warmup()); });
    a.join();
    b.join();
    EXPECT_EQ(app.listings(), 1);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.probeSource, app.warmup() + "/probe-GreeterKit.swift");
    EXPECT_EQ(Files::read(first.probeSource), "import GreeterKit\n");
    EXPECT_EQ(first.probeDylib, app.warmup() + "/probe-GreeterKit.dylib");
    ASSERT_FALSE(first.frontend.empty());
    EXPECT_TRUE(Text::endsWith(first.frontend.front(), "swift-frontend"));
    // The probe's source and object must appear word for word in the two commands, since those are
    // the words later replaced with the real sources and objects.
    EXPECT_NE(std::find(first.frontend.begin(), first.frontend.end(), first.probeSource), first.frontend.end());
    EXPECT_NE(std::find(first.link.begin(), first.link.end(), first.probeObject), first.link.end());
    EXPECT_FALSE(first.pch);
    // Kept in the store under the module's key, and answered from memory afterwards.
    auto stored = JobStore::contents().templates;
    ASSERT_EQ(stored.count(DirectJobs::key(kit)), 1u);
    EXPECT_EQ(stored.at(DirectJobs::key(kit)), first);
    EXPECT_TRUE(DirectJobs::hasKept(kit));
    // The template is on disk and in memory by now, so the count of driver listings stays at one.
    EXPECT_EQ(DirectJobs::templateFor(kit, app.warmup()), first);
    EXPECT_EQ(app.listings(), 1);
}

// Runs the whole path in one process: load the module, change the source, compile it into a new
// library, load that too and call the same entry point in each.
TEST(DirectCompile, WholeFileInjectionRunsTheNewBodyInAProcessUsingTheModule) {
    GreeterBuild app(kProbeEntry);
    const auto& kit = app.module("GreeterKit");
    // The module as the app loaded it.
    void* original = ::dlopen(frameworkBinary(app).c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_TRUE(original) << ::dlerror();
    auto before = reinterpret_cast<LengthFn>(::dlsym(original, "greeter_headline_length"));
    ASSERT_TRUE(before);
    // "Hello, Pevra!" is 13 bytes long; the changed greeting further down, "Good morning, Pevra!",
    // is 20, so the two bodies cannot be confused.
    EXPECT_EQ(before(), long(std::string("Hello, Pevra!").size()));

    // The saved file with a changed body.
    auto text = *Files::read(kitSource(app));
    Files::writeAtomically(kitSource(app), Text::replacingAll(text, "\"Hello, ", "\"Good morning, "));
    FileInjection::CompileRequest request;
    request.files = {kitSource(app)};
    auto result = FileInjection::compile(request, kit, app.state + "/thunks/7", 7);
    // The reload's number is part of the library name. Each reload thus gets its own path, which
    // matters because dlopen hands back the image already loaded when it is given the same file
    // again.
    EXPECT_EQ(result.dylib, app.state + "/thunks/7/PevraInject7-GreeterKit.dylib");
    EXPECT_EQ(result.objects, std::vector<std::string>{app.state + "/thunks/7/Greeter.o"});
    EXPECT_EQ(app.listings(), 2);  // the module's jobs and the link template

    void* injected = ::dlopen(result.dylib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(injected) << ::dlerror();
    // Looking the name up through the new handle finds the injected copy first, although the
    // module loaded before it exports the same name globally.
    auto after = reinterpret_cast<LengthFn>(::dlsym(injected, "greeter_headline_length"));
    ASSERT_TRUE(after);
    EXPECT_EQ(after(), long(std::string("Good morning, Pevra!").size()));

    // A second compile of the module reuses the listed jobs and the template.
    auto again = FileInjection::compile(request, kit, app.state + "/thunks/8", 8);
    EXPECT_TRUE(Files::exists(again.dylib));
    EXPECT_EQ(app.listings(), 2);
}

TEST(DirectCompile, CompileRefusesFilesOutsideTheModuleAndReportsErrors) {
    GreeterBuild app;
    const auto& kit = app.module("GreeterKit");
    FileInjection::CompileRequest request;
    // App.swift belongs to the Greeter module, so GreeterKit's recorded jobs do not name it and it
    // was not declared as adopted either.
    request.files = {app.folder + "/Greeter/App.swift"};
    try {
        FileInjection::compile(request, kit, app.state + "/thunks/1", 1);
        FAIL() << "compiled a file of another module";
    } catch (const PevraError& e) {
        EXPECT_STREQ(e.what(), "App.swift is not part of module GreeterKit's build");
    }
    FileInjection::CompileRequest none;
    // The inner handler checks the message and throws again, so that EXPECT_THROW also fails when
    // nothing was thrown at all.
    EXPECT_THROW(
        {
            try {
                FileInjection::compile(none, kit, app.state + "/thunks/1", 1);
            } catch (const PevraError& e) {
                EXPECT_STREQ(e.what(), "no compile job recorded for module GreeterKit");
                throw;
            }
        },
        PevraError);

    // A compile error inside a substitute names the person's file.
    const std::string substitute = app.state + "/thunks/2/stand-ins/Greeter.swift";
    Files::writeAtomically(substitute, "public struct Greeter { let x: Int = \"no\" }\n");
    FileInjection::CompileRequest broken;
    broken.files = {kitSource(app)};
    // The key is the canonical path of the real source and the value is the file compiled in its
    // place.
    broken.substitutions = {{Paths::canonical(kitSource(app)), substitute}};
    try {
        FileInjection::compile(broken, kit, app.state + "/thunks/2", 2);
        FAIL() << "compiled a broken substitute";
    } catch (const FileInjection::CompileError& e) {
        EXPECT_TRUE(e.inStandIn) << e.diagnostics;
        EXPECT_TRUE(Text::contains(e.diagnostics, kitSource(app) + ":1:")) << e.diagnostics;
        EXPECT_FALSE(Text::contains(e.diagnostics, substitute)) << e.diagnostics;
    }
    broken.blamed = std::set<std::string>{};
    try {
        FileInjection::compile(broken, kit, app.state + "/thunks/3", 3);
        FAIL();
    } catch (const FileInjection::CompileError& e) {
        EXPECT_FALSE(e.inStandIn);
        EXPECT_FALSE(Text::contains(e.diagnostics, substitute)) << e.diagnostics;
    }
}

// Builds a library that needs something the process lacks, shows that a link without the extra
// libraries fails only at load time, and then relinks the same objects without compiling them
// again.
TEST(DirectCompile, LibraryMissingASymbolIsRelinkedWithTheObjectsLibraries) {
    GreeterBuild app;
    const auto& kit = app.module("GreeterKit");
    // With GreeterKit's symbols already global, Observation is left as the one thing the new
    // library can be missing.
    ASSERT_TRUE(loadModule(app)) << ::dlerror();
    const std::string dir = reloadFolder(app, 11);
    // Observation is a library the Greeter module does not use, so nothing in this process has it.
    const std::string source = app.work.write("extra/Clock.thunk.swift",
                                              "import GreeterKit\nimport Observation\n"
                                              "@_cdecl(\"pevra_clock_probe\")\npublic func clockProbe() -> Int {\n"
                                              "    let registrar = ObservationRegistrar()\n    _ = registrar\n"
                                              "    return 1 + Greeter().greet(\"a\").count\n}\n");
    auto built = DirectJobs::buildLibrary({source}, kit, "PevraThunk11_GreeterKit", dir + "/PevraThunk11-GreeterKit.dylib", dir,
                                          app.warmup());
    EXPECT_EQ(built.objects, std::vector<std::string>{dir + "/Clock.thunk.o"});
    EXPECT_FALSE(Autolink::covered(built.objects, kit));  // ELF objects never count as covered

    // Linked as if the objects' options were covered, the library misses Observation's symbols.
    auto t = DirectJobs::templateFor(kit, app.warmup());
    const std::string bare = dir + "/PevraThunk11-bare.dylib";
    auto link = DirectJobs::linkArguments(t, built.objects, bare, false, false);
    auto run = Shell::run(link.executable, link.arguments, inFolder(FileInjection::workingFolder(kit)));
    // The link itself succeeds, because a shared library may keep unresolved symbols. RTLD_NOW
    // then makes the loader resolve them all at once, so the gap shows up as a failed dlopen.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(::dlopen(bare.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr);

    const std::string relinked = dir + "/PevraThunk11-relinked.dylib";
    DirectJobs::relinkWithLibraries(built.objects, kit, relinked, app.warmup(), true);
    void* loaded = ::dlopen(relinked.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(loaded) << ::dlerror();
    auto probe = reinterpret_cast<LengthFn>(::dlsym(loaded, "pevra_clock_probe"));
    ASSERT_TRUE(probe);
    // The greeting is "Hello, a.", nine characters with the default punctuation, so the probe
    // returns 10. Calling it shows that both GreeterKit and Observation were resolved.
    EXPECT_EQ(probe(), 1 + long(std::string("Hello, a.").size()));
}

TEST(DirectCompile, HiddenSymbolsAreLinkedWeaklyThroughTheStub) {
    GreeterBuild app;
    const auto& kit = app.module("GreeterKit");
    ASSERT_TRUE(loadModule(app)) << ::dlerror();
    const std::string dir = reloadFolder(app, 12);
    // @_silgen_name declares the helper without a body, so the object carries an undefined
    // reference under exactly that name.
    const std::string source = app.work.write("extra/Hidden.swift",
                                              "import GreeterKit\n"
                                              "@_silgen_name(\"pevra_hidden_helper\") func hiddenHelper() -> Int\n"
                                              "@_cdecl(\"pevra_hidden_probe\")\npublic func hiddenProbe() -> Int { hiddenHelper() }\n");
    const std::string dylib = dir + "/PevraInject12-GreeterKit.dylib";
    auto built = DirectJobs::buildLibrary({source}, kit, "PevraThunk12_GreeterKit", dylib, dir, app.warmup());
    // The app has the helper but does not export it: the plain library cannot be loaded.
    EXPECT_EQ(::dlopen(dylib.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr);

    // The names come back without a leading underscore, which is the form relinkWithHidden takes;
    // the stub puts the underscore back.
    auto undefined = DirectJobs::undefinedSymbols(built.objects);
    EXPECT_NE(std::find(undefined.begin(), undefined.end(), "pevra_hidden_helper"), undefined.end());

    const std::string relinked = dir + "/PevraInject12-GreeterKit-hidden.dylib";
    DirectJobs::relinkWithHidden(built.objects, kit, relinked, {"pevra_hidden_helper"}, app.warmup());
    // The stub sits beside the library and is named after it with -hidden.tbd added. The library's
    // own name already ends in -hidden, hence the doubled word.
    auto stub = Files::read(dir + "/PevraInject12-GreeterKit-hidden-hidden.tbd");
    ASSERT_TRUE(stub);
    EXPECT_TRUE(Text::contains(*stub, "symbols: [ '_pevra_hidden_helper' ]")) << *stub;
    EXPECT_TRUE(Text::contains(*stub, "targets: [ x86_64-ios ]")) << *stub;
    // A weak reference that nothing defines resolves to null instead of stopping the load. Only
    // loading is tested: calling the probe would jump to that null address.
    void* loaded = ::dlopen(relinked.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_TRUE(loaded) << ::dlerror();
    auto nm = Shell::run("/usr/bin/xcrun", {"nm", relinked});
    // In nm's output a lower-case w marks a weak symbol without a definition.
    EXPECT_TRUE(Text::contains(nm.out, " w _pevra_hidden_helper")) << nm.out << nm.err;
}

// Follows a bridging header through its life: precompiled with the template, replaced once when a
// compile that uses it fails, and precompiled again when it is out of date.
TEST(DirectCompile, PrecompiledHeaderFailureRetriesOnceWithAFreshTemplate) {
    GreeterBuild app;
    // Taken as a copy, unlike in the other tests, because its driver arguments are changed below.
    auto kit = app.module("GreeterKit");
    const std::string header = app.work.write("Bridge/Bridge.h", "static inline int pevra_bridged(void) { return 7; }\n");
    std::vector<std::string> args = kit.driverArgs;
    args.insert(args.end(), {"-import-objc-header", header});
    kit.driverArgs = args;
    auto t = DirectJobs::templateFor(kit, app.warmup());
    ASSERT_TRUE(t.pch && t.header);
    EXPECT_EQ(*t.pch, app.warmup() + "/GreeterKit-bridging.pch");
    EXPECT_EQ(*t.header, header);
    EXPECT_TRUE(Files::exists(*t.pch));
    // The frontend command has to name the kept file in the warmup folder, not the temporary one
    // the driver printed.
    EXPECT_NE(std::find(t.frontend.begin(), t.frontend.end(), *t.pch), t.frontend.end());
    EXPECT_FALSE(DirectJobs::stale(t));
    const int listed = app.listings();

    const std::string dir = reloadFolder(app, 13);
    const std::string source = app.work.write("extra/Bridged.swift",
                                              "@_cdecl(\"pevra_bridged_probe\")\npublic func bridgedProbe() -> Int32 { pevra_bridged() }\n");
    // The first compile reads a broken precompiled header; the retry gets a fresh template.
    std::atomic<int> calls = 0;
    // The hook runs on the arguments of every attempt. Only the first call swaps the precompiled
    // header for a missing file, so the second attempt goes through with a good one.
    auto breakFirst = [&](std::vector<std::string> args) {
        if (calls++ == 0) std::replace(args.begin(), args.end(), *t.pch, dir + "/gone.pch");
        return args;
    };
    auto built = DirectJobs::buildLibrary({source}, kit, "PevraThunk13_GreeterKit", dir + "/PevraThunk13.dylib", dir,
                                          app.warmup(), {}, breakFirst);
    // Two calls mean one failure and one retry. The single extra listing shows that the retry
    // asked the driver for a new template and did not reuse the old one.
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(app.listings(), listed + 1);
    EXPECT_TRUE(Files::exists(dir + "/PevraThunk13.dylib"));

    // A second failure is reported, not retried again.
    calls = 0;
    // The fresh template puts its precompiled header at the same path, so the replacement hits on
    // the retry as well and both attempts fail.
    auto breakAlways = [&](std::vector<std::string> args) {
        ++calls;
        std::replace(args.begin(), args.end(), *t.pch, dir + "/gone.pch");
        return args;
    };
    EXPECT_THROW(DirectJobs::buildLibrary({source}, kit, "PevraThunk14_GreeterKit", dir + "/PevraThunk14.dylib", dir,
                                          app.warmup(), {}, breakAlways),
                 FileInjection::CompileError);
    EXPECT_EQ(calls.load(), 2);

    // A bridging header newer than the precompiled one makes the template stale; the next request
    // precompiles it again.
    auto current = DirectJobs::templateFor(kit, app.warmup());
    // Dates the precompiled header far back, which makes the bridging header the newer of the two
    // without waiting or editing it.
    struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimes(current.pch->c_str(), old);
    EXPECT_TRUE(DirectJobs::stale(current));
    const int before = app.listings();
    // The request itself notices the stale template and replaces it, at the cost of exactly one
    // more listing.
    EXPECT_FALSE(DirectJobs::stale(DirectJobs::templateFor(kit, app.warmup())));
    EXPECT_EQ(app.listings(), before + 1);
}

TEST(DirectCompile, SourcesAreNamedApartAndDumped) {
    GreeterBuild app;
    const auto& kit = app.module("GreeterKit");
    ASSERT_TRUE(loadModule(app)) << ::dlerror();
    testkit::ScopedEnv env;
    const std::string dumps = app.work / "dumps";
    Files::createDirectories(dumps);
    env.set("PEVRA_DUMP_COMPILES", dumps);

    // Two sources of one file name would share one object: refused before anything runs.
    const std::string sameName = app.work.write("Greeter/GreeterKit/Extra/Greeter.swift", "public func extra() {}\n");
    FileInjection::CompileRequest clash;
    clash.files = {kitSource(app), sameName};
    // Marks the file as adopted, as it is not in the module's recorded jobs. The refusal is then
    // about the shared name and not about membership.
    clash.adopted = {sameName};
    try {
        FileInjection::compile(clash, kit, reloadFolder(app, 20), 20);
        FAIL() << "compiled two sources of one name";
    } catch (const PevraError& e) {
        EXPECT_EQ(std::string(e.what()), "two sources named Greeter.swift: " + kitSource(app) + " and " + sameName);
    }
    // An empty dump folder shows that no frontend command had been prepared when the request was
    // refused.
    EXPECT_TRUE(Files::list(dumps)->empty());

    // An adopted file and a generated source compile beside the recorded one.
    const std::string adopted = app.work.write("Greeter/GreeterKit/Extra/Extra.swift",
                                               "@_cdecl(\"pevra_extra_value\")\npublic func extraValue() -> Int { 42 }\n");
    FileInjection::CompileRequest request;
    request.files = {kitSource(app), adopted};
    request.adopted = {adopted};
    request.generated = {{"Generated.swift", "@_cdecl(\"pevra_generated_value\")\npublic func generatedValue() -> Int { 7 }\n"}};
    auto result = FileInjection::compile(request, kit, reloadFolder(app, 21), 21);
    const std::string dir = app.state + "/thunks/21";
    // Objects follow the order of the requested files, with generated sources after them.
    EXPECT_EQ(result.objects, (std::vector<std::string>{dir + "/Greeter.o", dir + "/Extra.o", dir + "/Generated.o"}));
    void* injected = ::dlopen(result.dylib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(injected) << ::dlerror();
    auto extra = reinterpret_cast<LengthFn>(::dlsym(injected, "pevra_extra_value"));
    auto generated = reinterpret_cast<LengthFn>(::dlsym(injected, "pevra_generated_value"));
    ASSERT_TRUE(extra && generated);
    EXPECT_EQ(extra(), 42);
    EXPECT_EQ(generated(), 7);

    // The frontend command was dumped for inspection.
    auto dumped = Files::list(dumps).value_or(std::vector<std::string>{});
    // One dump for three sources: they are compiled together by a single frontend command, and the
    // link is not dumped.
    ASSERT_EQ(dumped.size(), 1u);
    auto json = Json::parse(*Files::read(dumps + "/" + dumped[0]));
    ASSERT_TRUE(json);
    EXPECT_TRUE(Text::endsWith((*json)["exe"].get<std::string>(), "swift-frontend"));
    EXPECT_EQ((*json)["cwd"], FileInjection::workingFolder(kit));

    // A dump folder that cannot be written does not stop the compile.
    env.set("PEVRA_DUMP_COMPILES", "/proc/pevra-no-such-folder");
    FileInjection::CompileRequest one;
    one.files = {kitSource(app)};
    EXPECT_TRUE(Files::exists(FileInjection::compile(one, kit, reloadFolder(app, 22), 22).dylib));

    // A compile that leaves no object of its own is refused, even with an older one in the folder.
    const std::string object = app.state + "/thunks/22/Greeter.o";
    ASSERT_TRUE(Files::exists(object));
    // Sends the compiler's output to another file. The compile succeeds, but Greeter.o in the
    // folder is still the one left by the previous compile.
    one.rewrite = [&](std::vector<std::string> args) {
        std::replace(args.begin(), args.end(), object, app.state + "/thunks/22/Elsewhere.o");
        return args;
    };
    try {
        // The folder is 22 again, to keep the old object in place, while the number 23 gives the
        // library a new name. Its absence afterwards shows that the old object was not linked.
        FileInjection::compile(one, kit, reloadFolder(app, 22), 23);
        FAIL() << "linked an object this compile did not write";
    } catch (const PevraError& e) {
        EXPECT_STREQ(e.what(), "the compile wrote no object for Greeter.swift");
    }
    EXPECT_FALSE(Files::exists(app.state + "/thunks/22/PevraInject23-GreeterKit.dylib"));

    // Generated sources are file names inside the folder, nothing else.
    FileInjection::CompileRequest outside;
    // From folder 24 this name would lead to thunks/Greeter.swift, the path checked at the end to
    // confirm that nothing was written.
    outside.generated = {{"../Greeter.swift", "let x = 1\n"}};
    try {
        FileInjection::compile(outside, kit, reloadFolder(app, 24), 24);
        FAIL() << "wrote a generated source outside its folder";
    } catch (const PevraError& e) {
        EXPECT_STREQ(e.what(), "generated source name '../Greeter.swift' is not a plain file name");
    }
    EXPECT_FALSE(Files::exists(app.state + "/thunks/Greeter.swift"));
}

// Types the Swift runtime resolved once, asked again after a replacement changed them: a small
// library built the way apps are, its replacement beside it and the whole file built again, all
// loaded into this process.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <nlohmann/json.hpp>

#include "AssociatedTypes.h"
#include "PevraNative.h"
#include "TestKit.h"
#include "platform/Shell.h"
#include "support/Files.h"

using namespace pevra;

TEST(AssociatedTypes, AReplacedOpaqueResultIsReadWithItsNewType) {
    testkit::TempDir work;
    const std::string fixtures = pevra::testkit::fixturesDir() + "/runtime/OpaqueTypes/";
    const std::vector<std::string> appFlags = {"-Onone", "-Xfrontend", "-enable-implicit-dynamic", "-Xfrontend",
                                               "-enable-dynamic-replacement-chaining", "-lLib"};
    auto build = [&](const std::string& module, std::vector<std::string> flags, std::string file = {}) {
        if (file.empty()) file = module;
        std::vector<std::string> args = {"-emit-library", "-emit-module", "-parse-as-library", "-module-name", module,
                                         fixtures + file + ".swift", "-o", work / ("lib" + file + ".so"),
                                         "-I", work.path(), "-L", work.path(), "-Xlinker", "-rpath", "-Xlinker", work.path(),
                                         "-module-cache-path", work / "ModuleCache"};
        args.insert(args.end(), flags.begin(), flags.end());
        auto r = Shell::run("/opt/swift/usr/bin/swiftc", args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    };
    build("Lib", {});
    auto views = appFlags;
    views.insert(views.end(), {"-Xfrontend", "-enable-private-imports"});
    build("Views", views);
    auto thunk = appFlags;
    thunk.push_back("-lViews");
    build("Thunk", thunk);
    build("Views", views, "ViewsReload");  // last: it writes the module's interface again
    ASSERT_FALSE(HasFailure());

    // Global, as an app's own code is: the injector finds the originals by name.
    void* app = ::dlopen((work / "libViews.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_TRUE(app) << ::dlerror();
    auto describe = reinterpret_cast<char* (*)()>(::dlsym(app, "opaque_describe"));
    ASSERT_TRUE(describe);
    auto call = [](char* text) {
        std::string out(text);
        ::free(text);
        return out;
    };
    auto described = [&] { return call(describe()); };
    // The first walk resolves the parent's Body, and the body's cache of its helper's type.
    EXPECT_EQ(described(), "Pair<Leaf, Child>(Leaf(top + Leaf(child 1))); Leaf");

    ASSERT_TRUE(::dlopen((work / "libThunk.so").c_str(), RTLD_NOW)) << ::dlerror();
    auto file = native::ElfFile::open(work / "libThunk.so");
    ASSERT_TRUE(file && native::replacesOpaqueTypes(*file));
    const auto images = native::loadedImages();
    // The parent's Body and its conformance, the child's, and the leaf's Body (its table is the
    // static pattern, put back from the link-time value); the body's cache of the helper's type.
    EXPECT_EQ(native::forgetResolvedAssociatedTypes(images), 5u);
    EXPECT_EQ(native::forgetResolvedOpaqueTypeNames(images), 1u);
    EXPECT_EQ(described(), "Pair<Leaf, Child__pevra1>(Leaf(top + Leaf(fresh child 1))); Leaf");
    // Put back again, everything resolves to the same types.
    EXPECT_GT(native::forgetResolvedAssociatedTypes(images), 0u);
    EXPECT_EQ(described(), "Pair<Leaf, Child__pevra1>(Leaf(top + Leaf(fresh child 1))); Leaf");

    // A whole-file reload: the framework still holds the child with the conformance it was given
    // before, whose Body it resolved then, and reads the new body through it.
    auto keep = reinterpret_cast<void (*)()>(::dlsym(app, "opaque_keep"));
    auto keptBodyType = reinterpret_cast<char* (*)()>(::dlsym(RTLD_DEFAULT, "kept_bodyType"));
    auto keptDescribe = reinterpret_cast<char* (*)()>(::dlsym(RTLD_DEFAULT, "kept_describe"));
    ASSERT_TRUE(keep && keptBodyType && keptDescribe);
    keep();
    EXPECT_EQ(call(keptBodyType()), "Leaf");
    auto injected = nlohmann::json::parse(call(pevra_injectImage((work / "libViewsReload.so").c_str(), "[]", "[]")));
    ASSERT_EQ(injected["ok"], true) << injected.dump();
    EXPECT_GT(injected.value("associatedTypes", 0), 0) << injected.dump();
    // Read as the old type, the new value would overrun it: stop before.
    ASSERT_EQ(call(keptBodyType()), "Pair<Leaf, Leaf>");
    EXPECT_EQ(call(keptDescribe()), "Pair<Leaf, Leaf>(Leaf(child 1 + reloaded))");
    // The parent's header is the original's again, after the earlier replacement, and so is its type.
    EXPECT_EQ(described(), "Pair<Leaf, Child>(Leaf(top + Pair<Leaf, Leaf>(Leaf(child 1 + reloaded)))); Leaf");
}

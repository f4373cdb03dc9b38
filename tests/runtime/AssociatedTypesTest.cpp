// Types the Swift runtime resolved once, asked again after a replacement changed them: a small
// library built the way apps are, its replacement beside it, both loaded into this process.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "AssociatedTypes.h"
#include "TestKit.h"
#include "platform/Shell.h"
#include "support/Files.h"

using namespace pevra;

TEST(AssociatedTypes, AReplacedOpaqueResultIsReadWithItsNewType) {
    testkit::TempDir work;
    const std::string fixtures = std::string(PEVRA_FIXTURES) + "/runtime/OpaqueTypes/";
    const std::vector<std::string> appFlags = {"-Onone", "-Xfrontend", "-enable-implicit-dynamic", "-Xfrontend",
                                               "-enable-dynamic-replacement-chaining", "-lLib"};
    auto build = [&](const std::string& module, std::vector<std::string> flags) {
        std::vector<std::string> args = {"-emit-library", "-emit-module", "-parse-as-library", "-module-name", module,
                                         fixtures + module + ".swift", "-o", work / ("lib" + module + ".so"),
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
    ASSERT_FALSE(HasFailure());

    void* app = ::dlopen((work / "libViews.so").c_str(), RTLD_NOW);
    ASSERT_TRUE(app) << ::dlerror();
    auto describe = reinterpret_cast<char* (*)()>(::dlsym(app, "opaque_describe"));
    ASSERT_TRUE(describe);
    auto described = [&] {
        char* text = describe();
        std::string out(text);
        ::free(text);
        return out;
    };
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
}

/*
 * Covers how a session compares module interfaces, keeps frozen copies of them, picks the folders
 * to watch, words the reason for a rebuild and carries a save to its handler. Comparison, roots
 * and reasons are checked as plain functions over tables of cases. Freezing and watching run on a
 * TestSession, which needs its settings, or its modules and state, in place first.
 */
#include <gtest/gtest.h>

#include "TestSession.h"
#include "session/Session.h"
#include "platform/FileWatcher.h"
#include "support/Files.h"

using namespace pevra;

namespace {

ModuleCompileInfo module(std::vector<std::string> files) {
    ModuleCompileInfo m;
    m.moduleName = "App";
    m.sourceFiles = std::move(files);
    return m;
}

std::string hex(size_t n, char c = 'a') { return std::string(n, c); }

}  // namespace

TEST(SessionInterfaces, SameInterface) {
    // Dashes are not hex digits, so the padding moves the tokens far apart without making a run
    // longer.
    std::string pad(5000, '-');
    struct Case {
        const char* name;
        std::string a, b;
        bool same;
    };
    // A difference is forgiven only inside a run of exactly 32 lower-case hex digits that starts
    // at the same place in both texts. Runs of 31 or 33 digits are compared as written. In "run
    // starts elsewhere" both texts have 35 characters and a run of 32, but one starts at index 1
    // and the other at index 2. The last token fills bytes 4080 to 4111 and so crosses 4096.
    const std::vector<Case> cases = {
        {"equal", "abc", "abc", true},
        {"lengths differ", "abc", "abcd", false},
        {"one 32-digit token", "x" + hex(32) + "y", "x" + hex(31) + "b" + "y", true},
        {"31 digits", "x" + hex(31) + "y", "x" + hex(30) + "b" + "y", false},
        {"33 digits", "x" + hex(33) + "y", "x" + hex(32) + "b" + "y", false},
        {"upper-case digit", "x" + hex(31) + "Ay", "x" + hex(31) + "By", false},
        {"not a digit", "x" + hex(32) + "y", "x" + hex(32) + "z", false},
        {"run starts elsewhere", "x" + hex(32) + "yy", "xy" + hex(31) + "by", false},
        {"two tokens far apart", pad + hex(32) + pad + hex(32), pad + hex(32, 'b') + pad + hex(32, 'c'), true},
        {"token across a chunk edge", std::string(4080, '-') + hex(32) + "-", std::string(4080, '-') + hex(32, '0') + "-",
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionBasics::sameInterface(c.a, c.b), c.same) << c.name;
}

TEST(SessionInterfaces, ThreeFreezesLeaveTwoCopies) {
    TestSession t;
    std::string products = t.folder + "/Build/Products/Debug-iphonesimulator";
    Files::createDirectories(products + "/App.app");
    Files::createDirectories(products + "/Kit.swiftmodule");
    Files::writeAtomically(products + "/Kit.swiftmodule/x.swiftinterface", "interface");
    Files::writeAtomically(products + "/Lone.swiftmodule", "file");
    Files::writeAtomically(products + "/other.o", "x");
    AppBuildSettings s;
    // The products folder is found as the parent of the app, so the modules beside App.app are the
    // ones copied.
    s.productPath = products + "/App.app";
    t->setSettings(s);
    std::vector<std::string> copies;
    for (int i = 0; i < 3; ++i) {
        t->freezeInterfaces();
        auto f = t->frozen();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->products, std::vector<std::string>{products});
        // Each freeze makes a new copy and keeps the one before it, so after the third the first
        // is gone and two folders remain.
        copies.push_back(f->copy);
    }
    auto tags = Files::list(t->stateDir() + "/frozen").value();
    EXPECT_EQ(tags.size(), 2u);
    EXPECT_FALSE(Files::exists(copies[0]));
    EXPECT_EQ(Files::read(copies[2] + "/Kit.swiftmodule/x.swiftinterface"), "interface");
    // A .swiftmodule is copied whether it is a folder or a single file; other.o is left out.
    EXPECT_EQ(Files::read(copies[2] + "/Lone.swiftmodule"), "file");
    EXPECT_FALSE(Files::exists(copies[2] + "/other.o"));
    EXPECT_EQ(Files::lastComponent(copies[2]), "Debug-iphonesimulator");

    testkit::ScopedEnv env;
    env.set("PEVRA_NO_FROZEN", "1");
    // With the variable set, the call also clears the record of the earlier freeze instead of
    // leaving it in use.
    t->freezeInterfaces();
    EXPECT_FALSE(t->frozen());
}

TEST(SessionWatch, WatchRoots) {
    std::string state = "/home/u/Library/Application Support/Pevra/App-x";
    struct Case {
        const char* name;
        std::vector<std::string> sources;
        std::optional<std::string> container;
        std::vector<std::string> roots;
    };
    // Sources give their own folder and the container gives its parent, then folders inside
    // another root are dropped: /p/App, /p/App/Views and /p leave /p. Sources under DerivedData,
    // Intermediates.noindex or the state folder are skipped. Nesting goes by whole path parts, so
    // /p/App does not swallow /p/AppKit.
    const std::vector<Case> cases = {
        {"nested folders and the project beside them",
         {"/p/App/A.swift", "/p/App/Views/B.swift"},
         "/p/App.xcodeproj",
         {"/p"}},
        {"generated sources add nothing",
         {"/p/App/A.swift", "/d/DerivedData/App/G.swift", "/b/Intermediates.noindex/App.build/G.swift", state + "/stand-ins/S.swift"},
         std::nullopt,
         {"/p/App"}},
        {"siblings stay apart", {"/p/App/A.swift", "/p/AppKit/B.swift"}, "/q/App.xcworkspace", {"/p/App", "/p/AppKit", "/q"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionBasics::watchRoots({module(c.sources)}, c.container, state), c.roots) << c.name;
}

TEST(SessionWatch, RebuildReason) {
    // "N" is the display name passed in, which the asset catalog and project texts do not use.
    // Contents.json inside a catalog counts as the catalog, while data.json is a plain resource,
    // so the folder is considered before the extension. The .MM case shows that capitals in the
    // extension do not matter.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/p/Assets.xcassets/Icon.imageset/Contents.json", "asset catalog changed"},
        {"/p/App.xcodeproj/project.pbxproj", "project file changed"},
        {"/p/x.MM", "N changed (Objective-C or C source: compiled into the app, not hot reloaded)"},
        {"/p/x.hpp", "N changed (a header)"},
        {"/p/Main.storyboard", "N changed (Interface Builder file)"},
        {"/p/Info.plist", "N changed (build configuration)"},
        {"/p/data.json", "N changed (resource)"},
    };
    for (const auto& [path, reason] : cases) EXPECT_EQ(SessionBasics::rebuildReason(path, "N"), reason) << path;
}

TEST(SessionWatch, ASaveCountsOnceAndReachesTheHandler) {
    TestSession t;
    std::string source = t.folder + "/App/A.swift";
    Files::createDirectories(t.folder + "/App");
    Files::writeAtomically(source, "struct A {}");
    t->setModules({module({source})});
    // A busy session would queue the save instead of handling it, so the state is set before the
    // change arrives.
    t->setState(Session::State::ready);
    t->startWatching();
    ASSERT_TRUE(t->watcher());
    EXPECT_EQ(t->lastChangeDate(), Session::Date{});
    // The watcher is called directly, so the test does not depend on when the system reports the
    // write above.
    t->watcher()->changed({source, source});  // two events of one save: one batch
    // Bounded wait for the debounce and the work queue.
    for (int i = 0; i < 4000 && t->handledChangeCount() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Pending is a running total, not what is left to do: it stays at 1 after the batch has been
    // handled.
    EXPECT_EQ(t->pendingChangeCount(), 1);
    EXPECT_EQ(t->handledChangeCount(), 1);
    EXPECT_NE(t->lastChangeDate(), Session::Date{});
}

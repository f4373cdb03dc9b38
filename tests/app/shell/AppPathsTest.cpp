/*
 * Checks how an installed program and a development build find the command line tool, the runtime
 * library and the documents that belong to them. The first three tests build a throwaway folder
 * tree of empty files, name an executable in it through a Layout and compare the answers with
 * paths in that tree. The last one asks for the layout of the running test program instead.
 */
#include "shell/AppPaths.h"
#include "TestKit.h"

#include <gtest/gtest.h>

using namespace pevra;

namespace {

AppPaths::Layout layout(const std::string& executable, bool development) { return {executable, development}; }

}  // namespace

TEST(AppPaths, AnInstalledAppFindsItsFilesBesideItsFolder) {
    testkit::TempDir root;
    const auto exe = root.write("usr/bin/Pevra", "");
    root.write("usr/lib/pevra/libPevraRuntime.so", "");
    root.write("usr/share/pevra/docs/agent-rules.md", "");
    // In an installed tree the flag must make no difference: a development build gets the same
    // answers as a versioned one.
    for (bool development : {false, true}) {
        const auto l = layout(exe, development);
        EXPECT_EQ(AppPaths::cliPath(l), root / "usr/bin/pevra");  // not checked: it need not exist
        EXPECT_EQ(AppPaths::runtimeDylib(l), root / "usr/lib/pevra/libPevraRuntime.so");
        EXPECT_EQ(AppPaths::docsPath("agent-rules.md", l), root / "usr/share/pevra/docs/agent-rules.md");
        // A document found nowhere comes back as the bare name that was asked for, not as an empty
        // path.
        EXPECT_EQ(AppPaths::docsPath("missing.md", l), "missing.md");
    }
}

TEST(AppPaths, OnlyADevelopmentBuildWalksUpToACheckout) {
    testkit::TempDir root;
    root.write("dist/libPevraRuntime.so", "");
    root.write("docs/agent-rules.md", "");
    struct Case {
        std::string exe;
        bool development;
        bool found;
    };
    const Case cases[] = {
        {"Pevra", true, true},                 // in the checkout itself
        {"a/b/c/d/e/Pevra", true, true},       // five folders down: the walk's last step
        {"a/b/c/d/e/f/Pevra", true, false},    // six: beyond it
        {"a/Pevra", false, false},             // a versioned build never walks
    };
    for (const auto& c : cases) {
        const auto exe = root.write(c.exe, "");
        const auto l = layout(exe, c.development);
        // A miss looks different in the two calls: runtimeDylib gives an empty optional, docsPath
        // the plain name.
        EXPECT_EQ(AppPaths::runtimeDylib(l).has_value(), c.found) << c.exe;
        EXPECT_EQ(AppPaths::docsPath("agent-rules.md", l), c.found ? root / "docs/agent-rules.md" : "agent-rules.md")
            << c.exe;
    }
}

TEST(AppPaths, TheWalkStartsFromTheProgramsRealFolderButTheToolStaysBesideTheLink) {
    testkit::TempDir root;
    root.write("checkout/dist/libPevraRuntime.so", "");
    const auto exe = root.write("checkout/build/Pevra", "");
    // Only the link lies in the root, and no dist folder is beside it or above it in this tree, so
    // finding the library shows that the link was resolved before the walk.
    ASSERT_EQ(::symlink(exe.c_str(), (root / "Pevra").c_str()), 0);
    const auto l = layout(root / "Pevra", true);
    EXPECT_EQ(AppPaths::runtimeDylib(l), root / "checkout/dist/libPevraRuntime.so");
    EXPECT_EQ(AppPaths::cliPath(l), root / "pevra");
}

TEST(AppPaths, ThisProgramsLayoutIsAbsolute) {
    const auto l = AppPaths::Layout::current();
    ASSERT_FALSE(l.executable.empty());
    EXPECT_EQ(l.executable[0], '/');
    EXPECT_EQ(AppPaths::cliPath(l)[0], '/');
}

#include "TestKit.h"
#include "support/Files.h"
#include "support/PlatformError.h"
#include "platform/Shell.h"
#include "xcode/SampleProject.h"

#include <gtest/gtest.h>

using namespace pevra;

TEST(SampleProject, FoundNearTheProgramAndInstalledOnce) {
    testkit::StandinHome home;
    EXPECT_EQ(SampleProject::home(), home.home() + "/Developer/SampleTodos");
    auto bundled = SampleProject::bundled();
    ASSERT_TRUE(bundled) << "the source tree's Examples/SampleTodos is within reach of the test program";
    EXPECT_EQ(*bundled, testkit::sourceDir() + "/Examples/SampleTodos");
    // The bundled copy alone is enough for available(); installed() looks at the home folder.
    EXPECT_FALSE(SampleProject::installed());
    EXPECT_TRUE(SampleProject::available());

    EXPECT_EQ(SampleProject::install(), SampleProject::home());
    const std::string installed = SampleProject::home();
    EXPECT_TRUE(SampleProject::installed());
    EXPECT_TRUE(Files::exists(installed + "/SampleTodos/ContentView.swift"));
    EXPECT_EQ(testkit::gitOutput(installed, {"log", "--format=%an|%s"}), "Pevra|Sample Todos: the app that ships with Pevra\n");
    EXPECT_EQ(testkit::gitOutput(installed, {"branch", "--show-current"}), "main\n");
    EXPECT_EQ(Shell::run("/usr/bin/plutil", {"-lint", installed + "/SampleTodos.xcodeproj/project.pbxproj"}).status, 0);
    Shell::Options options;
    options.timeout = 120;
    auto listing = Shell::xcrun({"xcodebuild", "-list", "-project", installed + "/SampleTodos.xcodeproj"}, options);
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_NE(listing.out.find("SampleTodos"), std::string::npos) << listing.out;

    // Installed: left exactly as it is.
    Files::writeAtomically(installed + "/SampleTodos/Mine.swift", "// mine\n");
    // The second call returns the same path without copying or committing again, which the added
    // file and the commit count of 1 below confirm.
    EXPECT_EQ(SampleProject::install(), installed);
    EXPECT_TRUE(Files::exists(installed + "/SampleTodos/Mine.swift"));
    EXPECT_EQ(testkit::gitOutput(installed, {"rev-list", "--count", "HEAD"}), "1\n");
}

TEST(SampleProject, HomeWithoutTheProjectMakesTheCopyFail) {
    testkit::StandinHome home;
    // The target folder now exists but holds no project, so it doesn't count as installed, and
    // install must fail without touching what is there.
    Files::writeAtomically(SampleProject::home() + "/notes.txt", "mine");
    EXPECT_FALSE(SampleProject::installed());
    EXPECT_THROW(SampleProject::install(), PlatformError);
    EXPECT_EQ(Files::read(SampleProject::home() + "/notes.txt"), "mine");
}

TEST(SampleProject, LeftoversAtTheTopAreDropped) {
    testkit::StandinHome home;
    testkit::TempDir source;
    source.write("SampleTodos.xcodeproj/project.pbxproj", "{}\n");
    source.write("SampleTodos/App.swift", "// app\n");
    for (auto stale : {".git/HEAD", ".pevra/state", "DerivedData/x", "build/y", ".DS_Store", "xcuserdata/z"}) source.write(stale, "old");
    // The name build is dropped at the top level alone; the same name further down is ordinary
    // content.
    source.write("SampleTodos/build/keep.txt", "deeper stays");
    const std::string to = home.home() + "/Elsewhere/Copy";
    SampleProject::install(source.path(), to);
    // .git is missing from this list because the copy has a .git of its own. That the seeded one
    // wasn't taken over shows in the commit count below.
    for (auto stale : {".pevra", "DerivedData", "build", ".DS_Store", "xcuserdata"}) EXPECT_FALSE(Files::exists(to + "/" + stale)) << stale;
    EXPECT_TRUE(Files::exists(to + "/SampleTodos/build/keep.txt"));
    EXPECT_EQ(testkit::gitOutput(to, {"rev-list", "--count", "HEAD"}), "1\n");
    EXPECT_EQ(testkit::gitOutput(to, {"status", "--porcelain"}), "");
}

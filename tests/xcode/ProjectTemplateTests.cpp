#include "TestKit.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "support/Text.h"
#include "xcode/ProjectTemplate.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace pevra;
namespace PT = pevra::ProjectTemplate;

namespace {

/// Every file below `root` (".git" left out) as relative path and contents.
std::map<std::string, std::string> tree(const std::string& root) {
    // Regular files alone are recorded, so an empty folder that exists on just one side doesn't
    // show up in a comparison.
    std::map<std::string, std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".git") {
            // Skipping the entry isn't enough: the iterator would still descend into .git on its
            // next step and put the contents into the map.
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            out[std::filesystem::relative(it->path(), root).string()] = Files::readOrThrow(it->path().string());
    }
    return out;
}

bool lints(const std::string& path) { return Shell::run("/usr/bin/plutil", {"-lint", path}).status == 0; }

}  // namespace

TEST(ProjectTemplate, NewProjectsMatchTheGoldenFiles) {
    testkit::StandinHome home;
    testkit::TempDir parent;
    struct Case {
        PT::Options options;
        const char* golden;
    } cases[] = {
        {PT::Options("hello world", "com.example", PT::Interface::swiftUI), "HelloWorld"},
        {PT::Options("Tip Jar", "com.example", PT::Interface::uiKit), "TipJar"},
    };
    for (const auto& c : cases) {
        std::string folder = PT::create(c.options, parent.path());
        EXPECT_EQ(folder, parent / c.golden);
        auto made = tree(folder);
        auto golden = tree(pevra::testkit::fixturesDir() + "/templates/" + c.golden);
        // This has to run before the loop below, because made[path] inserts an empty entry for a
        // missing path and so changes the size. It also catches extra files, which a loop over
        // golden can't see.
        EXPECT_EQ(made.size(), golden.size()) << c.golden;
        for (const auto& [path, text] : golden) EXPECT_EQ(made[path], text) << c.golden << "/" << path;
        EXPECT_TRUE(lints(folder + "/" + c.golden + ".xcodeproj/project.pbxproj"));

        // A single line of output also proves that there is exactly one commit.
        EXPECT_EQ(testkit::gitOutput(folder, {"log", "--format=%an|%s"}),
                  "Pevra|New " + PT::rawValue(c.options.interface) + " app: " + c.options.name + "\n");
        EXPECT_EQ(testkit::gitOutput(folder, {"branch", "--show-current"}), "main\n");
        // Empty output means that nothing create wrote was left uncommitted, apart from files git
        // ignores.
        EXPECT_EQ(testkit::gitOutput(folder, {"status", "--porcelain"}), "");
    }
}

TEST(ProjectTemplate, NewProjectIsListedByXcodebuild) {
    testkit::StandinHome home;
    testkit::TempDir parent;
    std::string folder = PT::create(PT::Options("List Me", "com.example", PT::Interface::swiftUI), parent.path());
    Shell::Options options;
    options.cwd = folder;
    options.timeout = 120;
    auto listing = Shell::xcrun({"xcodebuild", "-list", "-project", folder + "/ListMe.xcodeproj"}, options);
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_TRUE(Text::contains(listing.out, "Targets:")) << listing.out;
    EXPECT_TRUE(Text::contains(listing.out, "ListMe")) << listing.out;
}

TEST(ProjectTemplate, Identifiers) {
    // Blanks and punctuation separate words and drop out. The first letter of a word is raised and
    // the rest stays, so "iPhone notes" gives IPhoneNotes. A leading digit gets App in front, and
    // a name with nothing usable becomes plain App.
    struct {
        const char* name;
        const char* target;
    } cases[] = {
        {"my cool app", "MyCoolApp"}, {"2048", "App2048"},       {"!!! ---", "App"},          {"", "App"},
        {"iPhone notes", "IPhoneNotes"}, {"  hello--world ", "HelloWorld"}, {"café au lait", "CaféAuLait"},
        {"über 9", "Über9"},
    };
    for (const auto& c : cases) EXPECT_EQ(PT::identifier(c.name), c.target) << c.name;
    EXPECT_EQ(PT::Options("Shop", "com.example", PT::Interface::swiftUI).bundleID(), "com.example.Shop");
    EXPECT_EQ(PT::interfaceFromRaw("UIKit"), PT::Interface::uiKit);
    // The match is case-sensitive, and unknown text gives nullopt instead of a default.
    EXPECT_EQ(PT::interfaceFromRaw("uikit"), std::nullopt);
}

TEST(ProjectTemplate, ExistingFolderIsRefused) {
    testkit::StandinHome home;
    testkit::TempDir parent;
    // "my app" turns into MyApp, so this is the very folder create would pick.
    Files::createDirectories(parent / "MyApp");
    try {
        PT::create(PT::Options("my app", "com.example", PT::Interface::swiftUI), parent.path());
        FAIL() << "no error";
    } catch (const PevraError& e) {
        EXPECT_EQ(std::string(e.what()), parent / "MyApp" + " already exists");
    }
    // Still empty: the refusal comes before any file or repository is written.
    EXPECT_EQ(Files::list(parent / "MyApp")->size(), 0u);
}

TEST(ProjectTemplate, PeopleTextIsEscapedAndProjectValuesQuoted) {
    testkit::StandinHome home;
    testkit::TempDir parent;
    // The name reads Say "hi" \(x). Unescaped in Swift source, its quotes would end the string
    // literal and \(x) would become an interpolation. The blanks in the bundle prefix and in the
    // deployment target below are what force quotes in the project file.
    PT::Options options("Say \"hi\" \\(x)", "com.my company", PT::Interface::swiftUI);
    options.deploymentTarget = "18.0 beta";
    std::string folder = PT::create(options, parent.path());
    EXPECT_EQ(folder, parent / "SayHiX");
    auto view = Files::readOrThrow(folder + "/SayHiX/ContentView.swift");
    EXPECT_TRUE(Text::contains(view, "Text(\"Say \\\"hi\\\" \\\\(x)\")")) << view;
    auto project = Files::readOrThrow(folder + "/SayHiX.xcodeproj/project.pbxproj");
    EXPECT_TRUE(Text::contains(project, "PRODUCT_BUNDLE_IDENTIFIER = \"com.my company.SayHiX\";"));
    EXPECT_TRUE(Text::contains(project, "IPHONEOS_DEPLOYMENT_TARGET = \"18.0 beta\";"));
    EXPECT_TRUE(lints(folder + "/SayHiX.xcodeproj/project.pbxproj"));
    // The commit subject carries the name as typed, without the escapes the Swift source needs.
    EXPECT_EQ(testkit::gitOutput(folder, {"log", "--format=%s"}), "New SwiftUI app: Say \"hi\" \\(x)\n");

    // Letters outside ASCII make a valid target name but must be quoted in the project file.
    PT::Options accented("Café", "com.example", PT::Interface::uiKit);
    std::string text = PT::pbxproj(accented, PT::identifier(accented.name));
    EXPECT_TRUE(Text::contains(text, "path = \"Café\";"));
    EXPECT_TRUE(Text::contains(text, "path = \"Café.app\"; sourceTree = BUILT_PRODUCTS_DIR;"));
    testkit::TempDir scratch;
    EXPECT_TRUE(lints(scratch.write("project.pbxproj", text)));
}

TEST(ProjectTemplate, ProjectTextDependsOnlyOnTheTarget) {
    PT::Options a("hello world", "com.example", PT::Interface::swiftUI);
    PT::Options b("Hello, World!", "com.example", PT::Interface::swiftUI);
    EXPECT_EQ(PT::pbxproj(a, "HelloWorld"), PT::pbxproj(a, "HelloWorld"));
    // Both names reduce to HelloWorld, so equal text shows that the typed name itself doesn't
    // reach the project file.
    EXPECT_EQ(PT::pbxproj(a, PT::identifier(a.name)), PT::pbxproj(b, PT::identifier(b.name)));
    EXPECT_NE(PT::pbxproj(a, "HelloWorld"), PT::pbxproj(a, "HelloMoon"));
}

TEST(ProjectTemplate, IconGoesIntoTheIconSet) {
    testkit::StandinHome home;
    testkit::TempDir parent;
    PT::Options options("Iconic", "com.example", PT::Interface::swiftUI);
    // The length is given because the data holds NUL bytes: built from the bare literal, the
    // string would end after the first 8 of its 14 bytes.
    options.iconPNG = std::string("\x89PNG\r\n\x1a\n\0\0icon", 14);
    std::string folder = PT::create(options, parent.path());
    const std::string set = folder + "/Iconic/Assets.xcassets/AppIcon.appiconset/";
    EXPECT_EQ(Files::read(set + "AppIcon.png"), *options.iconPNG);
    EXPECT_EQ(Files::read(set + "Contents.json"),
              "{\n  \"images\" : [ { \"filename\" : \"AppIcon.png\", \"idiom\" : \"universal\", \"platform\" : \"ios\", \"size\" : "
              "\"1024x1024\" } ],\n  \"info\" : { \"author\" : \"xcode\", \"version\" : 1 }\n}\n");
}

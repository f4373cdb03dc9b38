// The stand-in developer tools the xcode area runs: xcrun, xcodebuild -list / -showBuildSettings,
// and builds of a folder-synchronized project.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "TestKit.h"
#include "support/Files.h"
#include "support/Json.h"
#include "platform/Shell.h"
#include "support/Text.h"
#include "xcode/XcodeBuild.h"
#include "xcode/Xcodes.h"

using namespace pevra;
using testkit::StandinHome;
using testkit::TempDir;

namespace {
std::string fixture(const std::string& rel) { return pevra::testkit::fixturesDir() + "/projects/" + rel; }
}  // namespace

// The StandinHome is made before the first xcrun call and lives to the end of the test; the other
// tests here keep the same order.
TEST(StandinTools, XcrunFindsToolsAndSDKs) {
    StandinHome home;
    auto swiftc = Shell::xcrun({"--find", "swiftc"});
    ASSERT_TRUE(swiftc.ok()) << swiftc.err;
    std::string path(Text::trim(swiftc.out));
    // Only the tail is compared, because what comes before Contents/Developer depends on where the
    // tools are installed.
    EXPECT_TRUE(Text::endsWith(path, "/Contents/Developer/Toolchains/XcodeDefault.xctoolchain/usr/bin/swiftc")) << path;
    EXPECT_TRUE(Files::isExecutable(path));

    auto sdk = Shell::xcrun({"--sdk", "iphonesimulator", "--show-sdk-path"});
    std::string sdkPath(Text::trim(sdk.out));
    EXPECT_TRUE(Text::endsWith(sdkPath, "/Platforms/iPhoneSimulator.platform/Developer/SDKs/iPhoneSimulator.sdk"));
    EXPECT_TRUE(Files::isDirectory(sdkPath));
    EXPECT_EQ(Shell::xcrun({"--sdk", "iphonesimulator", "--show-sdk-version"}).out, "18.0\n");

    auto frontend = Shell::xcrun({"swift-frontend", "--version"});
    EXPECT_TRUE(frontend.ok());
    // The two streams are joined so that the check does not depend on which one carries the
    // version.
    EXPECT_TRUE(Text::contains(frontend.out + frontend.err, "Swift version"));
    // xcodebuild tells the version of the Xcode it belongs to, as the bundle records it.
    auto xcode = Xcodes::active();
    ASSERT_TRUE(xcode);
    EXPECT_EQ(Shell::xcrun({"xcodebuild", "-version"}).out,
              "Xcode " + xcode->version + "\nBuild version " + xcode->build + "\n");
    // Without this, an empty build number would still satisfy the comparison above, since both
    // sides would end in "Build version " and nothing more.
    EXPECT_NE(xcode->build, "");

    // The host toolchain builds for this machine even when a simulator SDK is asked for.
    TempDir src;
    std::string file = src.write("hello.swift", "print(\"hi from xcrun\")\n");
    auto compiled = Shell::xcrun({"--sdk", "iphonesimulator", "swiftc", file, "-o", src / "hello"});
    ASSERT_TRUE(compiled.ok()) << compiled.err;
    // Running the file is the real proof: a binary made for the simulator would not be expected to
    // start as an ordinary program here.
    EXPECT_EQ(Shell::run(src / "hello", {}).out, "hi from xcrun\n");

    auto missing = Shell::xcrun({"no-such-tool"});
    // A tool that cannot be found has a fixed status and wording, both checked exactly. For the
    // unknown SDK below, a failing status and the key phrase are enough.
    EXPECT_EQ(missing.status, 72);
    EXPECT_EQ(missing.err, "xcrun: error: unable to find utility \"no-such-tool\", not a developer tool or in PATH\n");
    auto badSDK = Shell::xcrun({"--sdk", "watchos", "--show-sdk-path"});
    EXPECT_NE(badSDK.status, 0);
    EXPECT_TRUE(Text::contains(badSDK.err, "SDK \"watchos\" cannot be located"));
}

TEST(StandinTools, WorkspaceFixtureRanksItsSchemes) {
    StandinHome home;
    auto container = XcodeContainer::discover(fixture("Shop"));
    ASSERT_TRUE(container);
    EXPECT_EQ(container->kind, XcodeContainer::Kind::workspace);
    // The pins supply this name, and it explains the order below: Alamofire is first in the
    // alphabet but ranks last, as a package's own scheme.
    EXPECT_EQ(container->packageNames(), std::set<std::string>{"alamofire"});
    EXPECT_EQ(container->rankedSchemes(std::nullopt),
              (std::vector<std::string>{"Shop", "ShopDemo", "ShopKit", "ShopUITests", "Pods-Shop", "Alamofire"}));
    // The tool's own listing names the same schemes of both projects, sorted.
    EXPECT_EQ(container->schemes(std::nullopt),
              (std::vector<std::string>{"Alamofire", "Pods-Shop", "Shop", "ShopDemo", "ShopKit", "ShopUITests"}));
    // Targets are listed in an order that is not alphabetical, with headings indented by four
    // spaces and names by eight. That is the layout the plain fallback of XcodeContainer::schemes
    // has to read.
    auto plain = Shell::xcrun({"xcodebuild", "-list", "-project", fixture("Shop/Shop.xcodeproj")});
    EXPECT_TRUE(Text::contains(plain.out, "    Targets:\n        Shop\n        ShopKit\n        ShopUITests\n        ShopDemo\n"))
        << plain.out;
    EXPECT_TRUE(Text::contains(plain.out, "If no build configuration is specified and -scheme is not passed then "
                                          "\"Release\" is used."));
}

TEST(StandinTools, ShowBuildSettingsLayersTheCommandLineOverTheProject) {
    StandinHome home;
    TempDir dd;
    // Both overrides contain $(inherited), which must be replaced by the project's value and not
    // passed on as text. No -configuration is given.
    auto r = Shell::xcrun({"xcodebuild", "-project", fixture("Greeter/Greeter.xcodeproj"), "-scheme", "Greeter",
                           "-derivedDataPath", dd.path(), "-showBuildSettings", "-json",
                           "OTHER_SWIFT_FLAGS=$(inherited) -DEXTRA", "SWIFT_ACTIVE_COMPILATION_CONDITIONS=$(inherited) LIVE"});
    ASSERT_TRUE(r.ok()) << r.err;
    auto json = Json::parse(r.out);
    // Guards the two index lookups that follow; the raw output is printed if the shape is wrong.
    ASSERT_TRUE(json && json->is_array() && json->size() == 2) << r.out;
    const auto& kit = (*json)[0];
    // The app is the second entry, so code that simply takes the first would get the framework's
    // settings.
    const auto& app = (*json)[1];
    EXPECT_EQ(kit["target"], "GreeterKit");
    EXPECT_EQ(kit["buildSettings"]["PRODUCT_NAME"], "GreeterKit");
    EXPECT_EQ(kit["buildSettings"]["WRAPPER_NAME"], "GreeterKit.framework");
    EXPECT_EQ(app["target"], "Greeter");
    const auto& s = app["buildSettings"];
    // Nothing is inherited here, so only -DEXTRA is left, without a leading space. The conditions
    // below inherit DEBUG from the project, which gives "DEBUG LIVE".
    EXPECT_EQ(s["OTHER_SWIFT_FLAGS"], "-DEXTRA");
    EXPECT_EQ(s["SWIFT_ACTIVE_COMPILATION_CONDITIONS"], "DEBUG LIVE");
    // Debug results because a scheme is named. The Release default that -list prints applies only
    // when -scheme is not passed.
    EXPECT_EQ(s["CONFIGURATION"], "Debug");
    EXPECT_EQ(s["TARGET_BUILD_DIR"], dd.path() + "/Build/Products/Debug-iphonesimulator");
    EXPECT_EQ(s["PRODUCT_TYPE"], "com.apple.product-type.application");
    EXPECT_EQ(s["SUPPORTED_PLATFORMS"], "iphoneos iphonesimulator");
    EXPECT_EQ(s["IPHONEOS_DEPLOYMENT_TARGET"], "17.0");

    // Without -json the same settings come as text, a heading for each target and then indented
    // "NAME = value" lines.
    auto release = Shell::xcrun({"xcodebuild", "-project", fixture("Greeter/Greeter.xcodeproj"), "-scheme", "Greeter",
                                 "-configuration", "Release", "-showBuildSettings"});
    EXPECT_TRUE(Text::contains(release.out, "Build settings for action build and target Greeter:\n"));
    EXPECT_TRUE(Text::contains(release.out, "    SWIFT_COMPILATION_MODE = wholemodule\n"));
}

TEST(StandinTools, DefaultBuildFolderIsNamedLikeXcodes) {
    StandinHome home;
    TempDir work;
    // When the output is not a usable JSON array, the error text is returned in place of a path,
    // so the pattern match below fails and prints the cause. The first entry is enough, as only
    // its products folder is read.
    auto builtDir = [&](const std::string& project) {
        auto r = Shell::xcrun({"xcodebuild", "-project", project, "-scheme", "Greeter", "-showBuildSettings", "-json"});
        auto json = Json::parse(r.out);
        return json && json->is_array() && !json->empty() ? Json::string((*json)[0]["buildSettings"], "BUILT_PRODUCTS_DIR")
                                                           : r.err;
    };
    std::string original = builtDir(fixture("Greeter/Greeter.xcodeproj"));
    // The copy has the same content and the same project name at another path, so a difference
    // between the two folders can come only from the path.
    std::filesystem::copy(fixture("Greeter"), work / "Greeter", std::filesystem::copy_options::recursive);
    std::string copy = builtDir(work / "Greeter/Greeter.xcodeproj");
    // The container's name, "-" and 28 letters worked out from its path.
    std::regex form(home.home() + "/Library/Developer/Xcode/DerivedData/Greeter-[a-z]{28}/Build/Products/Debug-iphonesimulator");
    EXPECT_TRUE(std::regex_match(original, form)) << original;
    EXPECT_TRUE(std::regex_match(copy, form)) << copy;
    EXPECT_NE(original, copy);
    // Asking again must give the same letters; otherwise a later build would not find the products
    // of an earlier one.
    EXPECT_EQ(builtDir(fixture("Greeter/Greeter.xcodeproj")), original);
}

TEST(StandinTools, BuildsAFolderSynchronizedProject) {
    StandinHome home;
    testkit::ScopedEnv env;
    env.set("SDKROOT", "iphonesimulator");  // as a terminal with Xcode's variables would have it
    TempDir state;
    auto container = XcodeContainer::discover(fixture("Notes"));
    ASSERT_TRUE(container);
    // No scheme files: the tool offers one scheme per target.
    EXPECT_EQ(container->rankedSchemes(std::nullopt), std::vector<std::string>{"Notes"});
    // DerivedData lies inside the temporary folder, so the build does not write its products to
    // the default folder under the home directory.
    XcodeBuild build(*container, "Notes", state / "DerivedData", "platform=iOS Simulator,id=A");
    // The settings are read before the build, so productPath is known before anything exists
    // there.
    auto settings = build.settings(state.path(), {});
    EXPECT_EQ(settings.bundleIdentifier, "com.example.Notes");
    std::string log = build.build(nullptr, nullptr);
    EXPECT_FALSE(Text::contains(log, "Scratch.swift"));  // left out by the exception set
    // The product is started directly, not in a simulator. This works because the host toolchain
    // builds for this machine despite the simulator destination and SDKROOT. The build log is
    // printed if the output differs.
    auto run = Shell::run(settings.productPath + "/Notes", {});
    EXPECT_EQ(run.out, "Milk, Bread\n") << log;
}

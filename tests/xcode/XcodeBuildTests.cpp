#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "FakeXcrun.h"
#include "TestKit.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "support/Text.h"
#include "xcode/BuildLog.h"
#include "xcode/XcodeBuild.h"

using namespace pevra;
using testkit::FakeXcrun;
using testkit::ScopedEnv;
using testkit::StandinHome;
using testkit::TempDir;

namespace {

// The shared settings cache is keyed by the platform part before the comma, so a build with
// another id can still use it.
const std::string kDestination = "platform=iOS Simulator,id=11111111-2222-3333-4444-555555555555";

// A copy of the fixture app, so a test may add files beside it.
std::string copyGreeter(const TempDir& into, const std::string& name = "Greeter") {
    // The copy has no overwrite option and fails on files that already exist, so each name can be
    // used once per temporary folder.
    std::string dest = into / name;
    std::filesystem::copy(pevra::testkit::fixturesDir() + "/projects/Greeter", dest,
                          std::filesystem::copy_options::recursive);
    return dest;
}

XcodeBuild greeterBuild(const std::string& folder, const std::string& derivedData) {
    return XcodeBuild({XcodeContainer::Kind::project, folder + "/Greeter.xcodeproj"}, "Greeter", derivedData,
                      kDestination);
}

// Returns the text of the exception, or a fixed phrase if nothing was thrown, so that a missing
// error shows up as an ordinary text mismatch. Something thrown that isn't a std::exception passes
// through.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(XcodeBuild, ArgumentsAndEnvironmentOverrides) {
    TempDir home;
    ScopedEnv env;
    env.set("HOME", home.path());
    // Values from the shell that starts the tests would otherwise change the lists expected below.
    for (const char* v : {"PEVRA_NO_COMPILE_CACHE", "PEVRA_EXTRA_SWIFT_FLAGS", "PEVRA_EXTRA_BUILD_SETTINGS", "PEVRA_PREFIX_MAP"})
        env.set(v, std::nullopt);
    XcodeBuild b({XcodeContainer::Kind::workspace, "/p/Shop.xcworkspace"}, "Shop", "/dd", kDestination);
    // Setting this is what adds the last two arguments, -clonedSourcePackagesDirPath and its
    // folder.
    b.sharedPackagesDir = "/pk";
    EXPECT_EQ(b.baseArgs(), (std::vector<std::string>{"xcodebuild", "-workspace", "/p/Shop.xcworkspace", "-scheme",
                                                     "Shop", "-destination", kDestination, "-derivedDataPath", "/dd",
                                                     "-skipPackageUpdates", "-skipMacroValidation",
                                                     "-parallelizeTargets", "-clonedSourcePackagesDirPath", "/pk"}));
    const auto& base = XcodeBuild::baseOverrides();
    // Guards the fixed positions 0 and 9 read below.
    ASSERT_GE(base.size(), 10u);
    EXPECT_EQ(base[0], "CODE_SIGNING_ALLOWED=NO");
    EXPECT_EQ(base[9], "DEBUG_INFORMATION_FORMAT=dwarf");
    EXPECT_EQ(XcodeBuild::overrides(), base);

    auto cache = XcodeBuild::compilationCache();
    ASSERT_EQ(cache.size(), 4u);
    EXPECT_EQ(cache[1], "COMPILATION_CACHE_CAS_PATH=" + Paths::applicationSupport() + "/CompilationCache");

    // Remapping needs three things at once: PEVRA_PREFIX_MAP set to exactly 1, a source root, and
    // a compile cache that isn't turned off. In the first case the build folder maps to /^dd and
    // the source root to /^root. The blank inside "a b" is escaped because a blank also separates
    // the two mappings.
    struct Case {
        std::optional<std::string> noCache, prefixMap, sourceRoot;
        std::vector<std::string> mappings;  // empty: no remapping
    } cases[] = {
        {std::nullopt, "1", "/Users/a b/App", {"/dd=/^dd /Users/a\\ b/App=/^root"}},
        {std::nullopt, "true", "/src", {}},
        {std::nullopt, "yes", "/src", {}},
        {std::nullopt, "1", std::nullopt, {}},
        {"", "1", "/src", {}},  // present but empty still turns the cache off, and the remapping with it
    };
    for (const auto& c : cases) {
        // A nullopt removes the variable, which is different from setting it to empty text, as the
        // last case shows.
        env.set("PEVRA_NO_COMPILE_CACHE", c.noCache);
        env.set("PEVRA_PREFIX_MAP", c.prefixMap);
        b.sourceRoot = c.sourceRoot;
        auto mapping = b.prefixMapping();
        if (c.mappings.empty()) {
            EXPECT_TRUE(mapping.empty()) << c.prefixMap.value_or("-");
        } else {
            // An assertion that ends the test, because the positions read next would lie outside a
            // shorter list.
            ASSERT_EQ(mapping.size(), 6u);
            EXPECT_EQ(mapping[0], "SWIFT_ENABLE_PREFIX_MAPPING=YES");
            EXPECT_EQ(mapping[4], "SWIFT_OTHER_PREFIX_MAPPINGS=" + c.mappings[0]);
            EXPECT_EQ(mapping[5], "CLANG_OTHER_PREFIX_MAPPINGS=" + c.mappings[0]);
        }
    }
    // This relies on the last case of the loop, which left PEVRA_NO_COMPILE_CACHE set to empty
    // text.
    EXPECT_TRUE(XcodeBuild::compilationCache().empty());
    // A source root reached through a link is mapped in both forms.
    env.set("PEVRA_NO_COMPILE_CACHE", std::nullopt);
    Files::createDirectories(home / "real");
    std::filesystem::create_directory_symlink(home / "real", home / "link");
    // The root is given as the link. The compiler may report files under either path, so both the
    // link and its resolved target must lead to /^root.
    b.sourceRoot = home / "link";
    auto both = b.prefixMapping();
    ASSERT_EQ(both.size(), 6u);
    EXPECT_TRUE(Text::contains(both[4], home / "link=/^root")) << both[4];
    EXPECT_TRUE(Text::contains(both[4], Paths::canonical(home / "real") + "=/^root")) << both[4];
    env.set("PEVRA_PREFIX_MAP", std::nullopt);

    // An empty value counts as no flags; otherwise the setting would gain a trailing blank and
    // differ from the base.
    env.set("PEVRA_EXTRA_SWIFT_FLAGS", "");
    EXPECT_EQ(XcodeBuild::overrides(), base);
    env.set("PEVRA_EXTRA_SWIFT_FLAGS", "-DFAST -Xfrontend -warn-long-function-bodies=100");
    // The text is split at runs of blanks and quotes have no meaning, so C="x y" falls apart into
    // two entries.
    env.set("PEVRA_EXTRA_BUILD_SETTINGS", "A=1   B=2 C=\"x y\"");
    auto o = XcodeBuild::overrides();
    // Extra flags extend the existing entry at position 2 instead of adding another one, which
    // would replace the base flags.
    EXPECT_EQ(o[2], base[2] + " -DFAST -Xfrontend -warn-long-function-bodies=100");
    // Extra settings come at the very end, where they win over earlier ones of the same name.
    EXPECT_EQ(std::vector<std::string>(o.end() - 4, o.end()), (std::vector<std::string>{"A=1", "B=2", "C=\"x", "y\""}));
}

TEST(XcodeBuild, BuildsAtOnceShareTheCores) {
    struct Case {
        int running;
        unsigned cores;
        std::optional<int> jobs;
    } cases[] = {{1, 8, std::nullopt}, {0, 8, std::nullopt}, {2, 8, 4}, {3, 8, 2}, {8, 8, 1}, {12, 8, 1}, {2, 0, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(XcodeBuild::sharedJobs(c.running, c.cores), c.jobs) << c.running << " on " << c.cores;
}

TEST(XcodeBuild, PlatformPartAndIsResolutionFailure) {
    EXPECT_EQ(XcodeBuild::platformPart("platform=iOS Simulator,id=ABC"), "platform=iOS Simulator");
    // Empty parts before the first comma-separated part are skipped; if there is no other part,
    // the text comes back unchanged.
    EXPECT_EQ(XcodeBuild::platformPart(",,platform=iOS"), "platform=iOS");
    EXPECT_EQ(XcodeBuild::platformPart(",,"), ",,");
    EXPECT_TRUE(XcodeBuild::isResolutionFailure("xcodebuild: error: Could not resolve package dependencies:"));
    EXPECT_TRUE(XcodeBuild::isResolutionFailure("the Package.resolved names a missing version"));
    EXPECT_TRUE(XcodeBuild::isResolutionFailure("the Resolved File is out of date"));
    EXPECT_FALSE(XcodeBuild::isResolutionFailure("error: cannot find 'x' in scope"));
}

TEST(XcodeBuild, AppTargetChoice) {
    // Builds one element of the array that the tool prints for its build settings. With nullopt
    // the platforms key is left out altogether, which is a different case from empty text.
    auto entry = [](const std::string& target, const std::string& type, const std::optional<std::string>& platforms) {
        JSONValue s = {{"PRODUCT_TYPE", type},
                       {"PRODUCT_BUNDLE_IDENTIFIER", "id." + target},
                       {"TARGET_BUILD_DIR", "/dd/Build/Products/Debug-iphonesimulator"},
                       {"WRAPPER_NAME", target + ".app"},
                       {"PRODUCT_NAME", target},
                       {"TARGET_NAME", target}};
        if (platforms) s["SUPPORTED_PLATFORMS"] = *platforms;
        return JSONValue{{"action", "build"}, {"target", target}, {"buildSettings", s}};
    };
    const std::string app = "com.apple.product-type.application";
    // Watch stands first but lists only watch platforms, so Phone is taken. Shop names the
    // simulator and wins over Other, which names nothing. If no candidate names a platform, the
    // first application is used. A Mac application doesn't qualify, and neither does a framework,
    // even one without a platform list.
    struct Case {
        JSONValue entries;
        std::string expectedTarget;  // empty: fails
    } cases[] = {
        {JSONValue::array({entry("Watch", app, "watchos watchsimulator"), entry("Phone", app, "iphoneos iphonesimulator")}),
         "Phone"},
        {JSONValue::array({entry("Other", app, std::nullopt), entry("Shop", app, "iphonesimulator iphoneos")}), "Shop"},
        {JSONValue::array({entry("First", app, ""), entry("Second", app, std::nullopt)}), "First"},
        {JSONValue::array({entry("Mac", app, "macosx"), entry("Kit", "com.apple.product-type.framework", std::nullopt)}),
         ""},
    };
    // Neither path has to exist, because the scripts below answer in place of the tool. The same
    // object serves all cases, so each differing answer also shows that settings() without a cache
    // folder asks the tool anew.
    XcodeBuild b({XcodeContainer::Kind::project, "/p/Shop.xcodeproj"}, "Shop", "/dd", kDestination);
    for (const auto& c : cases) {
        TempDir out;
        std::string file = out.write("settings.json", c.entries.dump());
        // The script reads the file when it is called, so the temporary folder has to outlive the
        // call to settings().
        FakeXcrun xcrun("cat " + file + "\n");
        if (c.expectedTarget.empty()) {
            EXPECT_EQ(messageOf([&] { b.settings(); }), "no iOS application target in scheme Shop");
            continue;
        }
        AppBuildSettings s = b.settings();
        EXPECT_EQ(s.targetName, c.expectedTarget);
        EXPECT_EQ(s.productPath, "/dd/Build/Products/Debug-iphonesimulator/" + c.expectedTarget + ".app");
        EXPECT_EQ(s.moduleName, c.expectedTarget);  // PRODUCT_MODULE_NAME is absent: PRODUCT_NAME stands in
    }
    {
        FakeXcrun xcrun("echo 'xcodebuild: error: boom' >&2; exit 65\n");
        EXPECT_EQ(messageOf([&] { b.settings(); }), "showBuildSettings failed: xcodebuild: error: boom\n");
    }
    {
        // The exit status is 0 here, but an object instead of an array counts as a failure too,
        // and standard error supplies the message.
        FakeXcrun xcrun("echo '{\"not\":\"an array\"}'; echo warn >&2\n");
        EXPECT_EQ(messageOf([&] { b.settings(); }), "showBuildSettings failed: warn\n");
    }
    {
        FakeXcrun xcrun("echo '[{'\n");
        // Broken JSON isn't wrapped into the usual message; the parser's own exception reaches the
        // caller.
        EXPECT_THROW(b.settings(), JSONValue::parse_error);
    }
}

TEST(XcodeBuild, SettingsCacheIsSharedWithAnotherCheckout) {
    StandinHome home;
    TempDir work;
    std::string a = copyGreeter(work, "a"), b = copyGreeter(work, "b");
    std::string cacheA = work / "stateA", cacheB = work / "stateB";
    XcodeBuild buildA = greeterBuild(a, work / "stateA/DerivedData");
    XcodeBuild buildB = greeterBuild(b, work / "stateB/DerivedData");
    // The key depends on the content and not on the folder, which is what lets two checkouts find
    // each other's files.
    EXPECT_EQ(buildA.contentKey("platform=iOS Simulator"), buildB.contentKey("platform=iOS Simulator"));

    AppBuildSettings first = buildA.settings(cacheA, {});
    EXPECT_EQ(first.bundleIdentifier, "com.example.greeter");
    EXPECT_EQ(first.productPath, work / "stateA/DerivedData/Build/Products/Debug-iphonesimulator/Greeter.app");
    EXPECT_EQ(first.targetName, "Greeter");
    EXPECT_EQ(first.moduleName, "Greeter");
    // The settings are stored under this name in the cache folder passed to the call, ready for
    // other checkouts to pick up.
    std::string shared = cacheA + "/build-settings-c" + buildA.contentKey("platform=iOS Simulator") + ".json";
    auto sharedJSON = Json::parse(Files::read(shared).value_or(""));
    ASSERT_TRUE(sharedJSON);
    // The build folder is stored as a placeholder, since an absolute path would send another
    // checkout to the wrong products.
    EXPECT_EQ((*sharedJSON)["productPath"], "$DD/Build/Products/Debug-iphonesimulator/Greeter.app");

    // From here on the build tool is gone: every answer must come from a cache.
    ScopedEnv noTool;
    noTool.set("PEVRA_TOOL_ROOT", work / "no-tools");
    // Nothing is cached in stateB yet, so the answer comes from stateA, with $DD replaced by
    // buildB's own build folder.
    AppBuildSettings rebased = buildB.settings(cacheB, {cacheA});
    EXPECT_EQ(rebased.productPath, work / "stateB/DerivedData/Build/Products/Debug-iphonesimulator/Greeter.app");
    EXPECT_EQ(rebased.bundleIdentifier, first.bundleIdentifier);

    // Another simulator of the same platform keeps the cache; the own file needs its build folder.
    XcodeBuild otherSim({XcodeContainer::Kind::project, a + "/Greeter.xcodeproj"}, "Greeter",
                        work / "stateA/DerivedData", "platform=iOS Simulator,id=OTHER");
    Files::createDirectories(work / "stateA/DerivedData");
    EXPECT_EQ(otherSim.settings(cacheA, {}), first);
    Files::removeAll(work / "stateA/DerivedData");
    EXPECT_EQ(otherSim.settings(cacheA, {}), first);  // through the shared copy in the own folder

    // A shared copy without the "$DD/" prefix is never taken.
    TempDir stale;
    Files::writeAtomically(stale.path() + "/build-settings-c" + buildA.contentKey("platform=iOS Simulator") + ".json",
                           R"({"bundleIdentifier":"x","productPath":"/elsewhere/Greeter.app","productName":"x","targetName":"x","moduleName":"x"})");
    // This build has the same content key and therefore does find the stale file. It refuses the
    // absolute path, and as the tool is gone, the only outcome left is an error.
    XcodeBuild buildC = greeterBuild(b, work / "stateC/DerivedData");
    EXPECT_THROW(buildC.settings(work / "stateC", {stale.path()}), std::exception);
}

TEST(XcodeBuild, BuildsTheFixtureAppWithTheStandinToolchain) {
    StandinHome home;
    TempDir work;
    // Blanks in both paths: the log escapes them and its readers take them back.
    std::string folder = copyGreeter(work, "My Greeter");
    XcodeBuild build = greeterBuild(folder, work / "Derived Data");
    build.sourceRoot = folder;
    std::vector<std::string> seen;
    // The callback receives each line without its line break, and the returned log is the same
    // lines joined again.
    std::string log = build.build(nullptr, [&](const std::string& line) { seen.push_back(line); });
    EXPECT_EQ(log, Text::joined(seen, "\n"));

    AppBuildSettings settings = build.settings();
    ASSERT_TRUE(Files::isDirectory(settings.productPath)) << log;
    EXPECT_TRUE(Files::exists(settings.productPath + "/Info.plist"));
    EXPECT_TRUE(Files::exists(settings.productPath + "/Assets.car"));
    EXPECT_TRUE(Files::exists(settings.productPath + "/greeting.txt"));
    EXPECT_TRUE(Files::exists(settings.productPath + "/en.lproj/Localizable.strings"));
    EXPECT_TRUE(Files::exists(settings.productPath + "/Frameworks/GreeterKit.framework/GreeterKit"));
    // The product is run directly, so this checks that compiling and linking gave a working
    // program and not just the expected files.
    auto run = Shell::run(settings.productPath + "/Greeter", {"Pevra"});
    EXPECT_EQ(run.out, "Hello, Pevra!\n") << run.err;

    // The log reads back into what later rebuilds replay.
    auto modules = BuildLog::parseModules(log);
    // The framework comes before the app that embeds it, and the positions below depend on that
    // order.
    ASSERT_EQ(modules.size(), 2u) << log;
    EXPECT_EQ(modules[0].moduleName, "GreeterKit");
    EXPECT_EQ(modules[1].moduleName, "Greeter");
    // Parsed paths hold plain blanks, while the raw log checked further down has them with a
    // backslash in front.
    EXPECT_EQ(modules[1].sourceFiles,
              (std::vector<std::string>{folder + "/Greeter/App.swift", folder + "/Greeter/ContentModel.swift"}));
    EXPECT_TRUE(Text::endsWith(modules[1].swiftc.value_or(""), "/usr/bin/swiftc"));
    EXPECT_EQ(modules[1].targetName(), "Greeter");
    EXPECT_TRUE(Text::contains(log, "builtin-swiftTaskExecution -- ")) << log;
    EXPECT_TRUE(Text::contains(log, "/swift-frontend -frontend -c -primary-file " +
                                        Text::replacingAll(folder, " ", "\\ ") + "/Greeter/App.swift"));
    EXPECT_TRUE(Text::contains(log, "-enable-implicit-dynamic"));
    auto links = BuildLog::parseLinks(log);
    ASSERT_EQ(links.size(), 2u);
    // The second link step is the app's; its output has to be the same file that settings() leads
    // to.
    EXPECT_EQ(links[1].output, settings.productPath + "/Greeter");
    EXPECT_EQ(BuildLog::parseAssetCatalogs(log).size(), 1u);
    auto resources = BuildLog::parseResources(log);
    ASSERT_EQ(resources.size(), 2u);
    EXPECT_EQ(resources[0].kind, BuildLog::ResourceStep::Kind::copy);
    EXPECT_EQ(resources[1].kind, BuildLog::ResourceStep::Kind::copyStrings);
    EXPECT_FALSE(BuildLog::parseModuleCopies(log).empty());

    // A second build finds its incremental state in the build folder and compiles nothing.
    std::string again = build.build(nullptr, nullptr);
    // The leading line break limits the search to lines that start with SwiftCompile, so a mention
    // inside another line doesn't count.
    EXPECT_FALSE(Text::contains(again, "\nSwiftCompile ")) << again;
    EXPECT_TRUE(Text::contains(again, "** BUILD SUCCEEDED **"));
}

TEST(XcodeBuild, WholeModuleBuildWritesOnlyIntoTheBuildFolder) {
    StandinHome home;
    TempDir work;
    std::string folder = copyGreeter(work);
    // Lists paths but not contents, so this notices added or removed files and not changed ones.
    // Sorting is needed because the order in which a directory is walked isn't fixed.
    auto snapshot = [&] {
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        return files;
    };
    auto before = snapshot();
    ScopedEnv env;
    env.set("PEVRA_EXTRA_BUILD_SETTINGS", "SWIFT_COMPILATION_MODE=wholemodule");  // the last setting wins
    XcodeBuild build = greeterBuild(folder, work / "DerivedData");
    std::string log = build.build(nullptr, nullptr);
    EXPECT_TRUE(Text::contains(log, "-whole-module-optimization"));
    // Run without an argument, the program greets the world; with "Pevra" as argument it greets
    // that name, as in the test above.
    EXPECT_EQ(Shell::run(build.settings().productPath + "/Greeter", {}).out, "Hello, world!\n");
    EXPECT_EQ(snapshot(), before);
}

TEST(XcodeBuild, PinnedBuildRetriesOnceWithoutThePins) {
    StandinHome home;
    TempDir work;
    std::string folder = copyGreeter(work);
    // An empty list of pins is enough: the existence of the file is what makes the first run a
    // pinned one.
    Files::writeAtomically(folder + "/Greeter.xcodeproj/project.xcworkspace/xcshareddata/swiftpm/Package.resolved",
                           R"({"pins":[],"version":2})");
    XcodeBuild build = greeterBuild(folder, work / "DerivedData");
    ASSERT_TRUE(build.container.hasResolvedFile());
    ScopedEnv env;
    env.set("PEVRA_STANDIN_XCODEBUILD_FAIL", "resolution");
    std::vector<std::string> seen;
    std::string log = build.build(nullptr, [&](const std::string& line) { seen.push_back(line); });
    // The notice goes to the line callback but not into the returned log, which holds the second
    // run alone. That is why the log must begin with the invocation and contain neither the notice
    // nor the pinning flag.
    auto notice = std::find(seen.begin(), seen.end(),
                            "the pinned package versions don't resolve as they are; resolving them again");
    ASSERT_NE(notice, seen.end());
    EXPECT_NE(notice, seen.begin());  // the first run's lines came before it
    EXPECT_TRUE(Text::startsWith(log, "Command line invocation:"));
    EXPECT_FALSE(Text::contains(log, "-onlyUsePackageVersionsFromResolvedFile"));
    EXPECT_FALSE(Text::contains(log, "resolving them again"));
    EXPECT_TRUE(Text::contains(log, "** BUILD SUCCEEDED **"));

    // Compile errors are not a resolution failure: one run, and the error lines in the message.
    env.set("PEVRA_STANDIN_XCODEBUILD_FAIL", "build");
    int runs = 0;
    std::string message = messageOf([&] {
        // The tool prints this line once per run, so counting it counts the runs. The comparison
        // adds 1 or 0.
        build.build(nullptr, [&](const std::string& line) { runs += Text::startsWith(line, "Command line invocation"); });
    });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(message, "build failed\nerror: the build was made to fail (PEVRA_STANDIN_XCODEBUILD_FAIL=build)");
}

TEST(XcodeBuild, BadProjectsGiveTheToolsWordsAndWriteNothingBeside) {
    StandinHome home;
    TempDir work;
    std::string folder = copyGreeter(work);
    // Without scheme files the ranking asks the tool, which cannot read the damaged project.
    Files::removeAll(folder + "/Greeter.xcodeproj/xcshareddata");
    Files::writeAtomically(folder + "/Greeter.xcodeproj/project.pbxproj", "// !$*UTF8*$!\n{\n\tobjects = {\n\t\ta = b\n");
    XcodeContainer container{XcodeContainer::Kind::project, folder + "/Greeter.xcodeproj"};
    std::string listing = messageOf([&] { container.rankedSchemes(std::nullopt); });
    EXPECT_TRUE(Text::startsWith(listing, "Unable to read project 'Greeter.xcodeproj'. Reason: The project")) << listing;
    EXPECT_TRUE(Text::contains(listing, "line 5")) << listing;

    std::string fresh = copyGreeter(work, "fresh");
    // Covers the top level of the project folder. The build folder lies outside it, so even a
    // failed run must leave this list unchanged.
    auto before = Files::list(fresh);
    XcodeBuild unknown({XcodeContainer::Kind::project, fresh + "/Greeter.xcodeproj"}, "Nope", work / "DD", kDestination);
    EXPECT_EQ(messageOf([&] { unknown.settings(); }),
              "showBuildSettings failed: xcodebuild: error: The project named \"Greeter\" does not contain a scheme "
              "named \"Nope\". The \"-list\" option can be used to find the names of the schemes in the project.\n");
    EXPECT_TRUE(Text::startsWith(messageOf([&] { unknown.build(nullptr, nullptr); }), "build failed\n"));
    EXPECT_EQ(Files::list(fresh), before);
}

TEST(XcodeBuild, FailedBuildMessages) {
    StandinHome home;
    TempDir work;
    std::string folder = copyGreeter(work);
    std::string model = Files::read(folder + "/Greeter/ContentModel.swift").value_or("");
    // Puts a type error into a real source file, so the message is drawn from an actual compile
    // and not from a script.
    Files::writeAtomically(folder + "/Greeter/ContentModel.swift", model + "\nlet broken: Int = \"no\"\n");
    XcodeBuild build = greeterBuild(folder, work / "DerivedData");
    std::string message = messageOf([&] { build.build(nullptr, nullptr); });
    // The compiler's error line follows the heading directly, with the full path of the file in
    // front.
    EXPECT_TRUE(Text::startsWith(message, "build failed\n" + folder + "/Greeter/ContentModel.swift:")) << message;
    EXPECT_TRUE(Text::contains(message, ": error: cannot convert value of type 'String' to specified type 'Int'"));

    {
        std::string errorLine = "error: " + std::string(93, 'e');  // 100 characters
        // Sixty lines of 100 characters make over 6000, well past the limit of 4000 that applies
        // to the error lines. The heading isn't counted in that limit.
        FakeXcrun xcrun("i=0; while [ $i -lt 60 ]; do echo '" + errorLine + "'; i=$((i+1)); done; exit 65\n");
        std::string cut = messageOf([&] { build.build(nullptr, nullptr); });
        EXPECT_EQ(cut.size(), std::string("build failed\n").size() + 4000);
    }
    {
        // The end of standard error, 2000 characters of two bytes each.
        FakeXcrun xcrun("echo 'no error words here'; i=0; while [ $i -lt 2500 ]; do printf '\\303\\251' >&2; i=$((i+1)); "
                        "done; echo 'END' >&2; exit 1\n");
        std::string tail = messageOf([&] { build.build(nullptr, nullptr); });
        ASSERT_TRUE(Text::startsWith(tail, "build failed\n\xC3\xA9"));  // no half character at the cut
        // The literal is in two pieces because the E of END is a hex digit and would otherwise be
        // read as part of the \xA9 escape.
        EXPECT_TRUE(Text::endsWith(tail, "\xC3\xA9" "END\n"));
        // The heading "build failed" and its line break take 13 bytes. What follows is counted in
        // characters, since its byte length is 3996.
        EXPECT_EQ(Text::graphemes(tail.substr(13)).size(), 2000u);
    }
}

/*
 * Checks how an Xcode project or workspace is found on disk and how its scheme names are gathered,
 * ranked and cached. Tests that need files lay out small bundles in a temporary folder, point an
 * XcodeContainer at them and compare exact lists, so order counts as much as content. Scheme files
 * are read first, and their launch actions tell which schemes start an app; xcodebuild is asked
 * when none does. A FakeXcrun script then stands in for it, so a test controls its output and exit
 * status. The cached variant saves the ranked names in a file whose name changes with the scheme
 * folders.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "FakeXcrun.h"
#include "TestKit.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/PevraError.h"
#include "xcode/XcodeContainer.h"

using namespace pevra;
using testkit::FakeXcrun;
using testkit::ScopedEnv;
using testkit::TempDir;

namespace {

// The ending of buildable is what matters: "App.app" makes a scheme that launches an app, while
// "Kit.framework" gives the same XML but must not count as one. The configuration feeds the
// debug-launch check.
std::string schemeXML(const std::string& buildable, const std::string& configuration = "Debug") {
    std::string launch = "<LaunchAction buildConfiguration=\"" + configuration +
                         "\"><BuildableProductRunnable><BuildableReference BuildableName=\"" + buildable +
                         "\" BlueprintName=\"X\"/></BuildableProductRunnable></LaunchAction>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Scheme version=\"1.7\"><BuildAction/>" + launch + "</Scheme>";
}

}  // namespace

// The search covers the folder itself and then one level below, and answers with an empty result,
// not an error, when neither holds a container or the folder does not exist.
TEST(XcodeContainer, DiscoveryPrefersWorkspaceThenTopLevelThenOneFolderDown) {
    TempDir d;
    Files::createDirectories(d / "both/App.xcodeproj");
    Files::createDirectories(d / "both/App.xcworkspace");
    auto both = XcodeContainer::discover(d / "both");
    // Stops the test on an empty result, because the next lines dereference it.
    ASSERT_TRUE(both);
    EXPECT_EQ(both->kind, XcodeContainer::Kind::workspace);
    EXPECT_EQ(both->path, d / "both/App.xcworkspace");
    EXPECT_EQ(both->flag(), "-workspace");
    EXPECT_EQ(both->directory(), d / "both");

    // d/sub holds no container of its own, so the search goes down one folder and finds
    // ios/App.xcodeproj.
    Files::createDirectories(d / "sub/ios/App.xcodeproj");
    auto sub = XcodeContainer::discover(d / "sub");
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->kind, XcodeContainer::Kind::project);
    EXPECT_EQ(sub->path, d / "sub/ios/App.xcodeproj");
    // A project keeps its pins in the workspace embedded in its bundle. No such file was written
    // here, so the path is worked out without needing the file on disk.
    EXPECT_EQ(sub->resolvedFile(), d / "sub/ios/App.xcodeproj/project.xcworkspace/xcshareddata/swiftpm/Package.resolved");

    // Two near misses: .build is only one folder down but its name starts with a dot, and a/b is
    // one folder too deep.
    Files::createDirectories(d / "hidden/.build/App.xcodeproj");
    Files::createDirectories(d / "deep/a/b/App.xcodeproj");
    EXPECT_FALSE(XcodeContainer::discover(d / "hidden"));
    EXPECT_FALSE(XcodeContainer::discover(d / "deep"));
    EXPECT_FALSE(XcodeContainer::discover(d / "missing"));

    // Anything at the top wins over a subfolder.
    Files::createDirectories(d / "top/Top.xcodeproj");
    // Workspace before project is a rule within one folder only, so this workspace loses to the
    // project above it.
    Files::createDirectories(d / "top/sub/Sub.xcworkspace");
    EXPECT_EQ(XcodeContainer::discover(d / "top")->path, d / "top/Top.xcodeproj");
}

TEST(XcodeContainer, WorkspaceListsItsProjects) {
    TempDir d;
    d.write("Shop.xcworkspace/contents.xcworkspacedata",
            "<?xml version=\"1.0\"?><Workspace version=\"1.0\">"
            "<FileRef location=\"group:App.xcodeproj\"/><Group location=\"group:Pods\">"
            "<FileRef location=\"group:Pods/Pods.xcodeproj\"/></Group><FileRef location=\"group:Docs\"/>"
            "<FileRef location=\"absolute:/tmp/Lib\"/><FileRef location=\"self:\"/></Workspace>");
    XcodeContainer ws{XcodeContainer::Kind::workspace, d / "Shop.xcworkspace"};
    // The order is that of the references in the file, and "self:", which points back at the
    // workspace, adds no entry.
    EXPECT_EQ(ws.projectPaths(), (std::vector<std::string>{d / "App.xcodeproj", d / "Pods/Pods.xcodeproj", "/tmp/Lib"}));
    d.write("Broken.xcworkspace/contents.xcworkspacedata", "<Workspace><FileRef");
    // XML that cannot be parsed gives an empty list, not an exception.
    EXPECT_TRUE((XcodeContainer{XcodeContainer::Kind::workspace, d / "Broken.xcworkspace"}.projectPaths().empty()));
    XcodeContainer project{XcodeContainer::Kind::project, d / "App.xcodeproj"};
    // A project container answers with its own path, even though d/App.xcodeproj was never
    // created.
    EXPECT_EQ(project.projectPaths(), std::vector<std::string>{d / "App.xcodeproj"});
}

TEST(XcodeContainer, SharedSchemesWinAndUnreadableFilesAreSkipped) {
    TempDir d;
    std::string proj = d / "App.xcodeproj";
    d.write("App.xcodeproj/xcshareddata/xcschemes/App.xcscheme", schemeXML("App.app", "Debug"));
    d.write("App.xcodeproj/xcshareddata/xcschemes/Kit.xcscheme", schemeXML("Kit.framework", "Release"));
    d.write("App.xcodeproj/xcshareddata/xcschemes/Bad.xcscheme", "<Scheme><unclosed");
    // Has the name of the shared App but builds a framework, so the launchesApp check on files[0]
    // would fail if this copy won.
    d.write("App.xcodeproj/xcuserdata/me.xcuserdatad/xcschemes/App.xcscheme", schemeXML("Other.framework"));
    d.write("App.xcodeproj/xcuserdata/me.xcuserdatad/xcschemes/Bad.xcscheme", schemeXML("Bad.app", "Release"));
    d.write("App.xcodeproj/xcuserdata/me.xcuserdatad/xcschemes/Mine.xcscheme", schemeXML("Mine.app", "Release"));
    XcodeContainer c{XcodeContainer::Kind::project, proj};
    // Shared files come first and the user's follow. That is why Bad, taken from the user folder,
    // stands after Kit.
    auto files = c.schemeFiles();
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.name);
    // The unreadable shared Bad gives way to the person's readable copy.
    EXPECT_EQ(names, (std::vector<std::string>{"App", "Kit", "Bad", "Mine"}));
    EXPECT_TRUE(files[0].launchesApp);
    EXPECT_EQ(files[0].launchConfiguration, "Debug");
    EXPECT_FALSE(files[1].launchesApp);
    // Kit is left out because its product is a framework. Bad and Mine do launch apps, but in
    // Release, so the debug set below keeps App alone.
    EXPECT_EQ(c.appSchemes(), (std::vector<std::string>{"App", "Bad", "Mine"}));
    EXPECT_EQ(c.debugLaunchSchemes(), (std::set<std::string>{"App"}));
}

TEST(XcodeContainer, RankingTable) {
    // Normalising lowercases letters, accented ones included, keeps digits, and drops spaces,
    // dashes and symbols such as ✓, so names spelled differently can be compared.
    EXPECT_EQ(XcodeContainer::normalize("My App-2 ✓ É"), "myapp2é");
    // One row is one call of rank. The packages and container are given already normalised, as in
    // "alamofire" and "shop", while names keep their raw spelling, which comes back unchanged.
    struct Case {
        std::vector<std::string> names, apps;
        std::set<std::string> packages, debug;
        std::string container;
        std::vector<std::string> expected;
    } cases[] = {
        // The worked example: 170, 25, -25.
        {{"ShopUITests", "ShopKit", "Shop"}, {"Shop"}, {}, {"Shop"}, "shop", {"Shop", "ShopKit", "ShopUITests"}},
        // Equal names after normalising: +50 beats the +25 of containment.
        {{"MyAppCore", "MyApp"}, {}, {}, {}, "myapp", {"MyApp", "MyAppCore"}},
        // Pods- prefix and dash (-85), Tests ending (-25), demo word against containing the name (-15).
        {{"Pods-Shop", "ShopTests", "ShopDemo", "Other"}, {}, {}, {}, "shop", {"Other", "ShopDemo", "ShopTests", "Pods-Shop"}},
        // A package's own scheme sinks below an unrelated one.
        {{"Alamofire", "Tool"}, {}, {"alamofire"}, {}, "shop", {"Tool", "Alamofire"}},
        // An app scheme beats a name match; equal scores keep their order.
        {{"Shop", "Catalog", "Zed", "Yak"}, {"Catalog"}, {}, {}, "shop", {"Catalog", "Shop", "Zed", "Yak"}},
        // Debug launch breaks a tie between two app schemes.
        {{"A", "B"}, {"A", "B"}, {}, {"B"}, "", {"B", "A"}},
        // "demo" in the container name itself is not a penalty.
        {{"Demo_App", "DemoApp"}, {}, {}, {}, "demoapp", {"DemoApp", "Demo_App"}},
    };
    // rank takes the container before the debug set, unlike the field order of Case. Ties keep
    // their input order, so DemoApp, listed second in the last row, must score higher than
    // Demo_App to come out first.
    for (const auto& c : cases)
        EXPECT_EQ(XcodeContainer::rank(c.names, c.apps, c.packages, c.container, c.debug), c.expected) << c.container;
}

TEST(XcodeContainer, PackageNamesFromBothResolvedLayouts) {
    TempDir d;
    d.write("W.xcworkspace/contents.xcworkspacedata", "<Workspace><FileRef location=\"group:A.xcodeproj\"/></Workspace>");
    // Version 2 of the layout has its pins at the top level, named by identity. Version 1, written
    // below, wraps them in an object and names them by package.
    d.write("W.xcworkspace/xcshareddata/swiftpm/Package.resolved",
            R"({"pins":[{"identity":"swift-collections","location":"x"}],"version":2})");
    // This file is reached through the workspace's FileRef to A.xcodeproj. A reader that stopped
    // at the workspace's own pins would lose alamofire.
    d.write("A.xcodeproj/project.xcworkspace/xcshareddata/swiftpm/Package.resolved",
            R"({"object":{"pins":[{"package":"Alamo_Fire","repositoryURL":"x"}]},"version":1})");
    XcodeContainer c{XcodeContainer::Kind::workspace, d / "W.xcworkspace"};
    // Names come out in the form rank expects for packages: "swift-collections" loses its dash,
    // "Alamo_Fire" its underscore and capitals.
    EXPECT_EQ(c.packageNames(), (std::set<std::string>{"swiftcollections", "alamofire"}));
    EXPECT_TRUE(c.hasResolvedFile());
}

TEST(XcodeContainer, ListFailureWords) {
    // A message in xcodebuild's own error form is shown bare, without its prefix and final
    // newline.
    EXPECT_EQ(XcodeContainer::listFailure({"xcodebuild: error: 'A.xcodeproj' does not exist.\n"}, {""}),
              "'A.xcodeproj' does not exist.");
    // The tab-indented line continues the message and is joined on with a space. The second run's
    // repeat of the first sentence is not shown again.
    EXPECT_EQ(XcodeContainer::listFailure({"xcodebuild: error: Unable to read project.\n\tReason: damaged.\n",
                                           "xcodebuild: error: Unable to read project.\n"},
                                          {}),
              "Unable to read project. Reason: damaged.");
    // With only blanks in the first list, the second is searched. The JSON text is passed over,
    // and the line that remains is not in xcodebuild's error form, so it gets a lead-in.
    EXPECT_EQ(XcodeContainer::listFailure({"  \n"}, {"{\"x\":1}", "something odd happened\n"}),
              "xcodebuild -list failed: something odd happened");
    EXPECT_EQ(XcodeContainer::listFailure({"", ""}, {"", ""}), "xcodebuild found no schemes in the project");
    // 600 characters: a cut never splits one in half.
    std::string longText;
    // Each é takes two bytes in UTF-8: 700 of them make 1400 bytes, and the 600 that are kept make
    // 1200, the length passed to substr.
    for (int i = 0; i < 700; ++i) longText += "\xC3\xA9";  // é
    EXPECT_EQ(XcodeContainer::listFailure({longText}, {}), "xcodebuild -list failed: " + longText.substr(0, 1200));
}

TEST(XcodeContainer, ListingFallsBackFromJSONToPlain) {
    TempDir d;
    XcodeContainer c{XcodeContainer::Kind::project, d / "App.xcodeproj"};
    {
        // Warning lines around the JSON are skipped.
        FakeXcrun xcrun("echo 'warning: something'; echo '{\"project\":{\"schemes\":[\"B\",\"A\"]}}'; echo done\n");
        // The tool's own order is kept, B before A; sorting is not the job of this call.
        EXPECT_EQ(c.schemes(std::nullopt), (std::vector<std::string>{"B", "A"}));
    }
    {
        // An empty JSON list falls back to the plain listing.
        FakeXcrun xcrun(R"(case "$*" in
  *-json*) echo '{"project":{"schemes":[]}}' ;;
  *) printf 'Information about project "App":\n    Targets:\n        App\n\n    Schemes:\n        App\n        AppTests\n        Group:\n\n    Other\n' ;;
esac
)");
        // Names are read from the lines under "Schemes:" up to the blank line, so neither the
        // target list nor the later Other adds to them, and the "Group:" line is dropped.
        EXPECT_EQ(c.schemes(std::string("/pk")), (std::vector<std::string>{"App", "AppTests"}));
    }
    {
        // The message goes to stderr with a failing status, so the listing ends in a PevraError
        // that carries the text without its prefix.
        FakeXcrun xcrun("echo 'xcodebuild: error: Could not resolve package dependencies.' >&2; exit 74\n");
        try {
            c.schemes(std::nullopt);
            // Reached only if nothing was thrown; without it the test would pass silently.
            ADD_FAILURE();
        } catch (const PevraError& e) {
            EXPECT_STREQ(e.what(), "Could not resolve package dependencies.");
        }
    }
    {
        // The first JSON run is pinned; only its failure leads to the unpinned one.
        TempDir log;
        // The script logs its arguments before it can exit, so the failed run is recorded too. The
        // case arm makes just the pinned call fail.
        FakeXcrun xcrun("echo \"$*\" >> " + log.path() + "/calls\n"
                        "case \"$*\" in *onlyUsePackage*) exit 1 ;; esac\n"
                        "echo '{\"project\":{\"schemes\":[\"App\"]}}'\n");
        EXPECT_EQ(c.schemes(std::string("/pk")), std::vector<std::string>{"App"});
        auto calls = Files::read(log / "calls").value_or("");
        // The retry drops -skipPackageUpdates along with the pinning flag but keeps the package
        // folder. Comparing the whole log also shows that no third run follows once the second has
        // answered.
        EXPECT_EQ(calls, "xcodebuild -list -json -skipPackageUpdates -onlyUsePackageVersionsFromResolvedFile "
                         "-clonedSourcePackagesDirPath /pk -project " + c.path + "\n"
                         "xcodebuild -list -json -clonedSourcePackagesDirPath /pk -project " + c.path + "\n");
    }
}

TEST(XcodeContainer, RankedSchemesAskTheToolOnlyWithoutAnAppScheme) {
    TempDir d;
    d.write("Shop.xcodeproj/xcshareddata/xcschemes/ShopKit.xcscheme", schemeXML("ShopKit.framework"));
    XcodeContainer c{XcodeContainer::Kind::project, d / "Shop.xcodeproj"};
    FakeXcrun xcrun("echo '{\"project\":{\"schemes\":[\"ShopTests\",\"Shop\",\"ShopKit\"]}}'\n");
    // The only scheme file builds a framework, so the tool is asked, and its ShopTests, Shop,
    // ShopKit come back ranked.
    EXPECT_EQ(c.rankedSchemes(std::nullopt), (std::vector<std::string>{"Shop", "ShopKit", "ShopTests"}));
    d.write("Shop.xcodeproj/xcshareddata/xcschemes/Demo.xcscheme", schemeXML("Demo.app"));
    // One launching scheme file is enough: the tool's extra names no longer appear.
    EXPECT_EQ(c.rankedSchemes(std::nullopt), (std::vector<std::string>{"Demo", "ShopKit"}));
}

TEST(XcodeContainer, SchemesCacheKeyFollowsSchemeFolders) {
    TempDir d, cache;
    d.write("App.xcodeproj/project.pbxproj", "// x");
    d.write("App.xcodeproj/xcshareddata/xcschemes/App.xcscheme", schemeXML("App.app"));
    XcodeContainer c{XcodeContainer::Kind::project, d / "App.xcodeproj"};
    // Taken before the first listing, so the checks below also show that saving a list does not
    // change the key.
    std::string first = c.schemesCacheFile(cache.path());
    EXPECT_EQ(c.rankedSchemes(cache.path(), std::nullopt), std::vector<std::string>{"App"});
    // The saved form is a plain JSON array of names, which the next steps overwrite by hand to
    // tell a cached answer from a fresh one.
    EXPECT_EQ(Files::read(first), "[\"App\"]");
    // A cached list is used as it is...
    Files::writeAtomically(first, "[\"Cached\"]");
    EXPECT_EQ(c.rankedSchemes(cache.path(), std::nullopt), std::vector<std::string>{"Cached"});
    // ...but an empty one is worked out again.
    Files::writeAtomically(first, "[]");
    // If an empty list were trusted, a listing that once found nothing would stick until the
    // scheme folders changed.
    EXPECT_EQ(c.rankedSchemes(cache.path(), std::nullopt), std::vector<std::string>{"App"});

    // The pause puts the next write at a clearly later time, so a key that rests on timestamps can
    // tell the two states apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    d.write("App.xcodeproj/xcshareddata/xcschemes/Widget.xcscheme", schemeXML("Widget.app"));
    // Under the new file name the earlier list is not looked up, so Widget shows at once.
    EXPECT_NE(c.schemesCacheFile(cache.path()), first);
    EXPECT_EQ(c.rankedSchemes(cache.path(), std::nullopt), (std::vector<std::string>{"App", "Widget"}));
}

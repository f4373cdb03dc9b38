#include "TestKit.h"
#include "platform/Defaults.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "xcode/XcodeDerivedData.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

using namespace pevra;
namespace DD = pevra::XcodeDerivedData;

namespace {

// Sets access and modification time to whole seconds, so tests can compare dates exactly. A failed
// ASSERT leaves only this helper; the calling test goes on.
void setTime(const std::string& path, double seconds) {
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_usec = times[1].tv_usec = 0;
    ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

// The path goes in without XML escaping, so callers must pass one without ampersands or angle
// brackets.
std::string infoPlist(const std::string& workspace) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>WorkspacePath</key><string>" + workspace +
           "</string></dict></plist>\n";
}

}  // namespace

TEST(DerivedData, FolderHashVectors) {
    EXPECT_EQ(DD::folderHash("abc"), "eetegmbxdqpelkggawdpmppkuskg");
    EXPECT_EQ(DD::folderHash(""), "geeiplgzvdzvzoguieglldlvndzq");
    // A trailing slash is hashed like any other character, so one container spelled in two ways
    // gets two folder names.
    EXPECT_NE(DD::folderHash("/a/Shop.xcodeproj"), DD::folderHash("/a/Shop.xcodeproj/"));
    for (char c : DD::folderHash("/Users/ana/Shop.xcworkspace")) EXPECT_TRUE(c >= 'a' && c <= 'z');
}

TEST(DerivedData, RootFromXcodeSettings) {
    testkit::StandinHome home;
    EXPECT_EQ(DD::root(), home.home() + "/Library/Developer/Xcode/DerivedData");
    Defaults xcode("com.apple.dt.Xcode");
    xcode.set("IDECustomDerivedDataLocation", "~/Builds/DD");
    EXPECT_EQ(DD::root(), home.home() + "/Builds/DD");
    xcode.set("IDECustomDerivedDataLocation", "/Volumes/Fast/DD");
    EXPECT_EQ(DD::root(), "/Volumes/Fast/DD");
    // A location that is neither absolute nor begins with a tilde is ignored, and the default
    // folder is used.
    for (const char* ignored : {"", "relative/DD"}) {
        xcode.set("IDECustomDerivedDataLocation", ignored);
        EXPECT_EQ(DD::root(), home.home() + "/Library/Developer/Xcode/DerivedData") << ignored;
    }
}

TEST(DerivedData, FoldersByHashLinkAndInfoPlist) {
    testkit::TempDir t;
    const std::string real = t / "work/Shop.xcodeproj";
    Files::createDirectories(real);
    // The link gives the same project a second path. Its hash differs from that of the real path,
    // and a lookup through the link has to find the folders of both.
    ASSERT_EQ(::symlink((t / "work").c_str(), (t / "link").c_str()), 0);
    const std::string viaLink = t / "link/Shop.xcodeproj";
    const std::string dd = t / "DD";
    // These two folders have no info.plist, so the name and hash alone must be enough to match.
    Files::createDirectories(dd + "/Shop-" + DD::folderHash(viaLink));
    Files::createDirectories(dd + "/Shop-" + DD::folderHash(real));
    // The hash part matches nothing here; the folder counts because its info.plist names the real
    // path, although the lookup goes through the link.
    t.write("DD/Shop-aaaaaaaaaaaaaaaaaaaaaaaaaaaa/info.plist", infoPlist(real));
    // Same project name, but the recorded workspace is another one, so this folder must stay out
    // of the result.
    t.write("DD/Shop-bbbbbbbbbbbbbbbbbbbbbbbbbbbb/info.plist", infoPlist(t / "other/Shop.xcodeproj"));
    // The hash is right but the name before it is not, so this folder is left out too.
    Files::createDirectories(dd + "/Other-" + DD::folderHash(real));

    auto found = DD::folders(viaLink, dd);
    // Both lists are sorted because this test makes no claim about the order of the result.
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected = {dd + "/Shop-" + DD::folderHash(real), dd + "/Shop-" + DD::folderHash(viaLink),
                                         dd + "/Shop-aaaaaaaaaaaaaaaaaaaaaaaaaaaa"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(DD::folders(viaLink, t / "missing").empty());
}

TEST(DerivedData, SimulatorAppIsTheNewestBuild) {
    testkit::TempDir t;
    const std::string container = t / "Shop.xcodeproj";
    const std::string dd = t / "DD";
    // The first folder is matched by its hash, the second by its info.plist, so the date has to
    // decide across both kinds of match.
    const std::string a = dd + "/Shop-" + DD::folderHash(container), b = dd + "/Shop-cccccccccccccccccccccccccccc";
    t.write("DD/Shop-cccccccccccccccccccccccccccc/info.plist", infoPlist(container));
    const std::string tail = "/Build/Products/Debug-iphonesimulator/Shop.app";
    // TempDir::write takes a path relative to its root, hence the cut of the root and the slash
    // after it.
    t.write(a.substr(t.path().size() + 1) + tail + "/Info.plist", "x");
    t.write(b.substr(t.path().size() + 1) + tail + "/Info.plist", "x");
    // The app folder's own date is what counts. It is set after Info.plist is written, since
    // creating an entry in a folder updates that folder's date.
    setTime(a + tail, 1000);
    setTime(b + tail, 2000);
    // Nothing exists at this path; the configuration folder and app name at its end are what the
    // result shares with it.
    const std::string product = "/mine/DerivedData/Build/Products/Debug-iphonesimulator/Shop.app";
    auto app = DD::simulatorApp(container, product, dd);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->path, b + tail);
    EXPECT_EQ(app->built, 2000);
    setTime(a + tail, 2000);  // equal dates: the folder listed first wins
    app = DD::simulatorApp(container, product, dd);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->built, 2000);
    // A device build folder and a product without the .app ending both give no result.
    EXPECT_EQ(DD::simulatorApp(container, "/x/Debug-iphoneos/Shop.app", dd), std::nullopt);
    EXPECT_EQ(DD::simulatorApp(container, "/x/Debug-iphonesimulator/Shop", dd), std::nullopt);
    // The app folders remain, but without an Info.plist inside they no longer count as built apps.
    Files::removeAll(a + tail + "/Info.plist");
    Files::removeAll(b + tail + "/Info.plist");
    EXPECT_EQ(DD::simulatorApp(container, product, dd), std::nullopt);
}

TEST(DerivedData, AdoptPackagesClonesTheNewestCheckouts) {
    testkit::TempDir t;
    const std::string container = t / "Shop.xcodeproj";
    const std::string dd = t / "DD";
    const std::string older = dd + "/Shop-" + DD::folderHash(container), newer = dd + "/Shop-dddddddddddddddddddddddddddd";
    t.write("DD/Shop-dddddddddddddddddddddddddddd/info.plist", infoPlist(container));
    for (const auto& f : {older, newer}) {
        // The state file holds the absolute path of its own folder, which lets the test see
        // whether the clone was rewritten to the new place.
        Files::writeAtomically(f + "/SourcePackages/workspace-state.json",
                               "{\"path\": \"" + f + "/SourcePackages/checkouts/swift-algorithms\"}");
        Files::writeAtomically(f + "/SourcePackages/checkouts/swift-algorithms/Package.swift", "// pkg\n");
        // This file must not be counted as a package: the note below says 2, for swift-algorithms
        // and swift-collections.
        Files::writeAtomically(f + "/SourcePackages/checkouts/.DS_Store", "");
    }
    Files::writeAtomically(newer + "/SourcePackages/checkouts/swift-collections/Package.swift", "// pkg\n");
    setTime(older + "/SourcePackages/workspace-state.json", 1000);
    setTime(newer + "/SourcePackages/workspace-state.json", 2000);

    const std::string destination = t / "AppSupport/SourcePackages/Shop";
    auto note = DD::adoptPackages(container, destination, dd);
    ASSERT_TRUE(note);
    // Comparing rfind from position 0 tests the beginning only, so the note may go on after these
    // words.
    EXPECT_TRUE(note->rfind("took the 2 package checkouts Xcode already has, instead of fetching them", 0) == 0) << *note;
    EXPECT_TRUE(Files::exists(destination + "/checkouts/swift-collections/Package.swift"));
    EXPECT_EQ(Files::read(destination + "/workspace-state.json"),
              "{\"path\": \"" + destination + "/checkouts/swift-algorithms\"}");
    // The working folder beside the destination carries the process ID in its name and must be
    // gone once the clone is in place.
    EXPECT_FALSE(Files::exists(destination + ".adopting-" + std::to_string(::getpid())));
    // The source stays as it was.
    EXPECT_EQ(Files::read(newer + "/SourcePackages/workspace-state.json"),
              "{\"path\": \"" + newer + "/SourcePackages/checkouts/swift-algorithms\"}");

    // An existing destination is never replaced.
    EXPECT_EQ(DD::adoptPackages(container, destination, dd), std::nullopt);

    // One checkout reads in the singular.
    Files::removeAll(newer);
    // With the newer folder deleted, the older one is the source, and it holds a single checkout.
    auto single = DD::adoptPackages(container, t / "Other", dd);
    ASSERT_TRUE(single);
    EXPECT_TRUE(single->rfind("took the 1 package checkout Xcode", 0) == 0) << *single;

    // Nothing to adopt.
    EXPECT_EQ(DD::adoptPackages(t / "None.xcodeproj", t / "Third", dd), std::nullopt);
    EXPECT_FALSE(Files::exists(t / "Third"));
}

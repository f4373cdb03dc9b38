// Choosing the earlier build of the app that goes on the device while the first build runs.
#include <gtest/gtest.h>

#include "BuildTestKit.h"
#include "xcode/XcodeDerivedData.h"

using namespace pevra;
using namespace pevra::testkit;

namespace {

// Seconds since 1970, 82800 apart, which is 23 hours. Measured from 1086400 they are 24 hours and
// 1 hour old; the larger one is newer.
constexpr double kDayOld = 1000000, kHourOld = 1082800;
// The path from a derived data folder to the built app, the same for each kind of build here.
const std::string kTail = "/Build/Products/Debug-iphonesimulator/App.app";

/// A built app bundle dated `time`.
std::string app(const std::string& path, double time) {
    Files::writeAtomically(path + "/Info.plist", RecordedProject::infoPlist("com.example.app", "App"));
    // Dated after the write, because creating a file in the folder changes the folder's own
    // modification time.
    setTime(path, time);
    return path;
}

/// Xcode's own build of a container, dated `time`.
std::string xcodeBuild(const std::string& container, double time) {
    std::string name = Files::lastComponent(container);
    // Cuts the extension, so /x/App.xcodeproj gives a folder named App-<hash>, with the hash taken
    // from the whole container path. The container must end in .xcodeproj.
    name = name.substr(0, name.size() - std::string(".xcodeproj").size());
    return app(XcodeDerivedData::root() + "/" + name + "-" + XcodeDerivedData::folderHash(container) + kTail, time);
}

}  // namespace

// Lays out up to three earlier builds per case and checks which one previewApp picks: the newest,
// with ties going to the one looked at first.
TEST(SessionPreview, Table) {
    struct Case {
        const char* name;
        bool worktree;
        // Modification times of the builds to create; an empty one means that build does not
        // exist.
        std::optional<double> ownXcode, checkoutOwn, checkoutXcode;
        bool productOutside;
        std::optional<std::string> source;  // nothing: no candidate
        std::string which;                  // "own xcode", "checkout own", "checkout xcode"
    };
    // In the tie all three builds carry 1082800 and the folder's own Xcode build wins. In the last
    // case the checkout's build exists, yet nothing may be chosen, because the product lies
    // outside the build folder.
    const std::vector<Case> cases = {
        {"nothing anywhere", false, {}, {}, {}, false, {}, ""},
        {"Xcode's build of this folder", false, kDayOld, {}, {}, false, "Xcode's build", "own xcode"},
        {"the checkout's newer build beats a day-old Xcode build", true, kDayOld, kHourOld, {}, false,
         "Your checkout's build", "checkout own"},
        {"a tie goes to the first found", true, kHourOld, kHourOld, kHourOld, false, "Xcode's build", "own xcode"},
        {"Xcode's build of the checkout", true, {}, {}, kHourOld, false, "Xcode's build", "checkout xcode"},
        {"a product outside the own build folder", true, {}, kHourOld, {}, true, {}, ""},
    };
    for (const auto& c : cases) {
        // The nested path makes the session's folder a worktree inside Proj, so there is a
        // separate checkout to look in.
        TestSession t(c.worktree ? "Proj/.pevra/worktrees/task" : "Proj");
        const std::string container = t.folder + "/App.xcodeproj";
        t->setContainer(XcodeContainer{XcodeContainer::Kind::project, container});
        XcodeBuild build(*t->container(), "App", t->stateDir() + "/DerivedData", "d");
        t->builder().setXcodeBuild(build);
        AppBuildSettings settings{"com.example.app", (c.productOutside ? t.home.home() + "/Elsewhere" : build.derivedData) + kTail,
                                  "App", "App", "App"};
        // Maps each build's label to the path it was created at, so the chosen path can be looked
        // up by `which`.
        std::map<std::string, std::string> made;
        if (c.ownXcode) made["own xcode"] = xcodeBuild(container, *c.ownXcode);
        if (c.checkoutOwn)
            made["checkout own"] = app(t->checkoutStateDirs().front() + "/DerivedData" + kTail, *c.checkoutOwn);
        if (c.checkoutXcode) made["checkout xcode"] = xcodeBuild(*t->checkoutFolder() + "/App.xcodeproj", *c.checkoutXcode);
        auto chosen = t->installer().previewApp(settings);
        if (!c.source) {
            EXPECT_FALSE(chosen) << c.name;
            continue;
        }
        ASSERT_TRUE(chosen) << c.name;
        EXPECT_EQ(chosen->source, *c.source) << c.name;
        EXPECT_EQ(chosen->path, made[c.which]) << c.name;
        // The reported date must be that of the chosen bundle, which catches a right path paired
        // with another candidate's time.
        EXPECT_EQ(BuildSupport::secondsSince1970(chosen->built),
                  c.which == "own xcode" ? *c.ownXcode : c.which == "checkout own" ? *c.checkoutOwn : *c.checkoutXcode)
            << c.name;
    }
}

#pragma once
// The UIKit catalog fixture built by the stand-in xcodebuild, for the runtime's app tests.
#include "LinkPeer.h"
#include "TestKit.h"
#include "platform/Shell.h"

#include <filesystem>
#include <string>

namespace linkpeer {

/// Copies the catalog project into `work`, builds it there and answers the built app's path.
inline std::string buildCatalog(const pevra::testkit::TempDir& work) {
    std::string project = work / "UIKitCatalog";
    std::filesystem::copy(pevra::testkit::fixturesDir() + "/projects/UIKitCatalog", project,
                          std::filesystem::copy_options::recursive);
    pevra::Shell::Options o;
    o.cwd = project;
    o.timeout = double(waitLimit().count()) / 1000 * 4;
    auto r = pevra::Shell::xcrun({"xcodebuild", "build", "-project", project + "/UIKitCatalog.xcodeproj", "-scheme",
                                  "UIKitCatalog", "-destination", "platform=iOS Simulator,name=iPhone 16",
                                  "-derivedDataPath", work / "dd"},
                                 o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return work / "dd" + "/Build/Products/Debug-iphonesimulator/UIKitCatalog.app";
}

}  // namespace linkpeer

// The bridge against the toolkit's real sample app, built with xcodebuild and launched by simctl.
#include "BridgeTestKit.h"
#include "support/Files.h"
#include "support/Text.h"
#include "TestKit.h"

#include <atomic>
#include <filesystem>

namespace pevra::testkit {
namespace {

class CatalogTest : public BridgeTest {};

// Like a search by label but for any string key, as the tab is known by its identifier and the
// counter by its label. Gives null when nothing matches, which the polling below takes as "not
// yet".
JSONValue find(const std::vector<JSONValue>& list, const char* key, const std::string& value) {
    for (const auto& d : list)
        if (Json::string(d, key) == value) return d;
    return nullptr;
}

TEST_F(CatalogTest, SeesTapsAndTurnsTheCatalog) {
    TempDir work;
    std::string project = work / "UIKitCatalog";
    // The build works on a copy, so nothing it writes beside the project ends up in the fixtures.
    std::filesystem::copy(pevra::testkit::fixturesDir() + "/projects/UIKitCatalog", project,
                          std::filesystem::copy_options::recursive);
    Shell::Options o;
    o.cwd = project;
    // A full build takes far longer than an answer from the daemon, so it gets ten times the usual
    // limit.
    o.timeout = bridgeWaitLimit * 10;
    auto built = Shell::xcrun({"xcodebuild", "build", "-project", project + "/UIKitCatalog.xcodeproj", "-scheme", "UIKitCatalog",
                               "-destination", "platform=iOS Simulator,name=iPhone 16", "-derivedDataPath", work / "dd"},
                              o);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    auto device = devices_.addBooted();
    ASSERT_TRUE(Shell::xcrun({"simctl", "install", device.udid, work / "dd/Build/Products/Debug-iphonesimulator/UIKitCatalog.app"}).ok());
    const std::string console = work / "console.txt";
    // The app's output goes to a file because the last check looks there for the line its delegate
    // prints.
    ASSERT_TRUE(Shell::xcrun({"simctl", "launch", "--stdout=" + console, device.udid, "com.example.UIKitCatalog"}).ok());
    waitForFrontmost(device.udid, "UIKitCatalog");

    auto ax = PevraSimAccessibility::forUDID(device.udid, developerDir());
    auto hid = PevraSimHID::forUDID(device.udid, developerDir());
    auto display = PevraSimDisplay::forUDID(device.udid, developerDir());
    std::atomic<int> damage{0};
    // Registered before the first tap, so the redraws the taps cause are counted.
    ASSERT_TRUE(display->observeDamage([&] { ++damage; }, [] {}));

    // A failed reading becomes an empty list, so the polls below simply try again.
    auto read = [&] { return ax->elementsWithLimit(200, nullptr).value_or(std::vector<JSONValue>{}); };
    auto seen = read();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0]["role"], "Application");
    auto controls = find(seen, "identifier", "tab.controls");
    ASSERT_TRUE(controls.is_object());
    EXPECT_EQ(controls["role"], "Button");
    // The application's frame spans the screen, and its width and height turn points into the
    // fractions that touch takes.
    double width = seen[0]["frame"][2], height = seen[0]["frame"][3];

    // Taps at an element's centre, through the HID bridge.
    auto tap = [&](const JSONValue& e) {
        double x = (e["frame"][0].get<double>() + e["frame"][2].get<double>() / 2) / width;
        double y = (e["frame"][1].get<double>() + e["frame"][3].get<double>() / 2) / height;
        return hid->touch(x, y, 0) && hid->touch(x, y, 2);
    };
    ASSERT_TRUE(tap(controls));
    JSONValue counter;
    // The poll keeps the element it found in counter, so the next tap uses the frame from the
    // reading that first showed it.
    ASSERT_TRUE(eventually([&] { return (counter = find(read(), "label", "Tapped 0 times")).is_object(); }));
    ASSERT_TRUE(tap(counter));
    EXPECT_TRUE(eventually([&] { return find(read(), "label", "Tapped 1 times").is_object(); }));
    EXPECT_TRUE(eventually([&] { return damage.load() > 0; }));

    // Landscape: in the portrait screen's points the tab bar stands on its side.
    auto before = controls["frame"];
    // The tab must be wider than tall to begin with, or the reversed comparison after the turn
    // would prove nothing.
    EXPECT_GT(before[2].get<double>(), before[3].get<double>());
    ASSERT_TRUE(hid->rotateTo(3));
    JSONValue turned;
    EXPECT_TRUE(eventually([&] {
        turned = find(read(), "identifier", "tab.controls");
        return turned.is_object() && turned["frame"][2].get<double>() < turned["frame"][3].get<double>();
    })) << before.dump() << " " << turned.dump();

    // A memory warning reaches the app's delegate.
    EXPECT_TRUE(PevraSimDevice::simulateMemoryWarningForUDID(device.udid, developerDir()));
    // The call returns without waiting for the app to print, so the console file is read until the
    // line is there.
    EXPECT_TRUE(eventually([&] { return Text::contains(Files::read(console).value_or(""), "Received a memory warning"); }));
}

}  // namespace
}  // namespace pevra::testkit

/*
 * Checks how the bridge finds devices, opens SimulatorKit and forwards debug requests to a running
 * app, and what each step answers when something it needs is absent. The tests work on the
 * fixture's own tool root and device set, and hide classes, methods or folders through environment
 * variables. Loaded frameworks are kept for the whole process, so a test that changes what can be
 * found first calls PevraForgetFrameworksForTesting.
 */
#include "BridgeTestKit.h"

#include <dlfcn.h>

namespace pevra::testkit {
namespace {

class FrameworksTest : public BridgeTest {};

TEST_F(FrameworksTest, DeviceLookupErrors) {
    auto udid = devices_.add("iPhone 16");
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string udid;
        long code;
        std::string text;
    };
    TempDir emptyRoot;
    std::vector<Case> cases = {
        {"no CoreSimulator", [&] { env_.set("PEVRA_TOOL_ROOT", emptyRoot.path()); }, udid, 1,
         "CoreSimulator.framework not available"},
        {"no service context", [&] { env_.set("PEVRA_SIMFW_ABSENT", "SimServiceContext"); }, udid, 2, "SimServiceContext missing"},
        {"unknown UDID", [] {}, "00000000-0000-4000-8000-999999999999", 3, "simulator not found"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the fixture's tool root with nothing marked absent, so that what
        // the previous setup changed through env_ does not leak into this one. The setup has to
        // run after these resets, or they would overwrite it.
        ScopedEnv restore;
        restore.set("PEVRA_TOOL_ROOT", home_.toolRoot());
        restore.set("PEVRA_SIMFW_ABSENT", std::nullopt);
        PevraForgetFrameworksForTesting();
        c.setup();
        SimBridgeError error;
        EXPECT_FALSE(PevraSimDisplay::deviceForUDID(c.udid, developerDir(), &error));
        EXPECT_EQ(error, (SimBridgeError{"Pevra", c.code, c.text}));
        // A null error pointer only answers nil.
        EXPECT_FALSE(PevraSimDisplay::deviceForUDID(c.udid, developerDir(), nullptr));
    }
}

TEST_F(FrameworksTest, LowerCaseUDIDFindsTheDevice) {
    auto udid = devices_.add("iPhone 16");
    auto device = PevraSimDisplay::deviceForUDID(Text::lowercased(udid), developerDir(), nullptr);
    ASSERT_TRUE(device);
    EXPECT_EQ(std::string(PvClassName(device.get())), "SimDevice");
}

TEST_F(FrameworksTest, FrameworkErrorsPassUnchanged) {
    devices_.add("iPhone 16");
    SimBridgeError error;
    EXPECT_FALSE(PevraSimDisplay::deviceForUDID("X", home_.home() + "/NoXcode.app/Contents/Developer", &error));
    // The framework's own domain comes through, which lets a caller tell its errors from the
    // bridge's, whose domain is "Pevra".
    EXPECT_EQ(error.domain, "com.apple.CoreSimulator.SimError");
}

TEST_F(FrameworksTest, SimulatorKitFromTheXcodeSharedFrameworksThenKept) {
    TempDir xcode;
    std::string developer = xcode / "Fixture.app/Contents/Developer";
    Files::createDirectories(developer);
    std::string shared = xcode / "Fixture.app/Contents/SharedFrameworks/SimulatorKit.framework/SimulatorKit";
    Files::createDirectories(xcode / "Fixture.app/Contents/SharedFrameworks/SimulatorKit.framework");
    ASSERT_EQ(symlink((developerDir() + "/Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit").c_str(),
                      shared.c_str()),
              0);

    // The failing lookup has to come first: after one success any folder is answered with the kept
    // handle.
    EXPECT_FALSE(PevraOpenSimulatorKit(home_.home() + "/None.app/Contents/Developer"));
    // SharedFrameworks lies beside Developer, not inside it, so the path is worked out from the
    // parent folder; the trailing slash must not upset that.
    void* handle = PevraOpenSimulatorKit(developer + "/");
    ASSERT_TRUE(handle);
    // RTLD_NOLOAD gives a handle only if the library is already loaded, so this proves which file
    // was opened. It also adds a reference, which the dlclose below gives back.
    void* loaded = dlopen(shared.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(handle, loaded);
    if (loaded) dlclose(loaded);
    // Once loaded, any developer folder gets the same handle.
    EXPECT_EQ(PevraOpenSimulatorKit("/nowhere/Other.app/Contents/Developer"), handle);
}

TEST_F(FrameworksTest, MemoryWarningAndDebugColoursReachTheApp) {
    auto device = devices_.addBooted("iPhone 16");
    EXPECT_FALSE(PevraSimDevice::simulateMemoryWarningForUDID("00000000-0000-4000-8000-999999999999", developerDir()));
    FakeApp app(device.udid, "Catalog");
    waitForFrontmost(device.udid, "Catalog");

    EXPECT_TRUE(PevraSimDevice::simulateMemoryWarningForUDID(device.udid, developerDir()));
    EXPECT_TRUE(PevraSimDevice::setCADebugOption("debug_color_blended", true, device.udid, developerDir()));
    EXPECT_FALSE(PevraSimDevice::setCADebugOption("debug_color_everything", true, device.udid, developerDir()));
    EXPECT_TRUE(eventually([&] { return !app.of("memoryWarning").empty() && !app.of("caDebug").empty(); }));
    auto debug = app.of("caDebug");
    // Exactly one message: the unknown option refused above did not reach the app.
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0]["option"], "debug_color_blended");
    EXPECT_EQ(debug[0]["enabled"], true);

    // Hiding the two methods takes effect without forgetting the frameworks, and both calls then
    // answer false.
    env_.set("PEVRA_SIMFW_ABSENT", "simulateMemoryWarning,setCADebugOption:enabled:");
    EXPECT_FALSE(PevraSimDevice::simulateMemoryWarningForUDID(device.udid, developerDir()));
    EXPECT_FALSE(PevraSimDevice::setCADebugOption("debug_color_copies", true, device.udid, developerDir()));
}

}  // namespace
}  // namespace pevra::testkit

namespace pevra::testkit {
namespace {

// The developer folder is the app's path plus "/Contents/Developer". No active Xcode and a null
// callable both give no value rather than an error.
TEST(ActiveDeveloperDir, FromTheActiveXcode) {
    const Xcodes::ActivePath installed = [] { return std::optional<std::string>("/Applications/Xcode.app"); };
    const Xcodes::ActivePath none = [] { return std::optional<std::string>(); };
    EXPECT_EQ(activeDeveloperDir(installed), "/Applications/Xcode.app/Contents/Developer");
    EXPECT_EQ(activeDeveloperDir(none), std::nullopt);
    EXPECT_EQ(activeDeveloperDir(nullptr), std::nullopt);
}

}  // namespace
}  // namespace pevra::testkit

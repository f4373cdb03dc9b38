#include "BridgeTestKit.h"

#include <atomic>
#include <cstring>
#include <sys/mman.h>

namespace pevra::testkit {
namespace {

class DisplayTest : public BridgeTest {};

TEST_F(DisplayTest, SurfaceMapsWithPointsTimesScalePixels) {
    auto device = devices_.addBooted("iPhone 16");
    auto display = PevraSimDisplay::forUDID(device.udid, developerDir());
    // 393 by 852 points at scale 3 make 1179 by 2556 pixels.
    EXPECT_EQ(display->pixelSize(), std::make_pair(393.0 * 3, 852.0 * 3));
    auto s = display->surface();
    ASSERT_TRUE(s);
    // Four bytes a pixel and no padding: 1179 * 4 = 4716 bytes a row.
    EXPECT_EQ(s->bytesPerRow, 393 * 3 * 4);
    size_t size = size_t(s->offset) + size_t(s->bytesPerRow) * size_t(s->height);
    // Mapped from 0 and not from s->offset, because mmap accepts only page-aligned offsets; the
    // size therefore covers the offset as well as the rows.
    void* pixels = mmap(nullptr, size, PROT_READ, MAP_SHARED, s->fd, 0);
    ASSERT_NE(pixels, MAP_FAILED);
    EXPECT_EQ(std::memcmp(pixels, "PVFB", 4), 0);
    munmap(pixels, size);
    // No mask for this device type; the Pro has one.
    EXPECT_FALSE(display->maskURL());
    EXPECT_FALSE(display->sensorBarURL());
    auto proRecord = devices_.add("Pro", kIPhone16Pro);
    ASSERT_TRUE(Shell::xcrun({"simctl", "boot", proRecord}).ok());
    auto proDisplay = PevraSimDisplay::forUDID(proRecord, developerDir());
    ASSERT_TRUE(proDisplay->maskURL());
    EXPECT_TRUE(Files::exists(*proDisplay->maskURL()));
}

TEST_F(DisplayTest, NoDisplayPortWhenShutDown) {
    // Added but never booted, which is what leaves it without a display port.
    auto udid = devices_.add("iPhone 16");
    SimBridgeError error;
    EXPECT_FALSE(PevraSimDisplay::displayForUDID(udid, developerDir(), &error));
    EXPECT_EQ(error, (SimBridgeError{"Pevra", 4, "no display port (is the simulator booted?)"}));
}

TEST_F(DisplayTest, SmallPortIsPassedOver) {
    env_.set("PEVRA_SIMFW_SMALL_PORT", "1");
    auto device = devices_.addBooted("iPhone 16");
    auto display = PevraSimDisplay::forUDID(device.udid, developerDir());
    // The full 1179 pixels show that the main screen's port was chosen and not the small one.
    EXPECT_EQ(display->pixelSize().first, 393.0 * 3);
}

TEST_F(DisplayTest, ObservingTwiceLeavesOneOfEach) {
    auto device = devices_.addBooted("iPhone 16");
    FakeApp app(device.udid, "Catalog");
    waitForFrontmost(device.udid, "Catalog");
    auto display = PevraSimDisplay::forUDID(device.udid, developerDir());
    std::atomic<int> damage{0}, surfaces{0};
    // The first pair counts in hundreds and the second in ones, so a first observer still
    // registered would push a total to 100 or more.
    ASSERT_TRUE(display->observeDamage([&] { damage += 100; }, [&] { surfaces += 100; }));
    auto firstToken = display->damageToken();
    ASSERT_TRUE(display->observeDamage([&] { ++damage; }, [&] { ++surfaces; }));
    EXPECT_NE(display->damageToken(), firstToken);
    EXPECT_TRUE(display->surfaceToken());

    // A tap makes the app redraw: one damage notice.
    auto hid = PevraSimHID::forUDID(device.udid, developerDir());
    ASSERT_TRUE(hid->touch(0.5, 0.5, 0));
    ASSERT_TRUE(eventually([&] { return damage.load() > 0; }));
    // A replaced framebuffer comes after it on the same link, so the damage count is final then.
    std::string fb = deviceFolder(device.udid) + "/framebuffer";
    // The copy has the same bytes and the rename swaps it in as a new file in one step, so the
    // notice comes from the replacement and not from changed pixels.
    Files::writeAtomically(fb + ".copy", *Files::read(fb));
    ASSERT_EQ(rename((fb + ".copy").c_str(), fb.c_str()), 0);
    ASSERT_TRUE(eventually([&] { return surfaces.load() > 0; }));
    EXPECT_EQ(damage.load(), 1);
    EXPECT_EQ(surfaces.load(), 1);
    EXPECT_TRUE(display->refresh());

    display->stopObserving();
    EXPECT_FALSE(display->damageToken());
    EXPECT_FALSE(display->surfaceToken());
}

TEST_F(DisplayTest, DamageOnlyDescriptor) {
    // Surface notices are optional: without their selector observing still succeeds, with a damage
    // token only. Damage notices are required.
    env_.set("PEVRA_SIMFW_ABSENT", "registerCallbackWithUUID:ioSurfacesChangeCallback:");
    auto device = devices_.addBooted("iPhone 16");
    auto display = PevraSimDisplay::forUDID(device.udid, developerDir());
    EXPECT_TRUE(display->observeDamage([] {}, [] {}));
    EXPECT_TRUE(display->damageToken());
    EXPECT_FALSE(display->surfaceToken());

    env_.set("PEVRA_SIMFW_ABSENT", "registerCallbackWithUUID:damageRectanglesCallback:");
    EXPECT_FALSE(display->observeDamage([] {}, [] {}));
    // The token from the successful call above is gone too: a failed call leaves no earlier
    // observer in place.
    EXPECT_FALSE(display->damageToken());
}

}  // namespace
}  // namespace pevra::testkit

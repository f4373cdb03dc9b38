/*
 * Drives Simulator::boot against a simulated simctl and counts the commands it ran.
 * PEVRA_SIMCTL_STALLS says how many boot-status watches stall: boot answers the first stall with
 * one shutdown and a second watch, and a second stall with an error. The boot limits are shared by
 * the whole process, which is why the fixture changes them through a reference and puts them back.
 */
#include "SimTestKit.h"

#include "support/PevraError.h"

#include <gmock/gmock.h>
#include <thread>

using namespace pevra;
using namespace pevra::testkit;

namespace {

/// Short limits so a stalled boot takes a second or two; restored after each test.
class SimulatorBootTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = Simulator::bootLimits();
        auto& l = Simulator::bootLimits();
        l.firstStall = l.secondStall = 1.0;
        // The caps stay far above the stall limits, so a silent boot is ended by its stall limit
        // and not by the cap.
        l.firstCap = l.secondCap = 20;
        l.poll = 0.1;
    }
    void TearDown() override { Simulator::bootLimits() = saved; }

    Simulator::BootLimits saved;
    StandinHome home;
    DeviceSet set;
    ScopedEnv env;
};

}  // namespace

// The word after "Status=" ends at a comma or a space. An empty word means that nothing follows
// the marker; no value means that the line has no marker at all.
TEST(SimulatorBootStatus, StatusWords) {
    EXPECT_EQ(Simulator::statusWord("Status=Booting, Elapsed=1.0s"), "Booting");
    EXPECT_EQ(Simulator::statusWord("[==] Status=Waiting on System App"), "Waiting");
    EXPECT_EQ(Simulator::statusWord("Status="), "");
    EXPECT_EQ(Simulator::statusWord("Finished"), std::nullopt);
}

TEST_F(SimulatorBootTest, BootsAndReadsTheRecord) {
    auto udid = set.add("iPhone 16" + Simulator::ownedSuffix);
    EXPECT_EQ(Simulator::isBooted(udid), false);
    // No value means that the state cannot be told, which differs from false, a device known not
    // to be booted.
    EXPECT_EQ(Simulator::isBooted("NOPE"), std::nullopt);
    std::vector<std::string> log;
    Simulator::boot(DeviceSet::find(udid), nullptr, [&](const std::string& l) { log.push_back(l); });
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(Simulator::isBooted(udid), true);
    EXPECT_TRUE(Files::exists(Paths::simulatorDevices() + "/" + udid + "/framebuffer"));
    // A booted value: no boot command, the watch still runs.
    size_t boots = DeviceSet::countCalls("boot");
    Simulator::boot(DeviceSet::find(udid));
    EXPECT_EQ(DeviceSet::countCalls("boot"), boots);
    auto odd = set.add("iPhone 16");
    Files::writeAtomically(Paths::simulatorDevices() + "/" + odd + "/device.plist",
                           "<plist><dict><key>state</key><string>3</string></dict></plist>");
    // The state is a text here instead of an integer, so it counts as unknown although it reads
    // "3".
    EXPECT_EQ(Simulator::isBooted(odd), std::nullopt);
}

TEST_F(SimulatorBootTest, AStallRestartsExactlyOnce) {
    auto udid = set.add("iPhone 16" + Simulator::ownedSuffix);
    env.set("PEVRA_SIMCTL_STALLS", "1");
    std::vector<std::string> log;
    Simulator::boot(DeviceSet::find(udid), nullptr, [&](const std::string& l) { log.push_back(l); });
    EXPECT_EQ(log, std::vector<std::string>{"the simulator's boot has stalled; restarting it"});
    EXPECT_EQ(DeviceSet::countCalls("shutdown"), 1u);
    EXPECT_EQ(DeviceSet::countCalls("bootstatus"), 2u);
    EXPECT_EQ(Simulator::isBooted(udid), true);
}

TEST_F(SimulatorBootTest, TwoStallsFailWithTheDevicesName) {
    auto udid = set.add("iPhone 16" + Simulator::ownedSuffix);
    // The second stall uses up the only restart, so the boot fails instead of starting a third
    // watch.
    env.set("PEVRA_SIMCTL_STALLS", "2");
    try {
        Simulator::boot(DeviceSet::find(udid));
        FAIL();
    } catch (const PevraError& e) {
        EXPECT_EQ(std::string(e.what()), "the simulator iPhone 16" + Simulator::ownedSuffix +
                                             " did not finish booting. Shut it down (xcrun simctl shutdown " + udid +
                                             ") and try again, or pick another device");
    }
    EXPECT_EQ(DeviceSet::countCalls("bootstatus"), 2u);
}

TEST_F(SimulatorBootTest, CancelStopsTheWatchPromptly) {
    auto udid = set.add("iPhone 16" + Simulator::ownedSuffix);
    // More stalls than boot has watches, so this boot cannot finish by itself.
    env.set("PEVRA_SIMCTL_STALLS", "5");
    auto& l = Simulator::bootLimits();
    // Stall limits far beyond the test's own wait: only the cancel can end this boot with "stopped".
    l.firstStall = l.secondStall = 600;
    l.poll = 0.5;
    auto handle = RunHandle::make();
    std::thread canceller([&] {
        // Cancel once the boot-status watch runs, however slow the machine.
        EXPECT_TRUE(eventually([] { return DeviceSet::countCalls("bootstatus") >= 1; }));
        handle->cancel();
    });
    try {
        Simulator::boot(DeviceSet::find(udid), handle);
        ADD_FAILURE();
    } catch (const PevraError& e) {
        EXPECT_STREQ(e.what(), "stopped");
    }
    canceller.join();
    // Still one watch: a cancel is not taken for a stall and leads to no restart.
    EXPECT_EQ(DeviceSet::countCalls("bootstatus"), 1u);
    // After the boot has ended, the handle must hold on to none of its processes.
    EXPECT_EQ(handle->attachedCount(), 0u);
}

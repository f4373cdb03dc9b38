#include "SimTestKit.h"

#include "simulator/ScreenRecorder.h"
#include "support/PevraError.h"

#include <thread>

using namespace pevra;
using namespace pevra::testkit;

TEST(ScreenRecorder, RecordsStopsAndRefusesTwice) {
    StandinHome home;
    DeviceSet set;
    TempDir dir;
    auto udid = set.add("iPhone 16" + Simulator::ownedSuffix);
    ASSERT_TRUE(Shell::xcrun({"simctl", "boot", udid}).ok());
    auto device = DeviceSet::find(udid);
    ScreenRecorder recorder;
    try {
        recorder.stop();
        FAIL();
    } catch (const PevraError& e) {
        EXPECT_STREQ(e.what(), "not recording");
    }
    recorder.start(device, dir / "one.mp4");
    try {
        recorder.start(device, dir / "two.mp4");
        FAIL();
    } catch (const PevraError& e) {
        EXPECT_EQ(std::string(e.what()), "already recording to " + dir / "one.mp4");
    }
    EXPECT_TRUE(recorder.isRecording());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // let the capture start and take frames
    EXPECT_EQ(recorder.stop(), dir / "one.mp4");
    auto video = Files::read(dir / "one.mp4");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->substr(0, 4), "RIFF");
    EXPECT_EQ(video->substr(8, 4), "AVI ");
    EXPECT_THROW(recorder.stop(), PevraError);

    // A capture that ends by itself (the device shut down) wrote its file; a new one may start.
    recorder.start(device, dir / "three.mp4");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ASSERT_TRUE(Shell::xcrun({"simctl", "shutdown", udid}).ok());
    for (int i = 0; i < 100 && recorder.isRecording(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(Files::exists(dir / "three.mp4"));
    // On a shut-down device the capture fails at once: stop has nothing written to give.
    recorder.start(device, dir / "four.mp4");
    for (int i = 0; i < 100 && recorder.isRecording(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_THROW(recorder.stop(), PevraError);
}

TEST(ScreenRecorder, StopWithoutAVideoIsAnError) {
    StandinHome home;
    DeviceSet set;
    TempDir dir;
    auto udid = set.add("iPhone 16" + Simulator::ownedSuffix);
    ASSERT_TRUE(Shell::xcrun({"simctl", "boot", udid}).ok());
    ScreenRecorder recorder;
    ScopedEnv env;
    env.set("PEVRA_SIMCTL_FAIL", "io");  // the capture fails at once and writes nothing
    recorder.start(DeviceSet::find(udid), dir / "none.mp4");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_THROW(recorder.stop(), PevraError);
}

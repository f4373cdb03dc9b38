#include "SimTestKit.h"

#include "simulator/ScreenRecorder.h"
#include "support/PevraError.h"

#include <thread>

using namespace pevra;
using namespace pevra::testkit;

namespace {

class ScreenRecorderTest : public ::testing::Test {
protected:
    StandinHome home;
    DeviceSet set;
    TempDir dir;
    SimDevice device = set.addBooted();
    ScreenRecorder recorder;
};

}  // namespace

TEST_F(ScreenRecorderTest, RecordsStopsAndRefusesTwice) {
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
    ASSERT_TRUE(Shell::xcrun({"simctl", "shutdown", device.udid}).ok());
    for (int i = 0; i < 100 && recorder.isRecording(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(Files::exists(dir / "three.mp4"));
    // On a shut-down device the capture fails at once: stop has nothing written to give.
    recorder.start(device, dir / "four.mp4");
    for (int i = 0; i < 100 && recorder.isRecording(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_THROW(recorder.stop(), PevraError);
}

TEST_F(ScreenRecorderTest, StopWithoutAVideoIsAnError) {
    ScopedEnv env;
    env.set("PEVRA_SIMCTL_FAIL", "io");  // the capture fails at once and writes nothing
    recorder.start(device, dir / "none.mp4");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_THROW(recorder.stop(), PevraError);
}

TEST_F(ScreenRecorderTest, ReleasingTheRecorderEndsItsCapture) {
    {
        ScreenRecorder scoped;
        scoped.start(device, dir / "scoped.mp4");
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }
    auto video = Files::read(dir / "scoped.mp4");
    ASSERT_TRUE(video);  // the capture was interrupted, so it closed its file
    EXPECT_EQ(video->substr(0, 4), "RIFF");
}

/*
 * These tests check the simulator tools on two levels: pure helpers that build push payloads and
 * format numbers, and actions run through simctl on a booted clone. Each fixture test starts with
 * its own booted device, calls a tool, then compares the returned sentence or error text with what
 * simctl was asked to do and the state left in the device's settings.json. The call log and that
 * file are read afresh at each check, so the order of actions and checks within a test matters.
 */
#include "SimTestKit.h"

#include "simulator/SimulatorTools.h"
#include "support/PevraError.h"

#include <gmock/gmock.h>

using namespace pevra;
using namespace pevra::testkit;

namespace {

// Members are built in declaration order and destroyed in reverse, so home exists before set
// creates the devices folder and is still there when set's destructor runs simctl shutdown.
class SimulatorToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Temporary files made by the tools land in a folder the test owns, which lets the push
        // test look for leftovers.
        env.set("TMPDIR", tmp.path());
        tools.device = set.addBooted();
        udid = tools.device.udid;
        tools.bundleID = "dev.pevra.App";
    }
    // A missing or unparsable file reads as an empty object, so a test then fails on its
    // expectation instead of on the read.
    JSONValue settings() {
        return Json::parse(Files::read(Paths::simulatorDevices() + "/" + udid + "/data/settings.json").value_or("{}")).value_or(JSONValue::object());
    }
    // Needs at least one logged call, since back() on an empty vector is undefined.
    std::vector<std::string> lastCall() { return DeviceSet::calls().back(); }
    // Turns a PevraError into its text for comparison. Other exception types pass through, and a
    // call that doesn't throw gives a marker that matches no expected message.
    std::string message(const std::function<void()>& f) {
        try {
            f();
        } catch (const PevraError& e) {
            return e.what();
        }
        return "(no error)";
    }

    StandinHome home;
    TempDir tmp;
    ScopedEnv env;
    DeviceSet set;
    std::string udid;
    SimulatorTools tools;
};

}  // namespace

TEST(SimulatorToolsValues, PushPayloads) {
    auto plain = SimulatorTools::pushPayload("hello", "b");
    EXPECT_EQ(plain, JSONValue::parse(R"({"aps": {"alert": {"title": "Pevra", "body": "hello"}, "sound": "default"}, "Simulator Target Bundle": "b"})"));
    // A number is accepted as the alert text: 42 becomes the string "42".
    EXPECT_EQ(SimulatorTools::pushPayload(42, "b")["aps"]["alert"]["body"], "42");
    // An object without an "aps" key is taken as the content of aps; one that has the key keeps
    // its own top level and only gains the target bundle.
    EXPECT_EQ(SimulatorTools::pushPayload(JSONValue::parse(R"({"k": 1})"), "b"),
              JSONValue::parse(R"({"aps": {"k": 1}, "Simulator Target Bundle": "b"})"));
    EXPECT_EQ(SimulatorTools::pushPayload(JSONValue::object(), "b"), JSONValue::parse(R"({"aps": {}, "Simulator Target Bundle": "b"})"));
    EXPECT_EQ(SimulatorTools::pushPayload(JSONValue::parse(R"({"aps": {"badge": 1}, "x": 2})"), "b"),
              JSONValue::parse(R"({"aps": {"badge": 1}, "x": 2, "Simulator Target Bundle": "b"})"));
}

TEST(SimulatorToolsValues, Numbers) {
    // A whole number keeps one decimal, which is why the location case below expects "52.0,13.4".
    EXPECT_EQ(SimulatorTools::number(52), "52.0");
    EXPECT_EQ(SimulatorTools::number(13.4), "13.4");
    EXPECT_EQ(SimulatorTools::number(-0.1), "-0.1");
}

// The cases share one device and run in order, so later ones act on the state earlier ones left,
// as when the location is set and then cleared.
TEST_F(SimulatorToolsTest, SentencesAndArguments) {
    struct Case {
        std::function<std::string()> action;
        std::string result;
        std::vector<std::string> args;
    } cases[] = {
        {[&] { return tools.contentSize("extra-large"); }, "content size extra-large", {"ui", udid, "content_size", "extra-large"}},
        {[&] { return tools.increaseContrast(true); }, "increase contrast on", {"ui", udid, "increase_contrast", "enabled"}},
        {[&] { return tools.permission("grant", "photos"); }, "grant photos for dev.pevra.App", {"privacy", udid, "grant", "photos", "dev.pevra.App"}},
        {[&] { return tools.location(52, 13.4); }, "location set to 52.0,13.4", {"location", udid, "set", "52.0,13.4"}},
        {[&] { return tools.clearLocation(); }, "location cleared", {"location", udid, "clear"}},
        {[&] { return tools.statusBar(false, "9:41", 80, false, false); }, "status bar overridden",
         {"status_bar", udid, "override", "--time", "9:41", "--batteryState", "charged", "--batteryLevel", "80", "--wifiMode", "failed",
          "--wifiBars", "0", "--cellularMode", "notSupported", "--cellularBars", "0"}},
        {[&] { return tools.statusBar(true, "", 0, true, true); }, "status bar restored", {"status_bar", udid, "clear"}},
        {[&] { return tools.biometrics("face", "match"); }, "matching face presented",
         {"spawn", udid, "notifyutil", "-p", "com.apple.BiometricKit_Sim.pearl.match"}},
        {[&] { return tools.biometrics("touch", "unenroll"); }, "Touch ID not enrolled",
         {"spawn", udid, "notifyutil", "-s", "com.apple.BiometricKit_Sim.fingerTouch.enrollment", "0", "-p",
          "com.apple.BiometricKit_Sim.fingerTouch.enrollment"}},
        {[&] { return tools.terminate("dev.pevra.NotRunning"); }, "terminated dev.pevra.NotRunning", {"terminate", udid, "dev.pevra.NotRunning"}},
        {[&] { return tools.erase(true); }, "keychain reset", {"keychain", udid, "reset"}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.action(), c.result);
        // Read straight after the action, before anything else can add a call to the log.
        auto call = lastCall();
        EXPECT_EQ(call, c.args) << c.result;
    }
    auto s = settings();
    EXPECT_EQ(s["ui"]["content_size"], "extra-large");
    EXPECT_EQ(s["privacy"]["dev.pevra.App"]["photos"], true);
    // The earlier set wrote a location, so its absence shows that clear removed the entry.
    EXPECT_FALSE(s.contains("location"));
    EXPECT_EQ(s["notifyState"]["com.apple.BiometricKit_Sim.fingerTouch.enrollment"], "0");
    EXPECT_EQ(tools.currentContentSize(), "extra-large");
}

TEST_F(SimulatorToolsTest, RefusedArgumentsRunNothing) {
    size_t before = DeviceSet::calls().size();
    EXPECT_EQ(message([&] { tools.permission("allow", "photos"); }), "action must be grant, revoke or reset");
    EXPECT_EQ(message([&] { tools.biometrics("face", "wave"); }), "action must be enroll, unenroll, match or nomatch");
    EXPECT_EQ(message([&] { tools.addMedia({}); }), "paths: the image, video or .vcf files to add");
    std::string a = tmp.write("a.png", "png"), b = tmp.write("b.mov", "mov");
    // One missing path refuses the whole call, even though a.png exists.
    EXPECT_EQ(message([&] { tools.addMedia({a, tmp / "missing.png"}); }), "no such file " + tmp / "missing.png");
    // Compared before the successful addMedia calls below, which do reach simctl.
    EXPECT_EQ(DeviceSet::calls().size(), before);
    EXPECT_EQ(tools.addMedia({a}), "added 1 file to the simulator's library: a.png");
    EXPECT_EQ(tools.addMedia({a, b}), "added 2 files to the simulator's library: a.png, b.mov");
    // The tool's own error comes through.
    EXPECT_THAT(message([&] { tools.contentSize("gigantic"); }), ::testing::HasSubstr("Invalid content_size value: gigantic"));
}

TEST_F(SimulatorToolsTest, PushNeedsPermissionAndLeavesNoFile) {
    EXPECT_EQ(message([&] { tools.push("hi"); }),
              "dev.pevra.App isn't allowed to show notifications yet, so the simulator turns the push away. Have the app ask "
              "(UNUserNotificationCenter.requestAuthorization), allow it on the phone, then push again.");
    tools.permission("grant", "notifications");
    EXPECT_EQ(tools.push("hi"), "push delivered to dev.pevra.App");
    auto pushes = settings()["pushes"];
    // An assertion, because the next line indexes the first entry. The size of 1 also shows that
    // the refused push was not recorded.
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0]["payload"]["aps"]["alert"]["body"], "hi");
    EXPECT_TRUE(Files::list(tmp.path())->empty());  // the payload file and its folder are gone
}

TEST_F(SimulatorToolsTest, ClipboardCountsCharacters) {
    // Three visible characters in 22 bytes: two emoji of 4 bytes each, then a flag joined from
    // four code points in 14 bytes. Counting bytes or code points would give 22 or 6.
    std::string emoji = "\xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88";
    EXPECT_EQ(tools.clipboard(emoji), "copied 3 characters to the simulator clipboard");
    EXPECT_EQ(Shell::xcrun({"simctl", "pbpaste", udid}).out, emoji);
    // With the device shut down, the copy fails with an error, while the content size query
    // answers with no value.
    Shell::xcrun({"simctl", "shutdown", udid});
    EXPECT_EQ(message([&] { tools.clipboard("x"); }), "pbcopy failed");
    EXPECT_EQ(tools.currentContentSize(), std::nullopt);
}

TEST_F(SimulatorToolsTest, AHangingPasteboardToolIsEnded) {
    env.set("PEVRA_SIMCTL_HANG", "pbcopy");
    // The timeout is static and so shared with other tests; it is put back at the end.
    double saved = SimulatorTools::pasteboardTimeout;
    SimulatorTools::pasteboardTimeout = 1;
    // 1 << 20 is 1,048,576 bytes, so writing the input blocks when the tool never reads it. The
    // one-second limit therefore has to cover the write as well as the wait for exit.
    EXPECT_EQ(message([&] { tools.clipboard(std::string(1 << 20, 'x')); }), "pbcopy failed");  // more than a pipe holds
    SimulatorTools::pasteboardTimeout = saved;
}

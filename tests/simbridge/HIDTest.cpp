/*
 * Tests PevraSimHID from making the client to the bytes it sends and the events an app receives.
 * For the byte tests HIDCapture listens on the device's socket before the HID object is made,
 * stores each message on its own thread and answers it; the test waits for the expected number of
 * messages and then reads fields at fixed offsets. Rotations travel separately, through a datagram
 * socket in the device's folder. The clock and the rotation timeout are set on the class, not on
 * one object.
 */
#include "BridgeTestKit.h"
#include "../../standin/simframeworks/UnixSocket.h"

#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>

namespace pevra::testkit {
namespace {

/// A device's "hid.sock" played by the test: keeps every message and answers each with `answer`.
class HIDCapture {
public:
    // Binding and listening happen before the thread starts, so a client can connect as soon as
    // the constructor returns. One connection is accepted and served until it closes.
    HIDCapture(const std::string& folder, char answer = 0) : answer_(answer) {
        server_ = socket(AF_UNIX, SOCK_STREAM, 0);
        pvsocket::Address address(folder + "/hid.sock");
        EXPECT_EQ(bind(server_, address.get(), address.size()), 0);
        listen(server_, 1);
        thread_ = std::thread([this] {
            int fd = accept(server_, nullptr, nullptr);
            if (fd < 0) return;
            client_ = fd;
            std::vector<uint8_t> m(320);
            // A stream socket may deliver a message in pieces; MSG_WAITALL gathers the full 320
            // bytes. A shorter result means the connection ended or failed, and the loop stops.
            while (recv(fd, m.data(), m.size(), MSG_WAITALL) == 320) {
                {
                    // The message is stored before it is answered, so a client that has its answer
                    // can rely on messages() holding it. The lock is dropped before the send.
                    std::lock_guard lock(mutex_);
                    messages_.push_back(m);
                }
                // MSG_NOSIGNAL turns a client that has already left into a failed send instead of
                // a SIGPIPE that would end the test program.
                send(fd, &answer_, 1, MSG_NOSIGNAL);
            }
        });
    }
    // Shutting the sockets down wakes the thread from a blocked accept or recv so that it can be
    // joined. The descriptors are closed only after the join, because a closed number could be
    // reused while the thread still works with it.
    ~HIDCapture() {
        shutdown(server_, SHUT_RDWR);
        if (client_ >= 0) shutdown(client_, SHUT_RDWR);
        thread_.join();
        close(server_);
        if (client_ >= 0) close(client_);
    }
    std::vector<std::vector<uint8_t>> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    int server_ = -1;
    // Written by the thread and read by the destructor, hence atomic; -1 means that nobody has
    // connected.
    std::atomic<int> client_{-1};
    char answer_;
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> messages_;
    std::thread thread_;
};

// Copies the value out because the fields are not all aligned for their type, such as the double
// at offset 60. The caller must keep at + sizeof(T) within the message.
template <class T>
T read(const std::vector<uint8_t>& m, size_t at) {
    T v;
    std::memcpy(&v, m.data() + at, sizeof v);
    return v;
}

class HIDTest : public BridgeTest {};

TEST_F(HIDTest, ErrorsWhenTheBridgeCannotBeMade) {
    auto device = devices_.addBooted("iPhone 16");
    TempDir xcode;
    std::string bare = xcode / "Bare.app/Contents/Developer";
    Files::createDirectories(bare);
    struct Case {
        const char* absent;
        const char* refuse;
        std::string developer;
        SimBridgeError expected;
    };
    // The rows follow the steps of making a client: the library, its message function, a client
    // class, the creation and the send method, with codes 9 to 13. A refusal without an error of
    // its own gets code 12, while the framework's own error passes through unchanged. The first
    // text names the app, two levels above the developer folder.
    std::vector<Case> cases = {
        {"", "", bare, {"Pevra", 9, "SimulatorKit.framework not found in " + xcode.path() + "/Bare.app"}},
        {"IndigoHIDMessageForMouseNSEvent", "", developerDir(), {"Pevra", 10, "SimulatorKit has no IndigoHIDMessageForMouseNSEvent"}},
        {"SimulatorKit.SimDeviceLegacyHIDClient,SimDeviceLegacyClient", "", developerDir(),
         {"Pevra", 11, "SimulatorKit has no HID client class"}},
        {"", "1", developerDir(), {"Pevra", 12, "HID client refused the device"}},
        {"", "error", developerDir(), {"com.apple.SimulatorKit", 1, "The device refused the HID connection."}},
        {"sendWithMessage:freeWhenDone:completionQueue:completion:", "", developerDir(), {"Pevra", 13, "HID client cannot send"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.text);
        // Without this, a SimulatorKit kept from an earlier lookup would satisfy the bare folder
        // too.
        PevraForgetFrameworksForTesting();
        env_.set("PEVRA_SIMFW_ABSENT", c.absent);
        env_.set("PEVRA_SIMFW_REFUSE", c.refuse);
        SimBridgeError error;
        EXPECT_FALSE(PevraSimHID::hidForUDID(device.udid, c.developer, &error));
        EXPECT_EQ(error, c.expected);
        EXPECT_FALSE(PevraSimHID::hidForUDID(device.udid, c.developer, nullptr));
    }
    // Only the older client class is enough.
    PevraForgetFrameworksForTesting();
    env_.set("PEVRA_SIMFW_REFUSE", "");
    env_.set("PEVRA_SIMFW_ABSENT", "SimulatorKit.SimDeviceLegacyHIDClient");
    EXPECT_TRUE(PevraSimHID::hidForUDID(device.udid, developerDir(), nullptr));
}

TEST_F(HIDTest, TouchMessageBytes) {
    auto udid = devices_.add("iPhone 16");
    HIDCapture capture(deviceFolder(udid));
    auto hid = PevraSimHID::forUDID(udid, developerDir());
    // A fixed clock makes the time stamp at offset 36 predictable, so the whole message can be
    // compared.
    PevraSimHID::setClock([] { return uint64_t(0x1122334455667788); });

    // Moves without a touch down send nothing, also after an ended phase.
    EXPECT_TRUE(hid->touch(0.2, 0.2, 1));
    // Positions are fractions of the screen and are clamped to 0 to 1, so (1.5, -0.2) is sent as
    // (1, 0). The third argument is the phase: 0 began, 1 moved, 2 ended; the fourth is the edge.
    ASSERT_TRUE(hid->touch(1.5, -0.2, 0, 3));
    EXPECT_TRUE(hid->down());
    ASSERT_TRUE(hid->touch(0.25, 0.75, 1));
    ASSERT_TRUE(hid->touch(0.25, 0.75, 2));
    EXPECT_FALSE(hid->down());
    EXPECT_TRUE(hid->touch(0.3, 0.3, 1));
    ASSERT_TRUE(hid->touch(0.5, 0.5, 0));
    ASSERT_TRUE(eventually([&] { return capture.messages().size() >= 4; }));
    auto messages = capture.messages();
    // Six touches were made, but the two moves without a touch down sent nothing, which leaves
    // four messages.
    ASSERT_EQ(messages.size(), 4u);

    // The first one, byte by byte: began at (1, 0) from the edge 3.
    std::vector<uint8_t> golden(320, 0);
    auto put = [&](size_t at, const void* bytes, size_t n) { std::memcpy(golden.data() + at, bytes, n); };
    auto put32 = [&](size_t at, uint32_t v) { put(at, &v, 4); };
    auto putDouble = [&](size_t at, double v) { put(at, &v, 8); };
    put32(24, 144);
    golden[28] = 2;
    put32(32, 11);
    uint64_t stamp = 0x1122334455667788;
    put(36, &stamp, 8);
    // Bytes 48 to 159: the mouse message (target 0x32, event code 1, x, y, edge, 1.0, 1.0).
    put32(48, 0x32);
    put32(56, 1);
    putDouble(60, 1.0);
    putDouble(68, 0.0);
    put32(76, 3);
    putDouble(80, 1.0);
    putDouble(88, 1.0);
    // The second block repeats bytes 32 to 175 at 176 and so fills the message to 176 + 144 = 320.
    // Copy only once the first block is complete and before the two changes below, which belong to
    // the second block alone: offsets 192 and 196 match 48 and 52 in the first.
    std::memcpy(golden.data() + 176, golden.data() + 32, 144);
    put32(192, 1);
    put32(196, 2);
    EXPECT_EQ(messages[0], golden);

    struct Expected {
        uint32_t code;
        double x, y;
        uint32_t edge;
    };
    // Phases become event codes: moved is 6, ended 2 and began 1. The edge is 0 when the caller
    // gives none. The ignored move between the last two touches leaves no entry here.
    std::vector<Expected> rest = {{6, 0.25, 0.75, 0}, {2, 0.25, 0.75, 0}, {1, 0.5, 0.5, 0}};
    for (size_t i = 0; i < rest.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(read<uint32_t>(messages[i + 1], 56), rest[i].code);
        EXPECT_EQ(read<double>(messages[i + 1], 60), rest[i].x);
        EXPECT_EQ(read<double>(messages[i + 1], 68), rest[i].y);
        EXPECT_EQ(read<uint32_t>(messages[i + 1], 76), rest[i].edge);
    }
    // NaN has no place in the range to be clamped to, so the touch is refused.
    EXPECT_FALSE(hid->touch(std::nan(""), 0.5, 0));
}

TEST_F(HIDTest, DroppedTouchIsLogged) {
    auto udid = devices_.add("iPhone 16");
    // The answer 1 stands for a dropped message; the default 0 accepts it. The touches still
    // return true, because the answer comes only after the send.
    HIDCapture capture(deviceFolder(udid), 1);
    auto hid = PevraSimHID::forUDID(udid, developerDir());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(hid->touch(0.5, 0.5, 0));
    // The answer arrives after the message; the client's reader logs it through our completion.
    // A second message is answered only after the first answer went out.
    EXPECT_TRUE(hid->touch(0.5, 0.5, 2));
    EXPECT_TRUE(eventually([&] { return capture.messages().size() == 2; }));
    // Stderr is still being captured while the client is let go, so what it logs up to then is in
    // the text searched below.
    hid.reset();
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[simbridge] touch send failed: The device dropped the HID message."), std::string::npos) << log;
}

TEST_F(HIDTest, RotationMessageLayout) {
    auto m = PevraSimHID::rotationMessage(7, 3);
    ASSERT_EQ(m.size(), 108u);
    // Pairs of offset and expected value. The length 108 appears again at offset 4, the first
    // argument 7 at offset 8 and the orientation 3 at offset 76. Offsets that are not listed are
    // not checked.
    std::vector<std::pair<size_t, uint32_t>> fields = {{0, 0x13}, {4, 108}, {8, 7}, {12, 0}, {16, 0},
                                                       {20, 123}, {24, 0x00020032}, {72, 4}, {76, 3}};
    for (auto [at, value] : fields) EXPECT_EQ(read<uint32_t>(m, at), value) << "offset " << at;
}

TEST_F(HIDTest, TapPressesTheButtonAndRotationTurnsTheApp) {
    auto device = devices_.addBooted("iPhone 16");
    FakeApp app(device.udid, "Catalog");
    waitForFrontmost(device.udid, "Catalog");
    auto hid = PevraSimHID::forUDID(device.udid, developerDir());
    // The button's centre: (80, 142) of 393 x 852 points.
    ASSERT_TRUE(hid->touch(80.0 / 393, 142.0 / 852, 0));
    // Ending at the same point makes a tap, so the app reports the press as well as two touches.
    ASSERT_TRUE(hid->touch(80.0 / 393, 142.0 / 852, 2));
    ASSERT_TRUE(hid->rotateTo(3));
    ASSERT_TRUE(eventually([&] { return !app.of("pressed").empty() && !app.of("rotate").empty(); }));
    EXPECT_EQ(app.of("pressed")[0]["id"], 2);
    EXPECT_EQ(app.of("rotate")[0]["orientation"], 3);
    auto touches = app.of("touch");
    ASSERT_EQ(touches.size(), 2u);
    EXPECT_EQ(touches[0]["phase"], "began");
    EXPECT_EQ(touches[1]["phase"], "ended");

    // The daemon gone: both answer false, the rotation within its limit.
    PevraSimHID::setRotationTimeout(0.2);
    ASSERT_TRUE(Shell::xcrun({"simctl", "shutdown", device.udid}).ok());
    EXPECT_FALSE(hid->touch(0.5, 0.5, 0));
    EXPECT_FALSE(hid->rotateTo(1));
}

TEST_F(HIDTest, RotationGivesUpWhenThePortIsFull) {
    auto udid = devices_.add("iPhone 16");
    int port = socket(AF_UNIX, SOCK_DGRAM, 0);
    pvsocket::Address address(deviceFolder(udid) + "/PurpleWorkspacePort");
    ASSERT_EQ(bind(port, address.get(), address.size()), 0);
    // The device is not booted, so the capture provides its hid.sock; only the rotation port is
    // under test.
    HIDCapture capture(deviceFolder(udid));
    auto hid = PevraSimHID::forUDID(udid, developerDir());
    // Kept short because the last rotation waits out the whole limit before it answers false.
    PevraSimHID::setRotationTimeout(0.05);
    // Nobody reads the port: sends succeed until its queue is full, then the limit ends them.
    int sent = 0;
    while (sent < 10000 && hid->rotateTo(1)) ++sent;
    // The count is only a stop for the loop. Ending below it means that rotateTo returned false.
    EXPECT_LT(sent, 10000);
    close(port);
}

}  // namespace
}  // namespace pevra::testkit

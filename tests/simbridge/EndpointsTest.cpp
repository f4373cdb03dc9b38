/*
 * Writes raw bytes to the sockets in a device's folder and checks what the daemon does with them:
 * its answer byte, the lines in daemon.log and the events that reach the FakeApp. On each socket
 * the valid message goes last, so its arrival shows that the bad ones before it were dropped
 * without ending the service. A second test checks the sockets' file modes.
 */
#include "BridgeTestKit.h"
#include "../../standin/simframeworks/UnixSocket.h"

#include <cmath>
#include <cstring>
#include <poll.h>

namespace pevra::testkit {
namespace {

class EndpointsTest : public BridgeTest {};

// Builds a touch message that passes the header check, with x at bytes 60 to 67 and y at 68 to 75.
// The fields are copied in with memcpy because those offsets are not aligned for a double. Tests
// spoil one field of the result to reach one check.
std::vector<uint8_t> touchMessage(uint32_t code, double x, double y) {
    std::vector<uint8_t> m(320, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&m[at], &v, 4); };
    put32(24, 144);
    m[28] = 2;
    put32(32, 11);
    put32(56, code);
    std::memcpy(&m[60], &x, 8);
    std::memcpy(&m[68], &y, 8);
    return m;
}

/// The daemon's answer byte to one message, or -1 when none came within the limit.
int answerTo(int fd, const std::vector<uint8_t>& message) {
    // MSG_NOSIGNAL turns a closed connection into a failed send; otherwise SIGPIPE would end the
    // whole test program.
    if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) != ssize_t(message.size())) return -1;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(bridgeWaitLimit * 1000)) != 1) return -1;
    char answer;
    // If the daemon closes the connection, poll reports it readable and recv returns 0, which also
    // gives -1.
    return recv(fd, &answer, 1, 0) == 1 ? answer : -1;
}

TEST_F(EndpointsTest, MalformedMessagesAreDroppedAndLogged) {
    auto device = devices_.addBooted("iPhone 16");
    FakeApp app(device.udid, "Catalog");
    waitForFrontmost(device.udid, "Catalog");
    std::string folder = deviceFolder(device.udid);

    int hid = pvsocket::connectTo(folder + "/hid.sock", SOCK_STREAM);
    ASSERT_GE(hid, 0);
    auto badHeader = touchMessage(1, 0.5, 0.5);
    // Only this byte differs from a valid message, so nothing else can be the cause of the drop.
    badHeader[28] = 1;
    struct Case {
        const char* name;
        std::vector<uint8_t> message;
        int answer;
        const char* log;
    };
    // Answer 1 means dropped and 0 means passed on. All cases share one connection, so each also
    // shows that the drop before it left the link usable.
    std::vector<Case> cases = {
        {"bad header", badHeader, 1, "dropped a touch message with a bad header"},
        {"unknown code", touchMessage(4, 0.5, 0.5), 1, "dropped a touch message with event code 4"},
        {"not finite", touchMessage(1, std::nan(""), 0.5), 1, "dropped a touch message outside the screen"},
        {"off screen", touchMessage(1, 0.5, 1.5), 1, "dropped a touch message outside the screen"},
        {"good", touchMessage(1, 0.5, 0.25), 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answerTo(hid, c.message), c.answer);
        if (c.log) {
            // Read once without polling, which relies on the daemon writing its log line before it
            // sends the answer.
            EXPECT_NE(Files::read(folder + "/daemon.log").value_or("").find(c.log), std::string::npos);
        }
    }
    close(hid);
    ASSERT_TRUE(eventually([&] { return app.of("touch").size() == 1; }));
    // Only the good message has y 0.25, so the single touch recorded is that one.
    EXPECT_EQ(app.of("touch")[0]["y"], 0.25);

    // Rotation: only the exact message moves the app.
    int port = pvsocket::connectTo(folder + "/PurpleWorkspacePort", SOCK_DGRAM);
    ASSERT_GE(port, 0);
    auto rotation = PevraSimHID::rotationMessage(0, 4);
    auto wrongId = rotation;
    wrongId[20] = 124;
    auto wrongOrientation = PevraSimHID::rotationMessage(0, 5);
    for (const auto& m : {std::vector<uint8_t>(rotation.begin(), rotation.begin() + 100), wrongId, wrongOrientation, rotation})
        ASSERT_EQ(send(port, m.data(), m.size(), 0), ssize_t(m.size()));
    close(port);
    // Nothing answers on this port. The valid message was sent last, so once its event shows, the
    // three before it have been handled and logged.
    ASSERT_TRUE(eventually([&] { return !app.of("rotate").empty(); }));
    EXPECT_EQ(app.of("rotate").size(), 1u);
    EXPECT_EQ(app.of("rotate")[0]["orientation"], 4);
    auto log = Files::read(folder + "/daemon.log").value_or("");
    for (const char* line : {"dropped a rotation message of 100 bytes", "dropped a rotation message with a bad header",
                             "dropped a rotation to 5"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    // The host link drops what is not a JSON object and goes on.
    int host = pvsocket::connectTo(folder + "/host.sock", SOCK_STREAM);
    ASSERT_GE(host, 0);
    // Lines end at the newline: the first is not JSON, the second is JSON but an array, and only
    // the third is an object the daemon can act on.
    std::string lines = "not json\n[1,2]\n{\"type\":\"memoryWarning\",\"id\":7}\n";
    ASSERT_EQ(send(host, lines.data(), lines.size(), MSG_NOSIGNAL), ssize_t(lines.size()));
    ASSERT_TRUE(eventually([&] { return !app.of("memoryWarning").empty(); }));
    close(host);
    log = Files::read(folder + "/daemon.log").value_or("");
    EXPECT_NE(log.find("dropped a line that is not JSON"), std::string::npos);
    EXPECT_NE(log.find("dropped a line that is not a JSON object"), std::string::npos);
}

TEST_F(EndpointsTest, SocketsAreTheUsersOnly) {
    auto device = devices_.addBooted("iPhone 16");
    for (const char* name : {"hid.sock", "host.sock", "PurpleWorkspacePort", "sim.sock"}) {
        struct stat st {};
        ASSERT_EQ(stat((deviceFolder(device.udid) + "/" + name).c_str(), &st), 0) << name;
        // The mask removes the file type bits; 0600 is read and write for the owner and nothing
        // for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

}  // namespace
}  // namespace pevra::testkit

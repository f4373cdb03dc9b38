/*
 * Checks how the user at the other end of a local TCP connection is found. The first test parses a
 * fixed socket table in the layout of Linux's /proc/net/tcp; the second asks about live sockets on
 * the loopback address. In the live test both ends belong to this process, so the expected answer
 * is its own user id.
 */
#include <gtest/gtest.h>

#include "platform/PeerCredentials.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

using namespace pevra;
using PeerCredentials::Endpoint;

namespace {
// 127.0.0.1 as the table prints it on a little-endian machine, and as s_addr reads there.
constexpr uint32_t loopback = 0x0100007F;

// Rows 1 and 2 are the two ends of one connection, with local and remote address swapped. Row 4
// breaks off early, and row 5 has a user id that is not a number. Ports are in hex.
const char* table =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:A1B2 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1 0 100 0 0 10 0\n"
    "   1: 0100007F:D431 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000  1000        0 12 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:A1B2 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 13 1 0 20 4 30 10 -1\n"
    "   3: 0100007F:D432 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000     0        0 14 1 0 20 4 30 10 -1\n"
    "   4: garbage\n"
    "   5: 0100007F:D433 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000  12x        0 15\n";
}  // namespace

TEST(PeerCredentials, SocketTableRows) {
    struct Case {
        uint16_t peerPort;
        std::optional<uint32_t> uid;
    };
    // The peer's endpoint has to match the local column and ours the remote one. For port D431
    // that picks row 1; row 2 has the same pair the other way round.
    const Case cases[] = {
        {0xD431, 1000u},          // the peer's own row, not the listener's accepted twin
        {0xD432, 0u},             // root
        {0xD433, std::nullopt},   // unreadable uid
        {0xD434, std::nullopt},   // no row
    };
    for (const auto& c : cases)
        EXPECT_EQ(PeerCredentials::uidFromSocketTable(table, {loopback, c.peerPort}, {loopback, 0xA1B2}), c.uid)
            << c.peerPort;
    EXPECT_EQ(PeerCredentials::uidFromSocketTable("", {loopback, 1}, {loopback, 2}), std::nullopt);
}

namespace {
/// A listening loopback socket and its port.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    // Port 0 in the bind lets the kernel choose a free port, so getsockname must come afterwards
    // to learn which one. The backlog of 64 holds the 51 connections that the test opens before it
    // accepts any.
    Listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 64);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    // The caller owns the returned descriptor and must close it; a failed connection gives -1.
    int connect() const {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? c : -1;
    }
};
}  // namespace

TEST(PeerCredentials, TheKernelNamesTheOwnerOfTheOtherEnd) {
    Listener listener;
    // Other connections on the machine do not confuse the answer.
    std::vector<int> others;
    for (int i = 0; i < 50; ++i) others.push_back(listener.connect());
    int client = listener.connect();
    ASSERT_GE(client, 0);
    std::vector<int> accepted;
    // Runs once more than there are others, 51 times, to take in the client's connection as well.
    for (size_t i = 0; i <= others.size(); ++i) accepted.push_back(::accept(listener.fd, nullptr, nullptr));
    for (int fd : accepted) EXPECT_EQ(PeerCredentials::peerUid(fd), PeerCredentials::currentUid());
    // The question works from the connecting side too, not just for accepted sockets.
    EXPECT_EQ(PeerCredentials::peerUid(client), PeerCredentials::currentUid());

    // Not a connected IPv4 socket: nothing.
    EXPECT_EQ(PeerCredentials::peerUid(listener.fd), std::nullopt);
    // A bad descriptor and a pipe give an empty result, just as the listening socket does, which
    // has no peer.
    EXPECT_EQ(PeerCredentials::peerUid(-1), std::nullopt);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(PeerCredentials::peerUid(fds[0]), std::nullopt);
    for (int fd : {fds[0], fds[1], client}) ::close(fd);
    for (int fd : others) ::close(fd);
    for (int fd : accepted) ::close(fd);
}

#include <gtest/gtest.h>

#include "platform/PeerCredentials.h"

using namespace pevra;
using PeerCredentials::Endpoint;

namespace {
// 127.0.0.1 as the table prints it on a little-endian machine, and as s_addr reads there.
constexpr uint32_t loopback = 0x0100007F;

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

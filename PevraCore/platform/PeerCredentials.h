#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

/// Who is at the other end of a loopback TCP connection. The runtime link accepts the person's
/// app only when it runs as the same user as we do.
namespace pevra::PeerCredentials {

/// One end of an IPv4 connection: the address as the system stores it (network order, read as a
/// host integer) and the port in host order.
struct Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

/// The user id owning the socket whose local end is `local` and remote end `remote`, from the
/// text of the system's IPv4 socket table (/proc/net/tcp); nothing when no row matches.
std::optional<uint32_t> uidFromSocketTable(std::string_view table, Endpoint local, Endpoint remote);

/// The user id of the process at the other end of the connected loopback socket `fd`; nothing
/// when it cannot be told. Asks the kernel about that one socket, so its cost does not grow with
/// the machine's other connections.
std::optional<uint32_t> peerUid(int fd);

/// Our own user id.
uint32_t currentUid();

}  // namespace pevra::PeerCredentials

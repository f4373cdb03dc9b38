#include "platform/PeerCredentials.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "support/Files.h"
#include "support/Text.h"

namespace pevra::PeerCredentials {

namespace {

/// "0100007F:1F90": the address word and the port, both in hex.
std::optional<Endpoint> parseEndpoint(std::string_view field) {
    auto colon = field.find(':');
    if (colon != 8 || field.size() != 13) return std::nullopt;
    Endpoint e;
    uint32_t port = 0;
    auto a = std::from_chars(field.data(), field.data() + 8, e.address, 16);
    auto p = std::from_chars(field.data() + 9, field.data() + 13, port, 16);
    if (a.ec != std::errc() || a.ptr != field.data() + 8 || p.ec != std::errc() || p.ptr != field.data() + 13)
        return std::nullopt;
    e.port = static_cast<uint16_t>(port);
    return e;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

}  // namespace

std::optional<uint32_t> uidFromSocketTable(std::string_view table, Endpoint local, Endpoint remote) {
    // Columns: sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    size_t start = 0;
    while (start < table.size()) {
        size_t end = table.find('\n', start);
        if (end == std::string_view::npos) end = table.size();
        auto f = fields(table.substr(start, end - start));
        start = end + 1;
        if (f.size() < 8) continue;
        auto l = parseEndpoint(f[1]);
        auto r = parseEndpoint(f[2]);
        if (!l || !r || !(*l == local) || !(*r == remote)) continue;
        uint32_t uid = 0;
        auto u = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid, 10);
        if (u.ec != std::errc() || u.ptr != f[7].data() + f[7].size()) return std::nullopt;
        return uid;
    }
    return std::nullopt;
}

std::optional<uint32_t> peerUid(int fd) {
    sockaddr_in ours{}, theirs{};
    socklen_t a = sizeof ours, b = sizeof theirs;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &a) != 0 || ours.sin_family != AF_INET) return std::nullopt;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &b) != 0 || theirs.sin_family != AF_INET)
        return std::nullopt;
    auto table = Files::read("/proc/net/tcp");
    if (!table) return std::nullopt;
    // The peer's socket is the row whose local end is their address and remote end is ours.
    return uidFromSocketTable(*table, {theirs.sin_addr.s_addr, ntohs(theirs.sin_port)},
                              {ours.sin_addr.s_addr, ntohs(ours.sin_port)});
}

uint32_t currentUid() { return static_cast<uint32_t>(::getuid()); }

}  // namespace pevra::PeerCredentials

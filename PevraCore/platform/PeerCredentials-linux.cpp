#include "platform/PeerCredentials.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

namespace {

/// The owner of the IPv4 TCP socket with these two ends, asked of the kernel's socket
/// diagnostics. `unanswered` tells a refused question from a socket that is not there.
std::optional<uint32_t> socketUid(const sockaddr_in& local, const sockaddr_in& remote, bool* unanswered) {
    *unanswered = true;
    int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{nl};
    // The kernel never keeps a reply waiting; the limit only guards against a broken one.
    timeval limit{1, 0};
    ::setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;  // one socket by its exact ends, not a dump
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = local.sin_port;
    message.request.id.idiag_dport = remote.sin_port;
    message.request.id.idiag_src[0] = local.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = remote.sin_addr.s_addr;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do sent = ::sendto(nl, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof message)) return std::nullopt;

    alignas(nlmsghdr) char buffer[8192];
    ssize_t n;
    do n = ::recv(nl, buffer, sizeof buffer, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    *unanswered = false;
    const auto* h = reinterpret_cast<const nlmsghdr*>(buffer);
    if (!NLMSG_OK(h, static_cast<unsigned>(n)) || h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // no such socket
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    return static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
}

}  // namespace

std::optional<uint32_t> peerUid(int fd) {
    sockaddr_in ours{}, theirs{};
    socklen_t a = sizeof ours, b = sizeof theirs;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &a) != 0 || ours.sin_family != AF_INET) return std::nullopt;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &b) != 0 || theirs.sin_family != AF_INET)
        return std::nullopt;
    // The peer's socket is the one whose local end is their address and remote end is ours.
    bool unanswered = false;
    auto uid = socketUid(theirs, ours, &unanswered);
    if (!unanswered) return uid;
    // Only where the kernel refuses socket diagnostics: the whole table, slow with many sockets.
    auto table = Files::read("/proc/net/tcp");
    if (!table) return std::nullopt;
    return uidFromSocketTable(*table, {theirs.sin_addr.s_addr, ntohs(theirs.sin_port)},
                              {ours.sin_addr.s_addr, ntohs(ours.sin_port)});
}

uint32_t currentUid() { return static_cast<uint32_t>(::getuid()); }

}  // namespace pevra::PeerCredentials

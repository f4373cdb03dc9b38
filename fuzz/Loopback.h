#pragma once
// What the harnesses of the loopback servers share: a home folder of their own, so nothing they
// start reads or writes the real one, and a client socket with bounded waits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace pevra::fuzz {

/// Points HOME at a fresh private folder (once per process, removed at exit) and forgets any
/// control port given from outside, so every request stays inside this process.
inline void privateHome() {
    static const bool done = [] {
        static std::string folder = (std::filesystem::temp_directory_path() / "pevra-fuzz-XXXXXX").string();
        if (!::mkdtemp(folder.data())) std::abort();
        ::setenv("HOME", folder.c_str(), 1);
        ::unsetenv("PEVRA_CONTROL_PORT");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return true;
    }();
    (void)done;
}

/// Every "$TOKEN" in the input replaced by the token, so inputs can carry a valid one.
inline std::string withToken(std::string_view input, const std::string& token) {
    std::string out;
    out.reserve(input.size());
    for (size_t at = 0;;) {
        auto hit = input.find("$TOKEN", at);
        out.append(input.substr(at, hit == std::string_view::npos ? std::string_view::npos : hit - at));
        if (hit == std::string_view::npos) return out;
        out += token;
        at = hit + 6;
    }
}

/// A connected socket to 127.0.0.1:port; -1 when it could not connect. Each call comes from
/// another 127.x.y.z address: tens of thousands of short connections a minute would otherwise use
/// up the local ports the closed ones hold for a minute.
inline int connectLoopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    static uint32_t next = 0;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(0x7f000000u | (2 + next++ % 0xfffff0u));
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);  // else any local address
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// Writes all of `bytes`, reading (and keeping) what the peer sends meanwhile so neither side
/// waits on a full socket, then half-closes and reads on until the peer closes or `limit` passes.
/// Returns whether the peer closed in time.
inline bool exchange(int fd, std::string_view bytes, std::string& received, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool halfClosed = false;
    char chunk[65536];
    for (;;) {
        if (!halfClosed && bytes.empty()) {
            ::shutdown(fd, SHUT_WR);
            halfClosed = true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, short(POLLIN | (halfClosed ? 0 : POLLOUT)), 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0) continue;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n == 0) return true;
            if (n < 0 && errno != EAGAIN && errno != EINTR) return true;  // reset by the peer: closed too
            if (n > 0) received.append(chunk, static_cast<size_t>(n));
        }
        if (!halfClosed && (p.revents & POLLOUT)) {
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) bytes.remove_prefix(static_cast<size_t>(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR) bytes = {};  // the peer has gone
        }
    }
}

}  // namespace pevra::fuzz

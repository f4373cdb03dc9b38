#pragma once
// The session's side of the runtime link as the tests play it: a loopback listener and line reading.
#include "TestKit.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace linkpeer {

using nlohmann::json;

/// Every wait is bounded.
inline std::chrono::milliseconds waitLimit() {
    return std::chrono::milliseconds(int64_t(pevra::testkit::waitSeconds(30) * 1000));
}

class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() {
        if (peer_ >= 0) ::close(peer_);
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    bool accept() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(waitLimit().count())) <= 0) return false;
        peer_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return peer_ >= 0;
    }
    void write(const std::string& bytes) {
        for (size_t off = 0; off < bytes.size();) {
            ssize_t n = ::send(peer_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            off += size_t(n);
        }
    }
    /// The next line; null when none came in time.
    json next(std::chrono::milliseconds limit = waitLimit()) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                auto m = json::parse(buffer_.substr(0, nl), nullptr, false);
                buffer_.erase(0, nl + 1);
                return m;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{peer_, POLLIN, 0};
            if (left.count() < 0 || ::poll(&p, 1, int(left.count())) <= 0) return nullptr;
            char chunk[65536];
            ssize_t n = ::recv(peer_, chunk, sizeof chunk, 0);
            if (n <= 0) return nullptr;
            buffer_.append(chunk, size_t(n));
        }
    }
    void closePeer() {
        ::close(peer_);
        peer_ = -1;
    }

private:
    int fd_ = -1, peer_ = -1;
    uint16_t port_ = 0;
    std::string buffer_;
};


}  // namespace linkpeer

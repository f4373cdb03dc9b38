#pragma once
// One end of a stream socket carrying newline-ended lines, as the tests' peers speak the engine's
// line protocols. Every read gives up after its limit, so a fault fails a test instead of hanging it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pevra::testkit {

class LineSocket {
public:
    LineSocket() = default;
    /// Takes over a connected socket.
    explicit LineSocket(int fd) : fd_(fd) {}
    ~LineSocket() { close(); }
    LineSocket(const LineSocket&) = delete;
    LineSocket& operator=(const LineSocket&) = delete;
    LineSocket(LineSocket&& other) noexcept { *this = std::move(other); }
    LineSocket& operator=(LineSocket&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
            eof_ = other.eof_;
            buffer_ = std::move(other.buffer_);
        }
        return *this;
    }

    /// A socket connected to the port on the loopback address; not open when nobody listens.
    static LineSocket loopback(uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        return connected(fd, ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
    }
    /// A socket connected to a Unix socket file; not open when nobody listens there.
    static LineSocket unixPath(const std::string& path) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Temporary folders make long paths: connect through the folder's descriptor.
        auto slash = path.rfind('/');
        int folder = ::open(slash == std::string::npos ? "." : path.substr(0, slash).c_str(), O_PATH | O_CLOEXEC);
        std::string where = "/proc/self/fd/" + std::to_string(folder) + "/" + path.substr(slash + 1);
        std::strncpy(addr.sun_path, where.c_str(), sizeof addr.sun_path - 1);
        bool ok = folder >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (folder >= 0) ::close(folder);
        return connected(fd, ok);
    }

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    /// Sends all the bytes; false when the connection broke first.
    bool sendAll(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(size_t(n));
        }
        return true;
    }

    /// The next line without its newline; nothing at the end of the stream or once `limit` seconds passed.
    std::optional<std::string> line(double limit) {
        auto end = deadline(limit);
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            if (!fill(end)) return std::nullopt;
        }
    }

    /// Reads to the end of the stream, keeping what came for `line`; whether the peer closed
    /// the connection within `limit` seconds.
    bool closedByPeer(double limit) {
        auto end = deadline(limit);
        while (fill(end)) {
        }
        return eof_;
    }

    void shutdown(int how) { ::shutdown(fd_, how); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    using Clock = std::chrono::steady_clock;

    static LineSocket connected(int fd, bool ok) {
        if (!ok) {
            if (fd >= 0) ::close(fd);
            return LineSocket();
        }
        return LineSocket(fd);
    }
    static Clock::time_point deadline(double limit) {
        return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
    }
    bool fill(Clock::time_point end) {
        if (fd_ < 0 || eof_) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        if (left < 0 || ::poll(&p, 1, int(left)) <= 0) return false;
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(chunk, size_t(n));
        return true;
    }

    int fd_ = -1;
    bool eof_ = false;
    std::string buffer_;
};

}  // namespace pevra::testkit

#pragma once
// The app's end of a runtime link, in the test's process: a plain blocking socket that says hello
// and reads and writes JSON lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/Json.h"

namespace pevra::testkit {

// Upper bound of every wait here; only reached when something is broken.
inline constexpr int kWaitMs = 20000;

class Peer {
public:
    explicit Peer(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Peer() { ::close(fd_); }
    bool connected() const { return ok_; }
    void write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    void hello(const std::string& token, int pid = 42) {
        write(JSONValue{{"type", "hello"}, {"token", token}, {"pid", pid}, {"process", "App"}, {"bundle", "b"},
                        {"preloaded", JSONValue::array()}}
                  .dump() +
              "\n");
    }
    /// The next line, or nothing when the link closed the socket (or the wait ran out).
    std::optional<std::string> readLine() {
        for (;;) {
            auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            if (!fill()) return std::nullopt;
        }
    }
    std::optional<JSONValue> readMessage() {
        auto line = readLine();
        if (!line) return std::nullopt;
        return JSONValue::parse(*line);
    }
    /// Whether the link closes this socket (reads until end of stream).
    bool closedByLink() {
        while (fill()) buffer_.clear();
        return eof_;
    }
    void shutdownWrite() { ::shutdown(fd_, SHUT_RDWR); }

private:
    bool fill() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0) return false;
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    int fd_ = -1;
    bool ok_ = false;
    bool eof_ = false;
    std::string buffer_;
};

}  // namespace pevra::testkit

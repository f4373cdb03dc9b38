#pragma once
// Loopback hosts that give no answer, for the network's failure paths: a port that refuses
// every connection, and a server that takes connections and never says a word.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace pevra::testkit {

/// A loopback port that nothing listens on: a connection is refused at once.
inline int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

/// Listens on a loopback port and never accepts: the kernel completes the connection, and the
/// request then waits for a reply that never comes.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 64);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

/// GitHub out of reach both ways, each as the host (address and port) to point the client at and
/// the sentence the person is then shown: first a refused connection, then a server that takes the
/// connection and never answers.
class UnreachableGitHub {
public:
    struct Case {
        std::string host;
        std::string error;
    };
    UnreachableGitHub() {
        const std::string refused = "127.0.0.1:" + std::to_string(closedPort());
        const std::string quiet = "127.0.0.1:" + std::to_string(silent_.port());
        cases_ = {
            {refused, "Can't reach GitHub at " + refused + ". Check your connection and try again."},
            {quiet, "GitHub at " + quiet + " didn't answer in time. Try again in a moment."},
        };
    }
    const std::vector<Case>& cases() const { return cases_; }

private:
    SilentServer silent_;
    std::vector<Case> cases_;
};

}  // namespace pevra::testkit

#pragma once
// The session's side of the runtime link as the tests play it: a loopback listener and line reading.
#include "LineSocket.h"
#include "TestKit.h"
#include "platform/Shell.h"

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
    ~Listener() { ::close(fd_); }
    uint16_t port() const { return port_; }
    bool accept() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(waitLimit().count())) <= 0) return false;
        peer_ = pevra::testkit::LineSocket(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
        return peer_.isOpen();
    }
    void write(const std::string& bytes) { ASSERT_TRUE(peer_.sendAll(bytes)); }
    /// The next line; null when none came in time.
    json next(std::chrono::milliseconds limit = waitLimit()) {
        auto line = peer_.line(double(limit.count()) / 1000);
        if (!line) return nullptr;
        return json::parse(*line, nullptr, false);
    }
    void closePeer() { peer_.close(); }
    /// Sends `request` with the next id and gives the reply, which must carry that id.
    json ask(json request) {
        request["id"] = ++lastId_;
        write(request.dump() + "\n");
        json reply = next();
        EXPECT_EQ(reply["id"], lastId_) << reply.dump();
        return reply;
    }

private:
    int fd_ = -1;
    pevra::testkit::LineSocket peer_;
    uint16_t port_ = 0;
    int lastId_ = 0;
};


/// simctl launch options that insert the runtime library and point its link at `listener` (token
/// "00ff"); with `stateDir`, the runtime loads code only from inside that folder.
inline pevra::Shell::Options linkedLaunch(const Listener& listener, const std::string& stateDir = "") {
    pevra::Shell::Options o;
    o.env["SIMCTL_CHILD_DYLD_INSERT_LIBRARIES"] = pevra::testkit::built(PEVRA_RUNTIME_LIBRARY);
    o.env["SIMCTL_CHILD_PEVRA_PORT"] = std::to_string(listener.port());
    o.env["SIMCTL_CHILD_PEVRA_TOKEN"] = "00ff";
    if (!stateDir.empty()) o.env["SIMCTL_CHILD_PEVRA_STATE_DIRS"] = json::array({stateDir}).dump();
    return o;
}

}  // namespace linkpeer

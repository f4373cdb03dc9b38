#pragma once
// The app's end of a runtime link, in the test's process: a plain blocking socket that says hello
// and reads and writes JSON lines.
#include <optional>
#include <string>

#include "LineSocket.h"
#include "support/Json.h"

namespace pevra::testkit {

// Upper bound of every wait here; only reached when something is broken.
inline constexpr int kWaitMs = 20000;

class Peer {
public:
    explicit Peer(uint16_t port) : socket_(LineSocket::loopback(port)) {}
    bool connected() const { return socket_.isOpen(); }
    void write(const std::string& bytes) { socket_.sendAll(bytes); }
    void hello(const std::string& token, int pid = 42) {
        write(JSONValue{{"type", "hello"}, {"token", token}, {"pid", pid}, {"process", "App"}, {"bundle", "b"},
                        {"preloaded", JSONValue::array()}}
                  .dump() +
              "\n");
    }
    /// The next line, or nothing when the link closed the socket (or the wait ran out).
    std::optional<std::string> readLine() { return socket_.line(kWaitMs / 1000.0); }
    std::optional<JSONValue> readMessage() {
        auto line = readLine();
        if (!line) return std::nullopt;
        return JSONValue::parse(*line);
    }
    /// Whether the link closes this socket (reads until end of stream).
    bool closedByLink() { return socket_.closedByPeer(kWaitMs / 1000.0); }
    void shutdownWrite() { socket_.shutdown(SHUT_RDWR); }

private:
    LineSocket socket_;
};

}  // namespace pevra::testkit

#pragma once
// The stand-in device's side of an app test: the frame counter of its framebuffer and an input peer
// on its app channel (sim.sock), as the simulator tools and the device window use them.
#include "LineSocket.h"
#include "TestKit.h"
#include "support/Files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

namespace pevra::testkit {

/// How long an app test waits for a built app to draw or answer: generous, since a build and a
/// launch share a loaded machine; PEVRA_TEST_WAIT stretches it like every other wait.
inline double appWaitLimit() { return waitSeconds(90); }

inline bool waitForApp(const std::function<bool()>& done) { return eventually(done, appWaitLimit()); }

/// The number of frames the app has drawn into the device's framebuffer (0 before the first).
inline uint64_t frameCounter(const std::string& framebuffer) {
    auto bytes = Files::read(framebuffer);
    if (!bytes || bytes->size() < 32) return 0;
    uint64_t frame;
    std::memcpy(&frame, bytes->data() + 24, sizeof frame);
    return frame;
}

/// An input peer on the device's app channel.
class DeviceChannel {
public:
    explicit DeviceChannel(const std::string& path) : socket_(LineSocket::unixPath(path)) {
        if (connected()) send({{"type", "hello"}, {"role", "input"}});
    }
    /// Closes only once the daemon has read everything sent: it answers an input peer's hello, and
    /// a close with that answer unread would lose the lines still on their way.
    ~DeviceChannel() {
        if (!connected()) return;
        socket_.shutdown(SHUT_WR);
        socket_.closedByPeer(5);
    }
    DeviceChannel(const DeviceChannel&) = delete;
    DeviceChannel& operator=(const DeviceChannel&) = delete;
    bool connected() const { return socket_.isOpen(); }

    void send(const nlohmann::json& m) { sendRaw(m.dump() + "\n"); }
    void sendRaw(const std::string& text) { ASSERT_TRUE(socket_.sendAll(text)); }

    /// The next message for which `match` holds, skipping others; null when none came in time.
    nlohmann::json next(const std::function<bool(const nlohmann::json&)>& match) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(appWaitLimit());
        for (;;) {
            double left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
            auto line = socket_.line(std::max(0.0, left));  // lines already read still count
            if (!line) return nullptr;
            auto m = nlohmann::json::parse(*line, nullptr, false);
            if (m.is_object() && match(m)) return m;
        }
    }

    /// Asks the app's accessibility side and waits for the answer with the same id.
    nlohmann::json ax(const nlohmann::json& request) {
        nlohmann::json m = request;
        m["type"] = "ax";
        m["id"] = ++ids_;
        send(m);
        int id = ids_;
        return next([id](const nlohmann::json& r) { return r.value("type", "") == "ax" && r.value("id", -1) == id; });
    }

    /// The frontmost app's element tree; null when it gave none.
    nlohmann::json frontmost() {
        auto r = ax({{"op", "frontmost"}});
        return r.is_object() && r.contains("element") ? r["element"] : nlohmann::json();
    }

    /// One touch phase at a point given as a fraction of the screen.
    void touch(const char* phase, double x, double y) {
        send({{"type", "touch"}, {"phase", phase}, {"x", x}, {"y", y}, {"edge", 0}});
    }

private:
    LineSocket socket_;
    int ids_ = 0;
};

}  // namespace pevra::testkit

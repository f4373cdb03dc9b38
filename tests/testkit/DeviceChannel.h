#pragma once
// The stand-in device's side of an app test: the frame counter of its framebuffer and an input peer
// on its app channel (sim.sock), as the simulator tools and the device window use them.
#include "TestKit.h"
#include "support/Files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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
    explicit DeviceChannel(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Temporary folders make long paths: connect through the folder's descriptor.
        int folder = ::open(path.substr(0, path.rfind('/')).c_str(), O_PATH | O_CLOEXEC);
        std::string where = "/proc/self/fd/" + std::to_string(folder) + path.substr(path.rfind('/'));
        std::strncpy(addr.sun_path, where.c_str(), sizeof addr.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(folder);
        if (connected_) send({{"type", "hello"}, {"role", "input"}});
    }
    /// Closes only once the daemon has read everything sent: it answers an input peer's hello, and
    /// a close with that answer unread would lose the lines still on their way.
    ~DeviceChannel() {
        if (connected_ && ::shutdown(fd_, SHUT_WR) == 0) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            char chunk[4096];
            for (;;) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
                pollfd p{fd_, POLLIN, 0};
                if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
                if (::recv(fd_, chunk, sizeof chunk, 0) <= 0) break;
            }
        }
        ::close(fd_);
    }
    DeviceChannel(const DeviceChannel&) = delete;
    DeviceChannel& operator=(const DeviceChannel&) = delete;
    bool connected() const { return connected_; }

    void send(const nlohmann::json& m) { sendRaw(m.dump() + "\n"); }
    void sendRaw(const std::string& text) {
        for (size_t off = 0; off < text.size();) {
            ssize_t n = ::send(fd_, text.data() + off, text.size() - off, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            off += size_t(n);
        }
    }

    /// The next message for which `match` holds, skipping others; null when none came in time.
    nlohmann::json next(const std::function<bool(const nlohmann::json&)>& match) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(appWaitLimit());
        for (;;) {
            size_t nl;
            while ((nl = buffer_.find('\n')) != std::string::npos) {
                auto m = nlohmann::json::parse(buffer_.substr(0, nl), nullptr, false);
                buffer_.erase(0, nl + 1);
                if (m.is_object() && match(m)) return m;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return nullptr;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) return nullptr;
            char chunk[65536];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return nullptr;
            buffer_.append(chunk, size_t(n));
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
    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
    int ids_ = 0;
};

}  // namespace pevra::testkit

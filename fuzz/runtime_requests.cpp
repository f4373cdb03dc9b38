// The runtime's end of the link reading the session's requests: a real Link connects to a listener
// here, which sends the input and closes. Every line of at most the line limit that is a JSON object
// must reach the handler once, in order, also when a handler runs the queue again from inside (as a
// command spinning the run loop does); nothing else may reach it.
#include "FuzzTarget.h"

#include "PevraRuntime/Link.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using pevra::runtime::Json;
using pevra::runtime::Link;

namespace {

// Small, so inputs a fuzzer makes reach the over-long-line path.
constexpr size_t kLineLimit = 256;
constexpr auto kWait = std::chrono::seconds(10);

/// The main thread's queue, turned by the harness.
struct MainQueue {
    std::mutex lock;
    std::deque<std::function<void()>> blocks;

    void push(std::function<void()> block) {
        std::lock_guard<std::mutex> g(lock);
        blocks.push_back(std::move(block));
    }
    bool runOne() {
        std::function<void()> block;
        {
            std::lock_guard<std::mutex> g(lock);
            if (blocks.empty()) return false;
            block = std::move(blocks.front());
            blocks.pop_front();
        }
        block();
        return true;
    }
};

/// The lines a correct reader hands on: complete lines within the limit that are objects.
std::vector<Json> expected(std::string_view input) {
    std::vector<Json> out;
    for (size_t start = 0;;) {
        auto nl = input.find('\n', start);
        if (nl == std::string_view::npos) return out;
        auto line = input.substr(start, nl - start);
        if (line.size() <= kLineLimit) {
            auto value = Json::parse(line.begin(), line.end(), nullptr, false);
            if (value.is_object()) out.push_back(std::move(value));
        }
        start = nl + 1;
    }
}

int listenLoopback(uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

/// Whether a connection waits on the listener in time. libFuzzer's time-out timer interrupts waits.
bool acceptOne(int listener) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{listener, POLLIN, 0};
        int n = ::poll(&p, 1, int(left.count()));
        if (n == 1) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

/// Writes the input in pieces of varied size (so lines straddle reads), then closes the sending side
/// and reads until the link closes its end. Whether it closed in time.
bool serve(int peer, std::string_view bytes) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    size_t piece = 1;
    bool halfClosed = false;
    char sink[4096];
    for (;;) {
        if (!halfClosed && bytes.empty()) {
            ::shutdown(peer, SHUT_WR);
            halfClosed = true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{peer, short(POLLIN | (halfClosed ? 0 : POLLOUT)), 0};
        if (::poll(&p, 1, int(left.count())) < 0) continue;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(peer, sink, sizeof sink, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
        }
        if (!halfClosed && (p.revents & POLLOUT)) {
            ssize_t n = ::send(peer, bytes.data(), std::min(bytes.size(), piece), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) bytes.remove_prefix(size_t(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR) bytes = {};
            piece = piece * 7 % 1021 + 1;
        }
    }
}

}  // namespace

PEVRA_FUZZ_TARGET(runtime_requests) {
    auto input = pevra::fuzz::text(data, size);
    uint16_t port = 0;
    int listener = listenLoopback(port);
    FUZZ_CHECK(listener >= 0);

    MainQueue main;
    std::vector<Json> handled;
    std::function<void(const Json&)> handler;
    bool closed = false;
    {
        Link link([&main](std::function<void()> block) { main.push(std::move(block)); },
                  [&handler](const Json& request) { handler(request); }, kLineLimit);
        handler = [&](const Json& request) {
            handled.push_back(request);
            // A reply, dropped once the link has closed; its text need not serialise.
            if (request.contains("echo")) link.send({{"echo", request["echo"]}});
            // A command that spins the run loop: later requests must wait for it.
            if (request.contains("spin")) while (main.runOne()) {}
        };
        link.connect(port, {{"type", "hello"}, {"pid", 1}});

        FUZZ_CHECK(acceptOne(listener));
        int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        FUZZ_CHECK(peer >= 0);
        closed = serve(peer, input);
        ::close(peer);
        // The link's thread ends with the stream; its destructor joins it.
        auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!link.closed() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        FUZZ_CHECK(link.closed());
        while (main.runOne()) {}
    }
    ::close(listener);
    FUZZ_CHECK(closed);
    FUZZ_CHECK(handled == expected(input));
    return 0;
}

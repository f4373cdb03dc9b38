// Times `RuntimeLink::send` round trips against the same exchange over a bare blocking socket,
// with the same peer answering both, and prints the ratio (ours / bare; the goal is at most 1.25).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "BenchKit.h"
#include "link/RuntimeLink.h"
#include "support/Json.h"

using namespace pevra;

namespace {

int connectTo(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

void writeAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

/// Reads lines from a blocking socket.
struct LineReader {
    int fd;
    std::string buffer;
    bool next(std::string& line) {
        for (;;) {
            auto end = buffer.find('\n');
            if (end != std::string::npos) {
                line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                return true;
            }
            char chunk[65536];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }
};

/// The app's side for both runs: answers every request line with its id.
void answer(int fd) {
    LineReader r{fd, {}};
    std::string line;
    while (r.next(line)) {
        auto j = Json::parse(line);
        if (!j || !j->contains("id")) continue;
        writeAll(fd, JSONValue{{"id", (*j)["id"]}, {"ok", true}}.dump() + "\n");
    }
}

double bare(int count) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    int peer = connectTo(ntohs(a.sin_port));
    int ours = ::accept(listener, nullptr, nullptr);
    std::thread app(answer, peer);
    LineReader r{ours, {}};
    std::string line;
    double ms = bench::bestMs(1, [&] {
        for (int i = 1; i <= count; ++i) {
            writeAll(ours, JSONValue{{"cmd", "ping"}, {"id", i}}.dump() + "\n");
            if (!r.next(line) || !Json::parse(line)) std::exit(1);
        }
    });
    ::shutdown(ours, SHUT_RDWR);
    app.join();
    ::close(ours);
    ::close(peer);
    ::close(listener);
    return ms;
}

double link(int count) {
    auto link = RuntimeLink::create();
    link->start();
    std::string token = link->newToken();
    int peer = connectTo(link->port());
    writeAll(peer, JSONValue{{"type", "hello"}, {"token", token}, {"pid", 1}, {"process", "bench"}, {"bundle", ""},
                             {"preloaded", JSONValue::array()}}
                       .dump() +
                       "\n");
    for (int i = 0; i < 100000 && !link->isConnected(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::thread app(answer, peer);
    double ms = bench::bestMs(1, [&] {
        for (int i = 0; i < count; ++i) link->send({{"cmd", "ping"}}, 30);
    });
    link->stop();
    app.join();
    ::close(peer);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    double best = 1e300, baseline = 1e300;
    for (int i = 0; i < rounds; ++i) {
        baseline = std::min(baseline, bare(count));
        best = std::min(best, link(count));
    }
    std::printf("runtime link, %d round trips: pevra %.1f ms, bare socket %.1f ms, ratio %.2f (goal <= 1.25)\n", count, best, baseline,
                best / baseline);
    return 0;
}

// Times `RuntimeLink::send` round trips against the same exchange over a bare blocking socket,
// with the same peer answering both, in short alternating rounds after the same warm-up, and
// prints the median of the per-round ratios (ours / bare; the goal is at most 1.25).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BenchKit.h"
#include "LoopbackClient.h"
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

/// The bare exchange: the same request and reply lines over a blocking socket, written and parsed
/// the same way, with nothing between the caller and the socket.
class Bare {
public:
    Bare() {
        uint16_t port = 0;
        int listener = bench::listenOnLoopback(port, 1);
        peer_ = connectTo(port);
        ours_ = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        reader_.fd = ours_;
    }
    ~Bare() {
        ::shutdown(ours_, SHUT_RDWR);
        if (app_.joinable()) app_.join();
        ::close(ours_);
        ::close(peer_);
    }
    void startApp() { app_ = std::thread(answer, peer_); }
    void roundTrips(int count) {
        for (int i = 0; i < count; ++i) {
            writeAll(ours_, JSONValue{{"cmd", "ping"}, {"id", ++id_}}.dump() + "\n");
            if (!reader_.next(line_) || !Json::parse(line_)) std::exit(1);
        }
    }

private:
    int peer_ = -1, ours_ = -1;
    int64_t id_ = 0;
    LineReader reader_{-1, {}};
    std::string line_;
    std::thread app_;
};

/// Ours: `RuntimeLink::send` to a connected app.
class Link {
public:
    Link() : link_(RuntimeLink::create()) {
        link_->start();
        std::string token = link_->newToken();
        peer_ = connectTo(link_->port());
        writeAll(peer_, JSONValue{{"type", "hello"}, {"token", token}, {"pid", 1}, {"process", "bench"}, {"bundle", ""},
                                  {"preloaded", JSONValue::array()}}
                            .dump() +
                            "\n");
        for (int i = 0; i < 100000 && !link_->isConnected(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ~Link() {
        link_->stop();
        if (app_.joinable()) app_.join();
        ::close(peer_);
    }
    void startApp() { app_ = std::thread(answer, peer_); }
    void roundTrips(int count) {
        for (int i = 0; i < count; ++i) link_->send({{"cmd", "ping"}}, 30);
    }

private:
    std::shared_ptr<RuntimeLink> link_;
    int peer_ = -1;
    std::thread app_;
};

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 500;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
    // Each side's caller on one processor and its app on the other, both blocking in recv: a side
    // whose peers share a processor, or whose wakes cross over, pays another price per round trip.
    // The link's own thread starts beside the caller, as it runs in the caller's process.
    const auto cpus = bench::peerCpus();
    bench::pinThisThread(cpus.client);
    Bare bare;
    Link link;
    bench::pinThisThread(cpus.server);
    bare.startApp();
    link.startApp();
    bench::pinThisThread(cpus.client);

    bare.roundTrips(count);
    link.roundTrips(count);
    // Short alternating rounds, the order swapped each time: a neighbour's burst falls on both sides.
    std::vector<double> ours, theirs, ratios;
    auto timeUs = [count](auto&& f) {
        auto start = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / count;
    };
    for (int round = 0; round < rounds; ++round) {
        double a = 0, b = 0;
        if (round % 2) {
            a = timeUs([&] { link.roundTrips(count); });
            b = timeUs([&] { bare.roundTrips(count); });
        } else {
            b = timeUs([&] { bare.roundTrips(count); });
            a = timeUs([&] { link.roundTrips(count); });
        }
        ours.push_back(a), theirs.push_back(b), ratios.push_back(a / b);
    }
    using bench::spread;
    std::printf("runtime link, %d rounds x %d round trips (client on cpu %d, app on cpu %d): pevra %.1f us, bare socket %.1f us "
                "per round trip (medians), ratio %.2f (median of the rounds; goal <= 1.25)\n",
                rounds, count, cpus.client, cpus.server, spread(ours).median, spread(theirs).median, spread(ratios).median);
    return 0;
}

// Request round trips through the control server (empty registry, {"op":"sessions"}) beside a raw
// loopback echo that answers each line with itself, under the same load: every client connects
// first, then each sends its requests one after another. The two sides run in short alternating
// rounds after the same warm-up; prints the medians of both and of the per-round ratios.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "../BenchKit.h"
#include "../LoopbackClient.h"
#include "control/ControlServer.h"
#include "control/SessionRegistry.h"
#include "support/Files.h"

using namespace pevra;

namespace {

using bench::connectTo;

/// A one-thread poll loop that writes every line back as it came.
class Echo {
public:
    Echo() {
        listen_ = bench::listenOnLoopback(port_, 512, SOCK_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~Echo() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    uint16_t port() const { return port_; }

private:
    void run() {
        std::map<int, std::string> conns;
        std::vector<pollfd> fds;
        char buf[65536];
        while (!stop_) {
            fds.assign(1, {listen_, POLLIN, 0});
            for (auto& [fd, _] : conns) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            if (fds[0].revents & POLLIN)
                for (int fd; (fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                    int one = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    conns[fd];
                }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                int fd = fds[i].fd;
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    ::close(fd);
                    conns.erase(fd);
                    continue;
                }
                std::string& pending = conns[fd];
                pending.append(buf, size_t(n));
                size_t end = pending.rfind('\n');
                if (end == std::string::npos) continue;
                std::string out = pending.substr(0, end + 1);
                pending.erase(0, end + 1);
                for (size_t off = 0; off < out.size();) {
                    ssize_t w = ::send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
                    if (w <= 0) break;
                    off += size_t(w);
                }
            }
        }
        for (auto& [fd, _] : conns) ::close(fd);
    }
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Figures {
    double meanUs = 0, p99Us = 0;
    size_t held = 0;
};

/// One side's clients, connected once and kept for every round.
struct Clients {
    std::vector<int> fds;
    std::vector<std::string> in;  // what each has read past its last reply
    Clients(uint16_t port, int count) {
        for (int i = 0; i < count; ++i) fds.push_back(connectTo(port));
        in.resize(fds.size());
    }
    ~Clients() {
        for (int fd : fds) ::close(fd);
    }
};

/// Every client waits for the others, then sends its requests one at a time; the threads run where
/// the caller may.
Figures load(Clients& clients, const std::string& line, int requests) {
    const size_t count = clients.fds.size();
    std::vector<std::vector<double>> times(count);
    std::atomic<size_t> held{0};
    std::barrier<> start(static_cast<std::ptrdiff_t>(count));
    std::vector<std::thread> threads;
    for (size_t c = 0; c < count; ++c)
        threads.emplace_back([&, c] {
            int fd = clients.fds[c];
            std::string& in = clients.in[c];
            times[c].reserve(size_t(requests));
            char buf[4096];
            bool alive = true;
            start.arrive_and_wait();
            for (int r = 0; r < requests && alive; ++r) {
                auto t0 = std::chrono::steady_clock::now();
                ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
                size_t nl;
                while ((nl = in.find('\n')) == std::string::npos) {
                    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) {
                        alive = false;
                        break;
                    }
                    in.append(buf, size_t(n));
                }
                if (!alive) break;
                in.erase(0, nl + 1);
                times[c].push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            }
            if (alive) ++held;
        });
    for (auto& t : threads) t.join();
    std::vector<double> all;
    for (auto& t : times) all.insert(all.end(), t.begin(), t.end());
    Figures f;
    f.held = held;
    if (all.empty()) return f;
    std::sort(all.begin(), all.end());
    f.meanUs = std::accumulate(all.begin(), all.end(), 0.0) / double(all.size());
    f.p99Us = all[std::min(all.size() - 1, size_t(double(all.size()) * 0.99))];
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int clients = argc > 1 ? std::atoi(argv[1]) : 100;
    int requests = argc > 2 ? std::atoi(argv[2]) : 100;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 21;
    // The server writes its control files under HOME: keep them out of the real one.
    std::string home = Files::makeTemporaryDirectory("pevra-control-bench");
    ::setenv("HOME", home.c_str(), 1);

    // Both servers' loops on one processor and every client on the other: left to the scheduler, a
    // loop shares its processor with a varying share of the hundred clients.
    const auto cpus = bench::peerCpus();
    bench::pinThisThread(cpus.server);
    auto registry = std::make_shared<SessionRegistry>();
    auto server = ControlServer::create(registry);
    server->start();
    Echo echo;
    bench::pinThisThread(cpus.client);

    std::string request = "{\"op\":\"sessions\",\"token\":\"" + server->token() + "\"}\n";
    Clients theirClients(echo.port(), clients), ourClients(server->port(), clients);
    // The same warm-up for both, then short alternating rounds, the order swapped each time, so a
    // neighbour's burst falls on both sides.
    load(theirClients, request, std::max(1, requests / 5));
    load(ourClients, request, std::max(1, requests / 5));
    std::vector<double> oursMean, oursP99, theirsMean, theirsP99, ratios;
    size_t oursHeld = size_t(clients), theirsHeld = size_t(clients);
    for (int round = 0; round < rounds; ++round) {
        Figures ours, theirs;
        if (round % 2) {
            ours = load(ourClients, request, requests);
            theirs = load(theirClients, request, requests);
        } else {
            theirs = load(theirClients, request, requests);
            ours = load(ourClients, request, requests);
        }
        oursHeld = std::min(oursHeld, ours.held), theirsHeld = std::min(theirsHeld, theirs.held);
        oursMean.push_back(ours.meanUs), oursP99.push_back(ours.p99Us);
        theirsMean.push_back(theirs.meanUs), theirsP99.push_back(theirs.p99Us);
        ratios.push_back(theirs.meanUs > 0 ? ours.meanUs / theirs.meanUs : 0.0);
    }
    server->stop();
    Files::removeAll(home);

    using bench::spread;
    std::printf("control round trips, %d clients x %d {\"op\":\"sessions\"} x %d rounds (clients on cpu %d, servers on cpu %d): "
                "pevra mean %.1f us p99 %.1f us (%zu held); raw echo mean %.1f us p99 %.1f us (%zu held); "
                "ratio %.2f (median of the rounds' means; goal <= 1.5)\n",
                clients, requests, rounds, cpus.client, cpus.server, spread(oursMean).median, spread(oursP99).median,
                oursHeld, spread(theirsMean).median, spread(theirsP99).median, theirsHeld, spread(ratios).median);
    return oursHeld == size_t(clients) ? 0 : 1;
}

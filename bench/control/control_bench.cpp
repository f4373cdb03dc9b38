// Request round trips through the control server beside a raw loopback echo that answers each line
// with itself, under the same load: every client connects first, then each sends its requests one
// after another (one thread drives them all). Three requests: {"op":"sessions"} and {"op":"status"}
// of a session, the requests people and agents send in loops, both answered on the server's own
// loop; and, as information, {"op":"history"}, which goes to a runner of the pool as every request
// that may wait on the app does. The sides run in short alternating rounds after the same warm-up;
// prints the medians of each and of the per-round ratios.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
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
#include "control/SessionOperations.h"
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
    double cpuUs = 0;  // the process's processor time (every thread) per round trip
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

/// Every client sends its requests one after another, each when the last one's answer came. One
/// thread drives all of them through epoll: a hundred client threads on one processor made the
/// figures depend on how the scheduler took turns among them, which moved from run to run.
Figures load(Clients& clients, const std::string& line, int requests) {
    const double cpuStart = bench::processCpuNowMs();
    const size_t count = clients.fds.size();
    int ep = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<int> left(count, requests);
    std::vector<std::chrono::steady_clock::time_point> sent(count);
    std::vector<double> all;
    all.reserve(count * size_t(requests));
    size_t busy = 0, held = 0;
    auto send = [&](size_t c) {
        sent[c] = std::chrono::steady_clock::now();
        ::send(clients.fds[c], line.data(), line.size(), MSG_NOSIGNAL);
    };
    for (size_t c = 0; c < count; ++c) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = c;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, clients.fds[c], &ev);
        if (left[c] > 0) ++busy;
    }
    for (size_t c = 0; c < count; ++c)
        if (left[c] > 0) send(c);
    std::vector<epoll_event> events(count);
    char buf[4096];
    while (busy > 0) {
        int n = ::epoll_wait(ep, events.data(), int(events.size()), 10000);
        if (n <= 0) break;  // a server that stopped answering: the rest count as not held
        for (int i = 0; i < n; ++i) {
            const size_t c = events[size_t(i)].data.u64;
            std::string& in = clients.in[c];
            ssize_t got = ::recv(clients.fds[c], buf, sizeof buf, MSG_DONTWAIT);
            if (got <= 0) {
                if (got < 0 && errno == EAGAIN) continue;
                ::epoll_ctl(ep, EPOLL_CTL_DEL, clients.fds[c], nullptr);
                left[c] = 0, --busy;
                continue;
            }
            in.append(buf, size_t(got));
            for (size_t nl; left[c] > 0 && (nl = in.find('\n')) != std::string::npos;) {
                in.erase(0, nl + 1);
                all.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent[c]).count());
                if (--left[c] > 0)
                    send(c);
                else
                    --busy, ++held;
            }
        }
    }
    for (size_t c = 0; c < count; ++c) ::epoll_ctl(ep, EPOLL_CTL_DEL, clients.fds[c], nullptr);
    ::close(ep);
    Figures f;
    f.held = held;
    if (all.empty()) return f;
    f.cpuUs = (bench::processCpuNowMs() - cpuStart) * 1000 / double(all.size());
    std::sort(all.begin(), all.end());
    f.meanUs = std::accumulate(all.begin(), all.end(), 0.0) / double(all.size());
    f.p99Us = all[std::min(all.size() - 1, size_t(double(all.size()) * 0.99))];
    return f;
}

/// One request's figures on both sides, from short alternating rounds.
struct Comparison {
    std::vector<double> oursMean, oursP99, theirsMean, theirsP99, ratios, cpuRatios;
    size_t oursHeld = 0, theirsHeld = 0;
};

/// The same warm-up for both, then short alternating rounds, the order swapped each time, so a
/// neighbour's burst falls on both sides.
Comparison measure(Clients& ours, Clients& theirs, const std::string& request, int requests, int rounds) {
    Comparison c;
    c.oursHeld = ours.fds.size(), c.theirsHeld = theirs.fds.size();
    load(theirs, request, std::max(1, requests / 5));
    load(ours, request, std::max(1, requests / 5));
    for (int round = 0; round < rounds; ++round) {
        Figures o, t;
        if (round % 2) {
            o = load(ours, request, requests);
            t = load(theirs, request, requests);
        } else {
            t = load(theirs, request, requests);
            o = load(ours, request, requests);
        }
        c.oursHeld = std::min(c.oursHeld, o.held), c.theirsHeld = std::min(c.theirsHeld, t.held);
        c.oursMean.push_back(o.meanUs), c.oursP99.push_back(o.p99Us);
        c.theirsMean.push_back(t.meanUs), c.theirsP99.push_back(t.p99Us);
        c.ratios.push_back(t.meanUs > 0 ? o.meanUs / t.meanUs : 0.0);
        c.cpuRatios.push_back(t.cpuUs > 0 ? o.cpuUs / t.cpuUs : 0.0);
    }
    return c;
}

void report(const char* op, const char* road, const Comparison& c, const char* goal) {
    using bench::spread;
    std::printf("  {\"op\":\"%s\"} (%s): pevra mean %.1f us p99 %.1f us (%zu held); raw echo mean %.1f us p99 %.1f us "
                "(%zu held); ratio %.2f (median of the rounds' means; %s); processor time a round trip, "
                "ratio %.2f (information: the other programs of a busy machine do not count)\n",
                op, road, spread(c.oursMean).median, spread(c.oursP99).median, c.oursHeld, spread(c.theirsMean).median,
                spread(c.theirsP99).median, c.theirsHeld, spread(c.ratios).median, goal, spread(c.cpuRatios).median);
}

}  // namespace

int main(int argc, char** argv) {
    int clients = argc > 1 ? std::atoi(argv[1]) : 100;
    int requests = argc > 2 ? std::atoi(argv[2]) : 100;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 21;
    // The server writes its control files under HOME: keep them out of the real one.
    std::string home = Files::makeTemporaryDirectory("pevra-control-bench");
    ::setenv("HOME", home.c_str(), 1);

    // Both servers' loops on one processor and the clients' thread on the other: left to the
    // scheduler, a loop shares its processor with the clients for a varying share of the time.
    const auto cpus = bench::peerCpus();
    bench::pinThisThread(cpus.server);
    auto registry = std::make_shared<SessionRegistry>();
    SessionOperations::install(*registry);
    auto server = ControlServer::create(registry);
    server->start();
    Echo echo;
    bench::pinThisThread(cpus.client);

    Clients theirClients(echo.port(), clients), ourClients(server->port(), clients);
    const std::string token = server->token();
    const auto sessions = measure(ourClients, theirClients, "{\"op\":\"sessions\",\"token\":\"" + token + "\"}\n",
                                  requests, rounds);
    // Then one session, never started, whose "status" reads what it holds ("sessions" above had none
    // to describe, as before).
    const std::string folder = home + "/Project";
    Files::createDirectories(folder);
    auto session = Session::create(Session::Config(folder, std::nullopt, std::nullopt, ""));
    registry->add(session);
    if (auto reply = registry->handle({{"op", "status"}}); reply["ok"] != true) {
        std::fprintf(stderr, "status failed: %s\n", reply.dump().c_str());
        return 1;
    }
    const auto status = measure(ourClients, theirClients, "{\"op\":\"status\",\"token\":\"" + token + "\"}\n",
                                requests, rounds);
    const auto history = measure(ourClients, theirClients, "{\"op\":\"history\",\"token\":\"" + token + "\"}\n",
                                 requests, rounds);
    server->stop();
    session->stop(false);
    Files::removeAll(home);

    std::printf("control round trips, %d clients x %d requests x %d rounds (clients on cpu %d, servers on cpu %d):\n",
                clients, requests, rounds, cpus.client, cpus.server);
    report("sessions", "answered on the server's loop", sessions, "goal <= 1.5");
    report("status", "answered on the server's loop", status, "goal <= 1.5");
    report("history", "through a runner of the pool, as requests that wait on the app go", history,
           "information: such a request's own wait is milliseconds");
    return sessions.oursHeld == size_t(clients) && status.oursHeld == size_t(clients) &&
                   history.oursHeld == size_t(clients)
               ? 0
               : 1;
}

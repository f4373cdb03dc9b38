// Times `PeerCredentials::peerUid` on one accepted loopback connection while the machine holds
// thousands of other connections, against the same question with none: the runtime link asks it
// on every accept, so its cost must not grow with the rest (the goal is a ratio of at most 2).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchKit.h"
#include "platform/PeerCredentials.h"

using namespace pevra;

namespace {

struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    Listener() {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4096) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
            std::perror("listen");
            std::exit(1);
        }
    }
    /// A connected pair: our client end and the accepted end.
    std::pair<int, int> pair() const {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(c, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            std::perror("connect");
            std::exit(1);
        }
        return {c, ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)};
    }
};

// Closed with a reset, so no socket is left waiting out its TIME_WAIT.
void closeNow(int fd) {
    linger off{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    ::close(fd);
}

double perCallMs(int fd, int calls, int rounds) {
    return bench::bestMs(rounds, [&] {
               for (int i = 0; i < calls; ++i)
                   if (PeerCredentials::peerUid(fd) != PeerCredentials::currentUid()) std::exit(2);
           }) /
           calls;
}

}  // namespace

int main(int argc, char** argv) {
    const int others = argc > 1 ? std::atoi(argv[1]) : 4000;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 200;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    Listener listener;
    auto [client, accepted] = listener.pair();
    double alone = perCallMs(accepted, calls, rounds);
    std::vector<std::pair<int, int>> crowd;
    for (int i = 0; i < others; ++i) crowd.push_back(listener.pair());
    double crowded = perCallMs(accepted, calls, rounds);
    for (auto [a, b] : crowd) {
        closeNow(a);
        closeNow(b);
    }
    closeNow(client);
    closeNow(accepted);
    std::printf("peer uid of one connection: %.3f ms beside %d others, %.3f ms alone, ratio %.2f\n", crowded,
                2 * others, alone, crowded / alone);
    return 0;
}

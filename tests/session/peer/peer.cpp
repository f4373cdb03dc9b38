// Plays the runtime library in the launch tests: inserted into the fixture app, it does what
// PEER_MODE says before the app's own code runs.
//   hello        connect and say hello with the launch's token, then stay connected
//   silent       never connect
//   wrongtoken   say hello with a token that is not the launch's
//   exit         quit at once, before any hello, leaving no crash report
//   dyld         leave a crash report of a death in the simulator's loader, then quit
//   quit:N       say hello, then crash N seconds later
// PEER_REPORTS names the folder for the report of "dyld"; PEER_PRELOADED is the hello's report of
// the early images, as it stands ("[]" when unset).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

int connectLink() {
    int port = std::atoi(env("PEVRA_PORT").c_str());
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (port <= 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void hello(const std::string& token) {
    int fd = connectLink();
    if (fd < 0) return;
    const std::string preloaded = env("PEER_PRELOADED").empty() ? "[]" : env("PEER_PRELOADED");
    std::string line = "{\"type\":\"hello\",\"token\":\"" + token + "\",\"pid\":" + std::to_string(::getpid()) +
                       ",\"process\":\"SimFixture\",\"bundle\":\"dev.pevra.SimFixture\",\"preloaded\":" + preloaded +
                       "}\n";
    (void)!::write(fd, line.data(), line.size());
    // Stays open for the life of the app; requests go unanswered.
    std::thread([fd] {
        char buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    }).detach();
}

void dyldReport() {
    std::string folder = env("PEER_REPORTS");
    std::string path = folder + "/SimFixture-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(::getpid()) + ".ips";
    std::ofstream(path) << "{\"app_name\":\"SimFixture\"}\n"
                        << "{\"exception\":{\"type\":\"EXC_CRASH\",\"signal\":\"SIGABRT\"},"
                           "\"asi\":{\"dyld_sim\":[\"dyld_sim: DyldSharedCache could not be mapped\"]}}\n";
}

__attribute__((constructor)) void begin() {
    std::string mode = env("PEER_MODE");
    std::string token = env("PEVRA_TOKEN");
    if (mode == "hello") hello(token);
    if (mode == "wrongtoken") hello(std::string(token.size(), '0'));
    if (mode == "exit") std::_Exit(3);
    if (mode == "dyld") {
        dyldReport();
        std::_Exit(6);
    }
    if (mode.rfind("quit:", 0) == 0) {
        hello(token);
        double seconds = std::atof(mode.c_str() + 5);
        std::thread([seconds] {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            std::abort();
        }).detach();
    }
}

}  // namespace

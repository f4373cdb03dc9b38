#include "ControlClient.h"

#include "control/ControlServer.h"
#include "control/Instances.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "session/Session.h"
#include "platform/Tools.h"
#include "support/Files.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <fmt/format.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace pevra::ControlClient {

namespace {

bool validPort(long long port) { return port > 0 && port <= 65535; }

// An optional sign and decimal digits only, without overflow.
std::optional<long long> parseInteger(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        int digit = text[i] - '0';
        if (value > (LLONG_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

std::optional<long long> integerKey(const JSONValue& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto v = it->get<unsigned long long>();
        if (v > static_cast<unsigned long long>(LLONG_MAX)) return std::nullopt;
        return static_cast<long long>(v);
    }
    return it->get<long long>();
}

std::optional<pid_t> processId(const JSONValue& obj) {
    auto pid = integerKey(obj, "pid");
    if (!pid || *pid <= 0 || *pid > INT32_MAX) return std::nullopt;
    return static_cast<pid_t>(*pid);
}

std::string currentDirectory() {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// The live instances with a usable port.
std::vector<Instances::Entry> liveInstances(const Liveness& alive) {
    auto entries = Instances::live([&](int32_t pid, const std::string& exe) { return alive(pid, exe); });
    std::erase_if(entries, [](const Instances::Entry& e) { return !validPort(e.port); });
    return entries;
}

Endpoint endpointOf(const Instances::Entry& entry) { return {static_cast<int>(entry.port), entry.token}; }

// The control file's endpoint when it names a live process; throws for a file that is not JSON.
std::optional<Endpoint> controlFileEndpoint(const Liveness& alive) {
    auto text = Files::read(ControlServer::controlFile());
    if (!text) return std::nullopt;
    JSONValue json;
    try {
        json = JSONValue::parse(*text);
    } catch (const std::exception& e) {
        throw Unreached(e.what());
    }
    if (!json.is_object()) return std::nullopt;
    auto pid = processId(json);
    auto port = integerKey(json, "port");
    if (!pid || !port || !validPort(*port) || !alive(*pid, Json::string(json, "executable"))) return std::nullopt;
    return Endpoint{static_cast<int>(*port), Json::string(json, "token")};
}

// Closes the socket on every path.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// A connect() that a signal interrupts goes on in the kernel: wait for it to finish, bounded by
// `limit` seconds, and read how it ended.
bool connectTo(int fd, const sockaddr_in& addr, double limit) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
    if (errno != EINTR) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        int error = 0;
        socklen_t len = sizeof error;
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
}

}  // namespace

bool isAlive(pid_t pid, const std::string& executable) {
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return false;
    // Unlike the project lock, a process we cannot see into is not taken for Pevra.
    if (Processes::executablePath(pid).empty()) return false;
    return SessionBasics::isPevraProcess(pid, executable);
}

Endpoint endpoint(const Liveness& alive) {
    const char* env = std::getenv("PEVRA_CONTROL_PORT");
    if (env && *env) {
        if (auto port = parseInteger(env); port && validPort(*port)) {
            Endpoint found{static_cast<int>(*port), {}};
            // The token lives where the port is published.
            for (const auto& entry : liveInstances(alive))
                if (entry.port == found.port) return endpointOf(entry);
            try {
                if (auto file = controlFileEndpoint(alive); file && file->port == found.port) return *file;
            } catch (const Unreached&) {
                // No control file: the published instance answers as it is.
            }
            return found;
        }
    }
    auto cwd = currentDirectory();
    if (auto entry = Instances::pick(liveInstances(alive), cwd.empty() ? std::nullopt : std::optional(cwd)))
        return endpointOf(*entry);
    if (auto file = controlFileEndpoint(alive)) return *file;
    throw Unreached("no running Pevra found");
}

int port() { return endpoint().port; }

JSONValue request(const JSONValue& request, double timeout, const Liveness& alive) {
    Endpoint target = endpoint(alive);
    Socket sock;
    sock.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock.fd < 0) throw Unreached("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(target.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!connectTo(sock.fd, addr, std::max(1.0, timeout))) throw Unreached("connect failed (is Pevra running?)");
    timeval tv{};
    // Whole seconds; zero would mean no limit at all, so a wait is at least one second.
    tv.tv_sec = static_cast<time_t>(std::max(1.0, timeout));
    ::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    JSONValue wire = request;
    if (wire.is_object() && !target.token.empty()) wire["token"] = target.token;
    std::string line = Json::dump(wire) + "\n";
    // An app that quits mid-request closes the connection: say so, rather than "bad response",
    // which is kept for a reply that arrived whole but is not a JSON object.
    const std::string quit = " (did the app quit?)";
    if (!sendAll(sock.fd, line)) throw PevraError("Pevra closed the connection before the request was sent" + quit);

    std::string reply;
    char buf[65536];
    bool timedOut = false;
    while (reply.empty() || reply.back() != '\n') {
        ssize_t n = ::recv(sock.fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        timedOut = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
    }
    const std::string late = fmt::format("no reply from Pevra within {} s", tv.tv_sec);
    if (reply.empty()) throw PevraError(timedOut ? late : "Pevra closed the connection without replying" + quit);
    auto parsed = Json::parse(Text::repairUTF8(reply));
    if (parsed && parsed->is_object()) return *parsed;
    if (reply.back() != '\n')
        throw PevraError(timedOut ? late : "Pevra closed the connection in the middle of its reply" + quit);
    throw PevraError("bad response");
}

std::optional<std::string> appBundle(const std::string& selfPath) {
    if (selfPath.empty()) return std::nullopt;
    std::string path = Paths::canonical(selfPath);
    for (int i = 0; i < 3; ++i) path = Files::deletingLastComponent(path);
    if (Files::extension(path) != "app") return std::nullopt;
    return path;
}

JSONValue requestLaunchingAppIfNeeded(const JSONValue& req, double timeout, const Launch& launch) {
    try {
        return request(req, timeout);
    } catch (const Unreached& first) {
        std::string self = launch.selfPath;
        if (self.empty()) {
            char buf[PATH_MAX];
            ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
            if (n > 0) self.assign(buf, static_cast<size_t>(n));
        }
        auto bundle = appBundle(self);
        if (!bundle) throw;
        try {
            Shell::run(Tools::path("/usr/bin/open"), {"-g", *bundle});
        } catch (const std::exception&) {
            // The wait below reports an app that did not come up.
        }
        using Clock = std::chrono::steady_clock;
        auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(launch.wait));
        while (Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::duration<double>(launch.interval));
            try {
                return request(req, timeout);
            } catch (const Unreached&) {
                // Not up yet.
            }
            // Any other failure means the request reached a server: it is not sent again.
        }
        throw;
    }
}

}  // namespace pevra::ControlClient

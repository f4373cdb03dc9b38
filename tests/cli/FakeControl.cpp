// pevra-fake-control: a scripted control server for the command-line tool's tests. It publishes
// itself the way Pevra does (control file or live-instance file, with a token), records every
// request line it receives and answers each operation as its script says: a canned reply, a reply
// in chunks, after a delay, raw bytes, or a close without a reply.
//
// Configuration: a JSON file named by --config or by PEVRA_FAKE_CONTROL_CONFIG:
//   publish   "control" (default), "instance", "both" or "none"
//   token     the token requests must carry ("" accepts any request)
//   kind, folders   written into the instance file
//   record    file that gets each request line as received
//   portFile  file that gets the port once the server listens
//   lifetime  seconds before the server exits on its own (default 120)
//   replies   op -> {reply, chunks, raw, close, delayMs}; "*" for every other op
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "support/Files.h"
#include "support/Json.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using pevra::JSONValue;

namespace {

JSONValue config;
std::mutex recordLock;

void sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

void record(const std::string& line) {
    std::string path = pevra::Json::string(config, "record");
    if (path.empty()) return;
    std::lock_guard lock(recordLock);
    std::ofstream(path, std::ios::app | std::ios::binary) << line << "\n";
}

void serveConnection(int fd) {
    std::string line;
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
        if (line.find('\n') != std::string::npos) break;
    }
    auto nl = line.find('\n');
    if (nl == std::string::npos) {
        ::close(fd);
        return;
    }
    line.resize(nl);
    record(line);
    JSONValue request = pevra::Json::parse(line).value_or(JSONValue());
    JSONValue reply;
    std::string token = pevra::Json::string(config, "token");
    if (!request.is_object()) {
        reply = {{"ok", false}, {"error", "not a JSON object"}};
    } else if (!token.empty() && pevra::Json::string(request, "token") != token) {
        reply = {{"ok", false}, {"error", "refused: no valid control token (read it from Pevra's instance file)"}};
    } else {
        std::string op = pevra::Json::string(request, "op");
        const JSONValue& replies = config.contains("replies") ? config["replies"] : JSONValue::object();
        JSONValue script = replies.contains(op) ? replies[op] : replies.value("*", JSONValue::object());
        if (script.contains("delayMs"))
            std::this_thread::sleep_for(std::chrono::milliseconds(script["delayMs"].get<int>()));
        if (script.value("close", false)) {
            ::close(fd);
            return;
        }
        if (script.contains("raw")) {
            sendAll(fd, script["raw"].get<std::string>());
            ::close(fd);
            return;
        }
        if (script.contains("chunks")) {
            for (const auto& chunk : script["chunks"]) {
                sendAll(fd, chunk.get<std::string>());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::close(fd);
            return;
        }
        reply = script.value("reply", JSONValue{{"ok", true}, {"op", op}});
    }
    if (request.is_object() && request.contains("id")) reply["id"] = request["id"];
    sendAll(fd, pevra::Json::dump(reply) + "\n");
    ::close(fd);
}

void publish(int port) {
    std::string mode = config.value("publish", "control");
    std::string folder = pevra::Paths::applicationSupport();
    double started = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    JSONValue token = config.value("token", "");
    // Recorded as Pevra's own servers do, so clients take this process for a live one.
    std::string self = pevra::Processes::executablePath(::getpid());
    if (mode == "control" || mode == "both") {
        JSONValue file = {{"port", port}, {"pid", ::getpid()}, {"started", started}, {"token", token}, {"executable", self}};
        pevra::Files::createDirectories(folder);
        pevra::Files::writeAtomically(folder + "/control.json", pevra::Json::dump(file), 0600);
    }
    if (mode == "instance" || mode == "both") {
        JSONValue file = {{"pid", ::getpid()}, {"port", port}, {"kind", config.value("kind", "app")},
                          {"started", started}, {"folders", config.value("folders", JSONValue::array())},
                          {"token", token}, {"executable", self}};
        pevra::Files::createDirectories(folder + "/instances");
        pevra::Files::writeAtomically(folder + "/instances/" + std::to_string(::getpid()) + ".json",
                                      pevra::Json::dump(file), 0600);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string configPath;
    if (argc == 3 && std::string(argv[1]) == "--config") configPath = argv[2];
    else if (const char* env = std::getenv("PEVRA_FAKE_CONTROL_CONFIG")) configPath = env;
    if (configPath.empty()) {
        std::fprintf(stderr, "usage: pevra-fake-control --config FILE\n");
        return 2;
    }
    auto text = pevra::Files::read(configPath);
    auto parsed = text ? pevra::Json::parse(*text) : std::nullopt;
    if (!parsed || !parsed->is_object()) {
        std::fprintf(stderr, "pevra-fake-control: cannot read %s\n", configPath.c_str());
        return 2;
    }
    config = *parsed;

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("pevra-fake-control");
        return 1;
    }
    int port = ntohs(addr.sin_port);
    publish(port);
    if (auto portFile = pevra::Json::string(config, "portFile"); !portFile.empty())
        pevra::Files::writeAtomically(portFile, std::to_string(port));

    // Never outlive a test that forgot to stop the server.
    std::thread([seconds = config.value("lifetime", 120)] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::_Exit(0);
    }).detach();

    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread(serveConnection, fd).detach();
    }
}

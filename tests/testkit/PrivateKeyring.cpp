/*
 * Starts a D-Bus daemon and then a gnome-keyring daemon in a temporary folder, and points this
 * process's environment at them once both answer. The order matters: the bus prints the address
 * that the keyring's environment needs. One mutex guards the shared result, either a live Keyring
 * or a failure text, and whichever comes first is kept for later calls.
 */
#include "PrivateKeyring.h"

#include "support/Files.h"
#include "platform/Shell.h"
#include "platform/Subprocess.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace pevra::gittest {

namespace {

// Owns both children and their folder, also when start() gives up halfway, which is why either
// pointer may still be null. The keyring stops before the bus it talks to, and the folder goes
// last, once neither process can be using it.
struct Keyring {
    std::string dir;
    std::shared_ptr<Subprocess> bus, daemon;
    ~Keyring() {
        for (auto& p : {daemon, bus})
            if (p && p->isRunning()) {
                p->terminate();
                if (!p->waitFor(3)) {
                    p->signal(9);
                    p->wait();
                }
            }
        if (!dir.empty()) Files::removeAll(dir);
    }
};

// Guards `keyring` and `failure`. start() touches both without locking, so its caller must hold
// this.
std::mutex lock;
std::unique_ptr<Keyring> keyring;
std::string failure;

// Reads the first line the child prints, waiting at most `seconds`.
std::string firstLine(int fd, double seconds) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Polling in 100 ms slices lets the loop recheck the deadline while the child stays
        // silent.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    // Without a newline, find gives npos and the whole text is returned; it is empty if the child
    // printed nothing.
    return text.substr(0, text.find('\n'));
}

bool start() {
    if (!Files::isExecutable("/usr/bin/dbus-daemon") || !Files::isExecutable("/usr/bin/gnome-keyring-daemon")) {
        failure = "dbus-daemon or gnome-keyring-daemon is missing (bash scripts/install-deps.sh)";
        return false;
    }
    auto k = std::make_unique<Keyring>();
    k->dir = Files::makeTemporaryDirectory("pevra-keyring");
    std::string home = k->dir + "/home", runtime = k->dir + "/run";
    Files::createDirectories(home);
    Files::createDirectories(runtime);
    ::chmod(runtime.c_str(), 0700);
    auto env = Shell::environment();
    env["HOME"] = home;
    env["XDG_RUNTIME_DIR"] = runtime;
    env["XDG_DATA_HOME"] = home + "/.local/share";
    env["XDG_CONFIG_HOME"] = home + "/.config";
    env["XDG_CACHE_HOME"] = home + "/.cache";
    env.erase("DBUS_SESSION_BUS_ADDRESS");

    Subprocess::Options bus;
    bus.executable = "/usr/bin/dbus-daemon";
    // --nofork keeps the daemon our direct child, so Keyring can stop it; the address goes to
    // descriptor 1, which firstLine reads.
    bus.arguments = {"--session", "--nofork", "--print-address=1"};
    bus.environment = env;
    k->bus = Subprocess::spawn(bus);
    std::string address = firstLine(k->bus->stdoutFd(), 10);
    if (address.empty()) {
        failure = "the private D-Bus session did not start";
        return false;
    }
    env["DBUS_SESSION_BUS_ADDRESS"] = address;

    Subprocess::Options daemon;
    daemon.executable = "/usr/bin/gnome-keyring-daemon";
    daemon.arguments = {"--foreground", "--components=secrets", "--unlock"};
    daemon.environment = env;
    daemon.stdinPipe = true;
    k->daemon = Subprocess::spawn(daemon);
    const char* password = "pevra-test";
    (void)!::write(k->daemon->stdinFd(), password, std::strlen(password));
    // The daemon reads the password up to end of file, so closing the pipe completes it.
    k->daemon->closeStdin();

    // The Secret Service is there once the keyring owns its name on the bus.
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
        Shell::Options o;
        o.env = env;
        o.timeout = 5;
        auto r = Shell::run("/usr/bin/dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                                   "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                                   "string:org.freedesktop.secrets"},
                            o);
        // The call also succeeds when nobody owns the name, so the printed boolean decides.
        ready = r.ok() && r.out.find("boolean true") != std::string::npos;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ready) {
        failure = "gnome-keyring did not come up on the private bus";
        return false;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    keyring = std::move(k);
    std::atexit([] { keyring.reset(); });
    return true;
}

}  // namespace

bool usePrivateKeyring(std::string* why) {
    std::lock_guard guard(lock);
    // A recorded failure is never retried.
    if (!keyring && failure.empty() && !start() && failure.empty()) failure = "the private keyring did not start";
    if (why) *why = failure;
    return keyring != nullptr;
}

bool privateKeyringStarted() {
    std::lock_guard guard(lock);
    return keyring != nullptr;
}

}  // namespace pevra::gittest

// github-server: the stand-in GitHub for a person's machine (`make app`), on the loopback address,
// until SIGTERM or SIGINT. Its repositories, pull requests, account and port live in the state
// folder, so a later run serves the same remotes; one server per state folder.
//
// usage: github-server --state DIR [--configure]
// With --configure it points the GitHub settings of the user defaults of $HOME at itself while it
// runs (the web, API and uploads addresses and an OAuth client for the device flow) and takes
// them back when it ends, unless something else changed them meanwhile; where those settings
// name another GitHub already, it serves nothing (status 4).
#include "FakeGitHub.h"

#include "platform/Defaults.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pevra;

namespace {

constexpr const char* clientID = "Iv1.standin0github";

std::string randomToken() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string token = "gho_";
    for (int i = 0; i < 36; ++i) token += alphabet[random() % (sizeof alphabet - 1)];
    return token;
}

/// The GitHub settings the server writes, and whether they are still its own.
JSONValue settingsFor(const std::string& base) {
    return {{"github.webURL", base}, {"github.apiURL", base}, {"github.uploadsURL", base}, {"githubClientID", clientID}};
}

void configure(const JSONValue& settings) {
    auto& d = Defaults::standard();
    for (auto& [key, value] : settings.items()) d.set(key, value);
}

void unconfigure(const JSONValue& settings) {
    auto& d = Defaults::standard();
    for (auto& [key, value] : settings.items())
        if (d.value(key) == value) d.remove(key);
}

int usage() {
    std::fprintf(stderr, "usage: github-server --state DIR [--configure]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string stateDir;
    bool configureDefaults = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--state" && i + 1 < argc) stateDir = argv[++i];
        else if (a == "--configure") configureDefaults = true;
        else return usage();
    }
    if (stateDir.empty()) return usage();
    Files::createDirectories(stateDir + "/repos");
    ::chmod(stateDir.c_str(), 0700);  // the account's token is kept here
    const std::string stateFile = stateDir + "/state.json";

    // One server per state folder: a second `make app` on the same home uses the first's.
    int lockFd = ::open((stateDir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0 || ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        std::printf("github-server: another run serves %s already\n", stateDir.c_str());
        return 3;
    }

    // A GitHub the person set up themselves (an Enterprise server) is theirs: left as it is.
    if (auto web = Defaults::standard().string("github.webURL");
        configureDefaults && web && !Text::startsWith(*web, "http://127.0.0.1:")) {
        std::printf("github-server: your settings name the GitHub at %s; no stand-in GitHub this time\n", web->c_str());
        return 4;
    }
    JSONValue state = Json::parse(Files::read(stateFile).value_or("{}")).value_or(JSONValue::object());
    if (!state.is_object()) state = JSONValue::object();
    const char* user = std::getenv("USER");
    if (!state.contains("token") || !state["token"].is_string()) state["token"] = randomToken();
    if (!state.contains("login") || !state["login"].is_string())
        state["login"] = user && *user ? std::string(user) : std::string("you");

    // Signals are waited for on this thread; the server's threads never take them.
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, s);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    gittest::FakeGitHub server(state.value("port", 0));
    server.gitRoot = stateDir + "/repos";
    server.validToken = state["token"];
    server.login = state["login"];
    server.pageBase = server.base();
    server.checksFromRepositories = true;
    server.restorePulls(state.value("pulls", JSONValue::array()));
    state["port"] = server.port();
    std::mutex saving;
    auto save = [&](const JSONValue& pulls) {
        std::lock_guard lock(saving);
        state["pulls"] = pulls;
        Files::writeAtomically(stateFile, state.dump(1));
    };
    server.pullsChanged = save;
    save(server.pullsJSON());

    const JSONValue settings = settingsFor(server.base());
    if (configureDefaults) configure(settings);
    std::printf("github-server: the stand-in GitHub listens on %s (account %s)\n", server.base().c_str(),
                server.login.c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stops, &signal);
    if (configureDefaults) unconfigure(settings);
    save(server.pullsJSON());
    return 0;
}

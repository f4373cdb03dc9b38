// The GitHub token in the secret store, the signed-in login, and the askpass hand-over to git.
#include "git/GitHub.h"

#include "platform/Defaults.h"
#include "platform/Paths.h"
#include "platform/SecretStore.h"
#include "support/Files.h"

#include <mutex>
#include <sys/stat.h>

namespace pevra::GitHub {

const char* const askpassScript =
    "#!/bin/sh\ncase \"$1\" in *sername*) echo x-access-token ;; *) echo \"$PEVRA_GIT_TOKEN\" ;; esac\n";

namespace {

std::mutex loginLock;
std::optional<std::optional<std::string>> cachedLogin;  // outer: read yet; inner: the login

}  // namespace

std::optional<std::string> token() {
    auto& store = SecretStore::shared();
    if (auto t = store.read(keychainService, "token")) return t;
    auto legacy = store.read(legacyKeychainService, "token");
    if (!legacy) return std::nullopt;
    try {
        store.write(keychainService, "token", *legacy);
        store.remove(legacyKeychainService, "token");
    } catch (...) {
        // The legacy entry still answers; moving it is tried again next time.
    }
    return legacy;
}

void setToken(const std::optional<std::string>& value) {
    SecretStore::shared().write(keychainService, "token", value.value_or(""));
}

std::optional<std::string> login() {
    std::lock_guard lock(loginLock);
    if (!cachedLogin) cachedLogin = Defaults::standard().string("github.login");
    return *cachedLogin;
}

void setLogin(const std::optional<std::string>& value) {
    std::lock_guard lock(loginLock);
    cachedLogin = value;
    try {
        if (value)
            Defaults::standard().set("github.login", *value);
        else
            Defaults::standard().remove("github.login");
    } catch (...) {
        // The login is a cache of what GitHub says: it is asked again when missing.
    }
}

std::string askpassPath() { return Paths::applicationSupport() + "/git-askpass.sh"; }

std::map<std::string, std::string> pushEnvironment() {
    auto t = token();
    if (!t || t->empty()) return {};
    std::string path = askpassPath();
    // git runs whatever this file says with the token in its environment: check it every time.
    struct stat st {};
    bool current = Files::read(path) == std::optional<std::string>(askpassScript) && ::lstat(path.c_str(), &st) == 0 &&
                   S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0755;
    if (!current) {
        try {
            Files::writeAtomically(path, askpassScript, 0755);
            ::chmod(path.c_str(), 0755);
        } catch (...) {
            // Without the helper git asks no password and the push reports that.
        }
    }
    return {{"GIT_ASKPASS", path}, {"PEVRA_GIT_TOKEN", *t}, {"GIT_TERMINAL_PROMPT", "0"}};
}

}  // namespace pevra::GitHub

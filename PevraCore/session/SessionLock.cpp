#include "session/Session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>
#include <cmath>

#include <fmt/format.h>

#include "platform/Processes.h"
#include "support/Files.h"
#include "support/PevraError.h"

namespace pevra {

// The session's own value types and helpers, named as its members name them.
using namespace SessionTypes;
using namespace BuildSupport;
using namespace RebuildSupport;

namespace {

/// An exclusive advisory lock on the state folder for the read and write of the lock file, so
/// two starts in different processes cannot both find it free.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder) {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // closing drops the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

/// The lock file's "pid", when it is a number that fits 32 bits.
std::optional<int32_t> holderPid(const JSONValue& lock) {
    if (!lock.is_object()) return std::nullopt;
    auto it = lock.find("pid");
    if (it == lock.end() || !it->is_number()) return std::nullopt;
    double v = it->get<double>();
    if (!std::isfinite(v) || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

}  // namespace

void Session::takeProjectLock() {
    const int32_t me = ::getpid();
    const std::string path = stateDir() + "/session.lock";
    try {
        Files::createDirectories(stateDir());
    } catch (...) {
        // Writing the lock below fails as well and says why.
    }
    FolderLock folderLock(stateDir());
    if (auto text = Files::read(path)) {
        if (auto lock = Json::parse(*text)) {
            auto pid = holderPid(*lock);
            // A pid of 0 or less names no process; an ended, unreaped holder has let go.
            if (pid && *pid != me && Processes::isRunning(*pid, /*evenIfRefused=*/false) &&
                SessionBasics::isPevraProcess(*pid, Json::string(*lock, "executable"))) {
                auto name = lock->find("name");
                std::string who = name != lock->end() && name->is_string() ? name->get<std::string>()
                                                                            : "another Pevra process";
                throw PevraError(fmt::format(
                    "{} already has this project open (process {}). One Pevra session per project: stop it there first.",
                    who, *pid));
            }
        }
    }
    double started = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    JSONValue lock = {{"pid", me}, {"name", SessionBasics::lockHolderName()}, {"started", started}};
    // Tells a later reader whether a live process with this pid is still the holder.
    if (auto self = Processes::executablePath(me); !self.empty()) lock["executable"] = self;
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::string data = Json::dump(lock);
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
}

void Session::releaseProjectLock() {
    const std::string path = stateDir() + "/session.lock";
    if (!Files::exists(stateDir())) return;
    FolderLock folderLock(stateDir());
    auto text = Files::read(path);
    if (!text) return;
    auto lock = Json::parse(*text);
    if (!lock) return;
    auto pid = holderPid(*lock);
    if (pid && *pid == ::getpid()) ::unlink(path.c_str());
}

}  // namespace pevra

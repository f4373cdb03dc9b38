#include "platform/Processes.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "support/Files.h"

namespace pevra::Processes {

namespace {

/// Ended but not reaped: the state letter after the command name in /proc/<pid>/stat is Z.
bool isZombie(pid_t pid) {
    auto stat = Files::read("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    auto close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

}  // namespace

bool isRunning(pid_t pid, bool evenIfRefused) {
    if (pid <= 0) return false;  // 0 and negatives would signal process groups
    if (::kill(pid, 0) != 0 && !(evenIfRefused && errno == EPERM)) return false;
    return !isZombie(pid);
}

std::string executablePath(pid_t pid) {
    if (pid <= 0) return {};
    char buf[1024];
    ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf);
    // A path that fills the whole buffer may have been cut: treated as unreadable.
    if (n < 1 || n >= static_cast<ssize_t>(sizeof buf)) return {};
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace pevra::Processes

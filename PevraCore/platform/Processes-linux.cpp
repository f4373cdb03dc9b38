#include "platform/Processes.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "support/Files.h"
#include "support/Text.h"

#include <string_view>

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

std::string bootID() {
    static const std::string id = std::string(Text::trim(Files::read("/proc/sys/kernel/random/boot_id").value_or("")));
    return id;
}

std::optional<Identity> identity(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    auto stat = Files::read("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    // After the command name (which may hold blanks and parentheses): the state, then fields 4 to
    // 21, then the start time in clock ticks since boot.
    auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    auto fields = Text::split(std::string_view(*stat).substr(close + 1), ' ');
    std::erase_if(fields, [](const std::string& f) { return f.empty(); });
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
    Identity out;
    out.boot = bootID();
    try {
        out.started = std::stoull(fields[19]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return out;
}

}  // namespace pevra::Processes

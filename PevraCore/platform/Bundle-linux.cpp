#include "platform/Bundle.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace pevra::Bundle {

// Linux programs are not bundled; their resources sit beside the build.
std::optional<std::string> resourcesFolder() { return std::nullopt; }

std::string executablePath() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    char resolved[PATH_MAX];
    return ::realpath(buf, resolved) ? std::string(resolved) : std::string(buf);
}

}  // namespace pevra::Bundle

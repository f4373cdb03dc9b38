/*
 * Redirects absolute tool paths into the root named by the environment, looking up both the
 * variable and the file on every call.
 */
#include "platform/Tools.h"

#include <cstdlib>
#include <sys/stat.h>

namespace pevra::Tools {

std::string root() {
    const char* r = std::getenv("PEVRA_TOOL_ROOT");
    return r ? std::string(r) : std::string();
}

std::string path(const std::string& absolutePath) {
    if (absolutePath.empty() || absolutePath[0] != '/') return absolutePath;
    std::string r = root();
    if (r.empty()) return absolutePath;
    while (!r.empty() && r.back() == '/') r.pop_back();
    // A root of "/alt/" and "/usr/bin/git" give "/alt/usr/bin/git".
    std::string candidate = r + absolutePath;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) return candidate;
    return absolutePath;
}

}  // namespace pevra::Tools

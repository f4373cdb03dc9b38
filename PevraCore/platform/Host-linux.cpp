/*
 * Asks uname once and keeps the answer for later calls; when uname fails, the answer is arm64.
 */
#include "platform/Host.h"

#include <sys/utsname.h>

namespace pevra::Host {

std::string simulatorArch() {
    static const std::string arch = [] {
        struct utsname u {};
        if (::uname(&u) != 0) return std::string("arm64");
        std::string m = u.machine;
        return m == "aarch64" ? std::string("arm64") : m;
    }();
    return arch;
}

}  // namespace pevra::Host

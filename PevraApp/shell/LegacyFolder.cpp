#include "shell/LegacyFolder.h"

#include <cstdio>
#include <sys/stat.h>

namespace pevra {

void adoptLegacySupportFolder(const std::string& parent) {
    const std::string from = parent + "/Vimble";
    const std::string to = parent + "/Pevra";
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return;
    if (::lstat(to.c_str(), &st) == 0) return;
    // A failed rename leaves the old folder in place; the app starts with a fresh one.
    (void)std::rename(from.c_str(), to.c_str());
}

}  // namespace pevra

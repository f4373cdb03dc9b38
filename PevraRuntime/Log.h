#pragma once
// The runtime's log lines: "[pevra] ..." on standard error, which the simulator's console relays.
#include <string>
#include <unistd.h>

namespace pevra::runtime {

inline void logLine(const std::string& text) {
    std::string line = "[pevra] " + text + "\n";
    // One write, so lines of several threads do not interleave.
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

}  // namespace pevra::runtime

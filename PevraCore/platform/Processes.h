#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

/// What the engine asks the system about other processes: whether one is still there and which
/// program it runs. Shared by the simulator holds and the project lock.
namespace pevra::Processes {

/// A process that can still act: the id is positive, the process exists (signal 0 reaches it, or
/// is refused for permission when `evenIfRefused`), and it has not already ended and merely waits
/// to be reaped. Ids of 0 and less name process groups, never a holder.
bool isRunning(pid_t pid, bool evenIfRefused);
/// The process's executable path; empty when it cannot be read (gone, refused, too long).
std::string executablePath(pid_t pid);

/// What tells a process from a later one given the same id: the boot it runs in and when it
/// started within that boot. Equal identities name the same process.
struct Identity {
    std::string boot;
    uint64_t started = 0;
    bool operator==(const Identity&) const = default;
};
/// The identity of a process that is there and has not ended; nothing otherwise.
std::optional<Identity> identity(pid_t pid);
/// The boot this system runs in now.
std::string bootID();

}  // namespace pevra::Processes

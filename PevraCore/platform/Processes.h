#pragma once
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

}  // namespace pevra::Processes

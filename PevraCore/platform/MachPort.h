#pragma once
#include <cstddef>
#include <cstdint>

/// Sending a message to a port name the simulator handed out (`mach_msg` with a send time-out on
/// macOS; on Linux the name is a connected datagram socket's descriptor).
namespace pevra::MachPort {

/// mach_msg options: send, with a send time-out.
inline constexpr uint32_t sendWithTimeout = 0x11;

/// Sends `size` bytes within `timeoutMs`, then gives the send right back. True on success.
bool send(uint32_t port, const void* bytes, size_t size, int timeoutMs);

}  // namespace pevra::MachPort

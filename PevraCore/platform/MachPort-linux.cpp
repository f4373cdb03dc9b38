/*
 * Sends one datagram on the descriptor and closes it whether or not that worked, so a port serves
 * one call; values up to 2 are refused and left open.
 */
#include "platform/MachPort.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pevra::MachPort {

bool send(uint32_t port, const void* bytes, size_t size, int timeoutMs) {
    int fd = int(port);
    if (fd <= 2) return false;
    bool sent = false;
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 1 && (p.revents & POLLOUT))
        sent = ::send(fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL) == ssize_t(size);
    close(fd);
    return sent;
}

}  // namespace pevra::MachPort

#pragma once
// Unix socket addresses for paths of any length: a path too long for sun_path is reached through
// /proc/self/fd of its folder, which the caller holds open while it binds or connects.
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pvsocket {

class Address {
public:
    explicit Address(const std::string& path) {
        std::string name = path;
        if (path.size() >= sizeof addr_.sun_path) {
            auto slash = path.rfind('/');
            folder_ = open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folder_ < 0) return;
            name = "/proc/self/fd/" + std::to_string(folder_) + "/" + path.substr(slash + 1);
        }
        addr_.sun_family = AF_UNIX;
        ok_ = name.size() < sizeof addr_.sun_path;
        if (ok_) std::memcpy(addr_.sun_path, name.c_str(), name.size() + 1);
    }
    ~Address() {
        if (folder_ >= 0) close(folder_);
    }
    Address(const Address&) = delete;
    Address& operator=(const Address&) = delete;

    bool ok() const { return ok_; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
    socklen_t size() const { return sizeof addr_; }

private:
    sockaddr_un addr_{};
    int folder_ = -1;
    bool ok_ = false;
};

/// A connected socket of `type`, or -1.
inline int connectTo(const std::string& path, int type) {
    Address address(path);
    if (!address.ok()) return -1;
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, address.get(), address.size()) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace pvsocket

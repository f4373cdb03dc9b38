/*
 * Copies a tree entry by entry, sharing file blocks where the file system allows it. cloneTree()
 * refuses an existing target, then copyEntry() recurses through folders and hands regular files to
 * cloneFile(). A single allCloned flag runs through the whole recursion, and one file copied by
 * bytes turns the result from cloned to copied. The first failure ends the walk, and cloneTree()
 * removes what was begun.
 */
#include "platform/FileClone.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pevra::FileClone {

namespace fs = std::filesystem;

namespace {

/// Clones one regular file with FICLONE (btrfs, XFS and others), else copies it.
bool cloneFile(const fs::path& from, const fs::path& to, mode_t mode, bool& allCloned) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    // The clone covers the whole file at once. When it is refused, both offsets are still at 0, so
    // the loop below copies from the start.
    bool ok = ::ioctl(out, FICLONE, in) == 0;
    if (!ok) {
        allCloned = false;
        ok = true;
        char buf[1 << 16];
        for (;;) {
            ssize_t n = ::read(in, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            // write() may take only part: of 65536 bytes with 40960 written, the next turn sends
            // the remaining 24576.
            for (ssize_t done = 0; done < n;) {
                ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) {
                    ok = false;
                    break;
                }
                done += w;
            }
            if (!ok) break;
        }
    }
    ::close(in);
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(out) != 0) ok = false;
    return ok;
}

void keepTimes(const fs::path& to, const struct stat& st) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool copyEntry(const fs::path& from, const fs::path& to, bool& allCloned) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        fs::copy_symlink(from, to, ec);
        return !ec;
    }
    if (S_ISDIR(st.st_mode)) {
        // The owner needs write access while the entries are made, even if the source folder is
        // read-only. The real mode is set after the children.
        if (::mkdir(to.c_str(), 0700) != 0) return false;
        std::error_code ec;
        for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
            if (!copyEntry(it->path(), to / it->path().filename(), allCloned)) return false;
        if (ec) return false;
        ::chmod(to.c_str(), st.st_mode & 07777);
        // Comes last because each entry created inside changes the folder's modification time.
        keepTimes(to, st);
        return true;
    }
    if (S_ISREG(st.st_mode)) {
        if (!cloneFile(from, to, st.st_mode, allCloned)) return false;
        keepTimes(to, st);
        return true;
    }
    return true;  // sockets and devices have no place in a package checkout
}

}  // namespace

Result cloneTree(const std::string& from, const std::string& to) {
    struct stat st {};
    // lstat also finds a dangling link, which stat would report as absent.
    if (::lstat(to.c_str(), &st) == 0) return Result::failed;  // never into or over something
    bool allCloned = true;
    if (copyEntry(from, to, allCloned)) return allCloned ? Result::cloned : Result::copied;
    std::error_code ec;
    // The target did not exist at the start, so what is removed here was made by this copy.
    fs::remove_all(to, ec);
    return Result::failed;
}

}  // namespace pevra::FileClone

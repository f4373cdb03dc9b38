/*
 * Reads, replaces, lists and removes files through POSIX calls and std::filesystem, and takes
 * paths apart as plain text. Both public writers go through writeThroughRename, which fills a
 * temporary file beside the target and renames it into place; they differ in whether the data is
 * flushed and whether the caller can choose the mode. The temporary's name comes from
 * temporaryPrefix, which removeStaleTemporaries uses again to find leftovers, so the two must stay
 * in step.
 */
#include "support/Files.h"

#include "support/PlatformError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace pevra::Files {

namespace fs = std::filesystem;

std::optional<std::string> read(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    struct stat st {};
    // Opening a folder read-only succeeds, so folders are turned away here.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // The size only serves to reserve memory. The loop below reads until end of file, so a file
    // that reports 0 bytes but has content is still read whole.
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::string readOrThrow(const std::string& path) {
    // read() refuses a folder without any call having failed, so errno stays 0 and EIO stands in.
    // Without the reset, an errno left by some earlier call would be reported.
    errno = 0;
    auto data = read(path);
    if (!data) throw PlatformError::fileRead(errno ? errno : EIO, path);
    return *data;
}

static bool writeAll(int fd, std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // write() may take only part of the data: after 4096 of 10000 bytes, the next turn offers
        // the remaining 5904.
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

static std::string temporaryPrefix(const std::string& path) { return "." + lastComponent(path) + ".tmp-"; }

// The rename is durable only once the folder's entry is on disk too.
static void syncFolder(const std::string& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // the new file is in place; only its durability across a power cut is weaker
    ::fsync(fd);
    ::close(fd);
}

namespace {
enum class Flush { toDisk, none };
}

static void writeThroughRename(const std::string& path, std::string_view data, std::optional<unsigned> mode, Flush flush) {
    std::string dir = deletingLastComponent(path);
    if (!dir.empty()) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) throw PlatformError::fileWrite(ec.value(), path);
    }
    // Looked up before the rename, while the old file's permission bits can still be read.
    if (!mode) {
        struct stat st {};
        mode = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : 0644;
    }
    // The same folder keeps both names on one file system; rename() cannot move a file across two.
    std::string tmpl = (dir.empty() ? std::string(".") : dir) + "/" + temporaryPrefix(path) + "XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw PlatformError::fileWrite(errno, path);
    int err = 0;
    if (!writeAll(fd, data)) err = errno;
    // mkostemp creates the file as 0600, so the wanted mode is set explicitly; fchmod is not
    // subject to the umask.
    if (!err && ::fchmod(fd, *mode) != 0) err = errno;
    // The flush comes before the rename, so the new name never points at data that has not been
    // flushed. EINVAL means that this file cannot be flushed, which does not count as a failed
    // write.
    if (!err && flush == Flush::toDisk && ::fsync(fd) != 0 && errno != EINVAL) err = errno;
    // Closed whatever happened before, but its error counts only when no earlier one is held: the
    // first failure is the one reported.
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(name.data(), path.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(name.data());
        throw PlatformError::fileWrite(err, path);
    }
    if (flush == Flush::toDisk) syncFolder(dir);
}

void writeAtomically(const std::string& path, std::string_view data, std::optional<unsigned> mode) {
    writeThroughRename(path, data, mode, Flush::toDisk);
}

void handOver(const std::string& path, std::string_view data) { writeThroughRename(path, data, std::nullopt, Flush::none); }

void removeStaleTemporaries(const std::string& path) {
    std::string dir = deletingLastComponent(path);
    const std::string prefix = temporaryPrefix(path);
    auto names = list(dir.empty() ? "." : dir);
    if (!names) return;
    // The length test allows for the six characters mkostemp puts in place of the X's. For
    // "a.json" the prefix ".a.json.tmp-" has 12, so only names of 18 match.
    for (const auto& n : *names)
        if (n.size() == prefix.size() + 6 && n.compare(0, prefix.size(), prefix) == 0) ::unlink(join(dir.empty() ? "." : dir, n).c_str());
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Making an entry in a folder takes both write and search permission, hence the two flags.
// AT_EACCESS asks for the effective user, as a real write would be judged; plain access() uses the
// real one.
std::optional<ErrorInfo> whyNotWritable(const std::string& folder) {
    // Asked of the folder, never by making a file: a probe would reach the project's file watchers.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 || errno == ENOENT || errno == ENOTDIR)
        return std::nullopt;
    return PlatformError::fileWrite(errno, folder).info();
}

// Folders carry execute bits too, meaning search permission, so only regular files count.
bool isExecutable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<double> modificationTime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

void createDirectories(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw PlatformError::fileWrite(ec.value(), path);
}

bool removeAll(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    struct stat st {};
    // The answer comes from looking again, not from ec, so a path that never existed counts as
    // removed. lstat does not follow links, so a dangling link that is still there is noticed.
    return ::lstat(path.c_str(), &st) != 0;
}

std::optional<std::vector<std::string>> list(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return std::nullopt;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return names;
}

// Puts exactly one slash at the seam: "/a/" and "//b" give "/a/b". A leading slash in b is kept
// only when a is empty.
std::string join(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    std::string out(a);
    if (out.back() != '/') out.push_back('/');
    while (!b.empty() && b.front() == '/') b.remove_prefix(1);
    out.append(b);
    return out;
}

// Trailing slashes are dropped first, so "/a/b//" gives "b"; the loop leaves one character, so "/"
// stays "/".
std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string(path);
    if (path.size() == 1) return "/";
    return std::string(path.substr(slash + 1));
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives an empty string, which the writing code
// above reads as the current folder.
std::string deletingLastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string extension(std::string_view path) {
    std::string name = lastComponent(path);
    auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".profile" gives nothing, "a.tar.gz"
    // gives "gz".
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

std::string makeTemporaryDirectory(std::string_view prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, zero-terminated copy.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) throw PlatformError::posix(errno, "couldn't create a temporary folder");
    return std::string(name.data());
}

}  // namespace pevra::Files

/*
 * Builds the per-user folder names from the home folder, prepares the private scratch folder,
 * claims new files by creating them, and brings paths to one form. The fixed folder names are
 * plain strings: nothing is created or checked for them. claimTempFile goes through privateTemp on
 * each call, so the folder's type, owner and mode are checked before a name is taken. canonical
 * builds on standardized and then consults the file system.
 */
#include "platform/Paths.h"

#include "support/Files.h"
#include "support/PlatformError.h"

#include <cerrno>

#include <climits>
#include <fcntl.h>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pevra::Paths {

std::string home() {
    // An empty HOME counts as unset.
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string applicationSupport() { return home() + "/Library/Application Support/Pevra"; }
std::string diagnosticReports() { return home() + "/Library/Logs/DiagnosticReports"; }
std::string xcodeDerivedData() { return home() + "/Library/Developer/Xcode/DerivedData"; }
std::string simulatorDevices() { return home() + "/Library/Developer/CoreSimulator/Devices"; }
std::string preferences() { return home() + "/Library/Preferences"; }

std::string privateTemp() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::string path = base + "/pevra-" + std::to_string(::getuid());
    // EEXIST passes here because the checks below decide whether the existing entry will do.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw PlatformError::posix(errno, "Cannot create " + path);
    // lstat, not stat: a link planted by someone else must never be followed.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw PlatformError::posix(errno, "Cannot read " + path);
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
        throw PlatformError::posix(ENOTDIR, path + " is not a private folder");
    if (st.st_uid != ::getuid()) throw PlatformError::posix(EPERM, path + " belongs to another user");
    // A folder found with mode 0755 has 055 left under the mask and is narrowed to 0700; one with
    // 0700 leaves 0 and is not touched.
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        throw PlatformError::posix(errno, "Cannot make " + path + " private");
    return path;
}

std::string claimTempFile(const std::string& stem, const std::string& extension) {
    return claimFile(privateTemp(), stem, extension);
}

std::string claimFile(const std::string& folder, const std::string& stem, const std::string& extension) {
    Files::createDirectories(folder);
    for (int n = 1;; ++n) {
        std::string path = folder + "/" + stem + (n == 1 ? "" : "-" + std::to_string(n)) + extension;
        // O_EXCL makes the test and the creation one step: a taken name, even a dangling link,
        // gives EEXIST and the next number is tried.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) throw PlatformError::posix(errno, "Cannot create " + path);
    }
}

namespace {

// Absolute, without empty, "." or ".." parts and without a slash at the end: its own standard form,
// found without splitting it into parts. Most paths asked about are.
bool isStandard(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    if (path.size() == 1) return true;
    if (path.back() == '/') return false;
    for (size_t from = 1; from <= path.size();) {
        size_t to = path.find('/', from);
        if (to == std::string::npos) to = path.size();
        const size_t size = to - from;
        // In "/a/.git" the last part has size 4 and passes; in "/a/.." it has size 2 with a second
        // dot and fails.
        if (size == 0 || (path[from] == '.' && (size == 1 || (size == 2 && path[from + 1] == '.')))) return false;
        from = to + 1;
    }
    return true;
}

}  // namespace

std::string standardized(const std::string& path) {
    if (isStandard(path)) return path;
    std::string abs = path;
    if (abs.empty() || abs[0] != '/') {
        char buf[PATH_MAX];
        // When the working folder cannot be told, a relative path is taken from the root.
        std::string cwd = ::getcwd(buf, sizeof buf) ? buf : "/";
        abs = cwd + "/" + abs;
    }
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= abs.size()) {
        size_t j = abs.find('/', i);
        if (j == std::string::npos) j = abs.size();
        std::string part = abs.substr(i, j - i);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            // At the root there is nothing to drop, so "/../a" gives "/a". Links are not looked
            // at: "/a/link/../b" gives "/a/b" wherever the link points.
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

std::string canonical(const std::string& path) {
    std::string p = standardized(path);
    std::vector<std::string> missing;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        while (p != "/") {
            // Names come off the end, so each goes in at the front to keep their order: when only
            // "/a" exists, "/a/b/c" leaves p as "/a" and missing as "b", "c".
            missing.insert(missing.begin(), Files::lastComponent(p));
            p = Files::deletingLastComponent(p);
            if (::stat(p.c_str(), &st) == 0) break;
        }
    }
    char buf[PATH_MAX];
    // If realpath fails, the standardized form stands in.
    std::string r = ::realpath(p.c_str(), buf) ? std::string(buf) : p;
    if (missing.empty()) return r;
    std::string tail;
    for (size_t k = 0; k < missing.size(); ++k) tail += (k ? "/" : "") + missing[k];
    return Files::join(r, tail);
}

}  // namespace pevra::Paths

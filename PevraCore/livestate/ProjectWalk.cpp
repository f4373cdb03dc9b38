#include "livestate/ProjectWalk.h"

#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace pevra::ProjectWalk {

namespace {

struct Walker {
    const Options& options;
    const std::function<bool(const std::string&, const struct stat&)>& file;
    /// The path of the entry at hand, grown and cut back as the walk goes down and up.
    std::string path;
    /// One listing buffer for the whole walk: a folder is read to its end before the walk goes
    /// below it.
    std::vector<char> buffer = std::vector<char>(32 * 1024);

    /// Walks the folder open at `fd` (taken over) whose path is `path`; false once the walk is to
    /// end. The folder is listed with getdents64 itself: the directory stream's own buffer and its
    /// checks of the descriptor cost two system calls a folder.
    bool folder(int fd) {
        std::vector<std::string> folders;
        bool goOn = true;
        const size_t base = path.size();
        while (goOn) {
            ssize_t got = ::getdents64(fd, buffer.data(), buffer.size());
            if (got <= 0) break;
            for (size_t at = 0; goOn && at < static_cast<size_t>(got);) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                if (options.skipHidden && name[0] == '.') continue;
                if (options.skipped && options.skipped->count(name)) continue;
                // The listing's entry type spares a status for what is not reported; a file
                // system that gives none gets one.
                const unsigned char type = entry->d_type;
                if (type == DT_DIR) {
                    folders.emplace_back(name);
                    continue;
                }
                if (type != DT_REG && type != DT_UNKNOWN) continue;
                struct stat status;
                if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
                if (S_ISDIR(status.st_mode)) {
                    folders.emplace_back(name);
                } else if (S_ISREG(status.st_mode)) {
                    path.append("/").append(name);
                    goOn = file(path, status);
                    path.resize(base);
                }
            }
        }
        // Subfolders after the folder's own files, opened relative to it so a renamed parent
        // cannot redirect the walk.
        for (const auto& name : folders) {
            if (!goOn) break;
            int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            path.append("/").append(name);
            goOn = folder(sub);
            path.resize(base);
        }
        ::close(fd);
        return goOn;
    }
};

}  // namespace

void files(const std::string& folder, const Options& options,
           const std::function<bool(const std::string& path, const struct stat& status)>& file) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    Walker walker{options, file, folder};
    while (walker.path.size() > 1 && walker.path.back() == '/') walker.path.pop_back();
    walker.folder(fd);
}

}  // namespace pevra::ProjectWalk

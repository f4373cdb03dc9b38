#include "livestate/ProjectWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace pevra::ProjectWalk {

namespace {

struct Walker {
    const Options& options;
    const std::function<bool(const std::string&, const struct stat&)>& file;

    /// Walks the folder open at `fd` (taken over); false once the walk is to end.
    bool folder(int fd, const std::string& path) {
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return true;
        }
        std::vector<std::string> folders;
        bool goOn = true;
        while (goOn) {
            dirent* entry = ::readdir(dir);
            if (!entry) break;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            if (options.skipHidden && name[0] == '.') continue;
            if (options.skipped && options.skipped->count(name)) continue;
            struct stat status;
            if (::fstatat(::dirfd(dir), name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
            std::string child = path + "/" + name;
            if (S_ISDIR(status.st_mode))
                folders.push_back(name);
            else if (S_ISREG(status.st_mode))
                goOn = file(child, status);
        }
        // Subfolders after the folder's own files, opened relative to it so a renamed parent
        // cannot redirect the walk.
        for (const auto& name : folders) {
            if (!goOn) break;
            int sub = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            goOn = folder(sub, path + "/" + name);
        }
        ::closedir(dir);
        return goOn;
    }
};

}  // namespace

void files(const std::string& folder, const Options& options,
           const std::function<bool(const std::string& path, const struct stat& status)>& file) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    Walker{options, file}.folder(fd, root);
}

}  // namespace pevra::ProjectWalk

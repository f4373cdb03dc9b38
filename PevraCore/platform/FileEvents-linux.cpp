/*
 * Turns inotify's per-folder events into batches of full paths. open() sets up the descriptors,
 * watches the roots through addTree() and starts the thread that runs loop(). handle() maps each
 * event's watch number back to a folder and calls addTree() again for new folders, so the watched
 * set grows with the tree. stop() sets a flag and writes to an eventfd, which ends a poll that has
 * no time limit.
 */
#include "platform/FileEvents.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace pevra {

namespace {

// IN_ONLYDIR makes a watch fail if the path is no longer a folder, and IN_DONT_FOLLOW keeps a
// symbolic link from leading the watch elsewhere.
constexpr uint32_t kMask = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                           IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW;

class InotifyEvents : public FileEvents {
public:
    InotifyEvents(Descend descend, Callback callback) : descend_(std::move(descend)), callback_(std::move(callback)) {}

    bool open(const std::vector<std::string>& roots) {
        // Non-blocking, because loop() reads until nothing is left and must then return to poll.
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) return false;
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_ < 0) return false;
        for (const auto& root : roots) {
            char buf[PATH_MAX];
            std::string real = ::realpath(root.c_str(), buf) ? std::string(buf) : root;
            // Files that exist at the start are not changes, so this list is dropped.
            std::vector<std::string> ignored;
            addTree(real, /*isRoot=*/true, ignored);
        }
        thread_ = std::thread([this] { loop(); });
        return true;
    }

    ~InotifyEvents() override {
        // The thread uses both descriptors, so it is told to stop before they are closed.
        stop();
        if (fd_ >= 0) ::close(fd_);
        if (wake_ >= 0) ::close(wake_);
    }

    void stop() override {
        // Only the first call does the work, so an explicit stop() followed by the destructor does
        // not join twice.
        if (stopped_.exchange(true)) return;
        if (wake_ >= 0) {
            uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
        }
        if (thread_.joinable()) {
            // A callback may call stop() on the loop's own thread, and a thread cannot join
            // itself.
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach();
            else
                thread_.join();
        }
    }

private:
    // Watches `dir` and every folder below it that may be descended into. Files found on the way
    // are collected: they may have been written before the watch existed.
    void addTree(const std::string& dir, bool isRoot, std::vector<std::string>& found) {
        // The roots are watched whatever `descend` says; the question is put only for folders
        // below them.
        if (!isRoot && !descend_(dir)) return;
        // The watch comes before the listing. A file made in between shows up in both, which costs
        // a duplicate; the other order could miss it.
        int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
        if (wd < 0) {
            // Out of watches: what is watched keeps working; say so once per process.
            static std::atomic<bool> told{false};
            if (errno == ENOSPC && !told.exchange(true))
                std::fprintf(stderr, "pevra: the limit of file watches is reached; changes below %s are not seen\n", dir.c_str());
            return;
        }
        {
            std::lock_guard lock(mutex_);
            // The kernel gives the same number for a folder it already watches. If /p/a with
            // number 3 is moved to /p/b, the entry changes to the new path and the walk goes on to
            // correct the folders below; an unchanged path needs no second walk.
            if (watched_.count(wd) && watched_[wd] == dir) return;
            watched_[wd] = dir;
        }
        DIR* d = ::opendir(dir.c_str());
        if (!d) return;
        std::vector<std::string> subdirs;
        while (dirent* e = ::readdir(d)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            std::string path = dir == "/" ? "/" + std::string(e->d_name) : dir + "/" + e->d_name;
            bool isDir = e->d_type == DT_DIR;
            // Some file systems do not fill in the type. lstat then decides, and a link to a
            // folder counts as a file.
            if (e->d_type == DT_UNKNOWN) {
                struct stat st {};
                isDir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            if (isDir)
                subdirs.push_back(path);
            else
                found.push_back(path);
        }
        ::closedir(d);
        for (const auto& sub : subdirs) addTree(sub, false, found);
    }

    void loop() {
        alignas(inotify_event) char buf[64 * 1024];
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        while (!stopped_.load()) {
            int n = ::poll(fds, 2, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            std::vector<std::string> paths;
            // Empties the queue before calling back, so a burst of events reaches the owner as one
            // batch.
            for (;;) {
                ssize_t len = ::read(fd_, buf, sizeof buf);
                if (len <= 0) break;
                for (char* p = buf; p < buf + len;) {
                    auto* ev = reinterpret_cast<inotify_event*>(p);
                    // The name follows the fixed part and is padded, and len includes the padding:
                    // 16 bytes plus a len of 16 moves on by 32.
                    p += sizeof(inotify_event) + ev->len;
                    handle(*ev, paths);
                }
            }
            if (!paths.empty() && !stopped_.load()) callback_(std::move(paths));
        }
    }

    void handle(const inotify_event& ev, std::vector<std::string>& paths) {
        std::string dir;
        {
            // Held only for the lookup, with the folder copied out, because addTree() below takes
            // the same mutex.
            std::lock_guard lock(mutex_);
            auto it = watched_.find(ev.wd);
            if (it == watched_.end()) return;
            dir = it->second;
            // The kernel has ended this watch, for instance because the folder was deleted, so its
            // number no longer stands for the path.
            if (ev.mask & IN_IGNORED) {
                watched_.erase(it);
                return;
            }
        }
        // An event without a name is about the watched folder itself, not an entry in it.
        if (ev.len == 0 || ev.name[0] == '\0') return;
        std::string path = dir == "/" ? "/" + std::string(ev.name) : dir + "/" + ev.name;
        paths.push_back(path);
        // Files may be written into a new folder before its watch exists, so those already there
        // are reported along with it.
        if ((ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO))) {
            std::vector<std::string> found;
            addTree(path, false, found);
            paths.insert(paths.end(), found.begin(), found.end());
        }
    }

    Descend descend_;
    Callback callback_;
    int fd_ = -1;
    int wake_ = -1;
    std::atomic<bool> stopped_{false};
    std::thread thread_;
    std::mutex mutex_;
    // Watch number to the folder's current path; guarded by mutex_.
    std::unordered_map<int, std::string> watched_;
};

}  // namespace

std::unique_ptr<FileEvents> FileEvents::start(const std::vector<std::string>& roots, Descend descend, Callback callback) {
    auto events = std::make_unique<InotifyEvents>(std::move(descend), std::move(callback));
    // On failure the destructor closes whichever descriptors were opened.
    if (!events->open(roots)) return nullptr;
    return events;
}

}  // namespace pevra

/*
 * Gathers file changes and delivers them as one batch once they have paused. The event stream
 * calls back on its own thread, which only posts to the serial queue; changed() then filters the
 * paths, adds them to pending_ and restarts the timer, and fire() hands the set to the handler.
 * pending_ and timer_ belong to that queue, which is why stop() goes through it to clear them.
 */
#include "platform/FileWatcher.h"

#include "platform/FileEvents.h"
#include "support/Files.h"
#include "support/Text.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace pevra {

const std::vector<std::string>& FileWatcher::skippedFolders() {
    static const std::vector<std::string> names = {".build", "DerivedData", ".git", ".pevra", ".swiftpm", "xcuserdata", "node_modules"};
    return names;
}

const std::set<std::string>& FileWatcher::rebuildExtensions() {
    static const std::set<std::string> exts = {
        "xcassets", "strings", "xcstrings", "stringsdict", "storyboard", "xib", "plist", "entitlements",
        "pbxproj", "xcconfig", "h", "m", "mm", "c", "cpp", "metal", "json", "intentdefinition",
        "xcdatamodeld", "xcdatamodel", "mlmodel", "png", "jpg", "jpeg", "pdf", "svg", "ttf", "otf", "modulemap"};
    return exts;
}

std::shared_ptr<FileWatcher> FileWatcher::create(std::vector<std::string> paths, double debounce, Handler handler, Filter filter) {
    return std::shared_ptr<FileWatcher>(new FileWatcher(std::move(paths), debounce, std::move(handler), std::move(filter)));
}

FileWatcher::FileWatcher(std::vector<std::string> paths, double debounce, Handler handler, Filter filter)
    : paths_(std::move(paths)), debounce_(debounce), handler_(std::move(handler)), filter_(std::move(filter)) {
    queue_ = SerialQueue::create("pevra.watcher");
    for (const auto& p : paths_) {
        char buf[PATH_MAX];
        // Events carry resolved paths, so the roots are needed in that form too. One that cannot
        // be resolved is kept as given.
        realRoots_.push_back(::realpath(p.c_str(), buf) ? std::string(buf) : p);
    }
}

FileWatcher::~FileWatcher() {
    if (stream_) stream_->stop();
    if (timer_) timer_->cancel();
}

void FileWatcher::start() {
    // Weak, so that neither the stream nor a queued block keeps the watcher alive. The queue is
    // captured by itself, since the callback posts to it without touching the watcher.
    std::weak_ptr<FileWatcher> weak = weak_from_this();
    auto queue = queue_;
    // Never watch inside the skipped folders: their churn (builds, git) is large and never counts.
    auto descend = [extra = neverDescend_](const std::string& folder) {
        auto name = Files::lastComponent(folder);
        const auto& skipped = skippedFolders();
        return std::find(skipped.begin(), skipped.end(), name) == skipped.end() &&
               std::find(extra.begin(), extra.end(), name) == extra.end();
    };
    stream_ = FileEvents::start(paths_, descend, [weak, queue](std::vector<std::string> paths) {
        queue->async([weak, paths = std::move(paths)] {
            if (auto self = weak.lock()) self->changed(paths);
        });
    });
}

void FileWatcher::stop() {
    if (stream_) {
        // The stream ends first, so no further paths are posted while the queue is cleared.
        stream_->stop();
        stream_.reset();
    }
    std::weak_ptr<FileWatcher> weak = weak_from_this();
    // Cancel now so a timer that is due cannot deliver between here and the queue hop.
    queue_->sync([this] {
        if (timer_) timer_->cancel();
        timer_.reset();
        pending_.clear();
    });
}

void FileWatcher::changed(const std::vector<std::string>& paths) {
    // A path may lie under a root as given or as resolved, so both forms are compared.
    std::vector<std::string> roots = realRoots_;
    roots.insert(roots.end(), paths_.begin(), paths_.end());
    bool any = false;
    for (const auto& p : paths) {
        if (isProjectChange(p, roots) && filter_(p)) {
            pending_.insert(p);
            any = true;
        }
    }
    if (!any) return;
    // Gets everything gathered since the last delivery, not just the paths of this call.
    if (onPending_) onPending_(std::vector<std::string>(pending_.begin(), pending_.end()));
    // Each accepted change starts the wait again. With a debounce of 0.3 s, changes at 0 and 0.2 s
    // are delivered together at about 0.5 s; ignored paths return above and do not delay it.
    if (timer_) timer_->cancel();
    std::weak_ptr<FileWatcher> weak = weak_from_this();
    timer_ = queue_->asyncAfter(debounce_, [weak] {
        if (auto self = weak.lock()) self->fire();
    });
}

void FileWatcher::fire() {
    // A timer block that still runs after stop() has cleared the set delivers nothing.
    if (pending_.empty()) return;
    std::vector<std::string> batch(pending_.begin(), pending_.end());  // a set: sorted, unique
    // Cleared before the handler runs, so the next change starts a fresh batch.
    pending_.clear();
    timer_.reset();
    handler_(batch);
}

bool FileWatcher::isProjectChange(const std::string& path, const std::vector<std::string>& roots) {
    const std::string* best = nullptr;
    for (const auto& root : roots) {
        // The slash test keeps root /w/App from claiming /w/App2/x.swift. Of nested roots the
        // longest wins, which leaves the shortest remainder to check.
        if (path.size() > root.size() && Text::startsWith(path, root) && path[root.size()] == '/') {
            if (!best || root.size() > best->size()) best = &root;
        }
    }
    // Skipped names count only below the root. A project at /w/DerivedData/App is still followed,
    // because /w/DerivedData/App/Sources/A.swift is judged as "/Sources/A.swift".
    std::string rel = best ? path.substr(best->size()) : path;
    for (const auto& name : skippedFolders()) {
        // The slashes on both sides demand a whole folder name: "/.build/x" is skipped and
        // "/my.build/x" is not.
        if (Text::contains(rel, "/" + name + "/")) return false;
    }
    std::string name = Files::lastComponent(rel);
    // Hidden files and names ending in "~", as editors use for backups, are not project changes.
    if (Text::startsWith(name, ".") || Text::endsWith(name, "~")) return false;
    return true;
}

bool FileWatcher::isInteresting(const std::string& path) {
    if (Text::endsWith(path, ".swift")) return true;
    // With the slash, any file inside a catalog counts, even one whose own extension is not in the
    // list.
    if (Text::contains(path, ".xcassets/")) return true;
    if (Text::contains(path, ".xcdatamodeld/")) return true;
    if (Text::contains(path, ".xcodeproj/project.pbxproj")) return true;
    std::string ext = Files::extension(path);
    // The list is in lower case, so "Icon.PNG" is found as "png". tolower needs an unsigned char,
    // as a negative value is undefined.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return !ext.empty() && rebuildExtensions().count(ext) > 0;
}

}  // namespace pevra

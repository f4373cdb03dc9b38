#pragma once
#include "support/SerialQueue.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pevra {

class FileEvents;

/// Watches folder trees for saved files and reports them in debounced batches: the start of the
/// hot-reload road. Build-output, version-control and tool folders and hidden or backup files
/// never count (and the skipped folders are never watched inside). The handler gets a non-empty,
/// sorted, de-duplicated list on the watcher's queue, `debounce` seconds after the last accepted
/// change.
class FileWatcher : public std::enable_shared_from_this<FileWatcher> {
public:
    using Handler = std::function<void(const std::vector<std::string>&)>;
    using Filter = std::function<bool(const std::string&)>;

    static std::shared_ptr<FileWatcher> create(std::vector<std::string> paths, double debounce, Handler handler,
                                               Filter filter = &FileWatcher::isInteresting);
    ~FileWatcher();

    /// More folder names never watched inside (besides `skippedFolders`); set before `start`.
    void neverDescend(std::vector<std::string> names) { neverDescend_ = std::move(names); }
    /// Told the whole waiting set on the watcher's queue each time a change is taken in, before
    /// the quiet time starts again (work that may begin early); set before `start`.
    void onPending(Handler handler) { onPending_ = std::move(handler); }
    void start();
    /// Stops at once; a batch still waiting is dropped.
    void stop();

    /// The default filter: Swift sources and the files a rebuild needs.
    static bool isInteresting(const std::string& path);
    /// Whether a changed path belongs to the project proper (not in a skipped folder, not hidden
    /// or a backup), judged below the longest matching root.
    static bool isProjectChange(const std::string& path, const std::vector<std::string>& roots);
    /// Folder names whose contents never count.
    static const std::vector<std::string>& skippedFolders();
    /// Extensions (lower case) of files that need a full rebuild.
    static const std::set<std::string>& rebuildExtensions();

    /// Feeds paths as the event stream would (tests and replays).
    void changed(const std::vector<std::string>& paths);

private:
    FileWatcher(std::vector<std::string> paths, double debounce, Handler handler, Filter filter);
    void fire();

    std::vector<std::string> paths_;
    double debounce_;
    Handler handler_;
    Filter filter_;
    Handler onPending_;
    std::vector<std::string> realRoots_;
    std::vector<std::string> neverDescend_;
    std::shared_ptr<SerialQueue> queue_;
    std::unique_ptr<FileEvents> stream_;
    std::set<std::string> pending_;        // on queue_
    std::shared_ptr<WorkItem> timer_;      // on queue_
};

}  // namespace pevra

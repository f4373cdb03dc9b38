#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pevra {

/// The platform's folder-event stream: reports changed file paths below the watched folders,
/// absolute and with symbolic links of the roots resolved, soon after each change. A path may be
/// reported more than once. Folders for which `descend` answers false are never watched inside.
/// The Linux implementation uses inotify with one watch per folder.
class FileEvents {
public:
    using Callback = std::function<void(std::vector<std::string> paths)>;
    using Descend = std::function<bool(const std::string& folder)>;

    /// Starts watching; nothing when the stream cannot be created.
    static std::unique_ptr<FileEvents> start(const std::vector<std::string>& roots, Descend descend, Callback callback);
    virtual ~FileEvents() = default;
    /// Stops at once; no callback runs after it returns.
    virtual void stop() = 0;
};

}  // namespace pevra

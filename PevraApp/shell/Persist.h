#pragma once
#include "Theme/Toast.h"
#include "support/PlatformError.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pevra {

/// Where `Persist` puts bytes: the disk by default; tests put in one that fails on purpose (the
/// tests run as root, where a read-only folder does not stop a write).
class FileWriter {
public:
    virtual ~FileWriter() = default;
    /// Replaces the file at `path` with `bytes` atomically, or throws and leaves it as it was.
    virtual void write(const std::string& path, std::string_view bytes) = 0;
};

/// Writes the app's small persistent files (the tasks file, the project settings file) on one
/// serial background queue, "pevra.persist", and tells the person, at most once a minute per
/// subject, when a write fails. Callers never wait and never see the outcome.
///
/// Each write goes to a temporary file beside the target, is flushed, renamed over it, and the
/// folder flushed: after a crash or power cut the file is the old one or the new one, whole. A
/// temporary left by a write that died is removed by the next write of the same file.
namespace Persist {

/// Copies `bytes` and queues their write to `path` (absolute); `what` names what a failure loses
/// ("your tasks"), after "Couldn't save ". Writes land in call order, so the last save wins.
void writeLater(std::string_view bytes, const std::string& path, const std::string& what);

/// The failure notice: a toast "Couldn't save <what>" with the error in words, unless one for the
/// same subject was shown less than 60 s ago (on `Clock::current()`). Any thread.
void warn(const std::string& what, const std::exception& error);
void warn(const std::string& what, const ErrorInfo& error);

/// Waits up to `limit` seconds for the writes queued so far; whether they all finished. For quit,
/// so that a save made just before it is not lost.
bool drain(double limit);

/// Test seams: the writer (nullptr: the disk) and where notices go (nullptr: `Toasts::shared()`).
void setWriter(std::shared_ptr<FileWriter> writer);
void setNotices(std::function<void(Toast)> show);

}  // namespace Persist

}  // namespace pevra

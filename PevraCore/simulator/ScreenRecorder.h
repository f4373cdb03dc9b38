#pragma once
#include "simulator/Simulator.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pevra {

class Subprocess;

/// Records one device's screen to a video file with `simctl io recordVideo`, one recording at a
/// time. Each session owns one. Releasing the recorder ends a capture still running.
class ScreenRecorder {
public:
    ScreenRecorder() = default;
    ~ScreenRecorder();
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    /// Starts capturing into `path` (its folder must exist; an existing file is replaced).
    /// Throws PevraError "already recording to <path>" while a capture runs.
    void start(const SimDevice& device, const std::string& path);
    /// Interrupts the capture, waits for it to close the file and gives the path. Throws
    /// "not recording" without a running capture, and a clear error when no video was written.
    std::string stop();
    bool isRecording();
    std::optional<std::string> path();

private:
    std::mutex lock_;
    std::shared_ptr<Subprocess> process_;
    std::optional<std::string> path_;
    std::optional<double> previousTime_;  // the file's time before this recording, if it existed
};

}  // namespace pevra

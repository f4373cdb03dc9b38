/*
 * Runs simctl as a child process to capture video, and stops it with an interrupt. One mutex
 * guards the child, the path and the file's earlier time. start() notes that time so stop() can
 * tell whether the file was really written.
 */
#include "simulator/ScreenRecorder.h"

#include "support/Files.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "platform/Subprocess.h"

#include <csignal>
#include <thread>
#include <unistd.h>

namespace pevra {

ScreenRecorder::~ScreenRecorder() {
    std::lock_guard<std::mutex> g(lock_);
    if (process_ && process_->isRunning()) {
        process_->signal(SIGINT);
        // Allows ten seconds for a normal end before forcing one, so destruction can block that
        // long.
        if (!process_->waitFor(10)) process_->terminateThenKill();
    }
}

void ScreenRecorder::start(const SimDevice& device, const std::string& path) {
    std::lock_guard<std::mutex> g(lock_);
    if (process_ && process_->isRunning()) throw PevraError("already recording to " + path_.value_or("?"));
    Subprocess::Options o;
    o.executable = "/usr/bin/xcrun";
    o.arguments = {"simctl", "io", device.udid, "recordVideo", "--codec", "h264", "--force", path};
    o.environment = Shell::environment();
    o.mergeStderr = true;
    o.recorded = true;
    // Read before the spawn, because the child may replace the file at once.
    auto previous = Files::modificationTime(path);
    auto child = Subprocess::spawn(o);
    // The capture's messages are not needed, but a full pipe must never stall it.
    int out = child->takeStdout();
    // Detached: it ends when the capture closes its output.
    std::thread([out] {
        // The thread captures only the descriptor, not `this`, so it may outlive the recorder; it
        // closes the descriptor itself.
        Simulator::LineSplitter([](const std::string&) {}).drain(out);
        ::close(out);
    }).detach();
    process_ = child;
    path_ = path;
    previousTime_ = previous;
}

std::string ScreenRecorder::stop() {
    std::lock_guard<std::mutex> g(lock_);
    if (!process_ || !process_->isRunning()) throw PevraError("not recording");
    process_->signal(SIGINT);
    // Waits with the lock held, so isRecording() and path() block until the child has exited.
    process_->wait();
    process_.reset();
    std::string path = path_.value_or("");
    auto written = Files::modificationTime(path);
    // A missing file or an unchanged time means nothing was written.
    if (!written || (previousTime_ && *written == *previousTime_))
        throw PevraError("the recording stopped without writing a video to " + path);
    return path;
}

bool ScreenRecorder::isRecording() {
    std::lock_guard<std::mutex> g(lock_);
    return process_ && process_->isRunning();
}

std::optional<std::string> ScreenRecorder::path() {
    std::lock_guard<std::mutex> g(lock_);
    // stop() leaves the path set, so this still names the last recording.
    return path_;
}

}  // namespace pevra

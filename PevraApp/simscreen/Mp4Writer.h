#pragma once
#include <QImage>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace pevra {

/// H.264 in MPEG-4, encoded on a thread of its own from a short queue of frames. The video is
/// written to a new file beside `path` (never through a link) and renamed over `path` at the end.
class Mp4Writer {
public:
    /// Width and height even, at least 2.
    Mp4Writer(QString path, int width, int height);
    ~Mp4Writer();

    /// Queues a frame at `seconds` from the start; false when the queue is full (the frame is
    /// dropped) or the writer has failed. Any thread.
    bool add(QImage frame, double seconds);
    /// Ends the video: `done` gets no text on success, else the failure, on the writer's thread.
    void finish(std::function<void(std::optional<QString>)> done);
    /// The time base's ticks a second.
    static constexpr int timeScale = 600;
    static constexpr size_t queueLimit = 8;

private:
    struct Job {
        QImage frame;
        double seconds = 0;
    };
    struct Encoder;
    void run();

    QString path_;
    int width_, height_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool ending_ = false;
    std::function<void(std::optional<QString>)> done_;
    std::thread thread_;
};

}  // namespace pevra

#pragma once
#include "shell/AppTimer.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QQuickWindow;

namespace pevra {

class Mp4Writer;

/// A short H.264 video of one of the app's own windows, from its own rendering (grabWindow):
/// shots mode grabs one frame at a time paced to the frame rate; stream mode grabs after a
/// drawn frame at most every 1/T s. Frames are encoded on a worker. One recording at a time;
/// while one runs the live simulator screen keeps drawing. GUI thread.
class WindowRecorder : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<QString>)>;

    /// Refuses at once with a text ("already recording", "no window", "the window is too small to
    /// record"), or starts and later calls `done` once on the GUI thread (no text: the file is
    /// complete).
    static std::optional<QString> start(const QString& path, double seconds, double fps, double scale, bool shots,
                                        Done done);
    /// The recording in progress, if any.
    static WindowRecorder* current();
    /// Announces every start and end of a recording ("PevraScreenChanged").
    static QObject* events();

    /// The control server's record handler: starts on the GUI thread and waits (on the caller's
    /// thread) for the end; the wait is bounded by the recording's own limit.
    static std::function<std::optional<std::string>(const std::string&, double, double, double, bool)> handler();

    /// How long past `seconds` a recording may run before it is given up.
    static constexpr double overrun = 30;
    /// The size of a video of a window of `points` at `pixelRatio` and `scale`; empty when not finite or below 2 x 2.
    static QSize videoSize(QSizeF points, double pixelRatio, double scale);
    static double clampFps(double fps);

signals:
    void changed();

private:
    WindowRecorder(QQuickWindow* window, QString path, double seconds, double fps, bool shots, QSize size, Done done);
    ~WindowRecorder() override;
    void begin();
    void shoot();
    void grab(double at);
    void end();
    void finish(std::optional<QString> error);
    double elapsed() const;

    QPointer<QQuickWindow> window_;
    QString path_;
    double seconds_, fps_;
    bool shots_;
    QSize size_;
    Done done_;
    std::unique_ptr<Mp4Writer> writer_;
    std::chrono::steady_clock::time_point start_{};
    double lastGrab_ = -1;
    bool ended_ = false;
    AppTimer::Handle next_, stop_, watchdog_;
    QMetaObject::Connection swapped_;
};

}  // namespace pevra

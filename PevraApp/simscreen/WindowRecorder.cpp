/*
 * Turns repeated grabs of one Quick window into a video file and answers once when it ends.
 * start() picks the window and creates the recorder, begin() sets up the writer and timers, and
 * then either shoot() or the window's frameSwapped signal drives grab(). The normal way out is
 * end(), which lets the writer complete, then finish(), which frees the shared `running` slot,
 * reports the result and deletes the recorder. handler() wraps all this for a caller on another
 * thread, which blocks meanwhile.
 */
#include "simscreen/WindowRecorder.h"

#include "simscreen/Mp4Writer.h"
#include "shell/ScreenState.h"
#include "shell/GuiPost.h"
#include "support/Clock.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QWindow>

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>

namespace pevra {

namespace {
// Null when idle. Set by start() and cleared by finish(), without a lock, so it belongs to the GUI
// thread.
WindowRecorder* running = nullptr;

class Events : public QObject {
    Q_OBJECT
signals:
    void changed();
};
// Created on first use and never deleted, so the pointer events() hands out stays valid for the
// life of the process.
Events& eventsObject() {
    static Events* e = new Events;
    return *e;
}
void setRunning(WindowRecorder* r) {
    // Only a switch between idle and recording is announced, and only after the assignment, so a
    // listener that asks current() sees the new state.
    bool changed = (running == nullptr) != (r == nullptr);
    running = r;
    if (!changed) return;
    QMetaObject::invokeMethod(&eventsObject(), "changed");
    ScreenState::shared().post();
}
}  // namespace

WindowRecorder* WindowRecorder::current() { return running; }
QObject* WindowRecorder::events() { return &eventsObject(); }

double WindowRecorder::clampFps(double fps) {
    // The negated test also catches NaN, which `fps <= 0` would let through.
    if (!(fps > 0)) return 1;
    return std::min(fps, 120.0);
}

QSize WindowRecorder::videoSize(QSizeF points, double ratio, double scale) {
    // At ratio 2 and scale 1 the factor is 1, so a window of 801 x 600 points gives 800 x 600:
    // clearing the low bit below makes both sides even.
    double factor = scale * ratio * 0.5;
    double w = std::floor(points.width() * factor), h = std::floor(points.height() * factor);
    // Checked while still doubles, because converting NaN or an out-of-range value to int is
    // undefined. The empty size makes start() refuse.
    if (!std::isfinite(w) || !std::isfinite(h) || w < 2 || h < 2 || w > 16384 || h > 16384) return {};
    int iw = int(w) & ~1, ih = int(h) & ~1;
    return {iw, ih};
}

std::optional<QString> WindowRecorder::start(const QString& path, double seconds, double fps, double scale,
                                             bool shots, Done done) {
    if (running) return QString("already recording");
    QQuickWindow* chosen = nullptr;
    QQuickWindow* first = nullptr;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        auto* q = qobject_cast<QQuickWindow*>(w);
        // Windows up to 300 wide are passed over. The first visible one left wins; if none is
        // visible, the first hidden one is used.
        if (!q || q->width() <= 300) continue;
        if (!first) first = q;
        if (q->isVisible()) {
            chosen = q;
            break;
        }
    }
    if (!chosen) chosen = first;
    if (!chosen) return QString("no window");
    QSize size = videoSize(chosen->size(), chosen->devicePixelRatio(), scale);
    if (size.isEmpty()) return QString("the window is too small to record");
    if (!(seconds >= 0) || !std::isfinite(seconds)) seconds = 0;
    // No one else owns the recorder: finish() deletes it. It is registered before begin(), so a
    // second start() is refused from the first grab on.
    auto* recorder = new WindowRecorder(chosen, path, seconds, clampFps(fps), shots, size, std::move(done));
    setRunning(recorder);
    recorder->begin();
    return std::nullopt;
}

WindowRecorder::WindowRecorder(QQuickWindow* window, QString path, double seconds, double fps, bool shots, QSize size,
                               Done done)
    : window_(window), path_(std::move(path)), seconds_(seconds), fps_(fps), shots_(shots), size_(size),
      done_(std::move(done)) {}

WindowRecorder::~WindowRecorder() {
    for (auto* t : {&next_, &stop_, &watchdog_})
        if (*t) (*t)->cancel();
}

double WindowRecorder::elapsed() const {
    return std::chrono::duration<double>(Clock::current().now() - start_).count();
}

void WindowRecorder::begin() {
    writer_ = std::make_unique<Mp4Writer>(path_, size_.width(), size_.height());
    start_ = Clock::current().now();
    // Covers a writer that doesn't report back: a 5 s recording is given up 35 s after its start.
    watchdog_ = AppTimer::after(seconds_ + overrun, this, [this] { finish(QString("the recording didn't finish")); });
    if (shots_) {
        shoot();
        return;
    }
    grab(0);
    // Stream: a frame after each drawn frame, at most every 1/T s, and one at the end.
    const double interval = 1.0 / std::floor(std::max(fps_, 1.0));
    // Qt may emit frameSwapped on the render thread; the queued connection brings the slot to the
    // GUI thread, where these fields are used.
    swapped_ = connect(window_, &QQuickWindow::frameSwapped, this, [this, interval] {
        if (ended_) return;
        double at = elapsed();
        if (at >= seconds_ || at - lastGrab_ < interval) return;
        // The grab waits for another turn of the event loop, so the end and the time are tested
        // again when it runs.
        GuiPost::queue(this, [this] {
            if (!ended_ && elapsed() < seconds_) grab(elapsed());
        });
    }, Qt::QueuedConnection);
    stop_ = AppTimer::after(seconds_, this, [this] {
        // Stamped with the full length rather than the time the timer really fired, so the last
        // frame lies exactly at the end.
        grab(seconds_);
        end();
    });
}

void WindowRecorder::shoot() {
    if (ended_) return;
    double frameStart = elapsed();
    if (frameStart >= seconds_) {
        end();
        return;
    }
    grab(frameStart);
    // A failed capture inside grab() ends the recording, and no further shot may be scheduled
    // then.
    if (ended_) return;
    // At 10 fps a grab of 30 ms leaves a pause of 70 ms. One of 130 ms gives a negative rest, cut
    // to 0, and the next shot follows without catching up.
    double rest = 1.0 / fps_ - (elapsed() - frameStart);
    next_ = AppTimer::after(std::max(rest, 0.0), this, [this] { shoot(); });
}

void WindowRecorder::grab(double at) {
    if (ended_) return;
    QImage image = window_ ? window_->grabWindow() : QImage();
    if (image.isNull()) {
        // The window went away or cannot be read: keep what was recorded so far.
        QObject::disconnect(swapped_);
        ended_ = true;
        // The writer's answer goes through this post back to the GUI thread, where finish() must
        // run.
        auto post = GuiPost::of(this);
        writer_->finish([post, this](std::optional<QString>) {
            post->post([this] { finish(QString("the window couldn't be captured")); });
        });
        return;
    }
    // A frame of another size (the window was resized) is scaled into the video's size.
    lastGrab_ = at;
    writer_->add(std::move(image), at);
}

void WindowRecorder::end() {
    if (ended_) return;
    // Set before the writer is told to finish, so a grab still queued adds no frame after that.
    ended_ = true;
    QObject::disconnect(swapped_);
    if (next_) next_->cancel();
    auto post = GuiPost::of(this);
    writer_->finish([post, this](std::optional<QString> error) {
        post->post([this, error] { finish(error); });
    });
}

void WindowRecorder::finish(std::optional<QString> error) {
    // An empty done_ marks a recorder that has already finished. The watchdog and the writer can
    // both arrive here, and only the first is reported.
    if (!done_) return;
    Done done = std::move(done_);
    done_ = nullptr;
    ended_ = true;
    QObject::disconnect(swapped_);
    // The slot is freed before the callback runs, so the callback may start the next recording
    // itself.
    if (running == this) setRunning(nullptr);
    done(error);
    // The writer is joined on a worker: its last frames may still be encoding.
    auto* writer = writer_.release();
    deleteLater();
    std::thread([writer] { delete writer; }).detach();
}

std::function<std::optional<std::string>(const std::string&, double, double, double, bool)> WindowRecorder::handler() {
    return [](const std::string& path, double seconds, double fps, double scale,
              bool shots) -> std::optional<std::string> {
        auto result = std::make_shared<std::promise<std::optional<std::string>>>();
        auto future = result->get_future();
        // The refusal and the recording's end share one answer; setting a promise twice would
        // throw, so only the first goes through.
        auto once = std::make_shared<std::once_flag>();
        auto answer = [result, once](std::optional<std::string> text) {
            std::call_once(*once, [&] { result->set_value(std::move(text)); });
        };
        QString qpath = QString::fromStdString(path);
        // Call the handler off the GUI thread: the start is queued there, and waiting on that same
        // thread would hold it up.
        GuiPost::queue(qApp, [=] {
            auto refused = start(qpath, seconds, fps, scale, shots, [answer](std::optional<QString> error) {
                answer(error ? std::optional<std::string>(error->toStdString()) : std::nullopt);
            });
            if (refused) answer(refused->toStdString());
        });
        // For 10 s the wait is 45 s: 5 s beyond the watchdog, so the recorder's own message
        // normally comes first. A later answer still finds its promise, which the lambdas share.
        double limit = std::max(0.0, std::isfinite(seconds) ? seconds : 0.0) + overrun + 5;
        if (future.wait_for(std::chrono::duration<double>(limit)) != std::future_status::ready)
            return std::string("the recording didn't finish");
        return future.get();
    };
}

}  // namespace pevra

#include "WindowRecorder.moc"

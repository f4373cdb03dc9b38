#pragma once
#include "simscreen/ScreenGeometry.h"
#include "support/Json.h"

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pevra {

class SerialQueue;

/// Where one touch goes, taken when the gesture starts so a flick running later still reaches the
/// same device, at the same edge, with the same screen size.
struct TouchTarget {
    /// The simulator's HID input: x, y as fractions, phase 0/1/2, edge; false when refused.
    std::function<bool(double x, double y, int phase, int edge)> hid;
    /// The running app's runtime link; empty without a session.
    std::function<void(const JSONValue&)> post;
    QSizeF screen{402, 874};
    int edge = 0;

    /// Sends one touch ("touch_down", "touch_move", "touch_up") at a point in device points.
    void send(const char* command, QPointF p) const;
};

/// Runs flicks one after another on the serial queue "pevra.flick": down, six moves, up, 14 ms
/// apart on the engine clock.
class FlickLine : public std::enable_shared_from_this<FlickLine> {
public:
    static std::shared_ptr<FlickLine> create();
    void flick(TouchTarget target, QPointF from, QPointF delta);
    static constexpr double pause = 0.014;

private:
    struct Flick {
        TouchTarget target;
        QPointF from, delta;
        int step = 0;
    };
    void runStep();
    std::shared_ptr<SerialQueue> queue_;
    std::mutex mutex_;
    std::deque<Flick> waiting_;
    bool busy_ = false;
};

/// A key as the item sees it: Qt key, modifiers (Ctrl stands for the Mac's Command) and text.
struct KeyPress {
    int key = 0;
    bool ctrl = false, shift = false;
    QString text;
};

/// What a key press does.
struct KeyAction {
    enum Kind { Nothing, Forward, FocusNext, FocusPrevious, LeavePick } kind = Nothing;
    QVariantMap op;
};
/// The key rules: named keys, Ctrl+V / Ctrl+A, Ctrl+Tab focus, typed text.
KeyAction mapKey(const KeyPress& key, bool pickMode, const QString& clipboard);
/// Typed text as sent: control characters refuse the whole text; DEL, C1 controls and the
/// private-use function-key range are left out.
std::optional<QString> typedText(const QString& text);

/// Clicks, drags and scrolls on the drawn screen as touches. GUI thread; everything it reaches
/// goes through `Sinks`, so tests drive it without a window or a device.
class InputMapper {
public:
    struct Sinks {
        std::function<ScreenGeometry()> geometry;
        /// The touch target now (HID, session, screen size) with an edge code.
        std::function<TouchTarget(int edge)> target;
        std::function<bool()> pickMode;
        std::function<bool(QPointF)> pick;                     // device points; true when found
        std::function<void(std::optional<QPointF>)> hover;     // none clears the hover box
        std::function<void()> clearAudit;
        std::function<bool()> live;                            // live frames are drawn
        std::function<void()> takeScreenshot;
        /// Runs `fn` on the GUI thread `seconds` from now on the engine clock.
        std::function<void(double seconds, std::function<void()> fn)> after;
        /// A wheel flick with a HID target; without one it is sent at once.
        std::function<void(TouchTarget, QPointF from, QPointF delta)> flick;
    };
    explicit InputMapper(Sinks sinks) : s_(std::move(sinks)) {}

    void press(QPointF viewPoint, bool insideBounds);
    void drag(QPointF viewPoint);
    void release(QPointF viewPoint);
    void moved(QPointF viewPoint);
    void exited();

    /// Scroll phases as Qt gives them.
    enum class Phase { None, Began, Changed, Ended, Momentum };
    /// pixel: the finger's movement in view points when known; angle: the wheel's eighths of a degree.
    void scroll(QPointF viewPoint, Phase phase, QPointF pixel, QPointF angle);

    static constexpr double moveInterval = 1.0 / 120;
    static constexpr double pickGrace = 0.35;
    static constexpr double trackpadQuiet = 0.08;
    static constexpr double notchPoints = 10;

    bool touching() const { return touching_; }

private:
    void sendTouch(const char* command, QPointF p);
    void trackpadBegin(QPointF p);
    void trackpadMove(QPointF viewDelta);
    void trackpadEnd();

    Sinks s_;
    bool touching_ = false;
    int touchEdge_ = 0;
    std::chrono::steady_clock::time_point lastMoveSent_{};
    std::chrono::steady_clock::time_point pickGraceUntil_{};
    std::optional<QPointF> pendingMove_;
    std::optional<QPointF> lastSent_;
    std::optional<QPointF> wheelPoint_;
    bool phaselessTouch_ = false;
    unsigned quietGeneration_ = 0;
};

}  // namespace pevra

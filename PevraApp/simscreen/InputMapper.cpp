/*
 * Turns mouse, drag, wheel and trackpad events on the drawn screen into touches in device points,
 * and key presses into operations to forward. Each view point is mapped through the current
 * geometry, then sent to the simulator's HID input, with the session's runtime link as fallback.
 * One click is a press, throttled drags and a release; a trackpad gesture keeps its own running
 * point. Wheel notches with a HID target go to a queue that plays one flick at a time on another
 * thread, so that state is behind a mutex, while the mapper itself has no lock.
 */
#include "simscreen/InputMapper.h"
#include "control/ControlWire.h"

#include "support/Clock.h"
#include "support/SerialQueue.h"

#include <algorithm>
#include <cmath>

namespace pevra {

// Tries HID first with the point as fractions of the screen: (201, 437) on 402 x 874 becomes (0.5,
// 0.5). An empty screen skips HID, which avoids dividing by zero. A missing or refusing HID falls
// through to `post`, which gets unscaled device points and no edge.
void TouchTarget::send(const char* command, QPointF p) const {
    int phase = std::string_view(command) == "touch_down" ? 0 : std::string_view(command) == "touch_up" ? 2 : 1;
    if (hid && screen.width() > 0 && screen.height() > 0 &&
        hid(p.x() / screen.width(), p.y() / screen.height(), phase, edge))
        return;
    if (post) post(JSONValue{{"cmd", command}, {"x", p.x()}, {"y", p.y()}});
}

std::shared_ptr<FlickLine> FlickLine::create() {
    auto line = std::shared_ptr<FlickLine>(new FlickLine);
    line->queue_ = SerialQueue::create("pevra.flick");
    return line;
}

// Appends under the lock and starts the chain of steps only when none is running; `busy_` stands
// for that chain, so two flicks can't interleave their touches. The queued call holds a weak
// pointer, so waiting work doesn't keep the line alive.
void FlickLine::flick(TouchTarget target, QPointF from, QPointF delta) {
    std::lock_guard lock(mutex_);
    waiting_.push_back({std::move(target), from, delta, 0});
    if (busy_) return;
    busy_ = true;
    std::weak_ptr<FlickLine> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->runStep();
    });
}

void FlickLine::runStep() {
    Flick* f;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            busy_ = false;
            return;
        }
        // The pointer stays valid after unlocking: `flick` only appends, which leaves references
        // to deque elements intact, and the front is popped only further down in this method.
        f = &waiting_.front();
    }
    // Steps: 0 down, 1..6 moves, 7 up.
    if (f->step == 0) f->target.send("touch_down", f->from);
    else if (f->step <= 6) f->target.send("touch_move", f->from + f->delta * (f->step / 6.0));
    else f->target.send("touch_up", f->from + f->delta);
    // With a delta of 60, step 3 was sent at from + 30 and step 6 at the full 60; step 7 lifts at
    // that same point and makes this true.
    bool done = ++f->step > 7;
    std::weak_ptr<FlickLine> weak = weak_from_this();
    auto next = [weak] {
        if (auto self = weak.lock()) self->runStep();
    };
    if (done) {
        std::lock_guard lock(mutex_);
        waiting_.pop_front();
        if (waiting_.empty()) {
            busy_ = false;
            return;
        }
        // The next flick starts without the pause, since the finger is already up.
        queue_->async(next);
        return;
    }
    queue_->asyncAfter(pause, next);
}

// Works on whole code points, so a character outside the 16-bit range isn't split. "a\n" gives
// nothing at all, while "a" followed by DEL gives "a"; text with nothing left also gives none, so
// no empty operation is sent.
std::optional<QString> typedText(const QString& text) {
    QString out;
    for (char32_t c : text.toUcs4()) {
        if (c < 0x20) return std::nullopt;
        if ((c >= 0x7F && c <= 0x9F) || (c >= 0xE000 && c <= 0xF8FF)) continue;
        out += QString::fromUcs4(&c, 1);
    }
    if (out.isEmpty()) return std::nullopt;
    return out;
}

KeyAction mapKey(const KeyPress& k, bool pickMode, const QString& clipboard) {
    auto named = [](const char* name) {
        return KeyAction{KeyAction::Forward, {{"op", ControlWire::verb::key}, {"key", QString::fromLatin1(name)}}};
    };
    // Must come before the switch, which would otherwise forward Ctrl+Tab to the device as a plain
    // "tab". Backtab counts as backwards even without the shift flag.
    if (k.ctrl && (k.key == Qt::Key_Tab || k.key == Qt::Key_Backtab))
        return {k.shift || k.key == Qt::Key_Backtab ? KeyAction::FocusPrevious : KeyAction::FocusNext, {}};
    if (k.key == Qt::Key_Escape && pickMode) return {KeyAction::LeavePick, {}};
    switch (k.key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return named("enter");
    case Qt::Key_Tab: return named("tab");
    case Qt::Key_Backspace: return named("backspace");
    case Qt::Key_Escape: return named("dismiss");
    default: break;
    }
    // Ctrl combinations end here, so their text isn't typed. The named keys above ignore Ctrl:
    // Ctrl+Enter still sends "enter".
    if (k.ctrl) {
        if (k.key == Qt::Key_V) {
            if (clipboard.isEmpty()) return {};
            return {KeyAction::Forward, {{"op", ControlWire::verb::paste}, {"text", clipboard}}};
        }
        if (k.key == Qt::Key_A) return named("select_all");
        return {};
    }
    if (auto text = typedText(k.text)) return {KeyAction::Forward, {{"op", ControlWire::verb::type}, {"text", *text}}};
    return {};
}

// Uses the edge in `touchEdge_` and remembers the point, which `release` needs when its own point
// has no place on the screen.
void InputMapper::sendTouch(const char* command, QPointF p) {
    s_.target(touchEdge_).send(command, p);
    lastSent_ = p;
}

void InputMapper::press(QPointF p, bool inside) {
    if (s_.clearAudit) s_.clearAudit();
    ScreenGeometry g = s_.geometry();
    auto now = Clock::current().now();
    if (s_.pickMode()) {
        // Only a pick that found something starts the grace period. For the next 0.35 s a press
        // outside pick mode is swallowed, so a quick second click doesn't become a touch.
        if (auto q = g.devicePoint(p, false); q && s_.pick(*q)) pickGraceUntil_ = now + Clock::seconds(pickGrace);
        return;
    }
    if (now < pickGraceUntil_) return;
    if (!inside) return;
    auto q = g.devicePoint(p, true);
    if (!q) return;
    touching_ = true;
    pendingMove_.reset();
    // The edge is fixed at the press and used for the whole drag, until `release` sets it back to
    // 0.
    touchEdge_ = g.edge(p);
    sendTouch("touch_down", *q);
}

void InputMapper::drag(QPointF p) {
    if (!touching_) return;
    auto q = s_.geometry().devicePoint(p, true);
    if (!q) return;
    auto now = Clock::current().now();
    // At most one move per 1/120 s goes out. A point that comes too early replaces the pending
    // one; a later drag that is sent discards it, and otherwise `release` sends it.
    if (now - lastMoveSent_ < Clock::seconds(moveInterval)) {
        pendingMove_ = q;
        return;
    }
    lastMoveSent_ = now;
    pendingMove_.reset();
    sendTouch("touch_move", *q);
}

void InputMapper::release(QPointF p) {
    if (!touching_) return;
    touching_ = false;
    auto q = s_.geometry().devicePoint(p, true);
    // The held-back move goes out before the lift, so the end of a fast drag isn't lost.
    if (pendingMove_) {
        sendTouch("touch_move", *pendingMove_);
        pendingMove_.reset();
    }
    // Without a point of its own the lift goes where the finger was last sent.
    QPointF lift = q ? *q : lastSent_.value_or(QPointF());
    sendTouch("touch_up", lift);
    touchEdge_ = 0;
    // Without live frames the picture wouldn't show what the touch did, so a screenshot is taken
    // 0.3 s later.
    if (!s_.live() && s_.after) s_.after(0.3, s_.takeScreenshot);
}

void InputMapper::moved(QPointF p) {
    if (!s_.pickMode()) return;
    s_.hover(s_.geometry().devicePoint(p, false));
}

void InputMapper::exited() {
    if (s_.pickMode()) s_.hover(std::nullopt);
}

// `sendTouch` reads `touchEdge_`, so it is set to 0 for the call and then restored; a click in
// progress keeps its edge. `wheelPoint_` having a value is what marks the trackpad touch as down.
void InputMapper::trackpadBegin(QPointF p) {
    auto q = s_.geometry().devicePoint(p, false);
    if (!q) return;
    int saved = touchEdge_;
    touchEdge_ = 0;
    sendTouch("touch_down", *q);
    touchEdge_ = saved;
    wheelPoint_ = q;
}

void InputMapper::trackpadMove(QPointF d) {
    if (!wheelPoint_) return;
    ScreenGeometry g = s_.geometry();
    QSizeF S = g.portraitScreen();
    QPointF u = g.unturned(d.x(), d.y());
    // Device points per view point: a 402 wide screen drawn 201 wide gives 2, so a finger movement
    // of 10 moves the touch by 20. The lower bound of 1 avoids dividing by zero.
    double k = S.width() / std::max(g.portraitRect().width(), 1.0);
    QPointF n = *wheelPoint_ + u * k;
    // Keeps the touch one point inside the screen, 1 to 401 for a width of 402. The inner max
    // keeps the upper bound from falling below the lower, which `std::clamp` doesn't allow.
    n.setX(std::clamp(n.x(), 1.0, std::max(1.0, S.width() - 1)));
    n.setY(std::clamp(n.y(), 1.0, std::max(1.0, S.height() - 1)));
    int saved = touchEdge_;
    touchEdge_ = 0;
    sendTouch("touch_move", n);
    touchEdge_ = saved;
    wheelPoint_ = n;
}

void InputMapper::trackpadEnd() {
    if (!wheelPoint_) return;
    int saved = touchEdge_;
    touchEdge_ = 0;
    sendTouch("touch_up", *wheelPoint_);
    touchEdge_ = saved;
    wheelPoint_.reset();
    phaselessTouch_ = false;
}

void InputMapper::scroll(QPointF p, Phase phase, QPointF pixel, QPointF angle) {
    switch (phase) {
    case Phase::Began: trackpadBegin(p); return;
    // Without pixel movement the wheel angle is used: an angle of 60 is half a notch, or 5 view
    // points.
    case Phase::Changed: trackpadMove(pixel.isNull() ? angle / 120.0 * notchPoints : pixel); return;
    case Phase::Ended: trackpadEnd(); return;
    case Phase::Momentum: return;
    case Phase::None: break;
    }
    // X11 gives no phases. Whole notches of 120 are a mouse wheel; anything else is a trackpad
    // whose touch ends after a short quiet.
    bool wheel = pixel.isNull() && !angle.isNull() && std::fmod(angle.x(), 120) == 0 && std::fmod(angle.y(), 120) == 0;
    // A whole notch that arrives during a phaseless touch continues that touch instead of starting
    // a flick across it.
    if (wheel && !phaselessTouch_) {
        auto q = s_.geometry().devicePoint(p, false);
        if (!q) return;
        // One notch of 120 becomes a flick of 6 * 10 = 60 points.
        QPointF d = s_.geometry().unturned(6 * angle.x() / 120 * notchPoints, 6 * angle.y() / 120 * notchPoints);
        TouchTarget target = s_.target(0);
        if (target.hid && s_.flick) {
            s_.flick(std::move(target), *q, d);
        } else {
            target.send("touch_down", *q);
            target.send("touch_move", *q + d);
            target.send("touch_up", *q + d);
        }
        return;
    }
    QPointF d = pixel.isNull() ? angle / 120.0 * notchPoints : pixel;
    if (!phaselessTouch_) {
        trackpadBegin(p);
        if (!wheelPoint_) return;
        phaselessTouch_ = true;
    }
    trackpadMove(d);
    // Each event makes the earlier timers stale, so only the last one lifts the finger. With
    // events at 0 and 50 ms, the timer at 80 ms does nothing and the one at 130 ms ends the touch.
    unsigned generation = ++quietGeneration_;
    if (s_.after) s_.after(trackpadQuiet, [this, generation] {
            if (generation == quietGeneration_) trackpadEnd();
        });
}

}  // namespace pevra

/*
 * Turns finger paths, or one live finger, into digitizer events for a window. A path is sampled
 * once per frame into a batch of touches, the batch becomes plain records, and the records become
 * one parent event with a child per touch, which is delivered and then released. Sampling and
 * record building take their clock, wait and output from the caller, so they run without the
 * toolkit. The event functions are looked up once by name, and both the live finger and the path
 * player depend on that lookup succeeding.
 */
#include "TouchSynth.h"

#include "Toolkit.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace pevra::runtime {

namespace {

constexpr double frameStep = 1.0 / 60;
// Absorbs the rounding that builds up as frame steps are added, so a frame due exactly at a path's
// start or end is not missed.
constexpr double epsilon = 0.000001;
constexpr double sliceSeconds = 0.016;

struct Span {
    double t0 = 0, tEnd = 0;
};

// The path must not be empty. One without duration is stretched to 0.05 s so that its touch lasts:
// a single key at 0.2 spans 0.2 to 0.25.
Span spanOf(const FingerPath& path) {
    Span s{path.front().t, path.back().t};
    if (!(s.tEnd > s.t0)) s.tEnd = s.t0 + 0.05;
    return s;
}

// Interpolates linearly in the first segment that holds t: between x 0 at 0 s and x 100 at 0.5 s,
// t = 0.25 gives x 50. Outside the keys it gives the last one, which holds a stretched single-key
// touch in place.
Key positionAt(const FingerPath& path, double t) {
    for (size_t k = 0; k + 1 < path.size(); ++k) {
        const Key& a = path[k];
        const Key& b = path[k + 1];
        if (a.t <= t && t <= b.t) {
            // Two keys at the same time would divide by zero; the later key is taken instead.
            const double f = b.t > a.t ? (t - a.t) / (b.t - a.t) : 1;
            return {a.x + f * (b.x - a.x), a.y + f * (b.y - a.y), t};
        }
    }
    return path.back();
}

}  // namespace

void paceSpin(double seconds, const Pacer& pacer, const std::function<void(double)>& slice) {
    if (!(seconds > 0)) {
        slice(0.001);
        return;
    }
    // The deadline is fixed once, so a slice that overruns shortens what is left. With exact
    // slices, 0.04 s runs as 16, 16 and 8 ms. The clock must advance while slices run, or the loop
    // does not end.
    const double deadline = pacer.now() + seconds;
    for (double left = deadline - pacer.now(); left > 0; left = deadline - pacer.now())
        slice(std::min(left, sliceSeconds));
}

std::optional<std::string> playFingers(const FingerPaths& fingers, bool hasWindow, const Pacer& pacer,
                                       const std::function<void(const TouchBatch&)>& send) {
    if (!hasWindow) return "no window";
    if (fingers.empty()) return "no fingers";
    double length = 0;
    // All paths are checked before the first frame, so an error return means nothing was sent.
    for (const auto& path : fingers) {
        if (path.empty()) return "empty finger path";
        length = std::max(length, spanOf(path).tEnd);
    }
    std::vector<char> begun(fingers.size(), 0), ended(fingers.size(), 0);
    const double start = pacer.now();
    for (double t = 0;;) {
        TouchBatch batch;
        for (size_t i = 0; i < fingers.size(); ++i) {
            const auto& path = fingers[i];
            const Span span = spanOf(path);
            // A finger that starts later stays out of the batch until its time comes, and one that
            // has ended never returns.
            if (ended[i] || span.t0 > t + epsilon) continue;
            const Key at = positionAt(path, t);
            // Tested before the end, so even a finger whose whole span has already passed goes
            // down first and lifts on a later frame. A single key at 0 goes down at frame 0, moves
            // in place at frames 1 and 2, and ends at frame 3, which is 0.05 s.
            if (!begun[i]) {
                // A finger goes down where its path starts, even when the first frame comes late.
                batch.push_back({i, touchBegan, path.front().x, path.front().y});
                begun[i] = 1;
            } else if (span.tEnd <= t + epsilon) {
                batch.push_back({i, touchEnded, at.x, at.y});
                ended[i] = 1;
            } else {
                batch.push_back({i, touchMoved, at.x, at.y});
            }
        }
        if (!batch.empty()) send(batch);
        // Checked before time advances, so no further frame is waited for after the last finger
        // lifts.
        if (std::all_of(ended.begin(), ended.end(), [](char e) { return e != 0; })) break;
        t += frameStep;
        // Against the wall clock: a slow frame is followed by a shorter wait, not a slower gesture.
        paceSpin(std::max(0.0, t - (pacer.now() - start)), pacer, pacer.spin);
        // Bounds the loop at five seconds of gesture time past the longest path.
        if (t > length + 5) break;
    }
    // Gives the run loop a little time after the last event before the caller continues.
    paceSpin(0.02, pacer, pacer.spin);
    return std::nullopt;
}

std::vector<HidRecord> hidRecords(const TouchBatch& batch, uint64_t timestamp) {
    std::vector<HidRecord> out;
    HidRecord hand;
    hand.hand = true;
    hand.timestamp = timestamp;
    hand.transducer = 3;
    hand.eventMask = 2;
    hand.touch = true;
    out.push_back(hand);
    for (size_t i = 0; i < batch.size(); ++i) {
        const auto& touch = batch[i];
        HidRecord finger;
        finger.timestamp = timestamp;
        // Numbers follow the place in the batch, not the touch's finger field: the first touch
        // gets index 1 and identity 2, the second 2 and 3.
        finger.index = uint32_t(i + 1);
        finger.identity = uint32_t(i + 2);
        finger.eventMask = touch.phase == touchMoved ? 4 : 3;
        finger.x = touch.x;
        finger.y = touch.y;
        finger.minorRadius = finger.majorRadius = 5.0;
        finger.quality = finger.density = finger.irregularity = 1.0;
        // Going down and lifting share event mask 3; these two flags tell them apart, true for a
        // touch that began and false for one that ended or was cancelled.
        finger.range = finger.touch = touch.phase != touchEnded && touch.phase != touchCancelled;
        out.push_back(finger);
    }
    return out;
}

namespace {

TouchObserver& observer() {
    // Never freed, so it stays valid while other statics are destroyed at exit.
    static TouchObserver* o = new TouchObserver;
    return *o;
}

using CreateHand = void* (*)(const void*, uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, double, double,
                             double, double, double, unsigned char, unsigned char, uint32_t);
using CreateFinger = void* (*)(const void*, uint64_t, uint32_t, uint32_t, uint32_t, double, double, double, double,
                               double, double, double, double, double, double, unsigned char, unsigned char,
                               uint32_t);
using Append = void (*)(void*, void*, uint32_t);
using SetInteger = void (*)(void*, uint32_t, long);
using Release = void (*)(const void*);
using Deliver = int (*)(const void*, const void*);

constexpr uint32_t displayIntegratedField = 0xB0019;

struct Digitizer {
    CreateHand hand = nullptr;
    CreateFinger finger = nullptr;
    Append append = nullptr;
    SetInteger setInteger = nullptr;
    Release release = nullptr;
    Deliver deliver = nullptr;

    static const Digitizer* find() {
        // The lookup runs once and its answer is kept, null included: functions loaded after the
        // first call are not noticed. One missing function makes the whole set unusable.
        static const Digitizer* found = [] () -> const Digitizer* {
            static Digitizer d;
            d.hand = reinterpret_cast<CreateHand>(::dlsym(RTLD_DEFAULT, "IOHIDEventCreateDigitizerEvent"));
            d.finger = reinterpret_cast<CreateFinger>(
                ::dlsym(RTLD_DEFAULT, "IOHIDEventCreateDigitizerFingerEventWithQuality"));
            d.append = reinterpret_cast<Append>(::dlsym(RTLD_DEFAULT, "IOHIDEventAppendEvent"));
            d.setInteger = reinterpret_cast<SetInteger>(::dlsym(RTLD_DEFAULT, "IOHIDEventSetIntegerValue"));
            d.release = reinterpret_cast<Release>(::dlsym(RTLD_DEFAULT, "CFRelease"));
            d.deliver = reinterpret_cast<Deliver>(::dlsym(RTLD_DEFAULT, "uik_deliver_hid_event"));
            if (!d.hand || !d.finger || !d.append || !d.setInteger || !d.release || !d.deliver) return nullptr;
            return &d;
        }();
        return found;
    }

    /// One event for the batch, owned by the caller.
    void* make(const TouchBatch& batch) const {
        const auto now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        const auto records = hidRecords(batch, now);
        // Relies on hidRecords putting the hand first; the loop below therefore starts at 1.
        const HidRecord& h = records.front();
        void* parent = hand(nullptr, h.timestamp, h.transducer, h.index, h.identity, h.eventMask, h.buttonMask, 0, 0,
                            0, 0, 0, h.range, h.touch, 0);
        if (!parent) return nullptr;
        setInteger(parent, displayIntegratedField, 1);
        for (size_t i = 1; i < records.size(); ++i) {
            const HidRecord& r = records[i];
            void* child = finger(nullptr, r.timestamp, r.index, r.identity, r.eventMask, r.x, r.y, 0, 0, 0,
                                 r.minorRadius, r.majorRadius, r.quality, r.density, r.irregularity, r.range,
                                 r.touch, 0);
            // A finger that cannot be created is left out, and the others still go with the hand.
            if (!child) continue;
            setInteger(child, displayIntegratedField, 1);
            append(parent, child, 0);
            // Drops the reference from creation once the child is appended, leaving the caller
            // only the parent to release.
            release(child);
        }
        return parent;
    }

    void send(const TouchBatch& batch, WindowRef window) const {
        // Runs before the event is made, so the observer sees the touches even if creation then
        // fails.
        if (observer())
            for (const auto& touch : batch) observer()(touch, window, batch.size());
        if (void* event = make(batch)) {
            deliver(event, window);
            release(event);
        }
    }
};

double uptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Without a toolkit the wait returns at once, and paceSpin loops until the clock reaches its
// deadline.
Pacer toolkitPacer() {
    const Toolkit* toolkit = Toolkit::find();
    return {uptime, [toolkit](double seconds) {
                if (toolkit) toolkit->spin(seconds, 0);
            }};
}

class ToolkitTouchSynth : public TouchSynth {
public:
    explicit ToolkitTouchSynth(const Digitizer& d) : d_(d) {}
    // An instance is made only after the digitizer functions were found.
    bool available() override { return true; }
    void liveBeganAt(Point p, WindowRef window) override {
        // A finger still down is lifted first, in its own window, so each touch that began gets
        // its end. This comes before the null check, so a null window also ends the old finger.
        if (live_) liveEndedAt(p);
        if (!window) return;
        live_ = window;
        d_.send({{0, touchBegan, p.x, p.y}}, live_);
    }
    void liveMovedTo(Point p) override {
        if (live_) d_.send({{0, touchMoved, p.x, p.y}}, live_);
    }
    void liveEndedAt(Point p) override {
        if (!live_) return;
        d_.send({{0, touchEnded, p.x, p.y}}, live_);
        // Cleared only after the send, which still needs the window as its target.
        live_ = nullptr;
    }

private:
    const Digitizer& d_;
    // The live finger's window, fixed when it goes down; null while no live finger is down.
    WindowRef live_ = nullptr;
};

}  // namespace

void setTouchObserver(TouchObserver o) { observer() = std::move(o); }

std::unique_ptr<TouchSynth> makeToolkitTouchSynth() {
    const Digitizer* d = Digitizer::find();
    if (!d) return nullptr;
    return std::make_unique<ToolkitTouchSynth>(*d);
}

// Returns once the gesture has played out, so the callback may capture locals by reference.
// Missing digitizer functions give the same "no window" answer as a null window.
std::optional<std::string> performFingers(const FingerPaths& fingers, WindowRef window) {
    const Digitizer* d = Digitizer::find();
    if (!d) return "no window";
    return playFingers(fingers, window != nullptr, toolkitPacer(),
                       [&](const TouchBatch& batch) { d->send(batch, window); });
}

}  // namespace pevra::runtime

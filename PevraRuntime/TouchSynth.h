#pragma once
// Synthetic touches made inside the app: finger paths played frame by frame at 60 frames a second, and
// the one live finger the desktop app drives. Each frame becomes one digitizer event (a hand with a
// finger per touch) handed to the toolkit's event path. Main thread only.
#include "Services.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pevra::runtime {

/// One finger sample: window points and seconds from the gesture's start.
struct Key {
    double x = 0, y = 0, t = 0;
};
using FingerPath = std::vector<Key>;
using FingerPaths = std::vector<FingerPath>;

/// The clock and the run-loop wait a player paces itself with; tests pass a manual clock.
struct Pacer {
    std::function<double()> now;
    std::function<void(double)> spin;
};

enum TouchPhase { touchBegan = 0, touchMoved = 1, touchEnded = 3, touchCancelled = 4 };

/// One finger's touch in a frame's event.
struct SynthTouch {
    size_t finger = 0;
    int phase = touchBegan;
    double x = 0, y = 0;
};
using TouchBatch = std::vector<SynthTouch>;

/// Plays finger paths in real time: nullopt once played, else "no window", "no fingers" or "empty finger
/// path" before any event. Each frame's active fingers go to `send` in finger order.
std::optional<std::string> playFingers(const FingerPaths& fingers, bool hasWindow, const Pacer& pacer,
                                       const std::function<void(const TouchBatch&)>& send);

/// The fields of one digitizer event: the hand first, then a finger per touch in batch order.
struct HidRecord {
    bool hand = false;
    uint64_t timestamp = 0;
    uint32_t transducer = 0, index = 0, identity = 0, eventMask = 0, buttonMask = 0;
    double x = 0, y = 0, minorRadius = 0, majorRadius = 0, quality = 0, density = 0, irregularity = 0;
    bool range = false, touch = false;
    long displayIntegrated = 1;
};
std::vector<HidRecord> hidRecords(const TouchBatch& batch, uint64_t timestamp);

/// Runs the run loop in slices of at most 16 ms until `seconds` have passed; zero or less gives one
/// 1 ms pass.
void paceSpin(double seconds, const Pacer& pacer, const std::function<void(double)>& slice);

/// Sees every synthetic touch before the toolkit delivers it, with the number of touches in its event
/// (the navigation journal notes taps from it).
using TouchObserver = std::function<void(const SynthTouch& touch, WindowRef window, size_t touches)>;
void setTouchObserver(TouchObserver observer);

/// The touch synthesiser over the toolkit's digitizer functions, found by name; null without them.
std::unique_ptr<TouchSynth> makeToolkitTouchSynth();

/// Plays finger paths through the toolkit's digitizer events into `window`.
std::optional<std::string> performFingers(const FingerPaths& fingers, WindowRef window);

}  // namespace pevra::runtime

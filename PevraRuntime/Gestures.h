#pragma once
// The vocabulary of synthetic input: named gestures as timed finger paths, the window input goes to,
// keys, interface rotation and shake. Main thread only; points are window points.
#include "Services.h"
#include "TouchSynth.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pevra::runtime {

/// Input that would play longer than this is refused before any event: the engine waits for the
/// reply no longer than a minute and a half, and a reply it gave up on would read as a lost app.
inline constexpr double longestGestureSeconds = 60;
inline constexpr const char* gestureTooLong = "gesture too long (at most 60 s)";
/// The pauses of a sequence between its steps add up to at most this.
inline constexpr double longestSequencePauseSeconds = 600;
inline constexpr const char* sequencePausesTooLong = "gesture too long (at most 600 s)";

namespace plans {
FingerPaths tap(Point p, double holdMs);
FingerPaths longPress(Point p, double durationMs);
FingerPaths swipe(Point from, Point to, double durationMs, bool momentum);
FingerPaths drag(Point from, Point to, double holdMs, double durationMs);
FingerPaths pinch(Point center, double startDistance, double endDistance, double angleDeg, double durationMs);
/// A two-finger rotation; nullopt when the duration is not finite or too long to play.
std::optional<FingerPaths> rotation(Point center, double radius, double startDeg, double endDeg, double durationMs);
/// Why these paths cannot be played: a non-finite number or a play over the limit; nullopt when fine.
std::optional<std::string> refusal(const FingerPaths& fingers);
}  // namespace plans

/// What input needs to know of a window to choose it.
struct WindowFacts {
    bool hidden = false;
    double alpha = 1;
    bool key = false;
    double level = 0;
    double width = 0, height = 0;
};
/// The key window among the visible ones, else the highest level not smaller than the one below it.
std::optional<size_t> chooseWindow(const std::vector<WindowFacts>& windows);

/// The interface orientation mask of a name ("portrait", "landscape_left", ...), any case.
std::optional<int> orientationMask(const std::string& name);
/// The interface orientation value a mask asks for (portrait 1, upside down 2, right 3, left 4).
int orientationOfMask(int mask);

/// Waits for a requested rotation after its 0.5 s spin, until the error or the orientation comes and
/// at most 2 s in all.
Outcome awaitRotation(const std::string& name, int mask, const Pacer& pacer,
                      const std::function<std::optional<std::string>()>& error,
                      const std::function<int()>& orientation);

/// The full gesture set the interaction commands play through.
class GestureInput : public Gestures {
public:
    virtual Rect screenBounds();
    /// Plays free finger paths; nullopt when played, else the failure text.
    virtual std::optional<std::string> perform(const FingerPaths& fingers);
    std::optional<std::string> tap(Point p, int64_t count = 1, double holdMs = 60);
    std::optional<std::string> longPress(Point p, double durationMs = 800);
    std::optional<std::string> swipe(Point from, Point to, double durationMs = 300, bool momentum = true);
    std::optional<std::string> drag(Point from, Point to, double holdMs = 600, double durationMs = 500);
    std::optional<std::string> pinch(Point center, double startDistance, double endDistance, double angleDeg = 0,
                                     double durationMs = 300);
    std::optional<std::string> rotate(Point center, double radius, double startDeg, double endDeg,
                                      double durationMs = 300);
    virtual Outcome pressKey(const std::string& key);
    virtual Outcome rotateTo(const std::string& name);
    virtual Outcome shake();
};

/// The gesture set over the toolkit's windows and digitizer events.
std::unique_ptr<GestureInput> makeToolkitGestures();

}  // namespace pevra::runtime

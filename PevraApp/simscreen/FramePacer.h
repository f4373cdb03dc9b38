#pragma once
#include <cstdint>
#include <optional>

namespace pevra {

/// What may keep the live screen from being drawn.
struct Visibility {
    bool hidden = false;        // the item or an ancestor is hidden
    bool recording = false;     // the app's window is being recorded
    bool lockedOrAsleep = false;
    bool hasWindow = true;
    bool windowExposed = true;
    /// Whether the link runs: a recording keeps it running unless the item is hidden.
    bool drawable() const {
        if (hidden) return false;
        if (recording) return true;
        return !lockedOrAsleep && hasWindow && windowExposed;
    }
};

/// The frame pacing of one live screen, as decisions on counters; no timers, no pixels. Ticks
/// come every 16 ms while the link runs; 30 unchanged ticks put the link to sleep, but only once
/// damage notices are known to arrive, so a screen without them never sleeps.
class FramePacer {
public:
    struct Tick {
        bool present = false;  // a new seed: copy the frame
        bool sleep = false;    // pause the link, start the 1 s idle check
        bool refresh = false;  // re-read the framebuffer surface
    };
    static constexpr int sleepAfter = 30;
    static constexpr int refreshAfter = 360;

    /// One link tick with the surface's seed (none: no surface, nothing happens).
    Tick tick(std::optional<uint32_t> seed);
    /// A damage notice: true when a sleeping link should wake.
    bool damaged();
    /// The link started or stopped running (pauses for visibility count too).
    void setRunning(bool running) { running_ = running; }
    bool running() const { return running_; }
    /// The next tick presents whatever the seed (a surface was replaced, the screen came back).
    void forcePresent() { lastSeed_ = 0; }
    void setDamageObserved(bool on) { damageObserved_ = on; }
    /// Detached: forget what was seen.
    void reset();

    uint32_t lastSeed() const { return lastSeed_; }
    bool damageSeen() const { return damageSeen_; }
    int idleTicks() const { return idleTicks_; }
    int staleTicks() const { return staleTicks_; }

private:
    uint32_t lastSeed_ = 0;
    int staleTicks_ = 0;
    int idleTicks_ = 0;
    bool damageObserved_ = false;
    bool damageSeen_ = false;
    bool running_ = false;
};

}  // namespace pevra

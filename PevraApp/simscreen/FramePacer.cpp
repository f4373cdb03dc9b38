/*
 * Counts the ticks whose seed has not changed and turns the counts into decisions to present,
 * sleep or refresh; a damage notice restarts the idle count and tells whether the link needs
 * waking.
 */
#include "simscreen/FramePacer.h"

namespace pevra {

FramePacer::Tick FramePacer::tick(std::optional<uint32_t> seed) {
    Tick out;
    if (!seed) return out;
    if (*seed != lastSeed_) {
        lastSeed_ = *seed;
        staleTicks_ = idleTicks_ = 0;
        out.present = true;
        return out;
    }
    ++staleTicks_;
    ++idleTicks_;
    if (idleTicks_ >= sleepAfter) {
        // Cleared even when sleep is refused, so the conditions are looked at again 30 ticks
        // later.
        idleTicks_ = 0;
        if (damageObserved_ && damageSeen_ && running_) {
            out.sleep = true;
            running_ = false;
        }
    }
    if (staleTicks_ == refreshAfter) {
        staleTicks_ = 0;
        out.refresh = true;
    }
    return out;
}

bool FramePacer::damaged() {
    damageSeen_ = true;
    idleTicks_ = 0;
    return !running_;
}

void FramePacer::reset() {
    lastSeed_ = 0;
    staleTicks_ = idleTicks_ = 0;
    damageObserved_ = damageSeen_ = false;
    running_ = false;
}

}  // namespace pevra

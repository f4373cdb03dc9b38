/*
 * Runs the mascot's idle movement as a timer that rearms itself: each wake may blink the eyes or
 * shift the gaze, then plans the next wake. A restart cancels only the pending pause, so two wake
 * chains never run side by side.
 */
#include "mascot/MascotLoop.h"

#include "Theme/Motion.h"
#include "shell/SetIfChanged.h"
#include "shell/Visibility.h"

#include <random>
#include <vector>

namespace pevra {

MascotLoop::Seams MascotLoop::appSeams() {
    // Held by shared_ptr because std::function copies its lambda: copies of the seams then draw
    // from one engine.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    return {[engine] { return std::uniform_real_distribution<double>(0, 1)(*engine); },
            [] { return anyWindowVisible(); }, [] { return Motion::shared().reduceMotion(); }};
}

MascotLoop::MascotLoop(Seams seams, QObject* parent) : QObject(parent), seams_(std::move(seams)) {}

void MascotLoop::configure(MascotMood mood, double size, bool animated) {
    if (pause_) pause_->cancel();
    // A pending reopen still runs: the eyes never stay shut across a restart.
    mood_ = mood;
    size_ = size;
    animated_ = animated;
    if (!(animated && mood == MascotMood::thinking)) setGaze(0);
    if (animated) scheduleNext();
}

void MascotLoop::scheduleNext() {
    const bool thinking = mood_ == MascotMood::thinking;
    // With uniform() at 0.5 a thinking mascot waits 0.8 + 0.7 * 0.5 = 1.15 s, any other 4 s.
    const double low = thinking ? 0.8 : 2.5, high = thinking ? 1.5 : 5.5;
    pause_ = AppTimer::after(low + (high - low) * seams_.uniform(), this, [this] { wake(); });
}

void MascotLoop::wake() {
    if (seams_.visible() && !seams_.reduceMotion()) {
        ++actions_;
        const bool glance = mood_ == MascotMood::thinking && seams_.uniform() < 0.5;
        if (glance) {
            const double d = 0.035 * size_;
            std::vector<double> choices;
            // Skips the current gaze, so a glance moves: at size 100 and gaze 0 the choices are
            // -3.5 and 3.5.
            for (double g : {-d, 0.0, d})
                if (g != gaze_) choices.push_back(g);
            if (choices.empty()) {
                setGaze(0);
            } else {
                const auto pick = std::size_t(seams_.uniform() * double(choices.size()));
                // uniform() may return exactly 1, which would index one past the end; min keeps
                // the last choice.
                setGaze(choices[std::min(choices.size() - 1, pick)]);
            }
        } else {
            setBlink(true);
            reopen_ = AppTimer::after(0.09, this, [this] { setBlink(false); });
        }
    }
    scheduleNext();
}

void MascotLoop::setBlink(bool on) {
    setIfChanged(blink_, on, this, &MascotLoop::blinkChanged);
}

void MascotLoop::setGaze(double value) {
    setIfChanged(gaze_, value, this, &MascotLoop::gazeChanged);
}

}  // namespace pevra

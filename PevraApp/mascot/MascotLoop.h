#pragma once
#include "shell/AppTimer.h"
#include "mascot/Mascot.h"

#include <QObject>

#include <functional>

namespace pevra {

/// The live mascot's blink-and-glance loop. It wakes at random pauses on the engine clock and
/// acts only while someone can see the app and motion is allowed; the randomness, the
/// visibility and the motion setting are injectable.
class MascotLoop : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool blink READ blink NOTIFY blinkChanged)
    Q_PROPERTY(double gaze READ gaze NOTIFY gazeChanged)
public:
    struct Seams {
        std::function<double()> uniform;  // [0, 1]
        std::function<bool()> visible;
        std::function<bool()> reduceMotion;
    };
    static Seams appSeams();

    explicit MascotLoop(Seams seams = appSeams(), QObject* parent = nullptr);

    /// Restarts the loop, as a change of mood or `animated` does.
    void configure(MascotMood mood, double size, bool animated);

    bool blink() const { return blink_; }
    double gaze() const { return gaze_; }
    int actions() const { return actions_; }

signals:
    void blinkChanged();
    void gazeChanged();

private:
    void scheduleNext();
    void wake();
    void setBlink(bool on);
    void setGaze(double value);

    Seams seams_;
    MascotMood mood_ = MascotMood::ready;
    double size_ = 0;
    bool animated_ = false;
    bool blink_ = false;
    double gaze_ = 0;
    int actions_ = 0;
    AppTimer::Handle pause_, reopen_;
};

}  // namespace pevra

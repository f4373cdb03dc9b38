#pragma once
#include "shell/AppTimer.h"

#include <QObject>

#include <chrono>

namespace pevra {

/// The one clock of every relative time the window shows ("5 seconds ago", "merged just now"):
/// it ticks once a second on the engine's clock, so no such text is more than a second behind,
/// and each listener changes only the texts whose words moved. GUI thread.
class RelativeClock : public QObject {
    Q_OBJECT
public:
    static RelativeClock& shared();
    /// The time the texts are worded against: the engine clock's date (a test's, when it sets one).
    static std::chrono::system_clock::time_point now();
    /// A tick now, as the timer gives one (tests, after moving their clock).
    void tick() { emit ticked(); }

signals:
    void ticked();

private:
    RelativeClock();
    AppTimer::Handle timer_;
};

}  // namespace pevra

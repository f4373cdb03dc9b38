#pragma once
#include "support/Clock.h"
#include "support/Json.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

/// How long the main thread needs after the person switches to another task (or the project
/// home) until the screen has drawn and the app is quiet: from the switch to the main loop's
/// first going idle ("ms") and to its last going idle before it slept more than 50 ms
/// ("settled"). A developer's diagnostic, working only while `MainWatchdog::switchedOn()`.
/// Main thread only; times on `Clock::current()`.
namespace SwitchTimer {

struct Switch {
    int ms = 0;
    int settled = 0;
    QString label;
};

/// Starts a measurement, dropping one still open. `label` is built only when the switch is on.
void start(const std::function<QString()>& label);
/// The summary for the app's diagnostics.
JSONValue report();

/// The main loop's going idle and waking, as the GUI event dispatcher reports them (its
/// aboutToBlock and awake signals); open to tests that play a loop by hand.
void aboutToBlock();
void awake();
/// Whether a measurement is open; the recorded switches (at most 100 between measurements) and
/// how many were ever recorded.
bool measuring();
const std::vector<Switch>& recent();
int total();
/// Forgets everything (tests).
void reset();

}  // namespace SwitchTimer

}  // namespace pevra

/*
 * Times how long the main loop stays busy after a task switch and summarises the recent results.
 * `start` opens the single measurement and hooks the event dispatcher; each `aboutToBlock` notes
 * an idle moment and schedules a wake, and `awake` checks how long the loop slept. A long enough
 * sleep closes the measurement and records it, while a shorter one lets it go on. The state is
 * global and has no lock, so calls belong on the main thread.
 */
#include "shell/SwitchTimer.h"

#include "shell/GuiPost.h"
#include "shell/MainWatchdog.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <map>

namespace pevra::SwitchTimer {

namespace {

// The wake delay has to exceed the settled gap: a loop woken after 60 ms has slept more than 50
// ms, so the measurement can end.
constexpr double wakeAfter = 0.06, settledGap = 0.05;
constexpr size_t keptSwitches = 100, droppedSwitches = 20;

struct Measurement {
    Clock::TimePoint t0;
    std::optional<Clock::TimePoint> firstIdle;
    Clock::TimePoint lastIdle;
    QString label;
    QMetaObject::Connection blocking, waking;
};

std::vector<Switch> switches;
int recorded = 0;
std::optional<Measurement> open;

// Whole milliseconds, truncated; first rounded to microseconds so that a tick lost converting
// seconds to the clock's units does not cost a millisecond.
int msSince(Clock::TimePoint from, Clock::TimePoint to) {
    // 119.9996 ms rounds to 120,000 microseconds and gives 120, while 16.9 ms gives 16.
    return int(std::chrono::round<std::chrono::microseconds>(to - from).count() / 1000);
}

void close() {
    if (!open) return;
    QObject::disconnect(open->blocking);
    QObject::disconnect(open->waking);
    open.reset();
}

// Wakes the main loop a little later, so that a loop with nothing else to do still wakes and
// the measurement can end.
void wakeLater() {
    auto& clock = Clock::current();
    clock.schedule(clock.now() + Clock::seconds(wakeAfter), [] {
        if (auto* app = QCoreApplication::instance()) GuiPost::queue(app, [] {});
    });
}

int median(std::vector<int> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // For an even count this is the upper of the middle two: 10, 20, 30, 40 gives 30.
    return values[values.size() / 2];
}

}  // namespace

void start(const std::function<QString()>& label) {
    if (!MainWatchdog::switchedOn()) return;
    close();
    // Read before `label()` runs, so the cost of building the label counts towards the switch.
    const auto now = Clock::current().now();
    open = Measurement{now, std::nullopt, now, label(), {}, {}};
    if (auto* dispatcher = QCoreApplication::instance() ? QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread()) : nullptr) {
        // Connected last, so it sees the loop after everything else that watches it.
        open->blocking = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [] { aboutToBlock(); });
        open->waking = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [] { awake(); });
    }
}

void aboutToBlock() {
    if (!open) return;
    const auto now = Clock::current().now();
    if (!open->firstIdle) open->firstIdle = now;
    open->lastIdle = now;
    wakeLater();
}

void awake() {
    if (!open || !open->firstIdle) return;
    const auto now = Clock::current().now();
    // Idle at 12 ms, awake at 15, idle again at 40 and awake at 100: the 3 ms sleep is passed
    // over, the 60 ms one ends it, and the switch is recorded as 12 and 40.
    if (now - open->lastIdle <= Clock::seconds(settledGap)) return;
    // Dropping the oldest 20 at once leaves 81 after the push, so the shift is not paid on each
    // new switch; `recorded` keeps counting.
    if (switches.size() >= keptSwitches) switches.erase(switches.begin(), switches.begin() + droppedSwitches);
    switches.push_back({msSince(open->t0, *open->firstIdle), msSince(open->t0, open->lastIdle), open->label});
    ++recorded;
    close();
}

bool measuring() { return open.has_value(); }
const std::vector<Switch>& recent() { return switches; }
int total() { return recorded; }

void reset() {
    close();
    switches.clear();
    recorded = 0;
}

JSONValue report() {
    std::vector<int> ms, settled;
    std::map<QString, std::vector<int>> byLabel;
    for (const auto& s : switches) {
        ms.push_back(s.ms);
        settled.push_back(s.settled);
        if (!s.label.isEmpty()) byLabel[s.label].push_back(s.ms);
    }
    std::vector<int> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    // With 20 values this takes index 18, the second largest; with one value, index 0.
    const int p90 = sorted.empty() ? 0 : sorted[std::min(sorted.size() * 9 / 10, sorted.size() - 1)];
    JSONValue all = JSONValue::array(), last = JSONValue::array();
    // Only the newest 30 times go out here and the newest 60 switches below, while the medians
    // cover all that are kept.
    for (size_t i = ms.size() > 30 ? ms.size() - 30 : 0; i < ms.size(); ++i) all.push_back(ms[i]);
    for (size_t i = switches.size() > 60 ? switches.size() - 60 : 0; i < switches.size(); ++i)
        last.push_back({{"ms", switches[i].ms}, {"settledMs", switches[i].settled}, {"task", switches[i].label.toStdString()}});
    JSONValue byTask = JSONValue::object();
    for (const auto& [label, values] : byLabel)
        byTask[label.toStdString()] = {{"medianMs", median(values)}, {"n", values.size()}};
    return {{"switches", switches.size()}, {"medianMs", median(ms)},  {"p90Ms", p90},
            {"settledMedianMs", median(settled)}, {"all", all},   {"total", recorded},
            {"last", last},                       {"byTask", byTask}};
}

}  // namespace pevra::SwitchTimer

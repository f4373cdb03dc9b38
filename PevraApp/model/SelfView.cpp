/*
 * Gathers a JSON snapshot of the app's state and passes picture and recording requests on to
 * functions installed from elsewhere. Three slots hold those functions. The recorder and the
 * picture taker are copied out under a mutex and called after it is released, so a long call never
 * holds the lock. The screen facts source has no lock, so it must be set and read on one thread.
 * Writing a PNG uses none of this shared state.
 */
#include "model/SelfView.h"

#include "model/AppModel.h"
#include "shell/AppPaths.h"
#include "shell/AppVersion.h"
#include "shell/MainWatchdog.h"
#include "tasks/ProjectStore.h"
#include "shell/ScreenState.h"
#include "shell/SwitchTimer.h"
#include "tasks/TaskVM.h"
#include "support/Files.h"
#include "support/LocaleTime.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <mutex>

namespace pevra::SelfView {

namespace {
// The static is built on first use, so the setter works however early it is called. Until then the
// source is empty, and diagnostics() tests for that before calling it.
std::function<ScreenFacts()>& screenSource() {
    static std::function<ScreenFacts()> source;
    return source;
}


// Counts in QString's UTF-16 units rather than bytes: an accented letter of two UTF-8 bytes takes
// one of the n places. Shorter text comes back whole.
std::string cut(const std::string& text, int n) {
    return QString::fromStdString(text).left(n).toStdString();
}

JSONValue taskEntry(TaskVM& t) {
    const auto& r = t.record();
    const auto facts = t.runner().facts();
    // The runner's last error wins; the prepare error stands in only when there is none, and ""
    // when neither is set.
    std::string error = t.runner().lastError().value_or(facts.prepareError.value_or(""));
    return {{"title", cut(r.title, 30)},
            {"status", toString(r.status)},
            {"runner", std::string(SessionTypes::rawValue(t.runner().state()))},
            {"device", r.device},
            {"error", error},
            {"schemes", facts.schemes},
            {"base", r.isBase}};
}

JSONValue agentEntry(TaskVM& t) {
    auto& chat = t.chat();
    return {{"running", chat.agentRunning()}, {"busy", chat.busy()}, {"lastTurn", chat.trace()}};
}

}  // namespace

void setScreenFacts(std::function<ScreenFacts()> source) { screenSource() = std::move(source); }

namespace {
std::mutex recorderLock;
Recorder& recorderSlot() {
    static Recorder slot;
    return slot;
}
}  // namespace

void setRecorder(Recorder recorder) {
    std::lock_guard<std::mutex> hold(recorderLock);
    recorderSlot() = std::move(recorder);
}

std::optional<std::string> record(const std::string& path, double seconds, double fps, double scale, bool shots) {
    Recorder recorder;
    {
        // The lock covers only the copy. Held through the recording, it would block setRecorder()
        // and every other record() call until the movie ended.
        std::lock_guard<std::mutex> hold(recorderLock);
        recorder = recorderSlot();
    }
    if (!recorder) return "this app cannot record its window";
    return recorder(path, seconds, fps, scale, shots);
}

JSONValue consoleLines(const std::vector<std::pair<QDateTime, std::string>>& log, size_t keep) {
    JSONValue lines = JSONValue::array();
    // The sizes are compared first because the unsigned subtraction would wrap on a short log.
    // With keep 12, a log of 20 lines starts at index 8 and one of 5 lines at 0.
    const size_t from = log.size() > keep ? log.size() - keep : 0;
    for (size_t i = from; i < log.size(); ++i)
        lines.push_back(LocaleTime::mediumTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(log[i].first.toMSecsSinceEpoch()))) + "  " + cut(log[i].second, 160));
    return lines;
}

JSONValue diagnostics(AppModel* model) {
    JSONValue d = JSONValue::object();
    JSONValue projects = JSONValue::array(), tasks = JSONValue::array();
    // Each read through the model is guarded, so a null model still gives a dictionary: empty
    // lists and names, with the screen counters and window count filled in.
    ProjectStore* selected = model ? model->projects().selectedProject() : nullptr;
    TaskVM* task = model ? model->projects().task() : nullptr;
    if (model)
        for (auto* p : model->projects().stores()) projects.push_back(Files::lastComponent(p->folder()));
    if (selected)
        for (auto* t : selected->tasks()) tasks.push_back(taskEntry(*t));
    // Default facts replace those of a missing task, so the keys filled from them are present
    // either way.
    const auto facts = task ? task->runner().facts() : TaskRunner::Facts{};
    const auto screen = screenSource() ? screenSource()() : ScreenFacts{};
    int visible = 0;
    for (auto* w : QGuiApplication::topLevelWindows()) visible += w->isVisible() ? 1 : 0;
    auto& state = ScreenState::shared();

    d["projects"] = projects;
    d["selectedProject"] = selected ? Files::lastComponent(selected->folder()) : "";
    d["selectedTask"] = task ? task->record().title : "";
    d["tasks"] = tasks;
    d["liveStreaming"] = facts.liveStreaming;
    d["previewMode"] = facts.previewMode;
    d["framebuffer"] = screen.framebuffer;
    d["attach"] = screen.attach;
    d["phoneTicks"] = screen.ticks;
    d["phoneDamages"] = screen.damages;
    d["bundle"] = QCoreApplication::applicationFilePath().toStdString();
    d["version"] = AppVersion::display();
    d["phoneColumn"] = screen.phoneColumn;
    d["windows"] = visible;
    // Both reports hang on the watchdog's switch. When it is off, "mainThread" says only that it
    // is disabled and there is no "switches" key, so a reader must allow for its absence.
    if (MainWatchdog::switchedOn()) {
        d["mainThread"] = MainWatchdog::shared().report(10);
        d["switches"] = SwitchTimer::report();
    } else {
        d["mainThread"] = JSONValue{{"enabled", false}};
    }
    // The screen counts as seen only when it is neither locked nor asleep: unlocked but asleep
    // gives false.
    d["seen"] = {{"screen", !state.locked() && !state.asleep()},
                 {"locked", state.locked()},
                 {"asleep", state.asleep()},
                 {"window", model && model->anyWindowVisible()}};
    d["agent"] = task ? agentEntry(*task) : JSONValue::object();
    d["console"] = consoleLines(facts.log);
    return d;
}

namespace {
std::mutex takerLock;
PictureTaker& takerSlot() {
    static PictureTaker slot;
    return slot;
}
}  // namespace

void setPictureTaker(PictureTaker taker) {
    std::lock_guard<std::mutex> hold(takerLock);
    takerSlot() = std::move(taker);
}

Picture grab(const std::string& path) {
    PictureTaker taker;
    {
        // Copied out as in record(). The mutex is not recursive, so a taker that itself called
        // grab() would deadlock if the lock were still held.
        std::lock_guard<std::mutex> hold(takerLock);
        taker = takerSlot();
    }
    if (!taker) return {{}, "no view"};
    return taker(path);
}

std::optional<std::string> writePng(const QImage& image, const std::string& path) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The image is encoded in memory first, so a failed or empty encoding returns before the path
    // is touched.
    if (!image.save(&buffer, "PNG") || bytes.isEmpty()) return "no png";
    try {
        Files::writeAtomically(path, std::string_view(bytes.constData(), size_t(bytes.size())));
    } catch (const std::exception& e) {
        // A failed write arrives as an exception and leaves as text, so callers have one kind of
        // error to handle.
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace pevra::SelfView

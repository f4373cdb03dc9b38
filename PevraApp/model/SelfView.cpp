#include "SelfView.h"

#include "AppModel.h"
#include "AppPaths.h"
#include "AppVersion.h"
#include "MainWatchdog.h"
#include "ProjectStore.h"
#include "ScreenState.h"
#include "SwitchTimer.h"
#include "TaskVM.h"
#include "support/Files.h"
#include "support/LocaleTime.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

#include <mutex>

namespace pevra::SelfView {

namespace {
std::function<ScreenFacts()>& screenSource() {
    static std::function<ScreenFacts()> source;
    return source;
}


std::string cut(const std::string& text, int n) {
    return QString::fromStdString(text).left(n).toStdString();
}

JSONValue taskEntry(TaskVM& t) {
    const auto& r = t.record();
    const auto facts = t.runner().facts();
    std::string error = t.runner().lastError().value_or(facts.prepareError.value_or(""));
    return {{"title", cut(r.title, 30)},
            {"status", toString(r.status)},
            {"runner", std::string(Session::rawValue(t.runner().state()))},
            {"device", r.device},
            {"error", error},
            {"schemes", facts.schemes},
            {"base", r.isBase}};
}

JSONValue agentEntry(TaskVM& t) {
    auto& chat = t.chat();
    return {{"running", chat.agentRunning()}, {"busy", chat.busy()}, {"lastTurn", chat.trace()}};
}

// The topmost visible Qt Quick popup of the window, as its rectangle in the window.
std::optional<QRect> popupRect(QQuickWindow& window) {
    std::optional<QRect> found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        for (auto* child : item->childItems()) {
            if (!child->isVisible()) continue;
            if (QString(child->metaObject()->className()).contains("Popup"))
                found = child->mapRectToScene(QRectF(0, 0, child->width(), child->height())).toAlignedRect();
            walk(child);
        }
    };
    walk(window.contentItem()->parentItem() ? window.contentItem()->parentItem() : window.contentItem());
    return found;
}

QWindow* sheetOf(QWindow* main) {
    for (auto* w : QGuiApplication::topLevelWindows())
        if (w != main && w->isVisible() && w->transientParent() == main && w->modality() != Qt::NonModal) return w;
    return nullptr;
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
        std::lock_guard<std::mutex> hold(recorderLock);
        recorder = recorderSlot();
    }
    if (!recorder) return "this app cannot record its window";
    return recorder(path, seconds, fps, scale, shots);
}

JSONValue consoleLines(const std::vector<std::pair<QDateTime, std::string>>& log, size_t keep) {
    JSONValue lines = JSONValue::array();
    const size_t from = log.size() > keep ? log.size() - keep : 0;
    for (size_t i = from; i < log.size(); ++i)
        lines.push_back(LocaleTime::mediumTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(log[i].first.toMSecsSinceEpoch()))) + "  " + cut(log[i].second, 160));
    return lines;
}

std::vector<QWindow*> candidates() {
    std::vector<QWindow*> out;
    for (auto* w : QGuiApplication::topLevelWindows())
        if (qobject_cast<QQuickWindow*>(w) && w->width() > 300) out.push_back(w);
    return out;
}

JSONValue diagnostics(AppModel* model) {
    JSONValue d = JSONValue::object();
    JSONValue projects = JSONValue::array(), tasks = JSONValue::array();
    ProjectStore* selected = model ? model->selectedProject() : nullptr;
    TaskVM* task = model ? model->task() : nullptr;
    if (model)
        for (auto* p : model->projects()) projects.push_back(Files::lastComponent(p->folder()));
    if (selected)
        for (auto* t : selected->tasks()) tasks.push_back(taskEntry(*t));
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
    if (MainWatchdog::switchedOn()) {
        d["mainThread"] = MainWatchdog::shared().report(10);
        d["switches"] = SwitchTimer::report();
    } else {
        d["mainThread"] = JSONValue{{"enabled", false}};
    }
    d["seen"] = {{"screen", !state.locked() && !state.asleep()},
                 {"locked", state.locked()},
                 {"asleep", state.asleep()},
                 {"window", model && model->anyWindowVisible()}};
    d["agent"] = task ? agentEntry(*task) : JSONValue::object();
    d["console"] = consoleLines(facts.log);
    return d;
}

Picture grab(const std::string& path) {
    auto windows = candidates();
    if (windows.empty()) return {{}, "no window"};
    QWindow* main = windows.front();
    for (auto* w : windows)
        if (w->isVisible()) {
            main = w;
            break;
        }
    auto* quick = qobject_cast<QQuickWindow*>(main);
    const bool popover = path.size() >= 12 && path.compare(path.size() - 12, 12, "-popover.png") == 0;
    if (!popover)
        if (auto* sheet = qobject_cast<QQuickWindow*>(sheetOf(main))) quick = sheet;
    if (!quick || !quick->contentItem()) return {{}, "no view"};
    QImage image = quick->grabWindow();
    if (image.isNull()) return {{}, "no view"};
    if (popover)
        if (auto rect = popupRect(*quick)) {
            const qreal ratio = image.devicePixelRatio();
            image = image.copy(QRect(rect->topLeft() * ratio, rect->size() * ratio));
        }
    return {image, std::nullopt};
}

std::optional<std::string> writePng(const QImage& image, const std::string& path) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || bytes.isEmpty()) return "no png";
    try {
        Files::writeAtomically(path, std::string_view(bytes.constData(), size_t(bytes.size())));
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace pevra::SelfView

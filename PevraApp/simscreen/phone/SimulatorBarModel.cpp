/*
 * Drives the tool row below the phone and turns run state into its labels, symbols and badge.
 * Screenshot, rotate and appearance go through whenLive(), which acts at once or queues the click
 * until the app is live; runWaiting() empties the queue when the run's state changes, and
 * finished() releases the tool once answered. Pick, record and relaunch bypass that queue. busy_
 * counts unanswered clicks per tool and queued_ holds those not yet begun, so both are cleared
 * when the runner changes.
 */
#include "simscreen/phone/SimulatorBarModel.h"
#include "control/ControlWire.h"

#include "files/FileActions.h"
#include "shell/GuiPost.h"
#include "shell/SetIfChanged.h"
#include "taskscreen/wording/PanelWords.h"
#include "shell/PevraCommand.h"
#include "project/ProjectVM.h"
#include "support/Clock.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace pevra {

// desktop and reveal get their defaults here and stay public, so they can be replaced after
// construction.
SimulatorBarModel::SimulatorBarModel(QObject* parent) : QObject(parent) {
    desktop = [] { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation); };
    reveal = [](const QString& path) { FileActions::reveal(path); };
    // The window's commands come through a receiver that hears them only while this task is in front.
    receiver_ = new CommandReceiver(this);
    // setFront() skips equal values and front_ starts true, so the receiver has to be told the
    // starting value here.
    receiver_->setFront(front_);
    connect(receiver_, &CommandReceiver::console, this, &SimulatorBarModel::toggleConsole);
    connect(receiver_, &CommandReceiver::screenshot, this, &SimulatorBarModel::snapshot);
    connect(receiver_, &CommandReceiver::pick, this, &SimulatorBarModel::togglePick);
}

QObject* SimulatorBarModel::runnerObject() const { return runner_.data(); }
void SimulatorBarModel::setRunnerObject(QObject* o) { setRunner(qobject_cast<ProjectVM*>(o)); }

// Connections to the old run go first, so its signals cannot touch the queue of the new one. The
// status signals lead to runWaiting(); the others only refresh the properties.
void SimulatorBarModel::setRunner(ProjectVM* runner) {
    if (!assignIfChanged(runner_, runner)) return;
    for (auto& c : wires_) disconnect(c);
    wires_.clear();
    // What waited for the old run never happens on another.
    queued_.clear();
    busy_.clear();
    if (runner) {
        wires_.push_back(connect(runner->picks(), &ElementPicks::pickModeChanged, this, &SimulatorBarModel::changed));
        wires_.push_back(connect(runner->screen(), &PhoneScreen::deviceOrientationChanged, this, &SimulatorBarModel::changed));
        wires_.push_back(connect(runner->commands(), &DeviceCommands::darkModeChanged, this, &SimulatorBarModel::changed));
        wires_.push_back(connect(runner->console(), &RunConsole::unreadErrorsChanged, this, &SimulatorBarModel::changed));
        wires_.push_back(connect(runner->status(), &RunStatus::stateChanged, this, &SimulatorBarModel::runWaiting));
        wires_.push_back(connect(runner->status(), &RunStatus::runChanged, this, &SimulatorBarModel::runWaiting));
    }
    emit changed();
}

// Names each tool once however many clicks it has pending: two rotates give a count of 2 and one
// "rotate".
QStringList SimulatorBarModel::waiting() const {
    QStringList out;
    for (const auto& [tool, n] : busy_)
        if (n > 0) out << tool;
    return out;
}

void SimulatorBarModel::whenLive(const QString& tool, std::function<void(std::function<void()>)> act) {
    if (!runner_) return;
    const bool live = runner_->commands()->appLive();
    // With no run under way nothing would ever answer: the click does nothing.
    if (!live && !runner_->status()->isRunning()) return;
    // Counted before act runs, because act may call its done at once and finished() needs a count
    // to take down.
    ++busy_[tool];
    emit changed();
    // Running but not live yet: the click keeps its count and waits for runWaiting().
    if (!live) {
        queued_.emplace_back(tool, std::move(act));
        return;
    }
    act([self = QPointer<SimulatorBarModel>(this), tool] {
        if (self) self->finished(tool);
    });
}

// A count of 2 drops to 1 and the tool stays pressed; at 1 the entry goes. An answer that finds no
// entry, as after setRunner() cleared the counts, is ignored.
void SimulatorBarModel::finished(const QString& tool) {
    auto it = busy_.find(tool);
    if (it == busy_.end() || it->second <= 0) return;
    if (--it->second == 0) busy_.erase(it);
    emit changed();
}

void SimulatorBarModel::runWaiting() {
    if (queued_.empty() || !runner_) return;
    if (runner_->commands()->appLive()) {
        // The queue is emptied before the acts run, so a click or state change they cause cannot
        // alter the list being walked or run an act twice.
        auto due = std::move(queued_);
        queued_.clear();
        for (auto& [tool, act] : due)
            act([self = QPointer<SimulatorBarModel>(this), tool = tool] {
                if (self) self->finished(tool);
            });
    } else if (!runner_->status()->isRunning()) {
        // The run ended before the app went live: each queued click gives back its count without
        // acting.
        for (const auto& [tool, act] : queued_) finished(tool);
        queued_.clear();
    }
}

void SimulatorBarModel::setShowConsole(bool on) {
    if (!setIfChanged(showConsole_, on, this, &SimulatorBarModel::showConsoleChanged)) return;
    // The badge depends on showConsole_ but is announced by changed(), so both signals are needed.
    emit changed();
}

void SimulatorBarModel::setFront(bool front) {
    if (!assignIfChanged(front_, front)) return;
    receiver_->setFront(front);
    emit changed();
}

bool SimulatorBarModel::pickMode() const { return runner_ && runner_->picks()->pickMode(); }

QString SimulatorBarModel::pickHelp() const {
    return pickMode() ? "Stop selecting" : "Select a view to mention in your message (Ctrl+Shift+C)";
}

// Without a runner the phone counts as portrait; any orientation other than portrait offers the
// way back.
QString SimulatorBarModel::rotateHelp() const {
    const bool portrait = !runner_ || runner_->screen()->deviceOrientation() == "portrait";
    return portrait ? "Rotate to landscape (Ctrl+Alt+])" : "Rotate to portrait";
}

QString SimulatorBarModel::appearanceSymbol() const { return runner_ && runner_->commands()->darkMode() ? "sun.max" : "moon"; }
QString SimulatorBarModel::appearanceHelp() const { return runner_ && runner_->commands()->darkMode() ? "Light mode" : "Dark mode"; }

// Empty while the console is open or nothing is unread; larger counts stop at 99, so 150 shows as
// "99".
QString SimulatorBarModel::badge() const {
    if (showConsole_ || !runner_ || runner_->console()->unreadErrors() < 1) return {};
    return QString::number(std::min(runner_->console()->unreadErrors(), 99));
}

QString SimulatorBarModel::stamp(const QDateTime& at) {
    const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(at.toMSecsSinceEpoch()));
    return QString::fromStdString(PanelWords::stamp(when));
}

// If "/d/Pevra S.png" exists the result is "/d/Pevra S 2.png", then " 3" and so on. It only finds
// a name: the caller has to create the file to keep it.
QString SimulatorBarModel::freeName(const QString& folder, const QString& stamp, const QString& ext) {
    const QString base = folder + "/Pevra " + stamp;
    QString path = base + ext;
    for (int n = 2; QFileInfo::exists(path); ++n) path = base + " " + QString::number(n) + ext;
    return path;
}

void SimulatorBarModel::toast(const QString& title, const QString& subtitle, const QString& icon, const QString& tint,
                              double duration, const QString& revealPath) {
    Toast t;
    t.title = title;
    if (!subtitle.isEmpty()) t.subtitle = subtitle;
    t.icon = icon;
    t.tint = tint;
    t.duration = duration;
    // The action takes a copy of reveal rather than this, so it still works if the toast outlives
    // the model.
    if (!revealPath.isEmpty()) t.action = [show = reveal, revealPath] {
            if (show) show(revealPath);
        };
    ProjectVM::showToast()(t);
}

namespace {
QDateTime now() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::current().date().time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms);
}
}  // namespace

void SimulatorBarModel::snapshot() {
    whenLive("snapshot", [this](std::function<void()> done) {
        // The run may have lost its session while the click waited; done() still has to be called
        // or the tool would stay pressed.
        if (!runner_ || !runner_->session()) return done();
        const QString folder = desktop();
        QDir().mkpath(folder);
        const QString path = freeName(folder, stamp(now()), ".png");
        // The name is held at once, so a second shot in the same second takes the next one.
        QFile(path).open(QIODevice::WriteOnly);
        auto port = runner_->session();
        GuiPost::of(this)->run(
            [port, path] {
                // A thrown failure becomes false here, and the empty file that held the name is
                // removed so that a failed shot does not leave it on the desktop.
                try {
                    port->screenshot(path.toStdString(), 0);
                    return true;
                } catch (const std::exception&) {
                    QFile::remove(path);
                    return false;
                }
            },
            [this, path, done](bool ok) {
                // The tool is released on success and failure alike, before the toast.
                done();
                if (ok) toast("Screenshot saved", "Desktop", "camera", "working", 2.6, path);
                else toast("Couldn't take a screenshot", {}, "exclamationmark", "review", 2.6);
            });
    });
}

void SimulatorBarModel::togglePick() {
    if (!runner_) return;
    const bool on = !runner_->picks()->pickMode();
    runner_->picks()->setPickMode(on);
}

namespace {
QString errorOf(const JSONValue& reply) {
    auto error = ControlWire::Status::fromJSON(reply).error;
    return error ? QString::fromStdString(*error) : QString("the app didn't answer");
}
bool okOf(const JSONValue& reply) { return ControlWire::Status::fromJSON(reply).ok; }
QString pathOf(const JSONValue& reply, const QString& fallback) {
    auto path = ControlWire::PathReply::pathOf(reply);
    return path ? QString::fromStdString(*path) : fallback;
}
}  // namespace

// recording_ changes only when the reply arrives, not on the click. The reply handlers hold a
// guarded pointer because the model may be gone by then.
void SimulatorBarModel::toggleRecording() {
    if (!runner_) return;
    QPointer<SimulatorBarModel> self(this);
    if (recording_) {
        runner_->commands()->request(ControlWire::RecordRequest{true}.toJSON(), [self](JSONValue reply) {
            if (!self) return;
            // Whatever the answer, nothing records any more: a failed stop had nothing to stop.
            self->recording_ = false;
            emit self->changed();
            if (okOf(reply))
                self->toast("Video saved", "Desktop", "film", "working", 2.6, pathOf(reply, self->recordingPath_));
            else
                self->toast("Couldn't save the video", errorOf(reply), "exclamationmark", "review", 2.6);
        });
        return;
    }
    const QString folder = desktop();
    QDir().mkpath(folder);
    const QString path = freeName(folder, stamp(now()), ".mp4");
    runner_->commands()->request(ControlWire::RecordRequest{false, path.toStdString()}.toJSON(), [self, path](JSONValue reply) {
        if (!self) return;
        if (!okOf(reply)) {
            self->toast("Couldn't start recording", errorOf(reply), "exclamationmark", "review", 2.6);
            return;
        }
        self->recording_ = true;
        // Prefers the path the reply names, else the one asked for. The stop branch falls back to
        // this value when its own reply names none.
        self->recordingPath_ = pathOf(reply, path);
        emit self->changed();
        self->toast("Recording", "Press stop when you're done", "record.circle", "review", 1.8);
    });
}

void SimulatorBarModel::rotate() {
    whenLive("rotate", [this](std::function<void()> done) {
        if (!runner_) return done();
        // The way it turns is read as it goes, after any wait.
        const bool portrait = runner_->screen()->deviceOrientation() == "portrait";
        // Only two positions are used: portrait turns to landscapeLeft, and anything else goes
        // back to portrait.
        runner_->commands()->forward({{"op", ControlWire::verb::rotate}, {"orientation", portrait ? "landscapeLeft" : "portrait"}}, false,
                         std::move(done));
    });
}

void SimulatorBarModel::toggleAppearance() {
    whenLive("appearance", [this](std::function<void()> done) {
        if (!runner_) return done();
        runner_->commands()->toggleAppearanceThen(std::move(done));
    });
}

// Does nothing without a runner, session or engine; unlike rotate, the click is not queued for
// later.
void SimulatorBarModel::relaunch() {
    if (!runner_ || !runner_->session()) return;
    auto engine = runner_->session()->engine();
    if (!engine) return;
    // The relaunch waits for the app; the GUI thread does not.
    GuiPost::of(this)->run([engine] { engine->relaunchNow(std::nullopt); });
}

// True means the word was recognised while in front, not that the tool did anything: "screenshot"
// with no runner still gives true.
bool SimulatorBarModel::command(const QString& raw) {
    if (!front_) return false;
    if (raw == "console") toggleConsole();
    else if (raw == "screenshot") snapshot();
    else if (raw == "pick") togglePick();
    else return false;
    return true;
}

}  // namespace pevra

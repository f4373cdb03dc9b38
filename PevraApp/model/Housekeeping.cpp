/*
 * Runs the recurring chores over the open projects, sending slow work to a worker and touching the
 * stores on the GUI thread. startTimers ties timers, window events and screen changes to the hooks
 * of a Schedule, and each chore can also be called directly. Two chores share hiddenSince_:
 * visibilityChanged records when the app went out of sight, and restIdleAgents measures from it.
 * Simulator, storage and toast calls go through services_, which is completed at construction, so
 * the chores call its members without checking for empty ones. projects_ is a weak pointer and may
 * have become null by the time a callback runs.
 */
#include "model/Housekeeping.h"

#include "shell/AppTimer.h"
#include "model/DataDeletion.h"
#include "shell/GuiPost.h"
#include "model/ProjectList.h"
#include "shell/ScreenState.h"
#include "shell/Visibility.h"
#include "tasks/ProjectStore.h"
#include "tasks/SimulatorList.h"
#include "tasks/TaskVM.h"
#include "Theme/Toasts.h"
#include "agents/AgentAuth.h"
#include "agents/DevEnvironment.h"
#include "support/SerialQueue.h"

#include <QGuiApplication>

#include <cstdio>

namespace pevra {

namespace {
Housekeeping::Services completed(Housekeeping::Services s) {
    if (!s.shutDownIdleClones) s.shutDownIdleClones = [](double grace) { return Simulator::shutDownIdleClones(grace); };
    if (!s.invalidateSimulators) s.invalidateSimulators = [] { SimulatorList::invalidate(); };
    if (!s.prune)
        s.prune = [](const std::vector<std::string>& open, double days) { return Storage::prune(open, days, false); };
    if (!s.toast) s.toast = [](Toast t) { Toasts::shared().show(std::move(t)); };
    if (!s.anyWindowVisible)
        // The shell's answer: a recording of the app counts as seen, a locked or sleeping screen does not.
        s.anyWindowVisible = [] { return !qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || anyWindowVisible(); };
    if (!s.environment)
        s.environment = [] {
            Housekeeping::Environment e;
            for (const auto& x : DevEnvironment::installedXcodes()) e.xcodes << QString::fromStdString(x.path);
            if (auto active = DevEnvironment::activeXcode()) e.activeXcode = QString::fromStdString(active->path);
            e.claudeConnected = DevEnvironment::claudeHasPevra();
            // Without a status, auth stays an invalid QVariant, and the account key is present
            // only when the status names one, so a reader must allow for both being absent.
            if (auto st = AgentAuth::status()) {
                QVariantMap m{{"loggedIn", st->loggedIn}, {"method", QString::fromStdString(st->method)}};
                if (st->account) m["account"] = QString::fromStdString(*st->account);
                e.auth = m;
            }
            return e;
        };
    if (!s.worker) s.worker = GuiPost::detach;
    return s;
}

Toast plainToast(QString title, QString subtitle, QString icon) {
    Toast t;
    t.title = std::move(title);
    t.subtitle = std::move(subtitle);
    t.icon = std::move(icon);
    t.tint = "working";
    t.duration = 2.6;
    return t;
}
}  // namespace

Housekeeping::Housekeeping(ProjectList& projects, AppDefaults& defaults, Services services, QObject* parent)
    : QObject(parent), projects_(&projects), defaults_(defaults), services_(completed(std::move(services))) {}

Housekeeping::~Housekeeping() {
    // The callbacks reach schedule_ through this object, so none may fire once it is gone.
    for (auto& t : timers_) t->cancel();
}

void Housekeeping::startTimers(Schedule schedule) {
    schedule_ = std::move(schedule);
    // Holds the hook as a pointer to member and looks it up in schedule_ when it fires, so an
    // empty hook is simply skipped.
    auto run = [this](std::function<void()> Schedule::*hook) {
        return [this, hook] {
            if (schedule_.*hook) (schedule_.*hook)();
        };
    };
    timers_.push_back(AppTimer::after(2, this, run(&Schedule::refreshEnvironment)));
    timers_.push_back(AppTimer::every(90, this, [sweep = run(&Schedule::sweepSimulators), rest = run(&Schedule::restIdleAgents)] {
        sweep();
        rest();
    }));
    timers_.push_back(AppTimer::after(20, this, run(&Schedule::sweepSimulators)));
    timers_.push_back(AppTimer::after(120, this, run(&Schedule::pruneStorage)));
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            // Coming back to the front refreshes the selected project only; the other stores wait
            // for their own triggers.
            if (state != Qt::ApplicationActive || !projects_) return;
            if (auto* project = projects_->selectedProject()) project->refreshState();
        });
    timers_.push_back(AppTimer::after(3, this, run(&Schedule::visibilityChanged)));
    connect(&ScreenState::shared(), &ScreenState::screenChanged, this, run(&Schedule::visibilityChanged));
    // Installed on the application object, the filter receives the events of every object on the
    // GUI thread, which is why eventFilter narrows by type and window before it does anything.
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

bool Housekeeping::eventFilter(QObject* watched, QEvent* event) {
    // A window shown, hidden or covered: whether the app is still seen may have changed.
    const auto type = event->type();
    if ((type == QEvent::Expose || type == QEvent::Show || type == QEvent::Hide) && watched->isWindowType())
        if (schedule_.visibilityChanged) schedule_.visibilityChanged();
    // Returning false lets the event travel on to its window; true would swallow shows and
    // exposes.
    return false;
}

void Housekeeping::requestEnvironment() {
    if (schedule_.refreshEnvironment) schedule_.refreshEnvironment();
}

void Housekeeping::setEnvironment(QStringList xcodes, QString activeXcode, std::optional<bool> claudeConnected,
                                  QVariant auth) {
    // Signals only on a real difference, so repeated reads leave bindings alone. The first read
    // always differs, even when it found nothing, because claudeConnected_ starts without a value
    // and an empty Environment brings false.
    if (xcodes_ == xcodes && activeXcode_ == activeXcode && claudeConnected_ == claudeConnected && auth_ == auth)
        return;
    xcodes_ = std::move(xcodes);
    activeXcode_ = std::move(activeXcode);
    claudeConnected_ = claudeConnected;
    auth_ = std::move(auth);
    emit environmentChanged();
}

void Housekeeping::refreshEnvironment() {
    // The worker's part holds a copy of the services and not this object, so it never touches the
    // model from another thread; only the second function, which takes the result, uses this.
    auto s = services_;
    GuiPost::of(this, s.worker)->run(
        [s] {
            Environment e;
            try {
                e = s.environment();
            } catch (const std::exception&) {
                // Nothing readable: the settings show nothing found.
            }
            return e;
        },
        [this](const Environment& e) { setEnvironment(e.xcodes, e.activeXcode, e.claudeConnected, e.auth); });
}

void Housekeeping::deleteAllData(ProjectStore& project) {
    if (!projects_) return;
    // Only the defaults are handed over, so that the keys are removed from the same store this
    // object was given; the members left empty take the app's own.
    DataDeletion::Services services;
    services.defaults = &defaults_;
    DataDeletion::deleteAllData(*projects_, project, std::move(services));
}

void Housekeeping::deleteAllData(QObject* project) {
    // The form QML can call: a null object or one of another type fails the cast and nothing is
    // deleted.
    if (auto* store = qobject_cast<ProjectStore*>(project)) deleteAllData(*store);
}

Toast Housekeeping::sweepToast(const std::vector<SimDevice>& shutDown) {
    if (shutDown.empty())
        return plainToast("No idle simulators", "Every booted simulator has a task running on it", "iphone");
    QStringList names;
    for (const auto& d : shutDown) names << QString::fromStdString(d.name);
    // The count picks the plural: one clone gives "Shut down 1 simulator", two give "Shut down 2
    // simulators" with both names joined by a comma below.
    const auto n = shutDown.size();
    return plainToast(QString("Shut down %1 simulator%2").arg(n).arg(n == 1 ? "" : "s"), names.join(", "), "iphone");
}

void Housekeeping::sweepSimulators(double grace, bool report) {
    QPointer<Housekeeping> self(this);
    auto s = services_;
    // The toast needs no model: it is shown even when the model is gone, so the answer is the
    // application's.
    GuiPost::of(QCoreApplication::instance(), s.worker)->run(
        [s, grace] {
            std::vector<SimDevice> down;
            try {
                down = s.shutDownIdleClones(grace);
            } catch (const std::exception&) {
                // An unreadable device list shuts nothing down.
            }
            // Still on the worker, and before the stores refresh below, so that they do not read a
            // cached list in which the clones are still booted.
            if (!down.empty()) s.invalidateSimulators();
            return down;
        },
        [self, s, report](const std::vector<SimDevice>& down) {
            if (self && self->projects_)
                for (auto* p : self->projects_->stores()) p->refreshState();
            if (report) s.toast(sweepToast(down));
        });
}

std::vector<std::string> Housekeeping::openFolders() const {
    std::vector<std::string> folders;
    if (!projects_) return folders;
    for (auto* p : projects_->stores()) {
        folders.push_back(p->folder());
        for (auto* t : p->tasks()) folders.push_back(t->folder());
    }
    return folders;
}

void Housekeeping::pruneStorage() {
    // The folders are collected here because the stores belong to the GUI thread; the worker then
    // sees only this copy of plain strings.
    auto folders = openFolders();
    auto s = services_;
    s.worker([s, folders] {
        Storage::PruneResult result;
        try {
            result = s.prune(folders, pruneDays);
        } catch (const std::exception&) {
            return;  // nothing removed is nothing to tell
        }
        // Exactly 500,000,000 bytes freed is still silent; one byte more is told.
        if (result.freed <= pruneNoticeBytes) return;
        s.toast(plainToast(QString::fromStdString("Freed " + Storage::format(result.freed) + " of old build data"),
                           "From projects not opened in two weeks", "externaldrive"));
    });
}

void Housekeeping::visibilityChanged() {
    if (!projects_) return;
    if (!services_.anyWindowVisible()) {
        // Only the first hidden report sets the time. Later ones, such as a second window closing,
        // must not move it, or the hidden stretch would keep starting over.
        if (!hiddenSince_) hiddenSince_ = Clock::current().now();
        return;
    }
    // Window events arrive often while the app is in view; without a hidden stretch to end, there
    // is nothing to catch up on.
    if (!hiddenSince_) return;
    hiddenSince_.reset();
    if (auto* project = projects_->selectedProject()) project->refreshState();
    if (auto* task = projects_->task()) task->chat().warm();
}

void Housekeeping::restIdleAgents() {
    if (!projects_) return;
    const auto now = Clock::current().now();
    // Checked only when the chore runs, so the rest comes at the first tick past the limit. With
    // ticks every 90 seconds and the app hidden at second 100, the tick at 360 sees 260 seconds
    // and waits, and the one at 450 sees 350 and acts.
    const bool hiddenLongNow = hiddenSince_ && now >= *hiddenSince_ + Clock::seconds(hiddenLong);
    for (auto* p : projects_->stores())
        for (auto* t : p->tasks()) {
            auto& chat = t->chat();
            // An agent in the middle of a turn, or with messages waiting, is left running however
            // long the app has been hidden, since stopping it would cut that work off.
            if (!chat.agentRunning() || chat.busy() || chat.hasQueued()) continue;
            const auto last = chat.lastTurn();
            // A chat with no last turn is never idle by this measure; its agent rests only through
            // the long hidden stretch.
            const bool idle = last && now >= *last + Clock::seconds(idleTurn);
            if (!hiddenLongNow && !idle) continue;
            chat.stop();
            t->runner().note("agent: resting while idle; it starts again with the next message");
        }
}

}  // namespace pevra

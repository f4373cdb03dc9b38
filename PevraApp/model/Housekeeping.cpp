#include "Housekeeping.h"

#include "AppModel.h"
#include "GuiPost.h"
#include "ProjectStore.h"
#include "SimulatorList.h"
#include "TaskVM.h"
#include "Toasts.h"
#include "agents/AgentAuth.h"
#include "agents/DevEnvironment.h"
#include "support/SerialQueue.h"

#include <cstdio>

namespace pevra {

namespace {
Housekeeping::Services completed(Housekeeping::Services s, AppModel& model) {
    if (!s.shutDownIdleClones) s.shutDownIdleClones = [](double grace) { return Simulator::shutDownIdleClones(grace); };
    if (!s.invalidateSimulators) s.invalidateSimulators = [] { SimulatorList::invalidate(); };
    if (!s.prune)
        s.prune = [](const std::vector<std::string>& open, double days) { return Storage::prune(open, days, false); };
    if (!s.toast) s.toast = [](Toast t) { Toasts::shared().show(std::move(t)); };
    if (!s.anyWindowVisible) s.anyWindowVisible = [m = QPointer<AppModel>(&model)] { return m && m->anyWindowVisible(); };
    if (!s.environment)
        s.environment = [] {
            Housekeeping::Environment e;
            for (const auto& x : DevEnvironment::installedXcodes()) e.xcodes << QString::fromStdString(x.path);
            if (auto active = DevEnvironment::activeXcode()) e.activeXcode = QString::fromStdString(active->path);
            e.claudeConnected = DevEnvironment::claudeHasPevra();
            if (auto st = AgentAuth::status()) {
                QVariantMap m{{"loggedIn", st->loggedIn}, {"method", QString::fromStdString(st->method)}};
                if (st->account) m["account"] = QString::fromStdString(*st->account);
                e.auth = m;
            }
            return e;
        };
    if (!s.worker) s.worker = [](std::function<void()> fn) { GlobalPool::async(std::move(fn)); };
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

Housekeeping::Housekeeping(AppModel& model, Services services, QObject* parent)
    : QObject(parent), model_(&model), services_(completed(std::move(services), model)) {}

void Housekeeping::refreshEnvironment() {
    QPointer<AppModel> model = model_;
    auto s = services_;
    s.worker([model, s] {
        Environment e;
        try {
            e = s.environment();
        } catch (const std::exception&) {
            // Nothing readable: the settings show nothing found.
        }
        GuiPost::toGui(model, [model, e] {
            model->setEnvironment(e.xcodes, e.activeXcode, e.claudeConnected, e.auth);
        });
    });
}

Toast Housekeeping::sweepToast(const std::vector<SimDevice>& shutDown) {
    if (shutDown.empty())
        return plainToast("No idle simulators", "Every booted simulator has a task running on it", "iphone");
    QStringList names;
    for (const auto& d : shutDown) names << QString::fromStdString(d.name);
    const auto n = shutDown.size();
    return plainToast(QString("Shut down %1 simulator%2").arg(n).arg(n == 1 ? "" : "s"), names.join(", "), "iphone");
}

void Housekeeping::sweepSimulators(double grace, bool report) {
    QPointer<Housekeeping> self(this);
    auto s = services_;
    s.worker([self, s, grace, report] {
        std::vector<SimDevice> down;
        try {
            down = s.shutDownIdleClones(grace);
        } catch (const std::exception&) {
            // An unreadable device list shuts nothing down.
        }
        if (!down.empty()) s.invalidateSimulators();
        // The toast needs no model: it is shown even when the model is gone.
        GuiPost::queue(QCoreApplication::instance(),
            [self, s, down, report] {
                if (self && self->model_)
                    for (auto* p : self->model_->projects()) p->refreshState();
                if (report) s.toast(sweepToast(down));
            });
    });
}

std::vector<std::string> Housekeeping::openFolders() const {
    std::vector<std::string> folders;
    if (!model_) return folders;
    for (auto* p : model_->projects()) {
        folders.push_back(p->folder());
        for (auto* t : p->tasks()) folders.push_back(t->folder());
    }
    return folders;
}

void Housekeeping::pruneStorage() {
    auto folders = openFolders();
    auto s = services_;
    s.worker([s, folders] {
        Storage::PruneResult result;
        try {
            result = s.prune(folders, pruneDays);
        } catch (const std::exception&) {
            return;  // nothing removed is nothing to tell
        }
        if (result.freed <= pruneNoticeBytes) return;
        s.toast(plainToast(QString::fromStdString("Freed " + Storage::format(result.freed) + " of old build data"),
                           "From projects not opened in two weeks", "externaldrive"));
    });
}

void Housekeeping::visibilityChanged() {
    if (!model_) return;
    if (!services_.anyWindowVisible()) {
        if (!hiddenSince_) hiddenSince_ = Clock::current().now();
        return;
    }
    if (!hiddenSince_) return;
    hiddenSince_.reset();
    if (auto* project = model_->selectedProject()) project->refreshState();
    if (auto* task = model_->task()) task->chat().warm();
}

void Housekeeping::restIdleAgents() {
    if (!model_) return;
    const auto now = Clock::current().now();
    const bool hiddenLongNow = hiddenSince_ && now >= *hiddenSince_ + Clock::seconds(hiddenLong);
    for (auto* p : model_->projects())
        for (auto* t : p->tasks()) {
            auto& chat = t->chat();
            if (!chat.agentRunning() || chat.busy() || chat.hasQueued()) continue;
            const auto last = chat.lastTurn();
            const bool idle = last && now >= *last + Clock::seconds(idleTurn);
            if (!hiddenLongNow && !idle) continue;
            chat.stop();
            t->runner().note("agent: resting while idle; it starts again with the next message");
        }
}

}  // namespace pevra

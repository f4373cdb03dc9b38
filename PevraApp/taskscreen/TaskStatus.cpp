/*
 * Connects one task to its tray, shipping row and pick flights, which live as long as this object
 * while task and composer come and go. setTask rebinds the tray and shipping and passes on the
 * chat's busy state. setComposer points the flights at the composer's draft and installs callbacks
 * that send its picks through them. The two can be set in either order, since the runner is looked
 * up when a pick arrives.
 */
#include "taskscreen/TaskStatus.h"

#include "model/AppModel.h"
#include "chat/ChatVM.h"
#include "taskscreen/ComposerVM.h"
#include "taskscreen/Draft.h"
#include "taskscreen/PickFlightsModel.h"
#include "tasks/ProjectVMRunner.h"
#include "taskscreen/ShippingVM.h"
#include "chat/TaskChat.h"
#include "tasks/TaskVM.h"
#include "taskscreen/TrayVM.h"

namespace pevra {

TaskStatus::TaskStatus(QObject* parent)
    : QObject(parent), tray_(new TrayVM(this)), shipping_(new ShippingVM(this)), flights_(new PickFlightsModel(this)) {}

TaskStatus::~TaskStatus() {
    // The callbacks capture this object, and the composer may outlive it.
    if (composer_) composer_->onPick = nullptr, composer_->onPickUpdate = nullptr;
}

ProjectVM* TaskStatus::runner() const {
    auto* run = task_ ? dynamic_cast<ProjectVMRunner*>(&task_->runner()) : nullptr;
    return run ? &run->vm() : nullptr;
}

ChatVM* TaskStatus::chat() const {
    auto* talk = task_ ? dynamic_cast<TaskChat*>(&task_->chat()) : nullptr;
    return talk ? &talk->chat() : nullptr;
}

void TaskStatus::setTask(TaskVM* task) {
    if (task == task_) return;
    task_ = task;
    tray_->bind(runner());
    // The tray keeps these actions, so they hold the task weakly and do nothing once it is gone.
    QPointer<TaskVM> t(task);
    auto& a = tray_->actions();
    a.send = [t](const std::string& text, const std::string& shown) {
        if (t) t->chat().send(text, true, shown, {});
    };
    a.openFile = [](const std::string& file, std::optional<int64_t> line) {
        if (auto* m = AppModel::shared()) m->viewer().open(file, line ? std::optional<long long>(*line) : std::nullopt);
    };
    a.showLog = [](const std::string& path) {
        auto* m = AppModel::shared();
        // False tells the caller that the log was not opened, either for want of an app model or
        // because the viewer may not give up its file.
        if (!m || !m->viewer().mayReplace(path)) return false;
        m->viewer().setFile(path);
        return true;
    };
    a.closeProject = [t] {
        if (auto* m = AppModel::shared(); m && t) m->projects().remove(t->project());
    };
    a.locate = [] {
        if (auto* m = AppModel::shared()) m->openProjectPanel();
    };
    shipping_->bind(task, [] {
        if (auto* m = AppModel::shared()) m->setShowChanges(true);
    });
    // Without this, each change of task would leave the former chat still reporting here.
    disconnect(busyLink_);
    if (auto* c = chat()) {
        busyLink_ = connect(c, &ChatVM::busyChanged, tray_, [this] {
            if (auto* c = chat()) tray_->setBusy(c->busy()), shipping_->setChatBusy(c->busy());
        });
        // busyChanged tells of later changes only; a chat that is already busy has to be passed on
        // now.
        tray_->setBusy(c->busy());
        shipping_->setChatBusy(c->busy());
    }
    emit taskChanged();
}

void TaskStatus::setComposer(ComposerVM* composer) {
    if (composer == composer_) return;
    // The old composer must stop sending picks here before the new one takes over.
    if (composer_) composer_->onPick = nullptr, composer_->onPickUpdate = nullptr;
    composer_ = composer;
    auto& d = flights_->draft();
    if (!composer) {
        // Empty hooks cut the flights off from the former draft.
        d = {};
        emit taskChanged();
        return;
    }
    QPointer<Draft> draft(&composer->draft());
    d.attachments = [draft] { return draft ? draft->attachments().count() : 0; };
    d.picks = [draft] { return draft ? draft->elements() : std::vector<PickedElement>{}; };
    d.removePick = [draft](int index) {
        if (!draft) return;
        auto items = draft->items();
        int seen = 0;
        for (auto it = items.begin(); it != items.end(); ++it) {
            // The index counts picked elements, not all items. With file, pick A, file, pick B and
            // index 1, the files are skipped uncounted, A takes 0, and B matches and is erased.
            if (!it->element || seen++ != index) continue;
            items.erase(it);
            draft->setItems(items);
            return;
        }
    };
    d.addPick = [draft](const PickedElement& e) {
        if (draft) draft->addElement(e);
    };
    composer->onPick = [this](const PickedElement& e) {
        // Read anew for each pick, as frames and screen size can change between picks. The
        // geometry must be set before the flight starts; without a runner its screen fields keep
        // their defaults.
        PickFlightsModel::Geometry g;
        if (auto* run = runner()) g.screenFrameInTask = run->picks()->screenFrameInTask, g.screenSize = run->screen()->screenSize();
        g.composerFrame = composerFrame_;
        g.reduceMotion = reduceMotion_;
        flights_->setGeometry(g);
        flights_->pickFlight(e);
    };
    composer->onPickUpdate = [this](const PickedElement& e) { return flights_->updatePick(e); };
    emit taskChanged();
}

QObject* TaskStatus::composerObject() const { return composer_.data(); }
// An object of another type casts to null and so clears the composer.
void TaskStatus::setComposerObject(QObject* o) { setComposer(qobject_cast<ComposerVM*>(o)); }

QObject* TaskStatus::taskObject() const { return task_.data(); }
void TaskStatus::setTaskObject(QObject* o) { setTask(qobject_cast<TaskVM*>(o)); }
QObject* TaskStatus::runnerObject() const { return runner(); }
QObject* TaskStatus::chatObject() const { return chat(); }
QObject* TaskStatus::trayObject() const { return tray_; }
QObject* TaskStatus::shippingObject() const { return shipping_; }
QObject* TaskStatus::flightsObject() const { return flights_; }

}  // namespace pevra

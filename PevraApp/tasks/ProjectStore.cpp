/*
 * Holds an open project's tasks and ties its files, repository, simulators and refreshes together.
 * owned_ owns the task view models; tasksChangedNow() rebuilds taskList_ and the list model from
 * it, so a change to owned_ must be followed by that call. Git and simulator work started here
 * runs on a worker and returns through toGui(), with a QPointer because the store may be gone by
 * then. Saves go through files_ until close() or beginDeletingData() freezes the store. The list
 * model and the default services live here as well.
 */
#include "tasks/ProjectStore.h"

#include "shell/SetIfChanged.h"
#include "tasks/AppIconFinder.h"
#include "shell/AppDefaults.h"
#include "shell/AppTimer.h"
#include "tasks/GitIdentityVM.h"
#include "shell/GuiPost.h"
#include "tasks/ProjectVMRunner.h"
#include "shell/Persist.h"
#include "shell/SwitchTimer.h"
#include "tasks/SimulatorList.h"
#include "Theme/Toasts.h"
#include "platform/PlatformWords.h"
#include "git/Worktrees.h"
#include "platform/Paths.h"
#include "support/ErrorWords.h"
#include "support/Files.h"
#include "support/SerialQueue.h"
#include "support/Text.h"
#include "xcode/Signing.h"
#include "xcode/XcodeContainer.h"

#include <QDateTime>
#include <QSignalBlocker>

#include <algorithm>

namespace pevra {

// ---- The list model ----

int TaskListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(tasks_.size()); }

QVariant TaskListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(tasks_.size())) return {};
    TaskVM* t = tasks_[size_t(index.row())];
    switch (role) {
        case TaskRole: return QVariant::fromValue<QObject*>(t);
        case Qt::DisplayRole:
        case TitleRole: return QString::fromStdString(t->record().title);
        case StatusRole: return QString::fromStdString(toString(t->record().status));
    }
    return {};
}

QHash<int, QByteArray> TaskListModel::roleNames() const {
    return {{TaskRole, "task"}, {TitleRole, "title"}, {StatusRole, "status"}};
}

void TaskListModel::set(std::vector<TaskVM*> tasks) {
    // Every change of the list tells the views, even one that leaves the same tasks.
    beginResetModel();
    // The old connections must go first: a task that stays in the list would otherwise report each
    // change of its record once for every earlier call.
    for (auto& c : connections_) disconnect(c);
    connections_.clear();
    tasks_ = std::move(tasks);
    for (auto* t : tasks_)
        connections_.push_back(connect(t, &TaskVM::recordChanged, this, [this, t] {
            // The row is looked up when the signal arrives, so the connection does not depend on a
            // position noted earlier.
            auto it = std::find(tasks_.begin(), tasks_.end(), t);
            if (it == tasks_.end()) return;
            QModelIndex row = index(int(it - tasks_.begin()));
            emit dataChanged(row, row, {TitleRole, StatusRole, Qt::DisplayRole});
        }));
    endResetModel();
}

// ---- Services ----

namespace {

/// The project view model runs each task's app unless the caller brought its own runs.
TaskStoreServices withRunner(TaskStoreServices s, SessionRegistry& registry) {
    // The registry is captured by reference, so it must outlive the store that keeps these
    // services.
    if (!s.makeRunner)
        s.makeRunner = [&registry](const std::string& folder) { return std::make_unique<ProjectVMRunner>(folder, registry); };
    return s;
}

}  // namespace

namespace {

/// Until the app model stands in: the app's own defaults; always seen, nothing selected.
class PlainAppContext : public AppContext {
public:
    std::optional<std::string> selectedProjectID() const override { return std::nullopt; }
    bool appActive() const override { return true; }
    bool anyWindowVisible() const override { return true; }
    void setDefault(const std::string& key, const std::optional<JSONValue>& value) override {
        if (value)
            AppDefaults::shared().set(key, *value);
        else
            AppDefaults::shared().remove(key);
    }
};

}  // namespace

// Fills in the services the caller left empty and keeps the ones it set, so the rest of the store
// can call them without checking. The original is not changed.
TaskStoreServices TaskStoreServices::completed() const {
    TaskStoreServices s = *this;
    if (!s.app) {
        static PlainAppContext plain;
        s.app = &plain;
    }
    if (!s.makeConversation) s.makeConversation = [](TaskRunner&) { return std::make_unique<InertConversation>(); };
    if (!s.toast) s.toast = [](Toast t) { Toasts::shared().show(std::move(t)); };
    if (!s.write)
        s.write = [](const std::string& bytes, const std::string& path, const std::string& what) {
            Persist::writeLater(bytes, path, what);
        };
    if (!s.forgetLanguageServers) s.forgetLanguageServers = [](const std::string&) {};
    if (!s.askGitIdentity)
        s.askGitIdentity = [](const std::string& root, std::function<void(bool, MergeOutcome)> then) {
            GitIdentityVM::shared().ask(root, std::move(then));
        };
    if (!s.displayName) s.displayName = [](const std::string& folder) { return Signing::displayName(folder); };
    if (!s.signable) s.signable = [](const std::string& folder) { return Signing::read(folder).has_value(); };
    if (!s.icon)
        s.icon = [](const std::string& folder) -> std::optional<QImage> {
            // The icon in the folder's assets comes first, then one from a built app looked up by
            // the folder's last name; with neither, readIcon() draws a tile.
            if (auto icon = AppIconFinder::fromAssets(QString::fromStdString(folder))) return icon;
            return AppIconFinder::fromBuiltApp(QString::fromStdString(Files::lastComponent(folder)));
        };
    return s;
}

// ---- Opening ----

ProjectStore::ProjectStore(std::string folder, SessionRegistry& registry, TaskStoreServices services)
    : folder_(std::move(folder)),
      registry_(&registry),
      services_(withRunner(services, registry).completed()),
      model_(this) {
    // The simulators are listed at once, beside the opening's git and file work.
    QPointer<ProjectStore> self(this);
    GuiPost::of(this)->run([self] {
        auto devices = SimulatorList::current(4);
        GuiPost::toGui(self, [self, devices] { self->devicesArrived(devices); });
    });
    startOpening();
}

void ProjectStore::whenLoaded(std::function<void()> fn) {
    if (loaded_)
        fn();
    else
        whenLoaded_.push_back(std::move(fn));
}

// ---- Tasks ----

void ProjectStore::tasksChangedNow() {
    // taskList_ holds plain pointers into owned_ in the same order. It and the model are brought
    // up to date before the signals, so listeners already see the new list.
    taskList_.clear();
    for (auto& t : owned_) taskList_.push_back(t.get());
    model_.set(taskList_);
    emit tasksChanged();
    emit groups_.groupsChanged();
}

TaskVM* ProjectStore::task(const QUuid& id) const {
    for (auto* t : taskList_)
        if (t->id() == id) return t;
    return nullptr;
}

TaskVM& ProjectStore::append(const TaskRecord& record) {
    owned_.push_back(std::make_unique<TaskVM>(record, *this));
    // The reference stays valid when owned_ grows, because the vector moves the unique_ptrs and
    // not the tasks they point to.
    TaskVM& t = *owned_.back();
    tasksChangedNow();
    return t;
}

TaskVM& ProjectStore::prepend(const TaskRecord& record) {
    owned_.insert(owned_.begin(), std::make_unique<TaskVM>(record, *this));
    TaskVM& t = *owned_.front();
    tasksChangedNow();
    return t;
}

// Returns the task that stands for the project's own checkout and makes one on first use, so a
// call that looks like a read may add a task and save.
TaskVM& ProjectStore::base() {
    for (auto* t : taskList_)
        if (t->record().isBase) return *t;
    TaskRecord r;
    r.id = QUuid::createUuid();
    r.title = Files::lastComponent(folder_);
    r.slug = "main";
    r.device = allocateDevice();
    r.created = Clock::current().date();
    r.isBase = true;
    // Views read the base inside their bindings: the new task is told on the next turn, else the
    // bindings it wakes would run again inside the one reading (a binding loop).
    TaskVM* made = nullptr;
    {
        // Silences the store's own signals while append() runs; the posted block below sends
        // tasksChanged once the caller's binding has finished.
        const QSignalBlocker quiet(this);
        made = &append(r);
    }
    GuiPost::of(this)->post([this] {
        emit tasksChanged();
        emit groups_.groupsChanged();
    });
    save();
    return *made;
}

void ProjectStore::select(const std::optional<QUuid>& id) {
    ++selections_;
    // The block only builds a label for the timing, such as the task's title cut to 24 characters
    // with its message count, or "home" when nothing is selected or the task is unknown.
    SwitchTimer::start([&] {
        if (id)
            if (auto* t = task(*id))
                return QString::fromStdString(Text::prefixCharacters(t->record().title, 24) + " \xC2\xB7 " +
                                              std::to_string(t->chat().messages().size()) + " messages");
        return QStringLiteral("home");
    });
    setSelected(id);
    if (!id) return;
    // Selecting an unfinished task also starts it if its runner can start. This comes after
    // setSelected(), so the selection is already in place when start() runs.
    if (auto* t = task(*id); t && t->record().status != TaskRecord::Status::done && t->runner().canStart()) t->start();
}

// Every change of the selection reaches the defaults at once: a launch after a crash comes back
// on the task the person was on.
void ProjectStore::setSelected(const std::optional<QUuid>& id) {
    setIfChanged(selectedTaskID_, id, this, &ProjectStore::selectedTaskChanged);
    // The default is written even when the selection is unchanged, under a key for this folder.
    // With no selection it is passed nullopt, which the plain context takes as removing the key.
    services_.app->setDefault("selectedTask:" + folder_,
                              id ? std::optional<JSONValue>(id->toString(QUuid::WithoutBraces).toUpper().toStdString())
                                 : std::nullopt);
}

void ProjectStore::remove(TaskVM& task) {
    // The conversation and the run are stopped while the task is still in the list and fully
    // alive, before its ownership is taken away.
    task.chat().stop();
    task.runner().stop(false);
    if (!task.record().isBase) services_.forgetLanguageServers(task.folder());
    QUuid id = task.id();
    std::vector<std::unique_ptr<TaskVM>> gone;
    for (auto it = owned_.begin(); it != owned_.end();) {
        if ((*it)->id() == id) {
            // Moved aside rather than destroyed, because taskList_ and the model still point to
            // the task until tasksChangedNow() has run.
            gone.push_back(std::move(*it));
            it = owned_.erase(it);
        } else {
            ++it;
        }
    }
    tasksChangedNow();
    // If the removed task was selected, the selection moves to the first one left, or to nothing
    // when the list is empty. This needs the list rebuilt above, else it could pick the removed
    // task again.
    if (selectedTaskID_ == id) setSelected(taskList_.empty() ? std::nullopt : std::optional<QUuid>(taskList_.front()->id()));
    save();
    // Callers may still be inside the task's own code.
    for (auto& t : gone) t.release()->deleteLater();
}

// ---- Files ----

void ProjectStore::bumpVersion() {
    ++version_;
    emit versionChanged();
    emit groups_.groupsChanged();
}

void ProjectStore::save() {
    if (frozen_) return;
    // The file is written once opening has read (or kept aside) the old one.
    if (files_.writeTasks(taskList_)) bumpVersion();
}

void ProjectStore::setSettings(const ProjectSettings& settings) {
    if (settings == settings_) {
        // Equal settings may still differ in what the comparison leaves out, rebuildAutomatically
        // and the values in extra. Those are taken over here without a signal or a write.
        settings_ = settings;
        return;
    }
    settings_ = settings;
    emit settingsChanged();
    files_.writeSettings();
}

// ---- Description ----

std::string ProjectStore::title() const {
    // The title set in the settings wins, then the name read from the project, then the folder's
    // last component, so there is something to show before readDescription() has answered.
    if (!settings_.title.empty()) return settings_.title;
    if (auto name = repository_.displayName()) return *name;
    return Files::lastComponent(folder_);
}

std::string ProjectStore::baseBranch() const { return settings_.baseBranch.empty() ? repository_.branch() : settings_.baseBranch; }

// ---- Simulators ----

void ProjectStore::devicesArrived(std::vector<SimDevice> devices) {
    // The list must be stored first, as allocateDevice() hands out nothing new until devices_ is
    // listed.
    devices_.arrived(std::move(devices));
    fillPendingDevices();
}

void ProjectStore::fillPendingDevices() {
    bool changed = false;
    for (auto* t : taskList_) {
        // An empty device marks a task made before the simulators were listed. Finished tasks are
        // skipped, and tasks that already have a device keep it.
        if (!t->record().device.empty() || t->record().status == TaskRecord::Status::done) continue;
        TaskRecord r = t->record();
        r.device = allocateDevice();
        t->runner().setDeviceName(r.device);
        t->setRecord(r);
        changed = true;
    }
    // Saved once after the loop, and not at all when no task was waiting.
    if (changed) save();
}

std::string ProjectStore::allocateDevice(const std::optional<std::string>& preferred) {
    // Before the simulators are known the answer is the preferred name or an empty one, and an
    // empty one is filled in later by fillPendingDevices().
    if (!devices_.listed()) return preferred.value_or("");
    std::vector<std::string> inUse;
    for (auto* t : taskList_)
        if (t->record().status != TaskRecord::Status::done && t->runner().isRunning()) inUse.push_back(t->record().device);
    return devices_.choose(inUse, preferred);
}

void ProjectStore::releaseDevice(const std::string& device, const QUuid& except) {
    for (auto* t : taskList_) {
        if (t->id() == except || t->record().status == TaskRecord::Status::done) continue;
        // Another unfinished task assigned to the same device keeps it up, even if that task is
        // not running. The task given in except is left out of the check, as it is the one letting
        // go.
        if (t->record().device == device) return;
    }
    devices_.shutDown(device);
}

// ---- Refresh ----

void ProjectStore::close() {
    // The timers stop first, so no further tick starts a refresh on a store that is being taken
    // down.
    refresh_.stop();
    for (auto* t : taskList_) {
        t->chat().stop();
        t->runner().stop(false);
        if (!t->record().isBase) services_.forgetLanguageServers(t->folder());
    }
    services_.forgetLanguageServers(folder_);
    // Frozen before the list is emptied: a save set off by tasksChangedNow() would otherwise write
    // an empty list over the project's tasks.
    frozen_ = true;
    // Released to deleteLater() because code of these tasks may still be on the stack; the null
    // pointers left behind are then cleared.
    for (auto& t : owned_) t.release()->deleteLater();
    owned_.clear();
    tasksChangedNow();
}

void ProjectStore::beginDeletingData() {
    // The flag stops task saves and version bumps from save(), while stopWriting() covers the
    // settings, which do not go through save().
    frozen_ = true;
    files_.stopWriting();
}

void ProjectStore::setUpGit() {
    // Does nothing when a repository exists or a setup is already running, so a second click
    // cannot start another one.
    if (repository_.root() || repository_.settingUpGit()) return;
    repository_.beginSettingUpGit();
    bumpVersion();
    std::string folder = folder_;
    QPointer<ProjectStore> self(this);
    GuiPost::of(this)->run([self, folder] {
        std::optional<std::string> error;
        try {
            Worktrees::setUpRepository(folder);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // Looked up even after an error, since the setup may have got as far as creating the
        // repository before it failed.
        auto root = Worktrees::repoRoot(folder);
        GuiPost::toGui(self, [self, error, root] {
            // The root has to be in place before refreshState(), which checks it to decide whether
            // to ask git for the branch and status.
            self->repository_.endSettingUpGit(root);
            self->refreshState();
            self->bumpVersion();
            Toast t;
            if (!error) {
                t.title = QStringLiteral("Tasks now get their own branch");
                t.subtitle = "Git is set up, with everything as the first commit on main. New task (" +
                             QString::fromStdString(PlatformWords::shortcut("Ctrl+N")) + ") opens one beside it.";
                t.icon = "arrow.triangle.branch";
                t.tint = "ink";
                t.duration = 7;
            } else {
                t.title = QStringLiteral("Couldn't set up git");
                t.subtitle = QString::fromStdString(Text::prefixCharacters(*error, 160));
                t.icon = "exclamationmark.triangle";
                t.tint = "del";
                t.duration = 8;
            }
            self->services_.toast(t);
        });
    });
}

}  // namespace pevra

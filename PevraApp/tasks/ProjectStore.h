#pragma once
#include "tasks/DevicePool.h"
#include "tasks/NewTasks.h"
#include "tasks/ProjectFiles.h"
#include "tasks/ProjectRefresh.h"
#include "tasks/ProjectRepository.h"
#include "tasks/ProjectSettings.h"
#include "tasks/SidebarGroups.h"
#include "tasks/TaskParts.h"
#include "tasks/TaskRecord.h"
#include "tasks/TaskVM.h"
#include "support/Clock.h"

#include <QAbstractListModel>
#include <QImage>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

class SessionRegistry;
class AppTimer;

/// A task's title from its prompt: the first line, cut before a trailing instruction, at most 59
/// characters, the first one upper-cased; "New task" when nothing is left.
std::string deriveTitle(const std::string& prompt);

/// The tasks of a project as a list for the views; it tells them of every change.
class TaskListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { TaskRole = Qt::UserRole + 1, TitleRole, StatusRole };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void set(std::vector<TaskVM*> tasks);

private:
    std::vector<TaskVM*> tasks_;
    // Handles, not senders: a task the store dropped may be gone before the next list arrives.
    std::vector<QMetaObject::Connection> connections_;
};

/// One open project: its tasks, its settings, its repository and simulators. The store exists at
/// once; a worker reads the repository and both files, and the GUI thread applies what it read,
/// saves, and only then counts as loaded. Every member runs on the GUI thread.
class ProjectStore : public QObject {
    Q_OBJECT
    /// The repository's branch and state, and the signals that tell its changes.
    Q_PROPERTY(QObject* repository READ repositoryObject CONSTANT)

public:
    using Date = std::chrono::system_clock::time_point;
    /// What opening reads on its worker (internal).
    struct Opening;

    ProjectStore(std::string folder, SessionRegistry& registry, TaskStoreServices services = {});

    const std::string& folder() const { return folder_; }
    const std::string& id() const { return folder_; }
    SessionRegistry& registry() const { return *registry_; }
    const TaskStoreServices& services() const { return services_; }

    // ---- Opening ----
    bool loaded() const { return loaded_; }
    /// Runs `fn` once the store is loaded: now when it is, else right after loading.
    void whenLoaded(std::function<void()> fn);

    // ---- Tasks ----
    const std::vector<TaskVM*>& tasks() const { return taskList_; }
    TaskListModel* taskModel() { return &model_; }
    TaskVM* task(const QUuid& id) const;
    const std::optional<QUuid>& selectedTaskID() const { return selectedTaskID_; }
    void select(const std::optional<QUuid>& id);
    /// How many selections were asked for (the same one again included).
    int selections() const { return selections_; }
    /// The task that works on the checkout itself; made (and saved) the first time it is asked for.
    TaskVM& base();
    /// Appends a task made from a record (creation and adoption).
    TaskVM& append(const TaskRecord& record);
    /// Puts a task made from a record at the front of the list.
    TaskVM& prepend(const TaskRecord& record);
    void remove(TaskVM& task);
    /// The selection, stored under "selectedTask:<folder>" as it changes; without the screen-switch
    /// timing and the start of `select`.
    void setSelected(const std::optional<QUuid>& id);
    SidebarGroups& groups() { return groups_; }

    // ---- New tasks ----
    using Created = NewTasks::Created;
    NewTasks& newTasks() { return newTasks_; }
    void newTask(const std::string& title, const std::string& prompt, const std::optional<std::string>& device,
                 bool onCheckout, Created done) {
        newTasks_.newTask(title, prompt, device, onCheckout, std::move(done));
    }
    void newBlankTask(Created done) { newTasks_.newBlankTask(std::move(done)); }

    // ---- Files ----
    void save();
    ProjectFiles& files() { return files_; }
    std::string stateFile() const { return files_.stateFile(); }
    const ProjectSettings& settings() const { return settings_; }
    void setSettings(const ProjectSettings& settings);

    // ---- Description and repository ----
    ProjectRepository& repository() { return repository_; }
    const ProjectRepository& repository() const { return repository_; }
    const std::optional<std::string>& root() const { return repository_.root(); }
    const std::optional<GitHub::Remote>& remote() const { return repository_.remote(); }
    std::string title() const;
    std::string baseBranch() const;
    int version() const { return version_; }
    void bumpVersion();

    // ---- Simulators ----
    DevicePool& devices() { return devices_; }
    /// A new list of the simulators: tasks still without a device get one.
    void devicesArrived(std::vector<SimDevice> devices);
    /// The device for a new task. Never lists on the GUI thread: before the first listing has come
    /// back it gives "" and the task's device is filled in when the list lands.
    std::string allocateDevice(const std::optional<std::string>& preferred = std::nullopt);
    void releaseDevice(const std::string& device, const QUuid& except);

    // ---- Refresh and lifecycle ----
    ProjectRefresh& refresh() { return refresh_; }
    void refreshState() { refresh_.refreshState(); }
    bool frozen() const { return frozen_; }
    void close();
    /// For deleting all of the project's data: the store writes neither file any more.
    void beginDeletingData();
    void setUpGit();

signals:
    void loadedChanged();
    void tasksChanged();
    void selectedTaskChanged();
    void settingsChanged();
    void versionChanged();

private:
    void startOpening();
    void applyOpening(Opening& read);
    void applySettings(Opening& read);
    void applyTasks(Opening& read);
    void adoptOrphanWorktrees(Opening& read);
    void noteUnreadableTasks(Opening& read);
    void fillPendingDevices();
    void tasksChangedNow();
    QObject* repositoryObject() { return &repository_; }

    const std::string folder_;
    SessionRegistry* registry_;
    TaskStoreServices services_;

    std::vector<std::unique_ptr<TaskVM>> owned_;
    std::vector<TaskVM*> taskList_;
    TaskListModel model_;
    std::optional<QUuid> selectedTaskID_;
    ProjectRepository repository_{this};
    SidebarGroups groups_{taskList_, this};
    DevicePool devices_{this};
    NewTasks newTasks_{*this};
    ProjectSettings settings_;
    int version_ = 0;
    bool frozen_ = false;

    bool loaded_ = false;
    std::vector<std::function<void()>> whenLoaded_;
    int selections_ = 0;
    ProjectFiles files_{*this};
    ProjectRefresh refresh_{*this};
};

}  // namespace pevra

#pragma once
#include "ProjectSettings.h"
#include "TaskParts.h"
#include "TaskRecord.h"
#include "TaskVM.h"
#include "git/GitHub.h"
#include "simulator/Simulator.h"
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

/// What the project's folder is to Pevra, read off the GUI thread when the project opens and at
/// every refresh: whether it holds an Xcode project or workspace, and whether Pevra may write in it.
struct FolderFacts {
    bool isProject = true;
    /// Why Pevra cannot write in the folder, in people's words; nothing when it can.
    std::optional<std::string> cannotWrite;
    bool operator==(const FolderFacts&) const = default;
    /// Reads them (blocking).
    static FolderFacts of(const std::string& folder);
};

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
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(QString title READ titleText NOTIFY descriptionChanged)
    Q_PROPERTY(QString branch READ branchText NOTIFY repositoryChanged)
    Q_PROPERTY(bool clean READ clean NOTIFY repositoryChanged)
    Q_PROPERTY(int booted READ booted NOTIFY bootedChanged)
    Q_PROPERTY(int version READ version NOTIFY versionChanged)
    Q_PROPERTY(bool settingUpGit READ settingUpGit NOTIFY repositoryChanged)
    Q_PROPERTY(QObject* tasks READ taskModel CONSTANT)
    Q_PROPERTY(QString selectedTask READ selectedTaskText NOTIFY selectedTaskChanged)
    /// The sidebar's groups; they regroup whenever the list or `version` changes.
    Q_PROPERTY(QVariantList workingTasks READ workingList NOTIFY groupsChanged)
    Q_PROPERTY(QVariantList doneTasks READ doneList NOTIFY groupsChanged)
    Q_PROPERTY(int running READ running NOTIFY groupsChanged)
    Q_PROPERTY(bool creatingTask READ creatingTask NOTIFY creatingTaskChanged)

public:
    using Date = std::chrono::system_clock::time_point;
    /// What opening reads on its worker (internal).
    struct Opening;

    ProjectStore(std::string folder, SessionRegistry& registry, TaskStoreServices services = {});
    ~ProjectStore() override;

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
    void remove(TaskVM& task);
    std::vector<TaskVM*> working() const;
    std::vector<TaskVM*> done() const;
    int running() const;
    bool creatingTask() const { return creatingTask_; }

    // ---- New tasks ----
    /// The task, or none and the reason (none and none: a blank task in a folder without a repository).
    using Created = std::function<void(TaskVM*, std::optional<std::string>)>;
    /// A task on its own worktree and branch (or on the checkout) that starts with `prompt`.
    void newTask(const std::string& title, const std::string& prompt, const std::optional<std::string>& device,
                 bool onCheckout, Created done);
    /// A task under a placeholder name that its first message names.
    void newBlankTask(Created done);
    /// Puts a finished record at the front of the list, selects and starts it.
    TaskVM& add(const TaskRecord& record, const std::string& prompt);
    /// The branch pattern of a named task's rename: the repository's own convention when the
    /// project keeps the default pattern. Blocking (git); the caller takes the settings first.
    static std::string branchPatternForNaming(const std::string& pattern, const std::optional<std::string>& root);
    /// Moves the checkout's uncommitted changes onto a new task (not started); git runs on a worker.
    void moveChangesToTask(const std::string& title, std::function<void(TaskVM*)> done = {});
    /// Reads the project's GitHub remote again (on a worker).
    void refreshRemote(std::function<void()> done = {});

    // ---- Files ----
    void save();
    std::string stateFile() const { return stateFile_; }
    const ProjectSettings& settings() const { return settings_; }
    void setSettings(const ProjectSettings& settings);
    void saveSettings();

    // ---- Description and repository ----
    std::string title() const;
    const std::optional<std::string>& displayName() const { return displayName_; }
    const std::optional<GitHub::Remote>& remote() const { return remote_; }
    bool signable() const { return signable_; }
    const QImage& icon() const { return icon_; }
    const std::optional<std::string>& root() const { return root_; }
    const std::string& branch() const { return branch_; }
    bool clean() const { return clean_; }
    std::string baseBranch() const;
    bool settingUpGit() const { return settingUpGit_; }
    /// The folder's facts once read (until then: a project Pevra may write in).
    const FolderFacts& folderFacts() const { return folderFacts_; }
    int version() const { return version_; }
    void bumpVersion();

    // ---- Simulators ----
    int booted() const { return booted_; }
    const std::vector<SimDevice>& knownDevices() const { return knownDevices_; }
    /// The device for a new task. Never lists on the GUI thread: before the first listing has come
    /// back it gives "" and the task's device is filled in when the list lands.
    std::string allocateDevice(const std::optional<std::string>& preferred = std::nullopt);
    void releaseDevice(const std::string& device, const QUuid& except);

    // ---- Refresh and lifecycle ----
    void refreshState();
    void pollPRs();
    bool frozen() const { return frozen_; }
    void close();
    /// For deleting all of the project's data: the store writes neither file any more.
    void beginDeletingData();
    void setUpGit();
    Clock::TimePoint lastRefresh() const { return lastRefresh_; }

signals:
    void loadedChanged();
    void tasksChanged();
    void selectedTaskChanged();
    void settingsChanged();
    void descriptionChanged();
    void repositoryChanged();
    void folderFactsChanged();
    void bootedChanged();
    void versionChanged();
    void groupsChanged();
    void creatingTaskChanged();

private:
    void startOpening();
    void applyOpening(Opening& read);
    void applySettings(Opening& read);
    void applyTasks(Opening& read);
    void adoptOrphanWorktrees(Opening& read);
    void noteUnreadableTasks(Opening& read);
    void startDescription();
    void startIcon();
    void startTimers();
    void refreshIfWatched();
    void devicesArrived(std::vector<SimDevice> devices);
    void fillPendingDevices();
    void writeSettingsNow();
    void tasksChangedNow();
    TaskVM& prepend(const TaskRecord& record);
    TaskRecord newRecord(const std::string& title, const std::optional<std::string>& device);
    void createWorktree(TaskRecord record, const std::string& prompt, Created done);
    void toast(Toast t) const;
    /// The selection, stored under "selectedTask:<folder>" as it changes.
    void setSelected(const std::optional<QUuid>& id);

    QString titleText() const { return QString::fromStdString(title()); }
    QString branchText() const { return QString::fromStdString(branch_); }
    QString selectedTaskText() const {
        return selectedTaskID_ ? selectedTaskID_->toString(QUuid::WithoutBraces).toUpper() : QString();
    }
    static QVariantList objects(const std::vector<TaskVM*>& tasks) {
        QVariantList out;
        for (auto* t : tasks) out.push_back(QVariant::fromValue<QObject*>(t));
        return out;
    }
    QVariantList workingList() const { return objects(working()); }
    QVariantList doneList() const { return objects(done()); }

    const std::string folder_;
    SessionRegistry* registry_;
    TaskStoreServices services_;
    std::string stateFile_;

    std::vector<std::unique_ptr<TaskVM>> owned_;
    std::vector<TaskVM*> taskList_;
    TaskListModel model_;
    std::optional<QUuid> selectedTaskID_;
    FolderFacts folderFacts_;
    std::optional<std::string> displayName_;
    ProjectSettings settings_;
    std::optional<GitHub::Remote> remote_;
    bool signable_ = false;
    QImage icon_;
    std::optional<std::string> root_;
    bool settingUpGit_ = false;
    int version_ = 0;
    std::string branch_ = "main";
    bool clean_ = true;
    int booted_ = 0;
    Clock::TimePoint lastRefresh_{};
    bool frozen_ = false;
    std::vector<SimDevice> knownDevices_;
    bool devicesListed_ = false;
    bool creatingTask_ = false;

    bool loaded_ = false;
    std::vector<std::function<void()>> whenLoaded_;
    int selections_ = 0;
    bool fileRead_ = false;          // opening has read (or kept aside) the tasks file
    bool savePending_ = false;       // a save asked for before that
    bool tasksWritable_ = true;      // false when an unreadable tasks file could not be kept aside
    bool settingsWritable_ = true;   // false once the project's data is being deleted
    std::optional<std::string> unreadableSettings_;  // a settings file to copy aside before the first write
    bool copyingSettings_ = false;
    std::shared_ptr<AppTimer> refreshTimer_, prTimer_, firstPoll_;
};

}  // namespace pevra

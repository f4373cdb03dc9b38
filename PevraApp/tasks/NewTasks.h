#pragma once
#include "tasks/TaskRecord.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>

namespace pevra {

class ProjectStore;
class TaskVM;

/// Makes a project's new tasks: on a worktree and branch of their own, on the checkout, under a
/// placeholder name, or with the checkout's uncommitted changes. Git runs on workers; while a
/// worktree is being made `creatingTask` holds. GUI thread.
class NewTasks : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool creatingTask READ creatingTask NOTIFY creatingTaskChanged)

public:
    /// The task, or none and the reason (none and none: a blank task in a folder without a repository).
    using Created = std::function<void(TaskVM*, std::optional<std::string>)>;

    explicit NewTasks(ProjectStore& store);

    bool creatingTask() const { return creatingTask_; }
    /// A task on its own worktree and branch (or on the checkout) that starts with `prompt`.
    void newTask(const std::string& title, const std::string& prompt, const std::optional<std::string>& device,
                 bool onCheckout, Created done);
    /// A task under a placeholder name that its first message names.
    void newBlankTask(Created done);
    /// Puts a finished record at the front of the list, selects and starts it.
    TaskVM& add(const TaskRecord& record, const std::string& prompt);
    /// Moves the checkout's uncommitted changes onto a new task (not started); git runs on a worker.
    void moveChangesToTask(const std::string& title, std::function<void(TaskVM*)> done = {});
    /// The branch pattern of a named task's rename: the repository's own convention when the
    /// project keeps the default pattern. Blocking (git); the caller takes the settings first.
    static std::string branchPatternForNaming(const std::string& pattern, const std::optional<std::string>& root);

signals:
    void creatingTaskChanged();

private:
    TaskRecord newRecord(const std::string& title, const std::optional<std::string>& device);
    void createWorktree(TaskRecord record, const std::string& prompt, Created done);
    void setCreating(bool creating);

    ProjectStore& store_;
    bool creatingTask_ = false;
};

}  // namespace pevra

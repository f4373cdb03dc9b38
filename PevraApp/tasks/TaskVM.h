#pragma once
#include "TaskParts.h"
#include "TaskRecord.h"
#include "git/Worktrees.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pevra {

class ProjectStore;

/// One task of an open project: its persisted record, the run of the person's app in its folder
/// and its conversation with the agent. Lives on the GUI thread; equal assignments notify nobody.
class TaskVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ titleText NOTIFY recordChanged)
    Q_PROPERTY(QString status READ statusText NOTIFY recordChanged)
    Q_PROPERTY(QString device READ deviceText NOTIFY recordChanged)
    Q_PROPERTY(QString folder READ folderText CONSTANT)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    TaskVM(TaskRecord record, ProjectStore& project);
    ~TaskVM() override;

    const QUuid& id() const { return id_; }
    const TaskRecord& record() const { return record_; }
    /// Replaces the record; notifies only when it differs. Saving is the caller's.
    void setRecord(const TaskRecord& record);
    ProjectStore& project() const { return *project_; }
    TaskRunner& runner() const { return *runner_; }
    TaskConversation& chat() const { return *chat_; }

    /// The worktree (with the project's subfolder) or, for the base task, the project folder.
    std::string folder() const;
    const std::vector<Worktrees::DiffFile>& files() const { return files_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    bool shippable() const;

    /// Starts the run; with a prompt, sends it once the app is ready.
    void start(const std::optional<std::string>& initialPrompt = std::nullopt,
               const std::optional<std::string>& shown = std::nullopt);
    void turnDone(double cost);
    void refreshStatus();
    /// Reads the changed files on a worker, then derives the status again.
    void refreshFiles();
    /// Moves the task to another simulator and starts it there.
    void switchDevice(const std::string& name);
    /// Asks GitHub for the state of the task's pull request; shipping fills this in.
    void pollPR() {}

signals:
    void recordChanged();
    void filesChanged();
    void lastErrorChanged();

private:
    void wire();
    void waitForReady(std::function<void()> action);
    void setFiles(std::vector<Worktrees::DiffFile> files);
    void setLastError(std::optional<std::string> error);
    void showFailure();

    QString titleText() const { return QString::fromStdString(record_.title); }
    QString statusText() const { return QString::fromStdString(toString(record_.status)); }
    QString deviceText() const { return QString::fromStdString(record_.device); }
    QString folderText() const { return QString::fromStdString(folder()); }
    QString lastErrorText() const { return QString::fromStdString(lastError_.value_or("")); }

    TaskRecord record_;
    ProjectStore* project_;
    std::unique_ptr<TaskRunner> runner_;
    std::unique_ptr<TaskConversation> chat_;
    std::vector<Worktrees::DiffFile> files_;
    std::optional<std::string> lastError_;
    QUuid id_;
    std::shared_ptr<class AppTimer> filesRefresh_;
};

}  // namespace pevra

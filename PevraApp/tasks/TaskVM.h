#pragma once
#include "tasks/PRFollowUp.h"
#include "tasks/TaskGitFlags.h"
#include "tasks/TaskParts.h"
#include "tasks/TaskRecord.h"
#include "git/TaskNaming.h"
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
    /// What its git work is doing now.
    Q_PROPERTY(QObject* flags READ flagsObject CONSTANT)
    Q_PROPERTY(int ahead READ ahead NOTIFY filesChanged)
    Q_PROPERTY(int includedCount READ includedCount NOTIFY filesChanged)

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
    const std::set<std::string>& excludedFiles() const { return excludedFiles_; }
    int includedCount() const;
    int ahead() const { return ahead_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    TaskGitFlags& flags() { return flags_; }
    const TaskGitFlags& flags() const { return flags_; }
    bool pushing() const { return flags_.pushing(); }
    bool merging() const { return flags_.merging(); }
    bool shippable() const;

    /// Starts the run; with a prompt, sends it (with the attachments it shows) once the app is ready.
    void start(const std::optional<std::string>& initialPrompt = std::nullopt,
               const std::optional<std::string>& shown = std::nullopt,
               const std::vector<TaskConversation::Attached>& attachments = {});
    void turnDone(double cost);
    void refreshStatus();
    /// Reads the changed files on a worker, then derives the status again.
    void refreshFiles();
    /// Moves the task to another simulator and starts it there.
    void switchDevice(const std::string& name);

    // ---- The checkout (base task only) ----
    void toggleIncluded(const std::string& path);
    /// Commits the checkout's changes but the excluded files; `completion` gets the error text or none.
    void commitCheckout(const std::string& message, std::function<void(std::optional<std::string>)> completion);
    void pushCheckout();

    // ---- Naming ----
    /// Every message the person sends; the first that can name a placeholder task names it.
    void nameFromFirstMessage(const std::string& text);
    /// The person's own name; it wins over every automatic one.
    void rename(const std::string& name);

    // ---- Shipping ----
    /// Squash-merges into the checkout and finishes; `completion` gets the error text or none.
    void merge(std::function<void(std::optional<std::string>)> completion);
    void mergeAndSay();
    void openPR(bool draft);
    void pushUpdate();
    void markReady();
    /// Asks GitHub for the state of the task's open pull request.
    void pollPR();
    void fold(const std::string& outcome, const std::string& toast, bool pull);
    void finish(bool deleteBranch);
    /// Throws the task away: finished with its branch deleted, then out of the project.
    void discard();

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
    void applyName(const TaskNaming::Name& name);
    void askIdentityThenMerge(const std::string& root, std::function<void(std::optional<std::string>)> completion);
    void setAhead(int ahead);
    void toast(Toast t) const;

    QString titleText() const { return QString::fromStdString(record_.title); }
    QString statusText() const { return QString::fromStdString(toString(record_.status)); }
    QString deviceText() const { return QString::fromStdString(record_.device); }
    QString folderText() const { return QString::fromStdString(folder()); }
    QString lastErrorText() const { return QString::fromStdString(lastError_.value_or("")); }
    QObject* flagsObject() { return &flags_; }

    TaskRecord record_;
    ProjectStore* project_;
    std::unique_ptr<TaskRunner> runner_;
    std::unique_ptr<TaskConversation> chat_;
    std::vector<Worktrees::DiffFile> files_;
    uint64_t filesAsked_ = 0;   // listings asked for
    uint64_t filesLanded_ = 0;  // the newest of them that has landed
    std::set<std::string> excludedFiles_;
    std::optional<std::string> lastError_;
    QUuid id_;
    int ahead_ = 0;
    TaskGitFlags flags_{this};
    std::shared_ptr<class AppTimer> filesRefresh_;
    PRFollowUp prFollowUp_{this, [this] { pollPR(); }};
};

}  // namespace pevra

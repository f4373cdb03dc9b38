#pragma once
#include "review/HunkRowsModel.h"
#include "tasks/TaskVM.h"
#include "git/Worktrees.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pevra {

struct Toast;

/// The changes review sheet of one task: its changed files, the selected file's hunks as one flat
/// list, the footer's words and buttons, and every discard and review note. Git runs on the
/// repository's serial queue (`GitQueues`), one operation after another; results come back to the
/// GUI thread and are dropped when the sheet is gone. GUI thread.
class ChangesSheetVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString branch READ branchText NOTIFY taskChanged)
    Q_PROPERTY(QString countsText READ countsQText NOTIFY filesChanged)
    /// [{path, name, folder, added, removed, included, selected}]
    Q_PROPERTY(QVariantList files READ fileList NOTIFY filesChanged)
    Q_PROPERTY(QString selectedFile READ selectedText NOTIFY selectionChanged)
    Q_PROPERTY(QObject* hunks READ hunkModel CONSTANT)
    /// What the footer says: the task's shipping, or why its last merge was refused.
    Q_PROPERTY(QString footerText READ footerText NOTIFY taskChanged)
    Q_PROPERTY(bool footerRefusal READ footerRefusal NOTIFY taskChanged)
    /// [{key, title, style ("quiet" or "ink"), enabled}]
    Q_PROPERTY(QVariantList buttons READ buttonList NOTIFY taskChanged)
    Q_PROPERTY(QString confirmFile READ confirmText NOTIFY confirmChanged)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY confirmChanged)
    Q_PROPERTY(QString confirmMessage READ confirmMessage NOTIFY confirmChanged)

public:
    /// The git calls the sheet makes; tests may hold one back. Each runs on the repository's queue.
    struct Git {
        std::function<std::string(const std::string& root, const std::string& worktree, const std::string& branch,
                                  const std::string& file)>
            diff = Worktrees::diff;
        std::function<void(const std::string& worktree, const std::string& patch)> discardHunk = Worktrees::discardHunk;
        std::function<void(const std::string& root, const std::string& worktree, const std::string& branch,
                           const std::string& path)>
            discardFile = Worktrees::discardFile;
    };

    explicit ChangesSheetVM(TaskVM& task, QObject* parent = nullptr);
    ~ChangesSheetVM() override;
    void setGit(Git git) { git_ = std::move(git); }

    /// The sheet came on screen: refresh the list and select its first file.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void select(const QString& path);
    Q_INVOKABLE void discard(int hunkId);
    void discardLines(int hunkId, const std::set<int>& lines);
    Q_INVOKABLE void discardFile(const QString& path);
    Q_INVOKABLE void ask(int hunkId, const QString& note);
    Q_INVOKABLE void toggleIncluded(const QString& path);
    /// A row's discard button: asks for the confirmation.
    Q_INVOKABLE void requestDiscardFile(const QString& path);
    Q_INVOKABLE void confirmDiscard();
    Q_INVOKABLE void cancelConfirm();
    Q_INVOKABLE void openInXcode();
    /// A footer button by its key: "draft", "pr", "push", "merge", "xcode".
    Q_INVOKABLE void footer(const QString& key);

    const std::optional<std::string>& selectedFile() const { return selected_; }
    const std::optional<std::string>& confirmPath() const { return confirm_; }
    HunkRowsModel& hunkRows() { return hunks_; }
    /// The review note for a hunk of `file` (the first 60 lines of the hunk, then the note).
    static std::string noteText(const std::string& file, const Worktrees::Hunk& hunk, const std::string& note);
    std::string countsText() const;

signals:
    void taskChanged();
    void filesChanged();
    void selectionChanged();
    void confirmChanged();
    void dismissRequested();

private:
    struct Where {
        std::string root, folder, branch;
    };
    std::optional<Where> where() const;
    void filesArrived();
    void showHunks(const std::string& file, std::vector<Worktrees::Hunk> hunks);
    void discardDone(const std::string& file, std::optional<std::string> error, const QString& title, bool reselect);
    void toast(Toast t) const;

    QString branchText() const;
    QString countsQText() const { return QString::fromStdString(countsText()); }
    QString selectedText() const { return QString::fromStdString(selected_.value_or("")); }
    QObject* hunkModel() { return &hunks_; }
    QVariantList fileList() const;
    QString footerText() const;
    bool footerRefusal() const { return task_ && task_->flags().mergeRefusal().has_value(); }
    QVariantList buttonList() const;
    QString confirmText() const { return QString::fromStdString(confirm_.value_or("")); }
    QString confirmTitle() const;
    QString confirmMessage() const;

    QPointer<TaskVM> task_;
    Git git_;
    HunkRowsModel hunks_;
    std::optional<std::string> selected_;
    std::optional<std::string> hunksFile_;  // the file the hunks shown belong to
    std::optional<std::string> confirm_;
    std::vector<std::string> paths_;
    bool finished_ = false;  // the task was finished when the sheet opened
};

}  // namespace pevra

#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

namespace pevra {

class ProjectStore;
class TaskVM;

/// What a sidebar task row's context menu offers and does, with the row's rename in place and
/// the discard confirmation it opens. Tasks are named by their id's text; one that has gone
/// meanwhile is passed over. Main thread.
class TaskRowMenu : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* project READ projectObject WRITE setProjectObject NOTIFY projectChanged)
    /// The task whose title is a field now; empty: none.
    Q_PROPERTY(QString renaming READ renaming NOTIFY renamingChanged)
    Q_PROPERTY(QString renameText READ renameText WRITE setRenameText NOTIFY renameTextChanged)
    /// The task whose discard waits for the person's answer; empty: none.
    Q_PROPERTY(QString discarding READ discarding NOTIFY discardingChanged)
    Q_PROPERTY(QString discardTitle READ discardTitle NOTIFY discardingChanged)
    Q_PROPERTY(QString discardMessage READ discardMessage NOTIFY discardingChanged)
public:
    explicit TaskRowMenu(QObject* parent = nullptr);

    QObject* projectObject() const;
    void setProjectObject(QObject* project);
    void setProject(ProjectStore* project);

    QString renaming() const { return renaming_; }
    QString renameText() const { return renameText_; }
    void setRenameText(const QString& text);
    QString discarding() const { return discarding_; }
    QString discardTitle() const;
    QString discardMessage() const;

    /// The menu's entries for the task, in order, each {action, title, destructive}: "rename",
    /// "openInXcode", "reveal", then "remove" for a done task or "discard" for any other. The
    /// view puts a divider after the first and after the third. Empty for an unknown task.
    Q_INVOKABLE QVariantList entries(const QString& id) const;
    /// Runs an entry's action on the task.
    Q_INVOKABLE void choose(const QString& id, const QString& action);

    /// Return, or the field losing the keyboard: the name typed becomes the title (a blank or
    /// unchanged one leaves it); the field goes.
    Q_INVOKABLE void commitRename();
    /// Escape: the field goes, the title stays.
    Q_INVOKABLE void cancelRename();
    /// The confirmation's "Discard Task": the task's worktree and branch go with it.
    Q_INVOKABLE void confirmDiscard();
    /// "Cancel", or the confirmation dismissed.
    Q_INVOKABLE void cancelDiscard();

signals:
    void projectChanged();
    void renamingChanged();
    void renameTextChanged();
    void discardingChanged();

private:
    TaskVM* task(const QString& id) const;
    void setRenaming(const QString& id);
    void setDiscarding(const QString& id);

    QPointer<ProjectStore> project_;
    QString renaming_, renameText_, discarding_;
};

}  // namespace pevra

#pragma once
#include "review/GitFaces.h"
#include "tasks/ProjectStore.h"
#include "tasks/TaskVM.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

struct Toast;

/// Turns faces and rows into what QML reads.
QVariantList rowList(const std::vector<GitFaces::Row>& rows);
/// What a pull request's chip draws: {number, url, merged, label, tint}.
QVariantMap prChipData(const GitHub::PR& pr);

/// The git card of a task with its own worktree: its face and its menu, drawn from the task and
/// the project on every change. Its actions call the task's operations. GUI thread.
class TaskGitCardVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString icon READ icon NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool actionable READ actionable NOTIFY changed)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY changed)
    /// [{key, title, detail, current}]
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    /// The pull request's chip, or null without one.
    Q_PROPERTY(QVariant pr READ prValue NOTIFY changed)

public:
    explicit TaskGitCardVM(TaskVM& task, QObject* parent = nullptr);
    GitFaces::TaskFacts facts() const;
    GitFaces::Face face() const { return GitFaces::taskFace(facts()); }
    TaskVM* task() const { return task_; }

    /// The card came on screen.
    Q_INVOKABLE void appear();
    /// A menu row by its key; the menu closes first.
    Q_INVOKABLE void choose(const QString& key);

signals:
    void changed();
    void closeMenu();
    /// "Review changes": the window shows the review sheet of the selected task.
    void reviewRequested();

private:
    QString icon() const { return QString::fromStdString(face().icon); }
    QString title() const { return QString::fromStdString(face().title); }
    QString subtitle() const { return QString::fromStdString(face().subtitle); }
    bool actionable() const { return face().actionable; }
    QString tooltip() const { return QString::fromStdString(facts().branch + ", in its own worktree"); }
    QVariantList rows() const { return rowList(GitFaces::taskMenu(facts())); }
    QVariant prValue() const;
    QPointer<TaskVM> task_;
};

/// The checkout menu: the commit box with its suggested message, and the rows of what the
/// checkout can do. GUI thread.
/// Calls `changed` whenever the project's checkout task changes: its files or flags, or the
/// task itself, since a checkout task made before the project's tasks were read gives way to
/// the one the file holds.
class BaseWatch : public QObject {
    Q_OBJECT
public:
    BaseWatch(ProjectStore& project, std::function<void()> changed, QObject* parent);

private:
    void follow();
    QPointer<ProjectStore> project_;
    std::function<void()> changed_;
    QPointer<TaskVM> base_;
    std::vector<QMetaObject::Connection> connections_;
};

class CheckoutMenuVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString message READ messageText WRITE setMessageText NOTIFY fieldsChanged)
    Q_PROPERTY(QString commitType READ typeText WRITE setTypeText NOTIFY fieldsChanged)
    Q_PROPERTY(QStringList commitTypes READ typeList CONSTANT)
    Q_PROPERTY(bool conventional READ conventional NOTIFY stateChanged)
    Q_PROPERTY(QString heading READ heading NOTIFY stateChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY stateChanged)
    Q_PROPERTY(QString commitTitle READ commitTitle NOTIFY stateChanged)
    Q_PROPERTY(bool commitEnabled READ commitEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString commitTooltip READ commitTooltip NOTIFY stateChanged)
    Q_PROPERTY(int commitShake READ commitShake NOTIFY fieldsChanged)
    /// Sections as rows: "commitBox", "divider", "switcher" and action rows.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY stateChanged)

public:
    explicit CheckoutMenuVM(ProjectStore& project, QObject* parent = nullptr);

    std::vector<GitFaces::Row> menuRows() const;
    /// The branch switcher is offered: nothing to ship, or only files the app wrote itself, which
    /// never hold a switch back.
    bool offersSwitcher() const;
    const std::string& message() const { return message_; }
    void setMessage(const std::string& m);
    const std::string& commitTypeValue() const { return commitType_; }
    void setCommitType(const std::string& t);
    const std::string& lastSuggestion() const { return lastSuggestion_; }
    const std::string& commitBody() const { return commitBody_; }
    int commitShake() const { return commitShake_; }
    bool isConventional() const;

    /// The menu is shown: asks for a suggestion from the diff.
    Q_INVOKABLE void opened();
    Q_INVOKABLE void commit();
    Q_INVOKABLE void choose(const QString& key);
    /// Splits off a conventional prefix (its type goes to the picker) and re-cases the first letter.
    std::string suggest(const std::string& text);
    void suggestFromDiff();
    void moveToTask();

signals:
    void fieldsChanged();
    void stateChanged();
    void closeMenu();
    void reviewRequested();

private:
    void restyle();
    void toast(Toast t) const;
    QString messageText() const { return QString::fromStdString(message_); }
    void setMessageText(const QString& m) { setMessage(m.toStdString()); }
    QString typeText() const { return QString::fromStdString(commitType_); }
    void setTypeText(const QString& t) { setCommitType(t.toStdString()); }
    QStringList typeList() const;
    bool conventional() const { return isConventional(); }
    QString heading() const;
    QString placeholder() const;
    QString commitTitle() const;
    bool commitEnabled() const;
    QString commitTooltip() const;
    QVariantList rows() const { return rowList(menuRows()); }

    QPointer<ProjectStore> project_;
    std::string message_, commitType_ = "feat", lastSuggestion_, commitBody_;
    int commitShake_ = 0;
    bool conventionalNow_ = false;
    bool shown_ = false;
};

/// The branch switcher: local, recent and remote branch lists, the search over them, and the
/// switch itself (one at a time). GUI thread.
class BranchSwitcherVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString query READ queryText WRITE setQueryText NOTIFY queryChanged)
    /// The rows under the field: [{key, title, detail, current}] with keys "match:<n>", "create",
    /// "current", "recent:<n>", "none" (the "No branch matches." text) and "hint".
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(bool switching READ switching NOTIFY switchingChanged)

public:
    explicit BranchSwitcherVM(ProjectStore& project, QObject* parent = nullptr);

    /// Reads the branch lists on the repository's queue (the query is emptied).
    Q_INVOKABLE void load();
    std::vector<GitFaces::BranchMatch> matches() const;
    std::optional<std::string> createName() const;
    void pick(const GitFaces::BranchMatch& match);
    void switchTo(const std::string& name, bool create);
    Q_INVOKABLE void choose(const QString& key);
    Q_INVOKABLE void returnPressed();
    std::vector<GitFaces::Row> rowValues() const;

    const std::vector<std::string>& branches() const { return branches_; }
    const std::vector<std::string>& recent() const { return recent_; }
    const std::vector<std::string>& remote() const { return remote_; }
    void setLists(std::vector<std::string> branches, std::vector<std::string> recent, std::vector<std::string> remote);
    bool switching() const { return switching_; }
    /// After a switch: the checkout's app is rebuilt and relaunched (tests count the calls).
    std::function<void()> relaunch;

signals:
    void queryChanged();
    void rowsChanged();
    void switchingChanged();
    void closeMenu();

private:
    void toast(Toast t) const;
    QString queryText() const { return QString::fromStdString(query_); }
    void setQueryText(const QString& q);
    QVariantList rows() const { return rowList(rowValues()); }
    std::string remoteName() const;

    QPointer<ProjectStore> project_;
    std::string query_;
    std::vector<std::string> branches_, recent_, remote_;
    bool switching_ = false;
};

/// The one git card of the sidebar: the task card while the selected task has a worktree of its
/// own and is not done, else the checkout card with its menu and branch switcher. GUI thread.
class CheckoutCardVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString icon READ icon NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool actionable READ actionable NOTIFY changed)
    Q_PROPERTY(bool open READ isOpen WRITE setOpen NOTIFY openChanged)
    /// The task card, or null while the checkout card shows.
    Q_PROPERTY(QObject* taskCard READ taskCardObject NOTIFY taskCardChanged)
    Q_PROPERTY(QObject* menu READ menuObject CONSTANT)
    Q_PROPERTY(QObject* switcher READ switcherObject CONSTANT)

public:
    explicit CheckoutCardVM(ProjectStore& project, QObject* parent = nullptr);
    GitFaces::CheckoutFacts facts() const;
    GitFaces::Face face() const { return GitFaces::checkoutFace(facts()); }
    TaskGitCardVM* taskCard() const { return taskCard_; }
    CheckoutMenuVM& menu() { return *menu_; }
    BranchSwitcherVM& switcher() { return *switcher_; }
    bool isOpen() const { return open_; }
    void setOpen(bool on);

    Q_INVOKABLE void appear();
    Q_INVOKABLE void tap();

signals:
    void changed();
    void openChanged();
    void taskCardChanged();
    void reviewRequested();

private:
    void follow();
    QString icon() const { return QString::fromStdString(face().icon); }
    QString title() const { return QString::fromStdString(face().title); }
    QString subtitle() const { return QString::fromStdString(face().subtitle); }
    bool actionable() const { return face().actionable; }
    QObject* taskCardObject() const { return taskCard_; }
    QObject* menuObject() const { return menu_; }
    QObject* switcherObject() const { return switcher_; }

    QPointer<ProjectStore> project_;
    CheckoutMenuVM* menu_;
    BranchSwitcherVM* switcher_;
    TaskGitCardVM* taskCard_ = nullptr;
    bool open_ = false;
};

}  // namespace pevra

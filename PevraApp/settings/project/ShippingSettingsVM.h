#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pevra {

class GuiPost;
struct ProjectSettings;
class ProjectStore;

/// The Branches page's "Commits and shipping" cards and the two notes of that page: the commit
/// style, git set-up, base branch, drafts and branch deletion.
class ShippingSettingsVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString commitStyle READ commitStyle WRITE setCommitStyle NOTIFY changed)
    Q_PROPERTY(bool inGit READ inGit NOTIFY changed)
    Q_PROPERTY(bool onGitHub READ onGitHub NOTIFY changed)
    Q_PROPERTY(bool settingUpGit READ settingUpGit NOTIFY changed)
    Q_PROPERTY(QString setUpLabel READ setUpLabel NOTIFY changed)
    Q_PROPERTY(QString baseBranch READ baseBranch WRITE setBaseBranch NOTIFY changed)
    Q_PROPERTY(QString currentBranch READ currentBranch NOTIFY changed)
    Q_PROPERTY(bool draftPRs READ draftPRs WRITE setDraftPRs NOTIFY changed)
    Q_PROPERTY(bool deleteBranchAfterMerge READ deleteBranchAfterMerge WRITE setDeleteBranchAfterMerge NOTIFY changed)
    Q_PROPERTY(QString shippingNote READ shippingNote NOTIFY changed)
    Q_PROPERTY(QString branchExample READ branchExample NOTIFY exampleChanged)
public:
    /// Expands a pattern into a branch name; may run git (for "{user}"), so it runs on the pool.
    using Namer = std::function<std::string(const std::string& pattern, const std::string& root)>;
    using Runner = std::function<void(std::function<void()>)>;

    explicit ShippingSettingsVM(ProjectStore* store, QObject* parent = nullptr, Namer namer = {}, Runner run = {});
    ~ShippingSettingsVM() override;

    /// The note under "Commits and shipping" for a project's state.
    static QString noteFor(bool inGit, bool onGitHub, const std::string& baseBranch);
    /// The base branch as stored: spaces and tabs around it dropped, as git would refuse them later.
    static std::string storedBaseBranch(const QString& typed);

    QString commitStyle() const;
    void setCommitStyle(const QString& style);
    bool inGit() const;
    bool onGitHub() const;
    bool settingUpGit() const;
    QString setUpLabel() const { return settingUpGit() ? QString::fromUtf8("Setting up\u2026") : "Set Up"; }
    QString baseBranch() const;
    void setBaseBranch(const QString& text);
    QString currentBranch() const;
    bool draftPRs() const;
    void setDraftPRs(bool on);
    bool deleteBranchAfterMerge() const;
    void setDeleteBranchAfterMerge(bool on);
    QString shippingNote() const;
    QString branchExample() const { return example_; }

    Q_INVOKABLE void setUpGit();

signals:
    void changed();
    void exampleChanged();

private:
    void change(const std::function<void(ProjectSettings&)>& edit);
    void refreshExample();

    QPointer<ProjectStore> store_;
    Namer namer_;
    std::shared_ptr<GuiPost> post_;
    QString example_;
    unsigned asked_ = 0;  // the latest example asked for; older answers are dropped
};

}  // namespace pevra

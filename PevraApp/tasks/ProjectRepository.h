#pragma once
#include "git/GitHub.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <optional>
#include <string>

namespace pevra {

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

/// The project's repository and description as last read: its root, branch and state, its GitHub
/// remote, its name, icon and signing, and the folder's facts. The store reads them on workers and
/// writes them here on the GUI thread; each change is told once.
class ProjectRepository : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString branch READ branchText NOTIFY repositoryChanged)
    Q_PROPERTY(bool clean READ clean NOTIFY repositoryChanged)
    Q_PROPERTY(bool settingUpGit READ settingUpGit NOTIFY repositoryChanged)

public:
    using QObject::QObject;

    const std::optional<std::string>& root() const { return root_; }
    const std::string& branch() const { return branch_; }
    bool clean() const { return clean_; }
    bool settingUpGit() const { return settingUpGit_; }
    const std::optional<GitHub::Remote>& remote() const { return remote_; }
    const std::optional<std::string>& displayName() const { return displayName_; }
    bool signable() const { return signable_; }
    const QImage& icon() const { return icon_; }
    /// The folder's facts once read (until then: a project Pevra may write in).
    const FolderFacts& folderFacts() const { return folderFacts_; }

    /// The root opening found, before anything is shown of it.
    void setOpenedRoot(std::optional<std::string> root) { root_ = std::move(root); }
    void setBranch(const std::string& branch, bool clean);
    void setFolderFacts(const FolderFacts& facts);
    void setDescription(const std::optional<std::string>& name, const std::optional<GitHub::Remote>& remote, bool signable);
    void setIcon(const QImage& icon);
    /// A remote read again on its own (after the person added one): the cards that name it follow.
    void setRemote(std::optional<GitHub::Remote> remote);
    void beginSettingUpGit();
    void endSettingUpGit(std::optional<std::string> root);

signals:
    void repositoryChanged();
    void descriptionChanged();
    void folderFactsChanged();

private:
    QString branchText() const { return QString::fromStdString(branch_); }

    std::optional<std::string> root_;
    std::string branch_ = "main";
    bool clean_ = true;
    bool settingUpGit_ = false;
    std::optional<GitHub::Remote> remote_;
    std::optional<std::string> displayName_;
    bool signable_ = false;
    QImage icon_;
    FolderFacts folderFacts_;
};

}  // namespace pevra

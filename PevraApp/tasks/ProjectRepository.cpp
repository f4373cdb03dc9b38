/*
 * Keeps the last known repository state for the views and signals when it changes. The setters
 * differ in which signal they raise, and those that take several values store them all before
 * raising it, so a listener never sees half of an update. FolderFacts::of() touches the disk and
 * is the part meant for a worker.
 */
#include "tasks/ProjectRepository.h"

#include "shell/SetIfChanged.h"
#include "support/ErrorWords.h"
#include "support/Files.h"
#include "xcode/XcodeContainer.h"

namespace pevra {

FolderFacts FolderFacts::of(const std::string& folder) {
    FolderFacts f;
    // A folder that is not there is told by the run ("isn't at ... any more"), not here.
    f.isProject = XcodeContainer::discover(folder).has_value() || !Files::isDirectory(folder);
    if (auto refused = Files::whyNotWritable(folder)) f.cannotWrite = ErrorWords::write(*refused);
    return f;
}

void ProjectRepository::setBranch(const std::string& branch, bool clean) {
    if (branch == branch_ && clean == clean_) return;
    branch_ = branch;
    clean_ = clean;
    emit repositoryChanged();
}

void ProjectRepository::setFolderFacts(const FolderFacts& facts) {
    setIfChanged(folderFacts_, facts, this, &ProjectRepository::folderFactsChanged);
}

void ProjectRepository::setDescription(const std::optional<std::string>& name,
                                       const std::optional<GitHub::Remote>& remote, bool signable) {
    if (name == displayName_ && remote == remote_ && signable == signable_) return;
    displayName_ = name;
    remote_ = remote;
    signable_ = signable;
    emit descriptionChanged();
}

void ProjectRepository::setRemote(std::optional<GitHub::Remote> remote) {
    // The same remote also arrives through setDescription(), which raises descriptionChanged
    // instead; a listener that shows the remote needs both signals.
    setIfChanged(remote_, std::move(remote), this, &ProjectRepository::repositoryChanged);
}

void ProjectRepository::setIcon(const QImage& icon) {
    // Stored and told without comparing, so setting the same picture again still wakes the
    // listeners.
    icon_ = icon;
    emit descriptionChanged();
}

void ProjectRepository::beginSettingUpGit() {
    settingUpGit_ = true;
    emit repositoryChanged();
}

void ProjectRepository::endSettingUpGit(std::optional<std::string> root) {
    settingUpGit_ = false;
    // The root may still be empty when the setup failed; settingUpGit_ is cleared either way, so
    // another try is possible.
    root_ = std::move(root);
    emit repositoryChanged();
}

}  // namespace pevra

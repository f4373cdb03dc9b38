/*
 * Exposes a project's commit and shipping settings to QML, with a sample branch name worked out in
 * the background. Setters funnel through change(), which edits a copy of the settings and hands it
 * to the store. The store's and repository's signals come back as changed() and also ask for a new
 * sample. Requests are numbered, so a slow answer can't replace a newer one.
 */
#include "settings/project/ShippingSettingsVM.h"

#include "shell/GuiPost.h"
#include "shell/SetIfChanged.h"
#include "tasks/ProjectStore.h"
#include "git/Worktrees.h"
#include "support/SerialQueue.h"
#include "support/Text.h"

namespace pevra {

ShippingSettingsVM::ShippingSettingsVM(ProjectStore* store, QObject* parent, Namer namer, Runner run)
    : QObject(parent), store_(store), namer_(std::move(namer)), post_(GuiPost::of(this, std::move(run))) {
    if (!namer_)
        namer_ = [](const std::string& pattern, const std::string& root) {
            // The fixed slug and type match the "Dark mode toggle" task that the Branches tab
            // names in its note, so the sample completes that sentence.
            return Worktrees::branchName(pattern, "dark-mode-toggle", root, "feat");
        };
    if (store_) {
        // Both signals matter for the sample: the pattern comes from the settings and the root
        // from the repository.
        auto follow = [this] {
            emit changed();
            refreshExample();
        };
        connect(store_, &ProjectStore::settingsChanged, this, follow);
        connect(&store_->repository(), &ProjectRepository::repositoryChanged, this, follow);
    }
    // The first sample is asked for here, as no signal need arrive after construction. Until the
    // answer comes branchExample() is empty.
    refreshExample();
}

ShippingSettingsVM::~ShippingSettingsVM() { post_->clear(); }

// Git is checked first, so onGitHub has no effect for a folder outside git. With (true, false,
// "main") the note begins "Merging squashes a task into main".
QString ShippingSettingsVM::noteFor(bool inGit, bool onGitHub, const std::string& baseBranch) {
    QString base = QString::fromStdString(baseBranch);
    if (!inGit)
        return "This folder isn't a git repository, so tasks run on the checkout directly. Set up git to give each "
               "task its own branch, worktree and simulator.";
    if (onGitHub)
        return "Ship a task as a pull request, or merge it into " + base +
               " locally; either way it folds away when done.";
    return "Merging squashes a task into " + base +
           " and folds it away. Put the project on GitHub to open pull requests.";
}

std::string ShippingSettingsVM::storedBaseBranch(const QString& typed) {
    // " main\t" is stored as "main", and text made only of blanks is stored as empty. Spaces
    // inside the name are kept.
    return std::string(Text::trim(typed.toStdString(), " \t"));
}

QString ShippingSettingsVM::commitStyle() const {
    return store_ ? QString::fromStdString(store_->settings().commitStyle) : QString();
}
void ShippingSettingsVM::setCommitStyle(const QString& style) {
    change([&](ProjectSettings& s) { s.commitStyle = style.toStdString(); });
}
bool ShippingSettingsVM::inGit() const { return store_ && store_->root().has_value(); }
bool ShippingSettingsVM::onGitHub() const { return store_ && store_->remote().has_value(); }
bool ShippingSettingsVM::settingUpGit() const { return store_ && store_->repository().settingUpGit(); }
QString ShippingSettingsVM::baseBranch() const {
    return store_ ? QString::fromStdString(store_->settings().baseBranch) : QString();
}
void ShippingSettingsVM::setBaseBranch(const QString& text) {
    change([&](ProjectSettings& s) { s.baseBranch = storedBaseBranch(text); });
}
QString ShippingSettingsVM::currentBranch() const { return store_ ? QString::fromStdString(store_->repository().branch()) : QString(); }
bool ShippingSettingsVM::draftPRs() const { return store_ && store_->settings().draftPRs; }
void ShippingSettingsVM::setDraftPRs(bool on) {
    change([&](ProjectSettings& s) { s.draftPRs = on; });
}
bool ShippingSettingsVM::deleteBranchAfterMerge() const { return store_ && store_->settings().deleteBranchAfterMerge; }
void ShippingSettingsVM::setDeleteBranchAfterMerge(bool on) {
    change([&](ProjectSettings& s) { s.deleteBranchAfterMerge = on; });
}

QString ShippingSettingsVM::shippingNote() const {
    if (!store_) return {};
    // The branch comes from the store's own baseBranch(), not from the getter here, which returns
    // the stored setting as it is, even when empty.
    return noteFor(inGit(), onGitHub(), store_->baseBranch());
}

void ShippingSettingsVM::setUpGit() {
    // A second press while set-up is under way does nothing.
    if (store_ && !store_->repository().settingUpGit()) store_->setUpGit();
}

void ShippingSettingsVM::change(const std::function<void(ProjectSettings&)>& edit) {
    if (!store_) return;
    // Starting from the current settings keeps the fields that the edit doesn't touch, since
    // setSettings takes the whole struct.
    ProjectSettings s = store_->settings();
    edit(s);
    store_->setSettings(s);  // written only when it differs
}

void ShippingSettingsVM::refreshExample() {
    if (!store_) return;
    std::string pattern = store_->settings().branchPattern;
    // Outside a repository there is no root, so the project folder stands in. Pattern and root are
    // copied before the work is handed over, so the job never reads the store.
    std::string root = store_->root().value_or(store_->folder());
    unsigned asked = ++asked_;
    // "{user}" may ask git for the user's name: never on the GUI thread.
    post_->run([namer = namer_, pattern, root] { return namer(pattern, root); },
        [this, asked](const std::string& name) {
            // If requests 4 and 5 are both out and 4 answers last, it finds asked_ at 5 and is
            // dropped. Only equality is tested, so the counter may wrap around.
            if (asked != asked_) return;
            setIfChanged(example_, QString::fromStdString(name), this, &ShippingSettingsVM::exampleChanged);
        });
}

}  // namespace pevra

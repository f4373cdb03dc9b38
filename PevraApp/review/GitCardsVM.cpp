/*
 * Turns the git state of a project's checkout and of its selected task into the rows, texts and
 * flags of a card, and carries out the choices made there. CheckoutCardVM owns the checkout menu,
 * the branch switcher and, while a fitting task is selected, a TaskGitCardVM. A choice arrives as
 * a row key, and choose asks for the menu to close before it acts. Commit suggestions, branch
 * lists and switches run on the repository's queue with copied values, and their results come back
 * through GuiPost. BaseWatch keeps the card and the menu tied to the current base task.
 */
#include "review/GitCardsVM.h"

#include "review/GitQueues.h"
#include "shell/GuiPost.h"
#include "shell/SetIfChanged.h"
#include "taskscreen/wording/PanelWords.h"
#include "shell/Links.h"
#include "tasks/ProjectStore.h"
#include "tasks/TaskVM.h"
#include "Theme/Toast.h"
#include "git/CommitSummary.h"
#include "support/Text.h"

#include <algorithm>
#include <exception>

namespace pevra {

namespace {
std::string trimBlanks(const std::string& s) { return std::string(Text::trim(s, " \t")); }

// Both the project and its toast function may be absent; the message is then dropped without a
// sound, so no caller has to check first.
void say(ProjectStore* project, Toast t) {
    if (project && project->services().toast) project->services().toast(std::move(t));
}

Toast gitToast(const std::string& title, std::optional<std::string> subtitle, const QString& icon) {
    Toast t;
    t.title = QString::fromStdString(title);
    if (subtitle) t.subtitle = QString::fromStdString(*subtitle);
    t.icon = icon;
    t.tint = "git";
    t.duration = 2.6;
    return t;
}

// The caller picks how long an error stays up: 6 seconds for a failed commit and 5 for a failed
// switch, against the 2.6 of gitToast, since git's own words take longer to read.
Toast failure(const std::string& title, const std::string& error, double seconds) {
    Toast t;
    t.title = QString::fromStdString(title);
    t.subtitle = QString::fromStdString(error);
    t.icon = "exclamationmark";
    t.tint = "review";
    t.duration = seconds;
    return t;
}
}  // namespace

// The keys are the strings that the choose methods compare against, so a key renamed where the
// rows are built must be renamed there too.
QVariantList rowList(const std::vector<GitFaces::Row>& rows) {
    QVariantList out;
    for (const auto& r : rows)
        out.push_back(QVariantMap{{"key", QString::fromStdString(r.key)},
                                  {"title", QString::fromStdString(r.title)},
                                  {"detail", QString::fromStdString(r.detail)},
                                  {"current", r.current}});
    return out;
}

QVariantMap prChipData(const GitHub::PR& pr) {
    return {{"number", pr.number},
            {"url", QString::fromStdString(pr.url)},
            {"merged", pr.state == GitHub::PR::State::merged},
            {"label", QString::fromStdString(pr.label())},
            {"tint", QString::fromStdString(PanelWords::prTint(pr))}};
}

// ---- The task card ----

QVariant TaskGitCardVM::prValue() const {
    // No pull request is an empty QVariant rather than a map with blank fields, so a reader can
    // test the value itself.
    if (!task_ || !task_->record().pr) return {};
    return prChipData(*task_->record().pr);
}

// facts is worked out anew on each call and nothing is cached, so these connections are what tells
// a reader to ask again. A new fact from another object needs its signal joined to changed here,
// or the card goes on showing the old value.
TaskGitCardVM::TaskGitCardVM(TaskVM& task, QObject* parent) : QObject(parent), task_(&task) {
    connect(&task, &TaskVM::recordChanged, this, &TaskGitCardVM::changed);
    connect(&task, &TaskVM::filesChanged, this, &TaskGitCardVM::changed);
    connect(&task.flags(), &TaskGitFlags::flagsChanged, this, &TaskGitCardVM::changed);
    connect(&task.project().repository(), &ProjectRepository::repositoryChanged, this, &TaskGitCardVM::changed);
    connect(&task.project(), &ProjectStore::settingsChanged, this, &TaskGitCardVM::changed);
}

GitFaces::TaskFacts TaskGitCardVM::facts() const {
    GitFaces::TaskFacts f;
    if (!task_) return f;
    const auto& r = task_->record();
    const auto& p = task_->project();
    // A task without a branch yet is shown under its title. The slug and web address are set only
    // with a remote, and choose relies on that: its "github" key does nothing while webURL is
    // empty.
    f.branch = r.branch.value_or(r.title);
    f.changes = static_cast<int>(task_->files().size());
    f.pr = r.pr;
    if (p.remote()) {
        f.slug = p.remote()->slug();
        f.webURL = p.remote()->webURL();
    }
    f.baseBranch = p.baseBranch();
    f.checkoutBranch = p.repository().branch();
    f.unpushed = task_->flags().unpushed();
    f.pushing = task_->pushing();
    f.merging = task_->merging();
    return f;
}

void TaskGitCardVM::appear() {
    if (!task_) return;
    task_->refreshFiles();
    task_->pollPR();
}

void TaskGitCardVM::choose(const QString& key) {
    emit closeMenu();
    if (!task_) return;
    // The facts are read afresh here rather than taken from the rows on screen, so a push or a
    // merge that began after the card was drawn still counts as busy.
    auto f = facts();
    // While a push or a merge runs, a second choice would ship twice.
    bool busy = f.pushing || f.merging;
    if (key == "review") {
        emit reviewRequested();
    } else if ((key == "pr" || key == "draft") && !busy) {
        task_->openPR(key == "draft");
    } else if (key == "push" && !busy) {
        task_->pushUpdate();
    } else if (key == "ready") {
        task_->markReady();
    } else if (key == "viewPR" && f.pr) {
        Links::open(QString::fromStdString(f.pr->url));
    } else if (key == "merge" && !busy) {
        task_->mergeAndSay();
    } else if (key == "github" && f.webURL) {
        // With a pull request the link goes to the task's own branch, so branch "fix" opens the
        // web address plus "/tree/fix"; without one it goes to the repository's front page.
        Links::open(QString::fromStdString(f.pr ? *f.webURL + "/tree/" + f.branch : *f.webURL));
    } else if (key == "back") {
        auto& project = task_->project();
        project.select(project.base().id());
    }
}

// ---- The checkout menu ----

BaseWatch::BaseWatch(ProjectStore& project, std::function<void()> changed, QObject* parent)
    : QObject(parent), project_(&project), changed_(std::move(changed)) {
    base_ = &project.base();
    connections_ = {connect(base_, &TaskVM::filesChanged, this, [this] { changed_(); }),
                    connect(&base_->flags(), &TaskGitFlags::flagsChanged, this, [this] { changed_(); })};
    connect(&project, &ProjectStore::tasksChanged, this, &BaseWatch::follow);
}

// Runs when the project's task list changes, because the base may then be another TaskVM. If it
// is, the old base's connections are cut before the new ones are made, so that changed_ no longer
// fires for the old one. The closing call to changed_ is needed because the new base may already
// differ in files or flags without sending a signal. If the list holds no base, the old one stays
// watched.
void BaseWatch::follow() {
    if (!project_) return;
    TaskVM* now = nullptr;
    for (auto* t : project_->tasks())
        if (t->record().isBase) now = t;
    if (!now || now == base_) return;
    for (auto& c : connections_) disconnect(c);
    base_ = now;
    connections_ = {connect(base_, &TaskVM::filesChanged, this, [this] { changed_(); }),
                    connect(&base_->flags(), &TaskGitFlags::flagsChanged, this, [this] { changed_(); })};
    changed_();
}

CheckoutMenuVM::CheckoutMenuVM(ProjectStore& project, QObject* parent) : QObject(parent), project_(&project) {
    // Taken before settingsChanged is connected, so that restyle has a true starting value and
    // does not mistake an unrelated setting for a change of commit style.
    conventionalNow_ = isConventional();
    new BaseWatch(project, [this] { emit stateChanged(); }, this);
    connect(&project.repository(), &ProjectRepository::repositoryChanged, this, &CheckoutMenuVM::stateChanged);
    connect(&project, &ProjectStore::settingsChanged, this, [this] {
        // The message is reworded before stateChanged goes out, so that whoever reads the menu in
        // answer finds text and style in agreement.
        restyle();
        emit stateChanged();
    });
    // The button's state depends on the message as well as on the repository, so an edited field
    // has to refresh the menu's state too.
    connect(this, &CheckoutMenuVM::fieldsChanged, this, &CheckoutMenuVM::stateChanged);
}

bool CheckoutMenuVM::isConventional() const {
    return project_ && project_->settings().commitStyle == "conventional";
}

// lastSuggestion_ is left alone on purpose: once the two differ, suggestFromDiff knows that the
// person has edited the message and keeps it.
void CheckoutMenuVM::setMessage(const std::string& m) {
    setIfChanged(message_, m, this, &CheckoutMenuVM::fieldsChanged);
}

void CheckoutMenuVM::setCommitType(const std::string& t) {
    setIfChanged(commitType_, t, this, &CheckoutMenuVM::fieldsChanged);
}

void CheckoutMenuVM::toast(Toast t) const { say(project_, std::move(t)); }

// Local changes come before unpushed commits: with 2 changed files and 3 commits ahead the menu
// offers the commit box, review and move, but no push. With no changes, 3 commits ahead and a
// remote it offers the push and the GitHub link. The last rows are decided on their own, so they
// can follow either group or stand alone.
std::vector<GitFaces::Row> CheckoutMenuVM::menuRows() const {
    std::vector<GitFaces::Row> rows;
    if (!project_) return rows;
    auto& base = project_->base();
    int n = static_cast<int>(base.files().size());
    const auto& remote = project_->remote();
    if (n >= 1) {
        rows.push_back({"commitBox", "", ""});
        rows.push_back({"divider", "", ""});
        rows.push_back({"review", "Review changes", "Diff by hunk, discard what you don't want"});
        rows.push_back({"move", "Move to a task",
                        remote ? "Own branch and simulator; ship as a PR or merge back"
                               : "Own branch and simulator; merge back when ready"});
    } else if (base.ahead() >= 1 && remote) {
        rows.push_back({"push", "Push to " + remote->slug(),
                        GitFaces::counted(base.ahead(), "commit") + " to " + project_->repository().branch()});
        rows.push_back({"github", "View on GitHub", ""});
    }
    if (offersSwitcher()) rows.push_back({"switcher", "", ""});
    if (project_->root() && !remote)
        rows.push_back({"putOnGitHub", "Put it on GitHub\u2026", "Create a repository or add an origin"});
    return rows;
}

// A clean checkout offers the switcher unless menuRows shows the push row, which has the same
// condition turned round. With changes it is offered only if every changed file is in the
// inCheckout set, which holds full paths: root "/p" and file "a.txt" are looked up as "/p/a.txt".
// switchTo hands the same set to the checkout call, so the two have to agree on what it contains.
bool CheckoutMenuVM::offersSwitcher() const {
    if (!project_) return false;
    auto& base = project_->base();
    const auto& files = base.files();
    if (files.empty()) return !(base.ahead() >= 1 && project_->remote());
    const auto& root = project_->root();
    if (!root) return false;
    const auto ours = project_->files().inCheckout();
    return std::all_of(files.begin(), files.end(), [&](const auto& f) { return ours.count(*root + "/" + f.path) > 0; });
}

QStringList CheckoutMenuVM::typeList() const {
    QStringList out;
    for (const auto& t : GitFaces::commitTypes()) out << QString::fromStdString(t);
    return out;
}

QString CheckoutMenuVM::heading() const {
    return project_ ? QString::fromStdString("Commit to " + project_->repository().branch()) : QString();
}

QString CheckoutMenuVM::placeholder() const { return isConventional() ? "what changed, lowercase" : "Commit message"; }

// A running commit wins over the count. With files left out the title says how many go in, such as
// "Commit 3 of 5"; with none left out the plain word is enough.
QString CheckoutMenuVM::commitTitle() const {
    if (!project_) return "Commit";
    auto& base = project_->base();
    if (base.flags().committing()) return "\u2026";
    if (!base.excludedFiles().empty())
        return QString("Commit %1 of %2").arg(base.includedCount()).arg(base.files().size());
    return "Commit";
}

bool CheckoutMenuVM::commitEnabled() const {
    if (!project_) return false;
    auto& base = project_->base();
    return !trimBlanks(message_).empty() && !base.flags().committing() && base.includedCount() > 0;
}

QString CheckoutMenuVM::commitTooltip() const {
    if (project_ && project_->base().includedCount() == 0) return "Every file is unticked in Review changes";
    return {};
}

void CheckoutMenuVM::opened() {
    shown_ = true;
    suggestFromDiff();
}

// Splits a text into type and message for the present style. Only the type is stored here; the
// caller has to store the returned text. When the text names no type, the current one stays.
std::string CheckoutMenuVM::suggest(const std::string& text) {
    auto s = GitFaces::suggest(text, isConventional());
    if (s.type) setCommitType(*s.type);
    return s.text;
}

// Any setting can bring us here, so the style is compared with the last one seen. Before the first
// opening there is nothing to reword, as opened will ask for a suggestion in the new style. The
// reworded text becomes the last suggestion, so a later one may take its place while it is
// unedited.
void CheckoutMenuVM::restyle() {
    bool now = isConventional();
    if (now == conventionalNow_) return;
    conventionalNow_ = now;
    if (!shown_) return;
    message_ = suggest(message_);
    lastSuggestion_ = message_;
    emit fieldsChanged();
}

// Root and branch are copied before the work is queued, so the queue never reads the project. A
// summary that throws or comes back empty leaves the fields as they were, since the commit box
// works without a suggestion.
void CheckoutMenuVM::suggestFromDiff() {
    if (!project_ || !project_->root()) return;
    std::string root = *project_->root(), branch = project_->repository().branch();
    QPointer<CheckoutMenuVM> self(this);
    GitQueues::forRepository(root)->async([self, root, branch] {
        std::optional<CommitSummary> summary;
        try {
            summary = CommitSummary::make(root, root, branch);
        } catch (...) {
        }
        if (!summary) return;
        GuiPost::toGui(self, [self, s = *summary] {
            self->commitBody_ = s.body;
            // Only an empty message or an untouched suggestion is replaced. If "Update a.txt" was
            // suggested and the person made it "Update a.txt for tests", the two differ and the
            // text stays. The body is stored before this test, because it describes the diff
            // whichever subject is used.
            if (!self->message_.empty() && self->message_ != self->lastSuggestion_) return;
            // The summary's type goes in first because suggest may then replace it with one found
            // in the subject; the other way round, the subject's type would be lost.
            self->commitType_ = s.type;
            self->lastSuggestion_ = self->suggest(s.subject);
            self->message_ = self->lastSuggestion_;
            emit self->fieldsChanged();
        });
    });
}

void CheckoutMenuVM::commit() {
    if (!project_ || !project_->root()) return;
    auto& base = project_->base();
    if (std::string(Text::trim(message_)).empty()) return;
    if (base.flags().committing()) return;
    // commitText is told when some files stay behind, as commitBody_ was made from the whole diff
    // and not from the ticked files.
    bool leftOut = base.includedCount() < static_cast<int>(base.files().size());
    std::string text = GitFaces::commitText(message_, commitType_, isConventional(), commitBody_, leftOut);
    // Copied now, so that the toast names the branch the commit was started on even if another one
    // is current when the answer comes.
    std::string branch = project_->repository().branch();
    QPointer<CheckoutMenuVM> self(this);
    // The answer may come after the menu is gone, hence the test of self. On failure the message
    // and body stay for another try, and the shake counter goes up so that a second failure in a
    // row is also seen as a change. On success the last suggestion is cleared with the message, so
    // the next opening starts afresh.
    base.commitCheckout(text, [self, text, branch](std::optional<std::string> error) {
        if (!self) return;
        if (error) {
            ++self->commitShake_;
            emit self->fieldsChanged();
            self->toast(failure("Couldn't commit", *error, 6.0));
            return;
        }
        self->message_.clear();
        self->lastSuggestion_.clear();
        self->commitBody_.clear();
        emit self->fieldsChanged();
        emit self->closeMenu();
        // Only the first line of the commit text is shown: "Fix a\n\nBody" gives "Fix a". Without
        // a line break find returns npos, and substr then gives the whole text.
        self->toast(gitToast("Committed to " + branch, text.substr(0, text.find('\n')), "checkmark"));
    });
}

void CheckoutMenuVM::moveToTask() {
    if (!project_) return;
    // What is typed in the commit box doubles as the task's title. If it holds only blanks, a
    // title such as "Changes from main" is made.
    std::string title = trimBlanks(message_);
    if (title.empty()) title = "Changes from " + project_->repository().branch();
    QPointer<CheckoutMenuVM> self(this);
    project_->newTasks().moveChangesToTask(title, [self](TaskVM* task) {
        if (!self || !task) return;
        self->toast(gitToast("Moved to a task", task->record().branch, "arrow.turn.down.right"));
    });
}

void CheckoutMenuVM::choose(const QString& key) {
    emit closeMenu();
    if (!project_) return;
    auto& base = project_->base();
    if (key == "review") {
        // The base is selected before the request goes out, so that whoever opens the review finds
        // the checkout selected and not the task that was selected before.
        project_->select(base.id());
        emit reviewRequested();
    } else if (key == "move") {
        moveToTask();
    } else if (key == "push" && !base.pushing()) {
        base.pushCheckout();
    } else if (key == "github" && project_->remote()) {
        Links::open(QString::fromStdString(project_->remote()->webURL()));
    } else if (key == "putOnGitHub") {
        if (auto* app = project_->services().app) app->setSettingsPage("project:github");
    }
}

// ---- The branch switcher ----

BranchSwitcherVM::BranchSwitcherVM(ProjectStore& project, QObject* parent) : QObject(parent), project_(&project) {
    // The action holds a guarded pointer to the project and looks up the session only when it
    // runs, so it acts on the session of that moment and does nothing without one. switchTo calls
    // it only after a switch has succeeded.
    relaunch = [p = QPointer<ProjectStore>(&project)] {
        if (!p) return;
        if (auto session = p->base().runner().session()) session->rebuildAndRelaunch(std::nullopt);
    };
    connect(&project.repository(), &ProjectRepository::repositoryChanged, this, &BranchSwitcherVM::rowsChanged);
}

void BranchSwitcherVM::toast(Toast t) const { say(project_, std::move(t)); }

void BranchSwitcherVM::setQueryText(const QString& q) {
    std::string s = q.toStdString();
    if (!setIfChanged(query_, s, this, &BranchSwitcherVM::queryChanged)) return;
    emit rowsChanged();
}

void BranchSwitcherVM::setLists(std::vector<std::string> branches, std::vector<std::string> recent,
                                std::vector<std::string> remote) {
    branches_ = std::move(branches);
    recent_ = std::move(recent);
    remote_ = std::move(remote);
    emit rowsChanged();
}

// Clears the old search, then fills the lists in two steps: the local and recent branches are
// posted as soon as they are read, and the remote ones follow, so a slow remote does not hold up
// the rest. Whether there is a remote is settled before queueing, as the queue must not read the
// project.
void BranchSwitcherVM::load() {
    if (!project_ || !project_->root()) return;
    bool hasRemote = project_->remote().has_value();
    setQueryText("");
    std::string root = *project_->root();
    QPointer<BranchSwitcherVM> self(this);
    GitQueues::forRepository(root)->async([self, root, hasRemote] {
        auto local = Worktrees::branches(root);
        auto recent = Worktrees::recentBranches(root, 4);
        GuiPost::toGui(self, [self, local, recent] {
            self->branches_ = local;
            self->recent_ = recent;
            emit self->rowsChanged();
        });
        if (!hasRemote) return;
        auto remote = Worktrees::remoteBranches(root);
        GuiPost::toGui(self, [self, remote] {
            self->remote_ = remote;
            emit self->rowsChanged();
        });
    });
}

std::vector<GitFaces::BranchMatch> BranchSwitcherVM::matches() const {
    return GitFaces::branchMatches(query_, branches_, remote_);
}

std::optional<std::string> BranchSwitcherVM::createName() const { return GitFaces::createName(query_, matches()); }

std::string BranchSwitcherVM::remoteName() const {
    return project_ && project_->remote() ? project_->remote()->slug() : "origin";
}

// Blanks alone count as no search. Keys such as "match:0" and "recent:2" hold a position in the
// very lists that choose looks into later, so the rows must keep the order of those lists. "none"
// and "hint" are plain text rows that choose ignores.
std::vector<GitFaces::Row> BranchSwitcherVM::rowValues() const {
    std::vector<GitFaces::Row> rows;
    if (!project_) return rows;
    std::string current = project_->repository().branch();
    if (!trimBlanks(query_).empty()) {
        auto found = matches();
        for (size_t i = 0; i < found.size(); ++i) {
            const auto& m = found[i];
            std::string detail = m.remote ? "Check out from " + remoteName() : m.name == current ? "Current" : "";
            rows.push_back({"match:" + std::to_string(i), m.name, detail, m.name == current});
        }
        if (auto name = createName()) rows.push_back({"create", "Create " + *name, "New branch from " + current});
        if (found.empty() && !createName()) rows.push_back({"none", "No branch matches.", ""});
        return rows;
    }
    rows.push_back({"current", current, "Current", true});
    for (size_t i = 0; i < recent_.size(); ++i) rows.push_back({"recent:" + std::to_string(i), recent_[i], ""});
    if (recent_.empty()) {
        size_t n = branches_.size();
        // One local branch and three remote ones with no remote slug known give "Type to search 1
        // local branch and 3 on origin."
        std::string hint = "Type to search " + std::to_string(n) + " local branch" + (n == 1 ? "" : "es");
        if (!remote_.empty()) hint += " and " + std::to_string(remote_.size()) + " on " + remoteName();
        rows.push_back({"hint", hint + ".", ""});
    }
    return rows;
}

// Callers must pass a match from their own copy of the list, because the query is cleared first
// and matches would then answer differently. A remote match is checked out by its "origin/" name.
// Picking the current local branch only clears the search, so nothing is relaunched for it.
void BranchSwitcherVM::pick(const GitFaces::BranchMatch& match) {
    setQueryText("");
    if (match.remote) {
        switchTo("origin/" + match.name, false);
    } else if (!project_ || match.name != project_->repository().branch()) {
        switchTo(match.name, false);
    }
}

void BranchSwitcherVM::choose(const QString& qkey) {
    std::string key = qkey.toStdString();
    if (key == "none" || key == "hint") return;
    emit closeMenu();
    if (Text::startsWith(key, "match:")) {
        // The matches are worked out again, and a list that has come in since the rows were drawn
        // may have made them fewer; the bounds check below then turns the choice into nothing.
        auto found = matches();
        size_t i = std::stoul(key.substr(6));
        if (i < found.size()) pick(found[i]);
    } else if (key == "create") {
        if (auto name = createName()) {
            switchTo(*name, true);
            setQueryText("");
        }
    } else if (Text::startsWith(key, "recent:")) {
        size_t i = std::stoul(key.substr(7));
        if (i < recent_.size()) switchTo(recent_[i], false);
    }
}

// Return takes the first match and offers a new branch only when nothing matches. During a switch
// it does nothing at all, so the menu stays open and the typed text is kept.
void BranchSwitcherVM::returnPressed() {
    if (switching_) return;
    auto found = matches();
    if (!found.empty()) {
        emit closeMenu();
        pick(found.front());
    } else if (auto name = createName()) {
        emit closeMenu();
        switchTo(*name, true);
        setQueryText("");
    }
}

void BranchSwitcherVM::switchTo(const std::string& name, bool create) {
    // One switch at a time: a second one would race the first for the checkout.
    if (!project_ || !project_->root() || switching_) return;
    // Set before the work is queued, so that a second choice is refused even while the first still
    // waits its turn.
    switching_ = true;
    emit switchingChanged();
    // The old branch has to be noted now: once the checkout is done, the repository would name the
    // new one in the "from" line of the toast.
    std::string root = *project_->root(), from = project_->repository().branch();
    QPointer<BranchSwitcherVM> self(this);
    // The inCheckout set is read while the lambda is being made, that is on the caller's side, and
    // travels as a copy.
    GitQueues::forRepository(root)->async([self, root, name, create, from, ours = project_->files().inCheckout()] {
        // Whatever is thrown has to become a text here. The handler posted below is the only place
        // that clears switching_, so an exception that got past it would leave the switcher
        // refusing every later switch.
        std::optional<std::string> error;
        try {
            Worktrees::checkout(root, name, create, ours);
        } catch (const std::exception& e) {
            error = std::string(Text::trim(e.what()));
        } catch (...) {
            error = "Unknown error";
        }
        GuiPost::toGui(self, [self, name, create, from, error] {
            self->switching_ = false;
            emit self->switchingChanged();
            if (error) {
                self->toast(failure("Couldn't switch", *error, 5.0));
                return;
            }
            // The project is refreshed before the relaunch, which should start from the new
            // branch's state. A failed switch has returned by now, so it neither refreshes nor
            // relaunches.
            if (self->project_) self->project_->refreshState();
            if (create)
                self->toast(gitToast("Created " + name, "from " + from, "arrow.triangle.branch"));
            else
                self->toast(gitToast("Switched to " + name, std::nullopt, "arrow.triangle.branch"));
            if (self->relaunch) self->relaunch();
        });
    });
}

// ---- The card ----

CheckoutCardVM::CheckoutCardVM(ProjectStore& project, QObject* parent)
    : QObject(parent),
      project_(&project),
      menu_(new CheckoutMenuVM(project, this)),
      switcher_(new BranchSwitcherVM(project, this)) {
    // The checkout's files are listed again by the project's refresh whenever git tells them
    // differently; the card follows the listing.
    new BaseWatch(project, [this] { emit changed(); }, this);
    connect(&project.repository(), &ProjectRepository::repositoryChanged, this, [this] {
        emit changed();
        follow();
    });
    connect(&project, &ProjectStore::selectedTaskChanged, this, &CheckoutCardVM::follow);
    connect(&project, &ProjectStore::tasksChanged, this, &CheckoutCardVM::follow);
    connect(&project, &ProjectStore::versionChanged, this, &CheckoutCardVM::follow);
    connect(menu_, &CheckoutMenuVM::closeMenu, this, [this] { setOpen(false); });
    connect(switcher_, &BranchSwitcherVM::closeMenu, this, [this] { setOpen(false); });
    connect(menu_, &CheckoutMenuVM::reviewRequested, this, &CheckoutCardVM::reviewRequested);
    // The signals above tell only of later changes, so a task that is already selected needs this
    // first call to get its card.
    follow();
}

GitFaces::CheckoutFacts CheckoutCardVM::facts() const {
    GitFaces::CheckoutFacts f;
    if (!project_) return f;
    auto& base = project_->base();
    f.changes = static_cast<int>(base.files().size());
    f.ahead = base.ahead();
    f.branch = project_->repository().branch();
    f.root = project_->root().has_value();
    if (project_->remote()) f.slug = project_->remote()->slug();
    return f;
}

// Decides which task, if any, has a card: the selected one, if it is not the base, has a worktree
// and is not done. Many signals lead here, so it returns early when the answer is unchanged;
// otherwise each of them would rebuild the card and lose its state.
void CheckoutCardVM::follow() {
    TaskVM* want = nullptr;
    if (project_ && project_->selectedTaskID()) {
        TaskVM* t = project_->task(*project_->selectedTaskID());
        if (t && !t->record().isBase && t->record().worktree && t->record().status != TaskRecord::Status::done)
            want = t;
    }
    if ((taskCard_ ? taskCard_->task() : nullptr) == want) return;
    // deleteLater rather than delete, because the card's own "back" choice changes the selection
    // and can bring us here while its choose is still running.
    if (taskCard_) taskCard_->deleteLater();
    taskCard_ = nullptr;
    if (want) {
        taskCard_ = new TaskGitCardVM(*want, this);
        connect(taskCard_, &TaskGitCardVM::reviewRequested, this, &CheckoutCardVM::reviewRequested);
        // A selected task may become done, and its card must then go. UniqueConnection keeps a
        // task that is selected several times from calling follow once for each time.
        connect(want, &TaskVM::recordChanged, this, &CheckoutCardVM::follow, Qt::UniqueConnection);
    }
    emit taskCardChanged();
}

void CheckoutCardVM::setOpen(bool on) {
    if (!setIfChanged(open_, on, this, &CheckoutCardVM::openChanged)) return;
    // Reached only when the card really goes from closed to open, so each opening asks for one
    // suggestion.
    if (on) menu_->opened();
}

void CheckoutCardVM::appear() {
    if (project_) project_->base().refreshFiles();
}

// Without a root there is no checkout to show, so the tap leads to the project's settings instead
// of opening the card. The switcher's lists load in the background and may arrive after the menu
// is on screen; rowsChanged then fills them in.
void CheckoutCardVM::tap() {
    if (!project_) return;
    if (!project_->root()) {
        if (auto* app = project_->services().app) app->setSettingsPage("project:general");
        return;
    }
    if (menu_->offersSwitcher()) switcher_->load();
    setOpen(!open_);
}

}  // namespace pevra

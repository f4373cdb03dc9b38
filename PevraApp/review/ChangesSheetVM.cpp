/*
 * Runs the review of one task's changes: it follows the task's file list, loads the selected
 * file's diff as hunks and turns clicks into discards, review notes, pushes and merges. Git work
 * takes copies of what it needs to the repository's queue and posts its result back to the GUI
 * thread, where showHunks or discardDone checks it against the selection of that moment. selected_
 * is the file asked for and hunksFile_ the one whose rows are loaded; while they differ the rows
 * are marked not current, and hunk actions refuse to run. After a successful discard the task's
 * files are refreshed, which comes back through filesArrived.
 */
#include "review/ChangesSheetVM.h"

#include "review/GitFaces.h"
#include "review/GitQueues.h"
#include "shell/GuiPost.h"
#include "shell/Links.h"
#include "tasks/ProjectStore.h"
#include "tasks/TaskVM.h"
#include "Theme/Toast.h"
#include "support/Files.h"
#include "support/Text.h"
#include "xcode/XcodeContainer.h"

#include <QUrl>

#include <exception>
#include <numeric>

namespace pevra {

namespace {
// "Sources/UI/Row.swift" gives "Sources/UI"; a path with no slash, such as "Row.swift", gives an
// empty string.
std::string folderPart(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}
// Rethrows the exception to get at its type, so the pointer must not be null; the callers pass
// current_exception() from inside a catch block.
std::string errorText(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return std::string(Text::trim(x.what()));
    } catch (...) {
        return "Unknown error";
    }
}
Toast discarded(const QString& title, const std::string& file) {
    Toast t;
    t.title = title;
    t.subtitle = QString::fromStdString(Files::lastComponent(file));
    t.icon = "arrow.uturn.backward";
    t.tint = "working";
    t.duration = 2.6;
    return t;
}
}  // namespace

ChangesSheetVM::ChangesSheetVM(TaskVM& task, QObject* parent) : QObject(parent), task_(&task) {
    connect(&task, &TaskVM::filesChanged, this, &ChangesSheetVM::filesArrived);
    connect(&task, &TaskVM::recordChanged, this, &ChangesSheetVM::taskChanged);
    // Merged (by this sheet, the menu's command or another's button): nothing is left to review.
    finished_ = task.record().status == TaskRecord::Status::done;
    connect(&task, &TaskVM::recordChanged, this, [this] {
        if (!task_ || finished_ || task_->record().status != TaskRecord::Status::done) return;
        // Set before the signal, so later record changes ask for no second dismissal.
        finished_ = true;
        emit dismissRequested();
    });
    // The footer's words and buttons also depend on the git flags, the repository's branch and the
    // project's settings, so a change in each is passed on as taskChanged.
    connect(&task.flags(), &TaskGitFlags::flagsChanged, this, &ChangesSheetVM::taskChanged);
    connect(&task.project().repository(), &ProjectRepository::repositoryChanged, this, &ChangesSheetVM::taskChanged);
    connect(&task.project(), &ProjectStore::settingsChanged, this, &ChangesSheetVM::taskChanged);
    connect(&hunks_, &HunkRowsModel::discardRequested, this, &ChangesSheetVM::discard);
    connect(&hunks_, &HunkRowsModel::discardLinesRequested, this, &ChangesSheetVM::discardLines);
    // The starting list to compare with: filesArrived moves the selection only when the paths
    // differ from these.
    for (const auto& f : task.files()) paths_.push_back(f.path);
}

ChangesSheetVM::~ChangesSheetVM() = default;

// Gives copies, so a worker can use them without touching the task. A task with no worktree works
// in the root itself, with an empty branch; no task or no root gives nothing, and callers then
// start no git work.
std::optional<ChangesSheetVM::Where> ChangesSheetVM::where() const {
    if (!task_ || !task_->project().root()) return std::nullopt;
    const auto& root = *task_->project().root();
    const auto& r = task_->record();
    return Where{root, r.worktree.value_or(root), r.branch.value_or("")};
}

void ChangesSheetVM::toast(Toast t) const {
    if (task_ && task_->project().services().toast) task_->project().services().toast(std::move(t));
}

void ChangesSheetVM::appear() {
    if (!task_) return;
    task_->refreshFiles();
    // Selects from the list as it stands now; if the refresh brings other paths, filesArrived
    // decides whether the selection moves.
    if (!task_->files().empty()) select(QString::fromStdString(task_->files().front().path));
}

void ChangesSheetVM::filesArrived() {
    if (!task_) return;
    std::vector<std::string> now;
    for (const auto& f : task_->files()) now.push_back(f.path);
    // Compares order as well as content, so the same files in another order count as a change.
    bool changed = now != paths_;
    paths_ = now;
    // Sent even when the paths are the same, since the added and removed counts may have moved.
    emit filesChanged();
    if (!changed) return;
    // The paths, not their count: a swap of one file for another must move the selection too.
    if (selected_ && std::find(now.begin(), now.end(), *selected_) != now.end()) return;
    if (!now.empty()) {
        select(QString::fromStdString(now.front()));
        return;
    }
    // No file is left: selection, loaded file and rows are cleared together, and the empty rows
    // count as current because nothing is on its way to replace them.
    selected_.reset();
    hunksFile_.reset();
    hunks_.setHunks({});
    hunks_.setCurrent(true);
    emit selectionChanged();
}

// Marks the selection at once and loads the diff afterwards. Until it arrives the previous file's
// rows stay, not current, so a click on them cannot act on the wrong file. Selecting the loaded
// file again keeps its rows usable while they are read anew.
void ChangesSheetVM::select(const QString& qpath) {
    std::string path = qpath.toStdString();
    selected_ = path;
    hunks_.setCurrent(hunksFile_ == selected_);
    emit selectionChanged();
    emit filesChanged();  // the rows' selected flags
    auto at = where();
    if (!at) {
        // With no repository to ask, no diff will come, so the file is settled here with empty
        // rows.
        hunksFile_ = path;
        hunks_.setHunks({});
        hunks_.setCurrent(true);
        return;
    }
    QPointer<ChangesSheetVM> self(this);
    // A copy of the function, so the worker never reads git_, which belongs to the GUI thread. The
    // same holds for the discards below.
    auto diff = git_.diff;
    GitQueues::forRepository(at->root)->async([self, diff, at = *at, path] {
        auto hunks = Worktrees::hunks(diff(at.root, at.folder, at.branch, path));
        GuiPost::toGui(self, [self, path, hunks = std::move(hunks)]() mutable { self->showHunks(path, std::move(hunks)); });
    });
}

void ChangesSheetVM::showHunks(const std::string& file, std::vector<Worktrees::Hunk> hunks) {
    // If A is selected and then B, A's diff arrives while selected_ is B and is dropped here; B's
    // own result follows.
    if (selected_ != file) return;  // a later selection has taken over
    if (hunksFile_ != file) hunks_.setHunks({});  // another file's ticks never carry over
    hunksFile_ = file;
    hunks_.setHunks(std::move(hunks));
    hunks_.setCurrent(true);
}

// Needs rows that are loaded and current; a hunk id that is no longer known, or rows waiting for a
// new diff, make it do nothing.
void ChangesSheetVM::discard(int hunkId) {
    auto at = where();
    const auto* hunk = hunks_.hunk(hunkId);
    if (!at || !hunksFile_ || !hunk || !hunks_.current()) return;
    // Copied now, because the hunk pointer leads into the model, whose rows may be replaced before
    // the queue reaches this work.
    std::string file = *hunksFile_, patch = hunk->patch;
    QPointer<ChangesSheetVM> self(this);
    auto apply = git_.discardHunk;
    GitQueues::forRepository(at->root)->async([self, apply, folder = at->folder, patch, file] {
        // Stays empty on success; discardDone takes a value here as failure.
        std::optional<std::string> error;
        try {
            apply(folder, patch);
        } catch (...) {
            error = errorText(std::current_exception());
        }
        GuiPost::toGui(self, [self, file, error] { self->discardDone(file, error, "Hunk discarded", true); });
    });
}

void ChangesSheetVM::discardLines(int hunkId, const std::set<int>& lines) {
    auto at = where();
    const auto* hunk = hunks_.hunk(hunkId);
    if (!at || !hunksFile_ || !hunk || lines.empty() || !hunks_.current()) return;
    std::string file = *hunksFile_;
    QPointer<ChangesSheetVM> self(this);
    auto apply = git_.discardHunk;
    // One ticked line gives "1 line discarded", three give "3 lines discarded".
    QString title = QString::number(lines.size()) + (lines.size() == 1 ? " line" : " lines") + " discarded";
    GitQueues::forRepository(at->root)->async([self, apply, folder = at->folder, hunk = *hunk, lines, file, title] {
        std::optional<std::string> error;
        try {
            // The patch for the ticked lines is built inside the try, so a failure to build it is
            // reported like a failure to apply it.
            apply(folder, Worktrees::partialPatch(hunk, lines));
        } catch (...) {
            error = errorText(std::current_exception());
        }
        GuiPost::toGui(self, [self, file, error, title] { self->discardDone(file, error, title, true); });
    });
}

void ChangesSheetVM::discardFile(const QString& qpath) {
    auto at = where();
    if (!at) return;
    std::string path = qpath.toStdString();
    QPointer<ChangesSheetVM> self(this);
    auto drop = git_.discardFile;
    GitQueues::forRepository(at->root)->async([self, drop, at = *at, path] {
        std::optional<std::string> error;
        try {
            drop(at.root, at.folder, at.branch, path);
        } catch (...) {
            error = errorText(std::current_exception());
        }
        // No reselect here: if the file leaves the list, filesArrived moves the selection on, or
        // clears it when the list is empty.
        GuiPost::toGui(self, [self, path, error] { self->discardDone(path, error, "File discarded", false); });
    });
}

// Common end of the three discards, on the GUI thread. A failure shows its text and leaves list,
// rows and selection as they were; a success refreshes the list and, for a hunk or lines, reads
// the file's diff again.
void ChangesSheetVM::discardDone(const std::string& file, std::optional<std::string> error, const QString& title,
                                 bool reselect) {
    if (error) {
        Toast t;
        t.title = "Couldn't discard";
        t.subtitle = QString::fromStdString(*error);
        t.icon = "exclamationmark";
        t.tint = "review";
        t.duration = 5.0;
        toast(std::move(t));
        return;
    }
    toast(discarded(title, file));
    if (task_) task_->refreshFiles();
    // The person may have moved to another file while git ran; that selection is left alone.
    if (reselect && selected_ == file) {
        // The rows shown are the file before the discard: they take no action (a discarded line
        // ticked again would fail) until the fresh diff replaces them.
        hunksFile_.reset();
        // With hunksFile_ empty, select finds no match and marks the rows not current, and
        // showHunks later empties them before it fills them, as for another file.
        select(QString::fromStdString(file));
    }
}

std::string ChangesSheetVM::noteText(const std::string& file, const Worktrees::Hunk& hunk, const std::string& note) {
    // The smaller of 60 and the hunk's size: 200 lines give the first 60, 12 lines give all 12,
    // and the end iterator never passes the hunk's own end.
    std::vector<std::string> first(hunk.lines.begin(),
                                   hunk.lines.begin() + static_cast<long>(std::min<size_t>(60, hunk.lines.size())));
    return "Review note on `" + file + "` (" + std::string(Text::trim(hunk.header, " \t")) + "):\n\n```diff\n" +
           Text::joined(first, "\n") + "\n```\n\n" + note;
}

void ChangesSheetVM::ask(int hunkId, const QString& note) {
    const auto* hunk = hunks_.hunk(hunkId);
    if (!task_ || !hunksFile_ || !hunk || !hunks_.current()) return;
    std::string trimmed(Text::trim(note.toStdString()));
    // A blank note sends nothing and leaves the sheet open.
    if (trimmed.empty()) return;
    std::string message = noteText(*hunksFile_, *hunk, trimmed);
    // A runner that can start gets the note as a new start; otherwise it goes into the chat, and
    // the record is set to working and saved here.
    if (task_->runner().canStart()) {
        task_->start(message);
    } else {
        task_->chat().send(message, true, std::nullopt, {});
        auto r = task_->record();
        r.status = TaskRecord::Status::working;
        task_->setRecord(r);
        task_->project().save();
    }
    emit dismissRequested();
}

void ChangesSheetVM::toggleIncluded(const QString& path) {
    if (!task_) return;
    task_->toggleIncluded(path.toStdString());
    // The rows' included flags are part of the file list, so it is announced again.
    emit filesChanged();
}

void ChangesSheetVM::requestDiscardFile(const QString& path) {
    confirm_ = path.toStdString();
    emit confirmChanged();
}

void ChangesSheetVM::confirmDiscard() {
    // Taken before cancelConfirm clears it. A second confirm finds nothing pending and discards
    // nothing.
    auto path = confirm_;
    cancelConfirm();
    if (path) discardFile(QString::fromStdString(*path));
}

void ChangesSheetVM::cancelConfirm() {
    if (!confirm_) return;
    confirm_.reset();
    emit confirmChanged();
}

void ChangesSheetVM::openInXcode() {
    if (!task_) return;
    std::string folder = task_->folder();
    // A project without a root still needs a queue, so the task's folder serves as the key.
    auto key = task_->project().root().value_or(folder);
    QPointer<ChangesSheetVM> self(this);
    GitQueues::forRepository(key)->async([self, folder] {
        // The search runs on the queue and the opening on the GUI thread; when no container is
        // found, nothing happens.
        auto found = XcodeContainer::discover(folder);
        if (!found) return;
        QUrl url = QUrl::fromLocalFile(QString::fromStdString(found->path));
        GuiPost::toGui(self, [url] {
            if (auto opener = UrlOpener::current()) opener->open(url);
        });
    });
}

void ChangesSheetVM::footer(const QString& key) {
    if (!task_) return;
    // Handled ahead of the busy check, so the project can be opened while a push or merge runs.
    if (key == "xcode") {
        openInXcode();
        return;
    }
    // A second click while a push or merge runs would ship twice.
    if (task_->pushing() || task_->merging()) return;
    if (key == "draft" || key == "pr") {
        task_->openPR(key == "draft");
        // The sheet asks to close without waiting for the PR; a push leaves it open, and a merge
        // closes it only on success.
        emit dismissRequested();
    } else if (key == "push") {
        task_->pushUpdate();
    } else if (key == "merge") {
        QPointer<ChangesSheetVM> self(this);
        // A failed merge leaves the sheet open, its footer saying why; the task's own line saying
        // so lies under the sheet, so the notice says it too.
        task_->merge([self](std::optional<std::string> error) {
            // The answer may come after the sheet is gone.
            if (!self) return;
            if (!error) {
                emit self->dismissRequested();
                return;
            }
            Toast t;
            t.title = "Couldn't merge";
            // Keeps the first line with text: trimming first drops leading blank lines, so
            // "\nconflict in A\nhint" gives "conflict in A".
            const auto line = QString::fromStdString(*error).trimmed().section('\n', 0, 0).trimmed();
            // An error of nothing but whitespace leaves the title to stand alone.
            if (!line.isEmpty()) t.subtitle = line;
            t.icon = "exclamationmark";
            t.tint = "review";
            t.duration = 5;
            self->toast(std::move(t));
        });
    }
}

// Sums over every changed file, those excluded from shipping too; without a task all three numbers
// are zero.
std::string ChangesSheetVM::countsText() const {
    int n = 0, added = 0, removed = 0;
    if (task_)
        for (const auto& f : task_->files()) {
            ++n;
            added += f.added;
            removed += f.removed;
        }
    return GitFaces::changeCounts(n, added, removed);
}

QString ChangesSheetVM::branchText() const {
    return task_ ? QString::fromStdString(task_->record().branch.value_or("")) : QString();
}

QVariantList ChangesSheetVM::fileList() const {
    QVariantList out;
    if (!task_) return out;
    for (const auto& f : task_->files())
        out.push_back(QVariantMap{{"path", QString::fromStdString(f.path)},
                                  {"name", QString::fromStdString(Files::lastComponent(f.path))},
                                  {"folder", QString::fromStdString(folderPart(f.path))},
                                  {"added", f.added},
                                  {"removed", f.removed},
                                  {"included", task_->excludedFiles().count(f.path) == 0},
                                  {"selected", selected_ == f.path}});
    return out;
}

// The first case that fits wins: a refused merge, then a worktree with a remote, a worktree
// without one, and last changes made directly in the project's own folder.
QString ChangesSheetVM::footerText() const {
    if (!task_) return {};
    if (const auto& refusal = task_->flags().mergeRefusal()) return QString::fromStdString("Couldn't merge: " + *refusal);
    const auto& p = task_->project();
    if (task_->record().worktree) {
        if (p.remote())
            return QString::fromStdString("Open a PR on " + p.remote()->slug() + ", or merge locally into " +
                                          p.baseBranch() + ".");
        return QString::fromStdString("Merging squashes into " + p.baseBranch() +
                                      ", removes the worktree and frees its simulator.");
    }
    return QString::fromStdString("Uncommitted changes on " + p.repository().branch() +
                                  ". Commit them from the conversation, or move them to a task.");
}

// Opening in Xcode is always offered; the rest needs a worktree. With a remote and no PR yet there
// are the two PR buttons, otherwise a push when commits are unpushed, otherwise the merge. The
// keys are the ones footer acts on, and the list is rebuilt on each read, so a running push or
// merge shows in title and enabled state.
QVariantList ChangesSheetVM::buttonList() const {
    QVariantList out;
    auto button = [&](const QString& key, const QString& title, const QString& style, bool enabled) {
        out.push_back(QVariantMap{{"key", key}, {"title", title}, {"style", style}, {"enabled", enabled}});
    };
    button("xcode", "Open in Xcode", "quiet", true);
    if (!task_ || !task_->record().worktree) return out;
    const auto& p = task_->project();
    if (!task_->record().pr && p.remote()) {
        button("draft", "Open draft PR", "quiet", !task_->pushing());
        button("pr", "Open PR", "ink", !task_->pushing());
    } else if (task_->flags().unpushed()) {
        button("push", task_->pushing() ? "Pushing\u2026" : "Push update", "ink", !task_->pushing());
    } else {
        button("merge", task_->merging() ? "Merging\u2026" : QString::fromStdString("Merge into " + p.baseBranch()),
               "ink", !task_->merging());
    }
    return out;
}

QString ChangesSheetVM::confirmTitle() const {
    if (!confirm_) return {};
    return QString::fromStdString("Discard all changes to " + Files::lastComponent(*confirm_) + "?");
}

// Empty unless a discard is pending, like the title, and also once the task is gone, since the
// branch name comes from its project.
QString ChangesSheetVM::confirmMessage() const {
    if (!confirm_ || !task_) return {};
    return QString::fromStdString("The file goes back to how it is on " + task_->project().baseBranch() +
                                  ". This can't be undone.");
}

}  // namespace pevra

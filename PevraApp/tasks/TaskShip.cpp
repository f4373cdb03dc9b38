/*
 * Carries a task's work to its end: commits and pushes, naming, the merge into the base branch,
 * the pull request, and the clean-up. The GUI thread copies what is needed from the record and
 * settings, a worker does the git and network calls, and the answer returns to the GUI thread.
 * Operations that show as busy raise a flag in flags_ before the worker starts and drop it when
 * the answer comes. The record is changed on a copy that goes through setRecord. A merge, a pull
 * request that is over and a discard all end in finish.
 */
#include "tasks/TaskVM.h"

#include "shell/GuiPost.h"
#include "shell/Links.h"
#include "shell/SetIfChanged.h"
#include "tasks/ProjectStore.h"
#include "git/GitHub.h"
#include "platform/Paths.h"
#include "storage/Storage.h"
#include "support/Files.h"
#include "support/SerialQueue.h"
#include "support/Text.h"

#include <utility>

namespace pevra {

namespace {

Toast notice(const std::string& title, std::optional<std::string> subtitle, const char* icon, const char* tint,
             double duration) {
    Toast t;
    t.title = QString::fromStdString(title);
    if (subtitle) t.subtitle = QString::fromStdString(*subtitle);
    t.icon = icon;
    t.tint = tint;
    t.duration = duration;
    return t;
}

Toast failure(const std::string& title, const std::string& error, double duration = 6) {
    return notice(title, error, "exclamationmark", "review", duration);
}

// Blank lines at the start are passed over: "\nfatal: x\nhint" gives "fatal: x". Text with nothing
// but blank lines gives none, and the toast then has no subtitle.
std::optional<std::string> firstLine(const std::string& text) {
    for (auto& line : Text::split(text, '\n'))
        if (!Text::trim(line).empty()) return line;
    return std::nullopt;
}

/// Runs `work` on a worker and hands its error text (none on success) to `then` on the GUI thread
/// while the task exists.
void onWorker(TaskVM* task, std::function<void()> work, std::function<void(TaskVM&, std::optional<std::string>)> then) {
    // The task can be deleted on the GUI thread while the worker runs, hence the guarded pointer.
    // For the same reason `work` must own copies of what it uses and not touch the task.
    QPointer<TaskVM> self(task);
    GuiPost::of(task)->run([self, work = std::move(work), then = std::move(then)] {
        std::optional<std::string> error;
        try {
            work();
        } catch (const std::exception& e) {
            error = e.what();
        }
        GuiPost::toGui(self, [self, then, error] { then(*self, error); });
    });
}

}  // namespace

void TaskVM::toast(Toast t) const { project_->services().toast(std::move(t)); }


void TaskVM::setAhead(int ahead) {
    setIfChanged(ahead_, ahead, this, &TaskVM::filesChanged);
}

// ---- The checkout ----

int TaskVM::includedCount() const {
    // Counted over files_ and not as a difference of two sizes, so an exclusion whose file is no
    // longer listed doesn't lower the number: three files, one of them excluded, and one stale
    // exclusion give 2.
    int n = 0;
    for (const auto& f : files_)
        if (!excludedFiles_.count(f.path)) ++n;
    return n;
}

void TaskVM::toggleIncluded(const std::string& path) {
    // erase returns how many entries it removed: 1 means the file was excluded and is now
    // included, 0 means it was included and is now excluded.
    if (!excludedFiles_.erase(path)) excludedFiles_.insert(path);
    emit filesChanged();
}

// Only for the base task, which works on the checkout itself; for another task, or without a
// repository root, it returns and completion isn't called.
void TaskVM::commitCheckout(const std::string& message, std::function<void(std::optional<std::string>)> completion) {
    auto root = project_->root();
    if (!record_.isBase || !root) return;
    flags_.set(TaskGitFlags::Flag::committing, true);
    // Copied on the GUI thread, so the worker commits with the settings and exclusions as they
    // were at the call, even if the person toggles a file meanwhile.
    ProjectSettings settings = project_->settings();
    auto excluded = excludedFiles_;
    onWorker(
        this,
        [root = *root, message, settings, excluded] {
            Worktrees::commitCheckout(root, settings.commitMessage(message, "feat"), excluded);
        },
        [completion](TaskVM& self, std::optional<std::string> error) {
            // This part runs after a failure too: the flag must not stay up, and the file list is
            // read again to show what git really left.
            self.flags_.set(TaskGitFlags::Flag::committing, false);
            self.refreshFiles();
            self.project_->refreshState();
            if (completion) completion(error);
        });
}

void TaskVM::pushCheckout() {
    auto root = project_->root();
    if (!record_.isBase || !root) return;
    flags_.set(TaskGitFlags::Flag::pushing, true);
    // Read now and not in the answer, so a change of branch during the push doesn't alter what the
    // toast says.
    std::string branch = project_->repository().branch();
    onWorker(
        this, [root = *root] { Worktrees::pushCheckout(root); },
        [branch](TaskVM& self, std::optional<std::string> error) {
            self.flags_.set(TaskGitFlags::Flag::pushing, false);
            if (error) {
                self.toast(failure("Push failed", *error));
                return;
            }
            self.refreshFiles();
            std::optional<std::string> slug;
            if (auto remote = self.project_->remote()) slug = remote->slug();
            self.toast(notice("Pushed " + branch, slug, "arrow.up", "working", 2.6));
        });
}

// ---- Naming ----

void TaskVM::nameFromFirstMessage(const std::string& text) {
    // Names only a task that still has its placeholder title and wasn't renamed by the person; an
    // absent value counts as false. The naming flag keeps a second message, sent while the first
    // is being named, from starting another call.
    if (!record_.placeholder.value_or(false) || record_.nameByUser.value_or(false) || flags_.naming()) return;
    if (Text::trim(text).empty()) return;
    flags_.set(TaskGitFlags::Flag::naming, true);
    QPointer<TaskVM> self(this);
    // The name comes through a callback, so it is passed to the GUI thread before applyName
    // touches the record.
    TaskNaming::name(text, [self](TaskNaming::Name name) {
        GuiPost::toGui(self, [self, name] { self->applyName(name); });
    });
}

// Works in two steps: the title is stored and shown at once, then a worker renames the branch, and
// the record takes the new branch only if git did it. When that fails, the task keeps its new
// title and its old branch.
void TaskVM::applyName(const TaskNaming::Name& name) {
    flags_.set(TaskGitFlags::Flag::naming, false);
    // A rename by the person during the call wins.
    if (!record_.placeholder.value_or(false) || record_.nameByUser.value_or(false)) return;
    TaskRecord r = record_;
    r.title = name.title;
    // Without the placeholder mark the next message no longer asks for a name.
    r.placeholder.reset();
    setRecord(r);
    runner_->setDisplayName(name.title);
    chat_->setTitle(name.title);
    project_->save();
    // A pull request is bound to its branch name on GitHub, so from then on the branch keeps it.
    if (!record_.worktree || !record_.branch || record_.pr) return;
    std::string repo = project_->root().value_or(project_->folder());
    std::string pattern = project_->settings().branchPattern;
    auto root = project_->root();
    std::string worktree = *record_.worktree, from = *record_.branch;
    QPointer<TaskVM> self(this);
    GuiPost::of(this)->run([self, repo, pattern, root, worktree, from, name] {
        std::optional<std::string> renamed;
        try {
            std::string wanted = Worktrees::branchName(NewTasks::branchPatternForNaming(pattern, root), name.slug,
                                                       repo, name.type);
            renamed = Worktrees::renameBranch(worktree, from, wanted);
        } catch (const std::exception&) {
        }
        GuiPost::toGui(self, [self, renamed, from] {
            if (!renamed || *renamed == from) return;
            // Copied afresh, as the record may have changed while the worker ran; only the branch
            // is replaced.
            TaskRecord r = self->record_;
            r.branch = *renamed;
            self->setRecord(r);
            self->project_->save();
            self->refreshFiles();
        });
    });
}

// Sets nameByUser, which nameFromFirstMessage and applyName check, so an automatic name that
// arrives later is dropped. Blank text or the present title changes nothing, and the branch keeps
// its name.
void TaskVM::rename(const std::string& name) {
    std::string trimmed(Text::trim(name));
    if (trimmed.empty() || trimmed == record_.title) return;
    TaskRecord r = record_;
    r.title = trimmed;
    r.nameByUser = true;
    r.placeholder.reset();
    setRecord(r);
    runner_->setDisplayName(trimmed);
    chat_->setTitle(trimmed);
    project_->save();
}

// ---- Merging ----

void TaskVM::merge(std::function<void(std::optional<std::string>)> completion) {
    // The attempt ends in one of three ways: git has no identity, which leads to the question and
    // from there back here; a refusal, kept as last error and merge refusal; or success, which
    // finishes the task. Without a worktree, branch or root, completion is told at once and no
    // flag is raised.
    auto root = project_->root();
    if (!record_.worktree || !record_.branch || !root) {
        if (completion) completion("This task works on the checkout directly; there is nothing to merge.");
        return;
    }
    flags_.set(TaskGitFlags::Flag::merging, true);
    // Cleared before the attempt, so an old reason doesn't stand beside a merge under way.
    flags_.setMergeRefusal(std::nullopt);
    std::string message = project_->settings().commitMessage(record_.title, "feat");
    // Without a name and address git cannot commit the merge: the person gives them first.
    auto anonymous = std::make_shared<bool>(false);
    // `anonymous` is written on the worker and read in the answer, which is posted after the work
    // has ended, so the two never use it at once.
    onWorker(
        this,
        [root = *root, worktree = *record_.worktree, branch = *record_.branch, message, anonymous,
         ours = project_->files().inCheckout()] {
            if (!Worktrees::identity(root)) {
                *anonymous = true;
                // A plain return, not an error: the shared flag alone tells the answer that
                // nothing was merged.
                return;
            }
            Worktrees::merge(root, worktree, branch, message, ours);
        },
        [completion, anonymous, root = *root](TaskVM& self, std::optional<std::string> error) {
            self.flags_.set(TaskGitFlags::Flag::merging, false);
            // Has to come before the look at `error`: this way out has none, so it would pass for
            // a successful merge and finish the task.
            if (*anonymous) {
                self.askIdentityThenMerge(root, completion);
                return;
            }
            if (error) {
                self.setLastError(error);
                self.flags_.setMergeRefusal(error);
            } else {
                // A failure before this one is over: the activity no longer shows it.
                self.setLastError(std::nullopt);
                // The outcome goes in before finish, which copies the record again, adds the
                // status and date, and saves it all together.
                TaskRecord r = self.record_;
                r.outcome = "merged";
                self.setRecord(r);
                self.finish(self.project_->settings().deleteBranchAfterMerge);
            }
            if (completion) completion(error);
        });
}

// The sheet that asks stays open while the merge runs and says there why one is refused; each
// "Save and merge" tries again. The first outcome goes to the caller, later ones to the sheet.
void TaskVM::askIdentityThenMerge(const std::string& root, std::function<void(std::optional<std::string>)> completion) {
    // The caller's completion sits in a slot that all copies of `tell` share. The first call takes
    // it out with exchange and leaves the slot empty, so when a first try is refused and a second
    // one merges, the caller hears only the refusal.
    auto once = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(completion));
    auto tell = [once](std::optional<std::string> error) {
        auto completion = std::exchange(*once, nullptr);
        if (completion) completion(std::move(error));
    };
    QPointer<TaskVM> self(this);
    project_->services().askGitIdentity(root, [self, tell](bool set, TaskStoreServices::MergeOutcome outcome) {
        if (!set) {
            const std::string declined = "Git needs your name and e-mail address to commit the merge.";
            if (self) self->flags_.setMergeRefusal(declined);
            return tell(declined);
        }
        // The question can outlive the task. Both sides still get an answer then: the sheet no
        // refusal, the caller the reason nothing was merged.
        if (!self) {
            if (outcome) outcome(std::nullopt);
            return tell("The task is gone; nothing was merged.");
        }
        // merge looks the identity up again, so if git still has none this leads to a new question
        // and not to a failed commit.
        self->merge([tell, outcome](std::optional<std::string> error) {
            if (outcome) outcome(error);
            tell(error);
        });
    });
}

void TaskVM::mergeAndSay() {
    // The callback works on copies and not on the task, because askIdentityThenMerge can answer
    // after the task is gone.
    std::string title = record_.title;
    std::string base = project_->baseBranch();
    auto toaster = project_->services().toast;
    merge([title, base, toaster](std::optional<std::string> error) {
        if (!error)
            toaster(notice("Merged into " + base, title, "arrow.triangle.merge", "working", 2.6));
        else
            toaster(notice("Couldn't merge", firstLine(*error), "exclamationmark", "review", 5));
    });
}

// ---- Pull requests ----

void TaskVM::openPR(bool draft) {
    // Goes through three stages: a worker asks whether GitHub is connected, the GUI thread checks
    // the task again and gathers an Ask, and a second worker pushes and creates the pull request.
    // The pushing flag stays up throughout, so each way out after it is raised has to drop it.
    auto remote = project_->remote();
    if (!record_.worktree || !record_.branch || !remote) return;
    // Busy from the click on, so a second click while the sign-in is checked opens nothing more.
    if (flags_.pushing()) return;
    flags_.set(TaskGitFlags::Flag::pushing, true);
    // The secret store may block, so even this question goes to a worker.
    QPointer<TaskVM> self(this);
    GuiPost::of(this)->run([self, draft] {
        bool connected = GitHub::isConnected();
        GuiPost::toGui(self, [self, draft, connected] {
            // Asked again, because the task may have ended or the remote changed while the worker
            // was busy; the values from before the hop are not reused.
            auto remote = self->project_->remote();
            if (!self->record_.worktree || !self->record_.branch || !remote) {
                self->flags_.set(TaskGitFlags::Flag::pushing, false);
                return;
            }
            if (!connected) {
                self->flags_.set(TaskGitFlags::Flag::pushing, false);
                Toast t = notice("Connect GitHub first", "Open the GitHub tab in project settings", "link", "review", 2.6);
                AppContext* app = self->project_->services().app;
                t.action = [app] { app->setSettingsPage("project:github"); };
                self->toast(t);
                return;
            }
            struct Ask {
                GitHub::Remote remote;
                std::string worktree, branch, message, base, summary;
                std::set<std::string> excluded;
                std::function<void(const std::string&, int)> screenshot;
                bool draft;
            };
            // Aggregate initialisation goes by position, so this order must match the struct's.
            // Swapping two of the neighbouring strings, such as message and base, would still
            // compile.
            Ask a{*remote,
                  *self->record_.worktree,
                  *self->record_.branch,
                  self->project_->settings().commitMessage(self->record_.title, "feat"),
                  self->project_->baseBranch(),
                  self->record_.lastSummary,
                  self->excludedFiles_,
                  self->runner_->screenshotter(),
                  draft};
            // onWorker hands back nothing but an error text, so the worker puts the new pull
            // request here and the answer reads it after the work is done.
            auto pr = std::make_shared<GitHub::PR>();
            onWorker(
                self,
                [a, pr] {
                    // The push comes first, as GitHub opens a pull request only for a branch it
                    // already has.
                    Worktrees::push(a.worktree, a.branch, a.message, a.excluded);
                    std::string body = a.summary.empty() ? "Opened from Pevra."
                                                         : a.summary + "\n\n\xE2\x80\x94\nOpened from Pevra.";
                    if (a.screenshot) {
                        // A file of our own, gone once uploaded.
                        std::string dir = Paths::privateTemp();
                        std::string path = dir + "/pr-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ".png";
                        // The picture is optional: when it can't be taken or uploaded, the pull
                        // request is opened without it. The body grows only after attach has
                        // returned, so a failure leaves no half-written section.
                        try {
                            a.screenshot(path, 1200);
                            auto [url, markdown] = GitHub::attach(a.remote, path, "The simulator after this change", {dir});
                            body += "\n\n## In the simulator\n\n" + markdown;
                        } catch (const std::exception&) {
                        }
                        Files::removeAll(path);
                    }
                    *pr = GitHub::createPR(a.remote, a.branch, a.base, a.message, body, a.draft);
                },
                [pr, slug = a.remote.slug()](TaskVM& self, std::optional<std::string> error) {
                    self.flags_.set(TaskGitFlags::Flag::pushing, false);
                    if (error) {
                        self.setLastError(error);
                        self.toast(failure("Couldn't open the PR", *error));
                        return;
                    }
                    // Taken from the record as it is now, not from the Ask, so changes made during
                    // the upload are kept.
                    TaskRecord r = self.record_;
                    r.pr = *pr;
                    self.setRecord(r);
                    self.flags_.setPrURL(pr->url);
                    self.project_->save();
                    self.prFollowUp_.pushed();
                    std::string n = std::to_string(pr->number);
                    Toast t = notice((pr->isDraft ? "Draft PR #" : "PR #") + n + " opened", slug, "arrow.triangle.pull",
                                     "working", 2.6);
                    // The action owns a copy of the address, since the toast can be clicked long
                    // after this callback has returned.
                    t.action = [url = pr->url] { Links::open(QString::fromStdString(url)); };
                    self.toast(t);
                });
        });
    });
}

void TaskVM::pushUpdate() {
    if (!record_.worktree || !record_.branch || !record_.pr) return;
    flags_.set(TaskGitFlags::Flag::pushing, true);
    std::string message = "Update: " + project_->settings().commitMessage(record_.title, "chore");
    // Kept for the toast, as the record may hold another pull request, or none, when the push
    // ends.
    int number = record_.pr->number;
    onWorker(
        this,
        [worktree = *record_.worktree, branch = *record_.branch, message] {
            Worktrees::push(worktree, branch, message, {});
        },
        [number](TaskVM& self, std::optional<std::string> error) {
            self.flags_.set(TaskGitFlags::Flag::pushing, false);
            if (error) {
                self.toast(failure("Push failed", *error));
                return;
            }
            self.refreshFiles();
            self.prFollowUp_.pushed();
            self.toast(notice("Pushed to PR #" + std::to_string(number), std::nullopt, "arrow.up", "working", 2.6));
        });
}

void TaskVM::markReady() {
    auto remote = project_->remote();
    if (!record_.pr || !remote) return;
    int number = record_.pr->number;
    onWorker(
        this, [remote = *remote, number] { GitHub::markReady(remote, number); },
        [number](TaskVM& self, std::optional<std::string> error) {
            if (error) {
                self.toast(failure("Couldn't mark ready", *error, 2.6));
                return;
            }
            // The pull request may have gone from the record meanwhile. Only isDraft is changed,
            // so the task shows it as ready without waiting for the next poll.
            if (self.record_.pr) {
                TaskRecord r = self.record_;
                r.pr->isDraft = false;
                self.setRecord(r);
                self.project_->save();
            }
            self.toast(notice("PR #" + std::to_string(number) + " ready for review", std::nullopt, "checkmark",
                              "working", 2.6));
        });
}

void TaskVM::pollPR() {
    // One look at an open pull request: the worker asks GitHub for its state and git for unpushed
    // work, then the GUI thread stores the news and folds the task once the pull request is merged
    // or closed. Finished tasks and pull requests no longer open are not asked about.
    auto remote = project_->remote();
    if (!record_.pr || record_.pr->state != GitHub::PR::State::open || !remote ||
        record_.status == TaskRecord::Status::done)
        return;
    int number = record_.pr->number;
    auto worktree = record_.worktree;
    QPointer<TaskVM> self(this);
    GuiPost::of(this)->run([self, remote = *remote, number, worktree] {
        if (!GitHub::isConnected()) return;
        GitHub::PR pr;
        try {
            pr = GitHub::status(remote, number);
        } catch (const std::exception&) {
            return;  // the timer's next check tries again
        }
        // Asked here because it is git work that belongs on the worker. A task without a worktree
        // counts as having nothing unpushed.
        bool unpushed = worktree && Worktrees::hasUnpushed(*worktree);
        GuiPost::toGui(self, [self, pr, unpushed] {
            // The task may have been finished during the request; folding it again would overwrite
            // its outcome and its date.
            if (self->record_.status == TaskRecord::Status::done) return;
            self->prFollowUp_.heard(pr);
            self->flags_.set(TaskGitFlags::Flag::unpushed, unpushed);
            // Saved only when something differs, so a poll without news doesn't write the tasks
            // file.
            if (!self->record_.pr || pr != *self->record_.pr) {
                TaskRecord r = self->record_;
                r.pr = pr;
                self->setRecord(r);
                self->project_->save();
            }
            if (pr.state == GitHub::PR::State::open) return;
            bool merged = pr.state == GitHub::PR::State::merged;
            std::string text = "PR #" + std::to_string(pr.number) + (merged ? " merged" : " closed");
            // Finishing would delete work the pull request never got.
            if (unpushed) {
                self->toast(notice(text, "This task has work the pull request doesn't have; its worktree stays",
                                   "exclamationmark", "review", 6));
                // The record now holds a state other than open, so the check at the top ends the
                // polling and this toast isn't repeated.
                return;
            }
            self->fold(merged ? "pr merged" : "pr closed", text, merged);
        });
    });
}

// Ends a task whose pull request is over. The outcome is stored first, so that finish saves it,
// and after a merge the checkout's base branch is brought up to date.
void TaskVM::fold(const std::string& outcome, const std::string& text, bool pull) {
    TaskRecord r = record_;
    r.outcome = outcome;
    setRecord(r);
    auto root = project_->root();
    finish(project_->settings().deleteBranchAfterMerge);
    if (pull && root) {
        std::string base = project_->baseBranch();
        // The callbacks below use the store, the toaster and copies, not the task, which may be
        // removed before the pull ends.
        ProjectStore* store = project_;
        auto toaster = project_->services().toast;
        // The answer is the project's: it lands only while the project is open.
        GuiPost::of(store)->run([root = *root, ours = project_->files().inCheckout()] { Worktrees::pullBase(root, ours); },
            [store, base, text, toaster] {
                toaster(notice(text, base + " is up to date", "arrow.triangle.merge", "working", 2.6));
                store->refreshState();
            },
            [store, text, toaster](const std::string& error) {
                // A failed pull doesn't undo the end of the task: the toast keeps its title and
                // carries the error, and the project's state is read again as after a success.
                toaster(notice(text, error, "arrow.triangle.merge", "working", 5));
                store->refreshState();
            });
        return;
    }
    // Reached for a closed pull request, or for a merged one when there is no root to pull into.
    if (outcome == "pr closed")
        toast(notice(text, std::string("Worktree removed"), "xmark", "text2", 2.6));
    else
        toast(notice(text, std::nullopt, "arrow.triangle.merge", "working", 2.6));
}

// ---- Ending ----

void TaskVM::finish(bool deleteBranch) {
    // The agent and the app are told to stop before the removal is handed over, because both work
    // in the folder that is about to go.
    chat_->stop();
    runner_->stop(false);
    auto root = project_->root();
    if (record_.worktree && root) {
        // Worked out while the record still has its worktree, which is reset further down.
        std::string stateDir = Storage::root() + "/" + Storage::stateDirName(folder());
        // Holds copies only and reports to nobody, so it doesn't need the task. The state folder
        // goes after the worktree, and a failure to delete it is ignored.
        GuiPost::detach([root = *root, path = *record_.worktree, branch = record_.branch, deleteBranch, stateDir] {
            Worktrees::remove(root, path, branch, deleteBranch);
            try {
                Files::removeAll(stateDir);
            } catch (const std::exception&) {
            }
        });
    }
    // Copied from the record again, which keeps the outcome the callers set just before. With the
    // worktree gone from it, merge, openPR and pushUpdate turn back at their first check.
    TaskRecord r = record_;
    r.status = TaskRecord::Status::done;
    r.merged = Clock::current().date();
    r.worktree.reset();
    setRecord(r);
    project_->bumpVersion();
    // Comes after setRecord, so the record already says done when the device is given up, and the
    // save below writes the finished state.
    project_->releaseDevice(record_.device, id_);
    project_->save();
    project_->refreshState();
}

// Sets the outcome first, so that finish saves it, and passes true to delete the branch whatever
// the settings say. remove comes last, because finish still works on this task.
void TaskVM::discard() {
    TaskRecord r = record_;
    r.outcome = "discarded";
    setRecord(r);
    finish(true);
    project_->remove(*this);
}

}  // namespace pevra

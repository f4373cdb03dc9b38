/*
 * Builds a task's record on the GUI thread, has a worker make its worktree, then comes back to the
 * GUI thread to put the task in the store. `newTask` and `newBlankTask` share `createWorktree`,
 * which ends in `add`; `moveChangesToTask` goes its own way because its task is not started. Both
 * paths go through `makeWorktree`, which answers even when this object is gone, so a caller's
 * `done` is still called. `creatingTask_` spans the wait in `createWorktree` and keeps a second
 * blank task from starting.
 */
#include "tasks/NewTasks.h"

#include "shell/GuiPost.h"
#include "shell/SetIfChanged.h"
#include "tasks/ProjectStore.h"
#include "git/GitHub.h"
#include "git/TaskNaming.h"
#include "git/Worktrees.h"
#include "support/SerialQueue.h"

#include <random>

namespace pevra {

namespace {

std::string describe(const std::exception& e) { return e.what(); }

Toast failureToast(const std::string& title, const std::string& detail) {
    Toast t;
    t.title = QString::fromStdString(title);
    t.subtitle = QString::fromStdString(detail);
    t.icon = "exclamationmark";
    t.tint = "review";
    t.duration = 6;
    return t;
}

// Makes a task's worktree on the pool and hands it, or why it could not be made, to `then` on the
// GUI thread; `then` gets no maker when the project closed meanwhile.
void makeWorktree(NewTasks* maker, std::function<Worktrees::Created()> make,
                  std::function<void(NewTasks*, std::optional<Worktrees::Created>, std::string)> then) {
    // The worker only carries this guarded pointer along; it is read again on the GUI thread.
    QPointer<NewTasks> self(maker);
    GuiPost::of(maker)->run([self, make = std::move(make), then = std::move(then)] {
        // Stays empty when `make` throws. The callers test this for failure, and `error` only
        // carries the words.
        std::optional<Worktrees::Created> made;
        std::string error;
        try {
            made = make();
        } catch (const std::exception& e) {
            error = describe(e);
        }
        // Queued on the application and not on the maker, so `then` still runs once the maker is
        // destroyed; `self.data()` is null in that case.
        GuiPost::queue(QCoreApplication::instance(), [self, made, error, then] { then(self.data(), made, error); });
    });
}

void placeIn(TaskRecord& record, const Worktrees::Created& made) {
    record.branch = made.branch;
    record.worktree = made.path;
    record.projectSubpath = made.projectSubpath;
}

}  // namespace

NewTasks::NewTasks(ProjectStore& store) : QObject(&store), store_(store) {}

void NewTasks::setCreating(bool creating) {
    setIfChanged(creatingTask_, creating, this, &NewTasks::creatingTaskChanged);
}

// Branch and worktree are left unset: `placeIn` fills them once git has made them, and a task on
// the checkout goes without. The slug taken from the title here is the one later handed to git.
TaskRecord NewTasks::newRecord(const std::string& title, const std::optional<std::string>& device) {
    TaskRecord r;
    r.id = QUuid::createUuid();
    r.title = title;
    r.slug = Worktrees::slug(title);
    r.device = store_.allocateDevice(device);
    r.status = TaskRecord::Status::idle;
    r.created = Clock::current().date();
    return r;
}

void NewTasks::newTask(const std::string& title, const std::string& prompt,
                       const std::optional<std::string>& device, bool onCheckout, Created done) {
    TaskRecord record = newRecord(title, device);
    // Comes before the repository check, so a task on the checkout also works in a plain folder.
    // It is added and answered within this call.
    if (onCheckout) {
        TaskVM& t = add(record, prompt);
        if (done) done(&t, std::nullopt);
        return;
    }
    if (!store_.repository().root()) {
        if (done) done(nullptr, "This folder isn't a git repository, so a task can't get its own branch.");
        return;
    }
    createWorktree(std::move(record), prompt, std::move(done));
}

void NewTasks::createWorktree(TaskRecord record, const std::string& prompt, Created done) {
    // Git would fail deep in its own words; the reason is known.
    if (store_.repository().folderFacts().cannotWrite) {
        if (done) done(nullptr, "A task needs a git worktree inside the project, and Pevra can't write there. " +
                                    *store_.repository().folderFacts().cannotWrite);
        return;
    }
    setCreating(true);
    // Folder, pattern and slug are copied here on the GUI thread, so the worker never reads the
    // store.
    makeWorktree(
        this, [folder = store_.folder(), pattern = store_.settings().branchPattern, slug = record.slug] {
            return Worktrees::create(folder, slug, pattern);
        },
        [record, prompt, done](NewTasks* self, std::optional<Worktrees::Created> made, std::string error) mutable {
            // Whoever waits for the task hears back, also when the project closed meanwhile.
            if (!self) {
                if (done) done(nullptr, "The project was closed.");
                return;
            }
            // Cleared before success and failure part ways; otherwise one failed attempt would
            // make `newBlankTask` refuse every later one.
            self->setCreating(false);
            if (!made) {
                if (done)
                    done(nullptr, "Couldn't make a worktree for the task: " + error +
                                      ". A repository needs at least one commit to branch from.");
                return;
            }
            placeIn(record, *made);
            TaskVM& t = self->add(record, prompt);
            if (done) done(&t, std::nullopt);
        });
}

// The record goes into the store first, since selecting needs the task's id, and it is saved
// before the task starts.
TaskVM& NewTasks::add(const TaskRecord& record, const std::string& prompt) {
    TaskVM& t = store_.prepend(record);
    // Straight to the task, without the screen-switch timing of `select`.
    store_.setSelected(t.id());
    store_.save();
    // An empty prompt, as a blank task passes, becomes none and not an empty message.
    t.start(prompt.empty() ? std::nullopt : std::optional<std::string>(prompt));
    store_.refreshState();
    return t;
}

void NewTasks::newBlankTask(Created done) {
    // Without a repository no task is made: the selection is cleared, and `done` gets neither a
    // task nor a reason, which tells this case from a failure.
    if (!store_.repository().root()) {
        store_.setSelected(std::nullopt);
        if (done) done(nullptr, std::nullopt);
        return;
    }
    if (creatingTask_) {
        if (done) done(nullptr, "A task is already being created.");
        return;
    }
    // Titles already in the project, handed over so that the placeholder can be chosen with them
    // in view.
    std::set<std::string> taken;
    for (auto* t : store_.tasks()) taken.insert(t->record().title);
    static std::mt19937_64 generator{std::random_device{}()};
    std::string name = TaskNaming::placeholder(taken, [] {
        // The upper bound is one below the largest value: with a 32-bit unsigned the draw runs
        // from 0 to 4294967294.
        return unsigned(std::uniform_int_distribution<unsigned>(0, std::numeric_limits<unsigned>::max() - 1)(generator));
    });
    TaskRecord record = newRecord(name, std::nullopt);
    QPointer<NewTasks> self(this);
    createWorktree(std::move(record), "", [self, done](TaskVM* t, std::optional<std::string> message) {
        // By now `add` has saved and started the task without the placeholder mark, so the mark
        // needs a save of its own. On failure there is no task, and the reason is just passed on.
        if (t && self) {
            TaskRecord r = t->record();
            r.placeholder = true;
            t->setRecord(r);
            self->store_.save();
        }
        if (done) done(t, std::move(message));
    });
}

std::string NewTasks::branchPatternForNaming(const std::string& pattern, const std::optional<std::string>& root) {
    // Git is asked only for the default pattern in a repository. A pattern such as "fix/{slug}"
    // comes back unchanged, and so does the default when no convention is found.
    if (pattern == "pevra/{slug}" && root)
        if (auto convention = TaskNaming::conventionPattern(*root)) return *convention;
    return pattern;
}

void NewTasks::moveChangesToTask(const std::string& title, std::function<void(TaskVM*)> done) {
    if (!store_.repository().root()) {
        if (done) done(nullptr);
        return;
    }
    TaskRecord record = newRecord(title, std::nullopt);
    // Names the branch checked out now, before git runs on the worker.
    record.lastSummary = "Moved from " + store_.repository().branch();
    makeWorktree(
        this, [folder = store_.folder(), pattern = store_.settings().branchPattern, slug = record.slug,
               ours = store_.files().inCheckout()] {
            return Worktrees::moveChangesToWorktree(folder, slug, pattern, ours);
        },
        [record, done](NewTasks* self, std::optional<Worktrees::Created> made, std::string error) mutable {
            if (!self) {
                if (done) done(nullptr);
                return;
            }
            if (!made) {
                // `done` can only say that there is no task, so the reason is shown in a toast.
                self->store_.services().toast(failureToast("Couldn't move the changes", error));
                if (done) done(nullptr);
                return;
            }
            placeIn(record, *made);
            ProjectStore& store = self->store_;
            // `prepend` and not `add`, which would also start the task.
            TaskVM& t = store.prepend(record);
            store.setSelected(t.id());
            store.save();
            t.refreshFiles();
            // The changes have left the checkout, so the base tasks read their files again, as the
            // new task does.
            for (auto* other : store.tasks())
                if (other->record().isBase) other->refreshFiles();
            store.refreshState();
            if (done) done(&t);
        });
}

}  // namespace pevra

/*
 * Turns one project's live state into the strings, flags and row maps that property bindings read.
 * setProject moves the signal connections from the old store to the new one, starts a background
 * walk for example prompts and calls refresh. From then on a signal from the store or its parts,
 * or a clock tick that changes a done task's time words, runs refresh again. That rebuilds the
 * rows and lines from scratch and emits changed at its end, while the getters hand out what it
 * stored.
 */
#include "window/ProjectPanel.h"

#include "home/ExamplePrompts.h"
#include "shell/GuiPost.h"
#include "home/HomeText.h"
#include "tasks/ProjectStore.h"
#include "shell/RelativeClock.h"
#include "window/RelativeTime.h"
#include "window/TaskList.h"
#include "tasks/TaskVM.h"
#include "support/Files.h"
#include "support/SerialQueue.h"
#include "shell/SetIfChanged.h"

namespace pevra {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Gathers what rowSubtitle weighs from the task, its chat and its runner, so the wording itself
// needs no live TaskVM.
RowFacts factsOf(const TaskVM& t) {
    RowFacts f;
    f.record = t.record();
    f.chatBusy = t.chat().busy();
    f.isRunning = t.runner().isRunning();
    f.agentDriving = t.runner().agentDriving();
    f.state = t.runner().state();
    return f;
}

// An outcome that is missing, or is none of the three named here, reads as "Merged".
std::string doneWord(const TaskRecord& r) {
    const auto o = r.outcome.value_or("");
    return o == "discarded" ? "Discarded" : o == "pr merged" ? "PR merged" : o == "pr closed" ? "PR closed" : "Merged";
}

}  // namespace

ProjectPanel::ProjectPanel(QObject* parent) : QObject(parent) {
    // The done rows' relative times move on with the app's one clock; the rows are made again only
    // when their words change.
    connect(&RelativeClock::shared(), &RelativeClock::ticked, this, [this] {
        // The null test has to come first, since timeWords reads through project_. Comparing words
        // instead of times spares the views a rebuild on a tick that would show the same text.
        if (project_ && timeWords(RelativeClock::now()) != timeWords_) refresh();
    });
}

// Joins both wordings in use for each done task: the sidebar's subtitle and the home row's
// trailing time. Needs a non-null project_. The result serves for comparison and isn't shown, so
// the tab and newline just keep the fields apart.
std::string ProjectPanel::timeWords(std::chrono::system_clock::time_point now) const {
    std::string words;
    for (const auto* t : project_->tasks())
        if (t->record().status == TaskRecord::Status::done)
            words += rowSubtitle(factsOf(*t), now) + "\t" + relativeTime(t->record().merged.value_or(t->record().created), now) + "\n";
    return words;
}

QObject* ProjectPanel::projectObject() const { return project_.data(); }

// An object of another type casts to null, which clears the project.
void ProjectPanel::setProjectObject(QObject* project) { setProject(qobject_cast<ProjectStore*>(project)); }

void ProjectPanel::setProject(ProjectStore* project) {
    // Held before the assignment overwrites project_, because the old store's connections still
    // have to be cut. It is null if that store has already been destroyed.
    const QPointer<ProjectStore> old = project_;
    if (!assignIfChanged(project_, project)) return;
    // The repository, groups and devices are senders of their own: disconnecting the store alone
    // would leave them calling refresh for a project no longer shown. A sender newly connected
    // below belongs in this list too.
    if (old)
        for (QObject* sender : std::initializer_list<QObject*>{old.data(), &old->repository(), &old->groups(),
                                                                &old->devices()})
            disconnect(sender, nullptr, this, nullptr);
    if (project) {
        for (auto signal : {&ProjectStore::tasksChanged, &ProjectStore::versionChanged, &ProjectStore::loadedChanged})
            connect(project, signal, this, &ProjectPanel::refresh);
        connect(&project->groups(), &SidebarGroups::groupsChanged, this, &ProjectPanel::refresh);
        connect(&project->devices(), &DevicePool::bootedChanged, this, &ProjectPanel::refresh);
        for (auto signal : {&ProjectRepository::repositoryChanged, &ProjectRepository::folderFactsChanged})
            connect(&project->repository(), signal, this, &ProjectPanel::refresh);
    }
    // The previous project's prompts go at once, since the new ones arrive later from the walk.
    if (!examples_.isEmpty()) {
        examples_.clear();
        emit examplesChanged();
    }
    if (project) {
        // The walk reads the disk; the last project asked for decides what shows.
        QPointer<ProjectPanel> self(this);
        QPointer<ProjectStore> asked(project);
        // The folder is copied into the closure here, so the background work doesn't have to read
        // the store.
        GuiPost::of(this)->run([self, asked, folder = project->folder()] {
            auto prompts = examplePrompts(folder);
            GuiPost::toGui(self, [self, asked, prompts = std::move(prompts)] {
                // If project A's walk ends after a switch to B, this test fails and B's prompts
                // stay as they are.
                if (self->project_ != asked) return;
                self->examples_.clear();
                for (const auto& p : prompts) self->examples_ << QString::fromStdString(p);
                emit self->examplesChanged();
            });
        });
    }
    emit projectChanged();
    refresh();
}

// The lists are appended to below, so they must be emptied first or each pass would double the
// rows. Without a project the pass ends after the reset.
void ProjectPanel::refresh() {
    groups_.clear();
    homeRows_.clear();
    folderNotes_.clear();
    isProject_ = true;
    offersGitSetUp_ = settingUpGit_ = false;
    booted_ = 0;
    checkoutRunning_ = false;
    checkoutDevice_.clear();
    if (!project_) {
        emit changed();
        return;
    }
    const auto& tasks = project_->tasks();
    const auto now = RelativeClock::now();
    // Taken with the same `now` as the rows below, so the next tick compares against the words
    // really on show.
    timeWords_ = timeWords(now);
    std::vector<TaskRecord> records;
    FooterCounts counts;
    for (const auto* t : tasks) {
        // The base task is read, never made here: the store makes it on first use.
        if (t->record().isBase) {
            checkoutRunning_ = t->runner().isRunning();
            checkoutDevice_ = t->record().device;
        }
        // Pushed for every task, the base one included, so that an index means the same task in
        // records and in tasks. Skipping one here would point the indexes from groupTasks at the
        // wrong rows.
        records.push_back(t->record());
        counts.working += t->record().status == TaskRecord::Status::working;
        counts.needing += t->record().status == TaskRecord::Status::needsReview;
    }
    counts.running = project_->groups().running();

    const auto g = groupTasks(records);
    // Turns a group's indexes into row maps. Stagger carries on from the group's start: a group
    // starting at 3 with two rows gives them 3 and 4.
    auto rowsOf = [&](const std::vector<std::size_t>& at, int start) {
        QVariantList rows;
        for (std::size_t k = 0; k < at.size(); ++k) {
            const TaskVM& t = *tasks[at[k]];
            const auto diff = diffCount(t.files());
            const bool done = t.record().status == TaskRecord::Status::done;
            rows.append(QVariantMap{{"id", t.id().toString(QUuid::WithoutBraces)},
                                    {"title", q(t.record().title)},
                                    {"subtitle", q(rowSubtitle(factsOf(t), now))},
                                    {"status", q(toString(t.record().status))},
                                    {"added", done ? QString() : q(diff.addedText)},
                                    {"removed", done ? QString() : q(diff.removedText)},
                                    {"diffHelp", q(diff.help)},
                                    {"discardMessage", q(discardMessage(t.record().branch, t.files().size()))},
                                    {"stagger", start + int(k)}});
        }
        return rows;
    };
    const QStringList titles = groupTitles();
    // Must stay in the order of groupTitles: the loop below pairs the two by index and takes its
    // bound from the titles, so a fourth title without a fourth entry would read past the array.
    const QVariantList rows[] = {rowsOf(g.needsYou, g.needsYouStart), rowsOf(g.working, g.workingStart), rowsOf(g.done, g.doneStart)};
    for (int i = 0; i < titles.size(); ++i)
        if (!rows[i].isEmpty()) groups_.append(QVariantMap{{"title", titles[i]}, {"rows", rows[i]}});

    // Home rows keep the store's order and cover all its tasks, without the grouping or the cap on
    // done ones.
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const TaskVM& t = *tasks[i];
        const auto& r = t.record();
        const bool done = r.status == TaskRecord::Status::done;
        // The last summary wins even for a done task. Without one, a done task reads like "PR
        // merged." and any other shows its runner's state.
        std::string subtitle = !r.lastSummary.empty() ? plainLine(r.lastSummary)
                               : done                 ? doneWord(r) + "."
                                                      : stateWord(t.runner().state());
        homeRows_.append(QVariantMap{{"id", t.id().toString(QUuid::WithoutBraces)},
                                     {"title", q(r.title)},
                                     {"subtitle", q(subtitle)},
                                     {"status", q(toString(r.status))},
                                     {"trailing", done ? q(relativeTime(r.merged.value_or(r.created), now)) : q(r.device)},
                                     {"stagger", int(i)}});
    }

    // The pevra:: prefix is needed, as the member getters of the same name hide the free functions
    // inside this class.
    footerSummary_ = q(pevra::footerSummary(counts));
    footerMood_ = int(pevra::footerMood(counts));
    footerReviewInk_ = footerInkIsReview(counts);
    booted_ = project_->devices().booted();
    bootedLine_ = q(pevra::bootedLine(booted_));
    const bool inRepository = project_->root().has_value();
    homeSummary_ = q(pevra::homeSummary({records, counts.running, inRepository}));
    homeStatus_ = q(homeStatusLine(project_->repository().branch(), booted_));
    emptyNote_ = q(emptyTasksNote(inRepository));
    offersGitSetUp_ = !inRepository;
    settingUpGit_ = project_->repository().settingUpGit();
    const auto& facts = project_->repository().folderFacts();
    isProject_ = facts.isProject;
    for (const auto& n : pevra::folderNotes(Files::lastComponent(project_->folder()), facts.isProject, facts.cannotWrite))
        folderNotes_.append(QVariantMap{{"kind", q(n.kind)}, {"title", q(n.title)}, {"body", q(n.body)}, {"action", q(n.action)}});
    // Emitted last, so a binding that reads back gets rows, counts and lines of the same pass.
    emit changed();
}

QString ProjectPanel::checkoutLine() const {
    return checkoutRunning_ ? q("running " + checkoutDevice_) : QStringLiteral("run the app on your checkout");
}

QStringList ProjectPanel::groupTitles() { return {QStringLiteral("Needs you"), QStringLiteral("Working"), QStringLiteral("Done")}; }

QString ProjectPanel::gitSetUpLabel() const {
    return settingUpGit_ ? QString::fromUtf8("Setting up git\u2026") : QStringLiteral("Set up git for tasks");
}

QString ProjectPanel::gitSetUpHelp() const {
    return QStringLiteral(
        "git init, then everything here as the first commit: each task gets its own branch, worktree and simulator");
}

// Does nothing without a project, when the folder has a repository root, or while a set-up runs,
// as the last refresh saw it.
void ProjectPanel::setUpGit() {
    if (project_ && offersGitSetUp_ && !settingUpGit_) project_->setUpGit();
}

}  // namespace pevra

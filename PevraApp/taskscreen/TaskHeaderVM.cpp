/*
 * Works out the header's words from the task's record, its runner, the project and the run status
 * each time they are read; only the pair of clock-dependent words is kept. The change signals of
 * those sources all end in the one headerChanged, so views reread every property together. Task,
 * project and run are held weakly, and the getters that read the task answer with an empty or
 * false value once it is gone.
 */
#include "taskscreen/TaskHeaderVM.h"

#include "shell/SetIfChanged.h"
#include "taskscreen/DoneWords.h"
#include "tasks/ProjectStore.h"
#include "project/RunStatus.h"
#include "shell/RelativeClock.h"
#include "project/RowLists.h"
#include "tasks/TaskVM.h"
#include "support/LocaleTime.h"

namespace pevra {

TaskHeaderVM::TaskHeaderVM(TaskVM& task, ProjectStore* project, RunStatus* run, QObject* parent)
    : QObject(parent), task_(&task), project_(project), run_(run) {
    connect(task_, &TaskVM::recordChanged, this, &TaskHeaderVM::headerChanged);
    if (project_) {
        connect(&project_->repository(), &ProjectRepository::descriptionChanged, this, &TaskHeaderVM::headerChanged);
        connect(&project_->repository(), &ProjectRepository::repositoryChanged, this, &TaskHeaderVM::headerChanged);
    }
    // Filled before the clock is connected, so the first tick compares with what the views could
    // already read. A task merged 4 seconds ago starts with true; the first tick past 6 seconds
    // finds false and sends one headerChanged.
    timeWords_ = {created(), mergedFresh()};
    connect(&RelativeClock::shared(), &RelativeClock::ticked, this, [this] {
        std::pair<QString, bool> now{created(), mergedFresh()};
        setIfChanged(timeWords_, now, this, &TaskHeaderVM::headerChanged);
    });
    if (!run_) return;
    // The braced list compiles only while these signals share one signature; a signal with other
    // parameters needs a connect of its own.
    for (auto sig : {&RunStatus::stateChanged, &RunStatus::runChanged, &RunStatus::preparingChanged,
                     &RunStatus::progressChanged, &RunStatus::prepareErrorChanged})
        connect(run_, sig, this, &TaskHeaderVM::headerChanged);
}

QString TaskHeaderVM::title() const {
    if (!task_) return {};
    if (task_->record().isBase && project_) return QString::fromStdString(project_->title());
    return QString::fromStdString(task_->record().title);
}

// The base task shows the project's title, so a new name in its record would not appear there.
bool TaskHeaderVM::canRename() const { return task_ && !task_->record().isBase; }

QString TaskHeaderVM::statusLine() const {
    if (!task_) return {};
    PaneWords::StatusFacts f;
    f.prepareError = run_ && run_->prepareError().has_value();
    f.isBase = task_->record().isBase;
    f.status = task_->record().status;
    f.state = task_->runner().state();
    return QString::fromStdString(PaneWords::statusLine(f, task_->record()));
}

QString TaskHeaderVM::statusName() const { return task_ ? QString::fromStdString(toString(task_->record().status)) : QString(); }

QString TaskHeaderVM::stateChip() const {
    if (!task_) return {};
    if (run_ && run_->preparing()) return "Reading the project";
    // A ready session gets no chip; the chip names only the states on the way there or away from
    // it.
    if (task_->runner().isRunning() && task_->runner().state() != Session::State::ready)
        return QString::fromStdString(stateWord(task_->runner().state()));
    return {};
}

QString TaskHeaderVM::progress() const {
    // While the project is read the chip says so alone; the words beside it follow a running
    // session's steps.
    if (!run_ || run_->preparing()) return {};
    const QString words = QString::fromStdString(run_->progress());
    // Words that only repeat the chip ("Reading the project…" beside "Reading the project") go.
    QString bare = words.trimmed();
    while (bare.endsWith(QChar(0x2026)) || bare.endsWith('.')) bare.chop(1);
    // The stripped copy serves the comparison alone; words that differ from the chip go out with
    // their dots.
    if (bare.compare(stateChip(), Qt::CaseInsensitive) == 0) return {};
    return words;
}

QString TaskHeaderVM::branch() const {
    return task_ ? QString::fromStdString(task_->record().branch.value_or("")) : QString();
}

QString TaskHeaderVM::created() const {
    if (!task_) return {};
    return QString::fromStdString(LocaleTime::relative(task_->record().created, RelativeClock::now()));
}

bool TaskHeaderVM::live() const { return task_ && task_->runner().isRunning(); }

bool TaskHeaderVM::done() const { return task_ && task_->record().status == TaskRecord::Status::done; }

bool TaskHeaderVM::mergedMark() const {
    if (!done()) return false;
    // A done task without an outcome counts as merged; any other text, even in different case,
    // gives no mark.
    const std::string o = task_->record().outcome.value_or("");
    return o == "merged" || o == "pr merged" || o.empty();
}

bool TaskHeaderVM::mergedFresh() const {
    if (!task_ || !task_->record().merged) return false;
    // The limit is exclusive: 5.9 seconds is fresh, 6 is not. No record change marks that moment,
    // so the clock tick connected in the constructor announces it.
    return RelativeClock::now() - *task_->record().merged < std::chrono::seconds(6);
}

QString TaskHeaderVM::doneSentenceText() const {
    if (!task_) return {};
    return QString::fromStdString(doneSentence(task_->record(), project_ ? project_->repository().branch() : std::string()));
}

void TaskHeaderVM::rename(const QString& name) {
    if (task_) task_->rename(name.toStdString());
}

}  // namespace pevra

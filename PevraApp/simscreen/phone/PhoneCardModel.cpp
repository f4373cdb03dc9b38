/*
 * Turns the run's status and the task's record into the card's words and buttons; the getters
 * compute their answers on demand from runner_ and side_. face() is the pivot: titles, details,
 * hints and the chip branch on the string it returns, so its order of checks decides them too.
 * setRunner and setTask join the sources' signals to the single changed() signal, after which
 * bound properties are read again. Actions go either to the runner or through the callbacks that
 * readTask stores in side_.
 */
#include "simscreen/phone/PhoneCardModel.h"

#include "shell/AppDefaults.h"
#include "model/AppModel.h"
#include "taskscreen/DoneWords.h"
#include "tasks/ProjectStore.h"
#include "simscreen/phone/SchemePick.h"
#include "simscreen/phone/SpeedUp.h"
#include "tasks/TaskVM.h"
#include "shell/SetIfChanged.h"

#include <filesystem>

namespace pevra {

PhoneCardModel::PhoneCardModel(QObject* parent) : QObject(parent) {}

QObject* PhoneCardModel::runnerObject() const { return runner_.data(); }
void PhoneCardModel::setRunnerObject(QObject* o) { setRunner(qobject_cast<ProjectVM*>(o)); }
QObject* PhoneCardModel::taskObject() const { return task_.data(); }
void PhoneCardModel::setTaskObject(QObject* o) { setTask(qobject_cast<TaskVM*>(o)); }

void PhoneCardModel::setRunner(ProjectVM* runner) {
    if (!assignIfChanged(runner_, runner)) return;
    // The old runner may live on, so its connections are cut first; otherwise its signals would
    // keep refreshing a card that shows another run.
    for (auto& c : wires_) disconnect(c);
    wires_.clear();
    if (runner) {
        // The braced list works because these signals share one pointer type; a signal with other
        // parameters needs a connect of its own.
        for (auto sig : {&RunStatus::stateChanged, &RunStatus::runChanged, &RunStatus::preparingChanged,
                         &RunStatus::prepareErrorChanged, &RunStatus::lastErrorChanged, &RunStatus::progressChanged,
                         &RunStatus::failureChanged})
            wires_.push_back(connect(runner->status(), sig, this, &PhoneCardModel::changed));
        for (auto sig : {&ProjectSetup::schemesChanged, &ProjectSetup::schemeChanged, &ProjectSetup::deviceNameChanged})
            wires_.push_back(connect(runner->setup(), sig, this, &PhoneCardModel::changed));
    }
    // Sent for a null runner too, so that the card leaves the old run's face.
    emit changed();
}

void PhoneCardModel::setTask(TaskVM* task) {
    if (!assignIfChanged(task_, task)) return;
    if (task) {
        // A runner that is already set wins; the task's project is used only to fill a gap.
        if (!runner_) setRunner(projectVMOf(*task));
        connect(task, &TaskVM::recordChanged, this, [this] { readTask(); });
    }
    readTask();
}

// Swaps the whole side, callbacks included. It holds until readTask next runs with a task and
// builds a new one.
void PhoneCardModel::setTaskSide(TaskSide side) {
    side_ = std::move(side);
    emit changed();
}

void PhoneCardModel::readTask() {
    // With no task, side_ is left as it is and only the signal goes out.
    if (!task_) return emit changed();
    TaskSide s;
    TaskVM* task = task_;
    // The callbacks can be called after the task is gone. The QPointer is null by then, and those
    // that capture it check it before use.
    QPointer<TaskVM> guard(task);
    s.status = toString(task->record().status);
    s.outcome = task->record().outcome;
    s.baseBranch = task->project().baseBranch();
    TaskVM* base = nullptr;
    for (TaskVM* t : task->project().tasks())
        if (t->record().isBase) {
            base = t;
            break;
        }
    // False both when the project has no base task and when this task is the base, so the card
    // never offers to run the task it already shows.
    s.hasOtherBase = base && base != task;
    s.chatBusy = [guard] { return guard && guard->chat().busy(); };
    s.send = [guard](const std::string& text, const std::string& shown) {
        if (guard) guard->chat().send(text, true, shown, {});
    };
    s.start = [guard] {
        if (guard) guard->start();
    };
    // Selecting the checkout's task starts its run when it can start: starting it again here
    // would ask for a second start while the first still waits for the project.
    s.runBase = [guard, id = base ? std::optional(base->id()) : std::nullopt] {
        // The base task is remembered by id rather than by pointer, so nothing dangles if it is
        // removed before the button is pressed.
        if (guard && id) guard->project().select(*id);
    };
    s.open = [](const std::string& file, std::optional<long long> line) {
        // The app model is looked up at the moment of the call and may be null, in which case
        // nothing opens.
        if (auto* m = AppModel::shared()) m->viewer().open(file, line);
    };
    s.mayReplaceViewer = [](const std::string& file) {
        auto* m = AppModel::shared();
        return m && m->viewer().mayReplace(file);
    };
    side_ = std::move(s);
    emit changed();
}

// Derived from lastError at each call, so it can't lag behind the run. Callers must test the
// result: without a runner or an error there is no issue.
std::optional<BuildIssue> PhoneCardModel::issue() const {
    if (!runner_ || !runner_->status()->lastError()) return std::nullopt;
    return BuildIssue::first(*runner_->status()->lastError());
}

// The first match wins. A new read shows "reading" even while an old prepareError is set, and a
// running or failed run hides that the task is done. "unreadable" and "failed" imply a runner, and
// "unreadable" also a prepareError, which is why other methods dereference them unchecked.
QString PhoneCardModel::face() const {
    if (!runner_) return "notRunning";
    if (runner_->status()->preparing()) return "reading";
    if (runner_->status()->prepareError()) return "unreadable";
    if (runner_->status()->isRunning()) return "running";
    if (runner_->status()->state() == Session::State::failed) return "failed";
    if (side_.status == "done") return "done";
    return "notRunning";
}

QString PhoneCardModel::title() const {
    const QString f = face();
    if (f == "unreadable") {
        auto words = StartFailure::words(*runner_->status()->prepareError());
        return words ? QString::fromStdString(words->title) : "Couldn't read the project";
    }
    if (f == "failed") {
        auto words = runner_->status()->failureWords();
        return words ? QString::fromStdString(words->title) : "Build failed";
    }
    if (f == "done") {
        // doneWord takes a record, so a blank one carries just the outcome.
        TaskRecord r;
        r.outcome = side_.outcome;
        return QString::fromStdString(doneWord(r));
    }
    if (f == "notRunning") {
        // A missing runner counts as idle and reads "Not running".
        const auto s = runner_ ? runner_->status()->state() : Session::State::idle;
        return s == Session::State::appExited ? "The app quit" : s == Session::State::stopped ? "Stopped" : "Not running";
    }
    // The "reading" and "running" faces have no title of their own here.
    return {};
}

QString PhoneCardModel::detail() const {
    const QString f = face();
    if (f == "unreadable") {
        auto words = StartFailure::words(*runner_->status()->prepareError());
        return QString::fromStdString(words ? words->detail : *runner_->status()->prepareError());
    }
    // Falls from the most worked text to the least: the failure's own words, then the first
    // issue's message, then the complete error text. detailRaw repeats these conditions, so the
    // two must change together.
    if (f == "failed") {
        if (auto words = runner_->status()->failureWords()) return QString::fromStdString(words->detail);
        if (auto i = issue()) return QString::fromStdString(i->message);
        if (runner_->status()->lastError()) return QString::fromStdString(*runner_->status()->lastError());
    }
    return {};
}

// True when detail() shows error text as it came, with neither prepared words nor an issue picked
// from it.
bool PhoneCardModel::detailRaw() const {
    const QString f = face();
    if (f == "unreadable") return !StartFailure::words(*runner_->status()->prepareError());
    if (f == "failed") return !runner_->status()->failureWords() && !issue() && runner_->status()->lastError();
    return false;
}

QString PhoneCardModel::hint() const {
    const QString f = face();
    if (f == "unreadable") return QString::fromStdString(runner_->status()->prepareHint().value_or(""));
    if (f == "failed") return QString::fromStdString(runner_->status()->buildHint().value_or(""));
    return {};
}

QString PhoneCardModel::stateLabel(const QString& state) {
    static const std::map<QString, QString> labels = {
        {"preparing", "Reading the project"}, {"building", "Building"},     {"launching", "Launching"},
        {"ready", "Running"},                 {"reloading", "Reloading"},   {"rebuilding", "Rebuilding"},
        {"appExited", "The app quit"}};
    // A state outside the table, such as "idle", gives an empty label.
    auto it = labels.find(state);
    return it != labels.end() ? it->second : QString();
}

QString PhoneCardModel::chipLabel() const {
    return face() == "running" ? stateLabel(QString::fromUtf8(SessionTypes::rawValue(runner_->status()->state()))) : QString();
}

QString PhoneCardModel::progress() const { return runner_ ? QString::fromStdString(runner_->status()->progress()) : QString(); }

QString PhoneCardModel::issueLocation() const {
    // Prepared failure words replace the issue in detail(), so its location would point at
    // something the card doesn't mention.
    if (face() != "failed" || !runner_ || runner_->status()->failureWords()) return {};
    auto i = issue();
    return i ? QString::fromStdString(i->location().value_or("")) : QString();
}

bool PhoneCardModel::showFix() const {
    if (face() != "failed") return false;
    auto i = issue();
    // A fix needs a file to point at and a prompt to send; fix() relies on this check when it
    // dereferences the prompt.
    return i && i->file && runner_->status()->fixPrompt();
}

// A missing chatBusy callback counts as a chat that is free.
bool PhoneCardModel::fixEnabled() const { return showFix() && !(side_.chatBusy && side_.chatBusy()); }

bool PhoneCardModel::buildAgainPrimary() const {
    auto i = issue();
    return !i || !i->file;
}

int PhoneCardModel::schemeCount() const { return runner_ ? int(runner_->setup()->schemes().size()) : 0; }

QString PhoneCardModel::schemeText() const {
    // With no scheme chosen, three schemes read "Choose a scheme", while one or none reads "the
    // app".
    if (!runner_ || runner_->setup()->scheme().empty()) return schemeCount() >= 2 ? "Choose a scheme" : "the app";
    return QString::fromStdString(runner_->setup()->scheme());
}

bool PhoneCardModel::schemeHint() const {
    // Two or more schemes can only come from a runner, so the dereference below needs no check.
    if (face() != "notRunning" || schemeCount() < 2) return false;
    AppDefaults& d = defaults_ ? *defaults_ : AppDefaults::shared();
    return !schemePickedByHand(d, runner_->folder());
}

QString PhoneCardModel::deviceLine() const {
    if (!runner_ || runner_->setup()->deviceName().empty()) return "on a simulator";
    return QString::fromStdString("on " + runner_->setup()->deviceName());
}

bool PhoneCardModel::noSchemes() const { return schemeCount() == 0; }

QString PhoneCardModel::runBaseLabel() const {
    if (face() != "done" || side_.outcome == std::optional<std::string>("discarded") || !side_.hasOtherBase) return {};
    return QString::fromStdString("Run " + side_.baseBranch);
}

QString PhoneCardModel::doneSentence() const {
    if (face() != "done") return {};
    TaskRecord r;
    r.outcome = side_.outcome;
    // The namespace is spelled out because this method's own name would otherwise hide the free
    // function.
    return QString::fromStdString(pevra::doneSentence(r, side_.baseBranch));
}

void PhoneCardModel::tryAgain() {
    if (runner_) runner_->setup()->prepare();
}

void PhoneCardModel::stop() {
    if (runner_) runner_->stop(false);
}

void PhoneCardModel::run() {
    if (noSchemes()) return;
    // The task's start comes first; the runner is started directly only when no such callback is
    // set.
    if (side_.start) side_.start();
    else if (runner_) runner_->startWhenPrepared();
}

void PhoneCardModel::fix() {
    if (!fixEnabled() || !side_.send) return;
    auto i = issue();
    // The first argument is the prompt and the second the text shown for it; the latter ends after
    // the colon and space when the issue has no location.
    side_.send(*runner_->status()->fixPrompt(), "Fix the build: " + (i ? i->location().value_or("") : std::string()));
}

void PhoneCardModel::showLog() {
    const auto path = runner_ ? runner_->activity()->buildLogPath() : std::nullopt;
    std::error_code ec;
    // The error_code overload keeps a failing file check from throwing; such a path counts as no
    // log.
    if (path && std::filesystem::exists(*path, ec)) {
        // An existing log ends the call here even if the viewer may not be replaced, so the
        // console doesn't open in its stead.
        if (side_.mayReplaceViewer && side_.mayReplaceViewer(*path) && side_.open) side_.open(*path, std::nullopt);
        return;
    }
    if (showErrors) showErrors();
    emit showErrorsRequested();
}

void PhoneCardModel::openLocation() {
    auto i = issue();
    // The viewer is asked before opening, and without that callback nothing opens.
    if (!i || !i->file || !side_.mayReplaceViewer || !side_.mayReplaceViewer(*i->file)) return;
    if (side_.open) side_.open(*i->file, i->line ? std::optional<long long>(*i->line) : std::nullopt);
}

void PhoneCardModel::runBase() {
    // The label doubles as the permission: when it is empty, the call does nothing.
    if (!runBaseLabel().isEmpty() && side_.runBase) side_.runBase();
}

}  // namespace pevra

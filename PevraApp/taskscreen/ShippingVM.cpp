/*
 * Turns one snapshot of a task, the Facts struct, into the strings, flags and lists that the
 * shipping row and the activity panel bind to. bind() connects the task's signals to readTask(),
 * which builds new Facts and hands them to setFacts(); the getters then work out their answers
 * from facts_ on demand and cache nothing. Requests run the other way, through the callbacks that
 * bind() puts in actions_. Push, merge and open requests first check the busy flags in the
 * snapshot, so what they let through depends on the latest facts.
 */
#include "taskscreen/ShippingVM.h"

#include "shell/SetIfChanged.h"
#include "taskscreen/wording/CardWords.h"
#include "project/LogEntry.h"
#include "taskscreen/wording/PanelWords.h"
#include "tasks/ProjectStore.h"
#include "tasks/ProjectVMRunner.h"
#include "project/RowLists.h"
#include "tasks/TaskVM.h"
#include "xcode/BuildIssue.h"

namespace pevra {

ShippingVM::ShippingVM(QObject* parent) : QObject(parent) {}

// The one changed signal covers all the derived properties, so equal facts should stay silent. The
// comparison takes in the whole struct, log and console tails included.
void ShippingVM::setFacts(Facts facts) {
    setIfChanged(facts_, std::move(facts), this, &ShippingVM::changed);
}

bool ShippingVM::showRow() const { return facts_.files > 0 && !facts_.chatBusy && !facts_.done && !facts_.isBase; }

// The first match wins, so the order matters: without a worktree the answer is "checkout" even if
// there is a pull request, and a pull request beats a remote. A worktree with a remote slug but no
// pull request gives "split", and with neither it gives "merge".
QString ShippingVM::cluster() const {
    if (!facts_.worktree) return "checkout";
    if (facts_.pr) return "pr";
    if (facts_.remoteSlug) return "split";
    return "merge";
}

QString ShippingVM::prLabel() const { return facts_.pr ? QString::fromStdString(facts_.pr->label()) : QString(); }
QString ShippingVM::prTint() const { return facts_.pr ? QString::fromStdString(PanelWords::prTint(*facts_.pr)) : QString(); }

QVariantMap ShippingVM::prChip() const {
    if (!facts_.pr) return {};
    return {{"number", facts_.pr->number},
            {"url", linkURL()},
            {"merged", facts_.pr->state == GitHub::PR::State::merged},
            {"label", prLabel()},
            {"tint", prTint()}};
}

// The draft flag alone is not enough: a pull request can be closed while still a draft, and then
// there is nothing to mark ready.
bool ShippingVM::showMarkReady() const {
    return facts_.pr && facts_.pr->isDraft && facts_.pr->state == GitHub::PR::State::open;
}

bool ShippingVM::showPush() const { return facts_.pr && facts_.unpushed; }
QString ShippingVM::pushTitle() const { return facts_.pushing ? "Pushing\u2026" : "Push update"; }

QString ShippingVM::mainPRTitle() const {
    if (facts_.pushing) return "Opening\u2026";
    return facts_.draftPRs ? "Open draft PR" : "Open PR";
}

QString ShippingVM::mergeTitle() const {
    return facts_.merging ? QString("Merging\u2026") : QString::fromStdString("Merge into " + facts_.baseBranch);
}

QVariantList ShippingVM::popoverRows() const {
    auto row = [](const std::string& title, const std::string& detail) {
        return QVariantMap{{"title", QString::fromStdString(title)}, {"detail", QString::fromStdString(detail)}};
    };
    // The order of the rows is a contract with chooseRow(), which acts on the bare index. Move a
    // row here and its branch there must move too.
    return {row("Open pull request", "Ready for review on " + facts_.remoteSlug.value_or("")),
            row("Open as draft", "Push and open a draft you can finish later"),
            row("Merge into " + facts_.baseBranch + " locally", "Squash onto your checkout, no PR")};
}

// Only a count of exactly 1 is singular: 1 gives "Review 1 file", while 0 and 4 give "0 files" and
// "4 files".
QString ShippingVM::reviewLabel() const {
    return QString("Review %1 file%2").arg(facts_.files).arg(facts_.files == 1 ? "" : "s");
}

// Only web addresses: a record read from disk could hold any scheme.
QString ShippingVM::linkURL() const {
    if (!facts_.pr || !isWebAddress(facts_.pr->url)) return {};
    return QString::fromStdString(facts_.pr->url);
}

// The run's error wins over the task's. A task error equal to the merge refusal gives an empty
// summary, but a run error is shown even when its text is the same.
QString ShippingVM::activitySummary() const {
    const auto& error = facts_.runLastError ? facts_.runLastError : facts_.taskLastError;
    // A refused merge has its own line, above this one.
    if (!error || (!facts_.runLastError && error == facts_.mergeRefusal)) return {};
    std::string words;
    // Wording goes from the ready-made title, to the first build issue found in the run's error,
    // to the raw text. An issue with location L and message M reads "· L: M", or "· M" without a
    // location. A task error is not searched for build issues.
    if (facts_.failureTitle) {
        words = *facts_.failureTitle;
    } else if (auto issue = facts_.runLastError ? BuildIssue::first(*facts_.runLastError) : std::nullopt) {
        auto where = issue->location();
        words = where ? *where + ": " + issue->message : issue->message;
    } else {
        words = *error;
    }
    return QString::fromStdString("\u00B7 " + words);
}

QString ShippingVM::mergeRefusal() const {
    return facts_.mergeRefusal ? QString::fromStdString("Couldn't merge: " + *facts_.mergeRefusal) : QString();
}

QVariantList ShippingVM::logRows() const {
    QVariantList out;
    // Sizes are unsigned, so 10 - 60 would wrap to a huge index; the test makes short logs start
    // at 0. With 75 entries the loop starts at 15 and keeps the last 60 in their order.
    const size_t from = facts_.log.size() > 60 ? facts_.log.size() - 60 : 0;
    for (size_t i = from; i < facts_.log.size(); ++i) {
        const auto& e = facts_.log[i];
        out.push_back(QVariantMap{{"time", e.date.toString("HH:mm:ss")},
                                  {"text", QString::fromStdString(e.text)},
                                  {"failure", e.failure}});
    }
    return out;
}

QStringList ShippingVM::consoleLines() const {
    QStringList out;
    // The same tail rule with 40: 100 lines start at index 60. readTask() has already cut to this
    // length, so the limit counts for facts passed straight to setFacts().
    const size_t from = facts_.console.size() > 40 ? facts_.console.size() - 40 : 0;
    for (size_t i = from; i < facts_.console.size(); ++i) out.push_back(QString::fromStdString(facts_.console[i]));
    return out;
}

void ShippingVM::setShowDetails(bool on) {
    setIfChanged(showDetails_, on, this, &ShippingVM::changed);
}

void ShippingVM::setPROptions(bool on) {
    setIfChanged(prOptions_, on, this, &ShippingVM::changed);
}

void ShippingVM::markReady() {
    if (actions_.markReady) actions_.markReady();
}

void ShippingVM::pushUpdate() {
    // Calling an empty std::function throws, so before an action is set the request is simply
    // dropped.
    if (facts_.pushing || !actions_.pushUpdate) return;
    actions_.pushUpdate();
}

void ShippingVM::merge() {
    if (facts_.merging || !actions_.merge) return;
    actions_.merge();
}

void ShippingVM::openPR() { openPRWith(facts_.draftPRs); }

void ShippingVM::openPRWith(bool draft) {
    // The pushing flag is shared with pushUpdate(): while either kind of push is reported, both
    // requests are dropped.
    if (facts_.pushing || !actions_.openPR) return;
    actions_.openPR(draft);
}

// An index outside 0 to 2 only closes the popover. Rows 0 and 1 pass the draft choice explicitly
// and so ignore the draftPRs setting that openPR() follows.
void ShippingVM::chooseRow(int row) {
    setPROptions(false);
    if (row == 0) openPRWith(false);
    else if (row == 1) openPRWith(true);
    else if (row == 2) merge();
}

void ShippingVM::review() {
    if (actions_.review) actions_.review();
}

void ShippingVM::bind(TaskVM* task, std::function<void()> openReview) {
    // task_ is a QPointer, so a task that was already destroyed reads as null here; Qt removed its
    // connections when it went.
    if (task_) {
        disconnect(task_, nullptr, this, nullptr);
        disconnect(&task_->flags(), nullptr, this, nullptr);
    }
    task_ = task;
    if (!task) return;
    // The braced list compiles only because these signals share one member pointer type. A signal
    // with another signature needs its own connect.
    for (auto sig : {&TaskVM::recordChanged, &TaskVM::filesChanged, &TaskVM::lastErrorChanged})
        connect(task, sig, this, &ShippingVM::readTask);
    connect(&task->flags(), &TaskGitFlags::flagsChanged, this, &ShippingVM::readTask);
    if (auto* run = dynamic_cast<ProjectVMRunner*>(&task->runner())) {
        auto& vm = run->vm();
        connect(&vm.activity()->log(), &LogList::countChanged, this, &ShippingVM::readTask);
        connect(&vm.console()->lines(), &ConsoleList::countChanged, this, &ShippingVM::readTask);
        connect(vm.status(), &RunStatus::lastErrorChanged, this, &ShippingVM::readTask);
        connect(vm.status(), &RunStatus::failureChanged, this, &ShippingVM::readTask);
    }
    // The actions may outlive the task. Holding a QPointer instead of the raw pointer turns a late
    // click into a no-op.
    QPointer<TaskVM> t(task);
    actions_.markReady = [t] { if (t) t->markReady(); };
    actions_.pushUpdate = [t] { if (t) t->pushUpdate(); };
    actions_.merge = [t] { if (t) t->mergeAndSay(); };
    actions_.openPR = [t](bool draft) { if (t) t->openPR(draft); };
    actions_.review = std::move(openReview);
    // Signals report later changes only, so the present state has to be read once by hand.
    readTask();
}

// Builds the whole snapshot anew instead of patching facts_, so fields from different moments do
// not mix. This also replaces the chatBusy value last given to setChatBusy() with the task's own.
void ShippingVM::readTask() {
    if (!task_) return;
    const auto& r = task_->record();
    Facts f;
    f.worktree = r.worktree.has_value();
    f.pr = r.pr;
    f.files = int(task_->files().size());
    f.chatBusy = task_->chat().busy();
    f.done = r.status == TaskRecord::Status::done;
    f.isBase = r.isBase;
    f.pushing = task_->pushing();
    f.merging = task_->merging();
    f.unpushed = task_->flags().unpushed();
    // Without a remote the slug stays empty, which is what makes cluster() answer "merge" instead
    // of "split".
    if (auto& remote = task_->project().remote()) f.remoteSlug = remote->slug();
    f.draftPRs = task_->project().settings().draftPRs;
    f.baseBranch = task_->project().baseBranch();
    f.taskLastError = task_->lastError();
    f.mergeRefusal = task_->flags().mergeRefusal();
    if (auto* run = dynamic_cast<ProjectVMRunner*>(&task_->runner())) {
        auto& vm = run->vm();
        // Only the tails the panel shows: a busy console appends often.
        const auto& log = vm.activity()->log().rows();
        for (size_t i = log.size() > 60 ? log.size() - 60 : 0; i < log.size(); ++i) {
            const auto& e = log[i];
            f.log.push_back({e.date, e.kind == LogEntry::Kind::error || e.kind == LogEntry::Kind::failed, e.text.toStdString()});
        }
        const auto& console = vm.console()->lines().rows();
        for (size_t i = console.size() > 40 ? console.size() - 40 : 0; i < console.size(); ++i)
            f.console.push_back(console[i].toStdString());
        f.runLastError = vm.status()->lastError();
        if (auto w = vm.status()->failureWords()) f.failureTitle = w->title;
    } else {
        // Other kinds of runner offer only an error and its words here, so the log and console
        // stay empty for them.
        f.runLastError = task_->runner().lastError();
        if (auto w = task_->runner().failureWords()) f.failureTitle = w->title;
    }
    setFacts(std::move(f));
}

}  // namespace pevra

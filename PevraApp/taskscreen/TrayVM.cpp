/*
 * Turns a snapshot of a project run's state into one choice of what the tray shows, and derives
 * its words, symbol and button labels from that choice. Signals of the bound run lead to a fresh
 * snapshot, which goes through setInputs into choose(); the busy flag and the done words, kept
 * outside the snapshot, end in choose() too. The getters compute on demand from kind_ and inputs_,
 * so the two must change together before changed() is emitted.
 */
#include "taskscreen/TrayVM.h"

#include "shell/AppTimer.h"
#include "shell/GuiPost.h"
#include "taskscreen/wording/TrayWords.h"
#include "support/Text.h"

#include <QPointer>

namespace pevra {

TrayVM::TrayVM(QObject* parent) : QObject(parent) {}

TrayVM::~TrayVM() {
    for (auto& f : flashes_) f->cancel();
}

void TrayVM::setInputs(Inputs inputs) {
    if (inputs == inputs_) return;
    inputs_ = std::move(inputs);
    choose();
}

void TrayVM::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    choose();
}

// The first match wins, so the order is the priority: with a reload failure and two relaunch
// values, an idle tray shows failed and a busy one relaunch. Getters dereference the optional
// behind kind_ without testing it, so a kind may be chosen only where its optional is set.
void TrayVM::choose() {
    const auto& in = inputs_;
    if (in.missingProject) kind_ = Kind::missing;
    else if (in.held) kind_ = Kind::held;
    else if (in.pendingRebuild) kind_ = Kind::rebuild;
    else if (in.reloadFailure && !busy_) kind_ = Kind::failed;  // shown again when the turn ends
    else if (in.relaunchApplies && !in.relaunchApplies->empty()) kind_ = Kind::relaunch;
    else if (trayDone_) kind_ = Kind::done;
    else kind_ = Kind::none;
    // Sent even when the kind stays the same, since the words or counts under it may differ.
    emit changed();
}

std::string TrayVM::keyOf(Kind kind, const std::string& doneWords) {
    switch (kind) {
    case Kind::none: return "";
    case Kind::failed: return "failed";
    case Kind::held: return "held";
    case Kind::relaunch: return "relaunch";
    // The words are part of the key, so a flash with other words changes the key though the kind
    // stays done.
    case Kind::done: return "done " + doneWords;
    case Kind::missing: return "missing";
    case Kind::rebuild: return "rebuild";
    }
    return "";
}

QString TrayVM::kindName() const {
    const auto k = keyOf(kind_, "");
    // The done key has a space and the words after "done"; the name has to be the bare word.
    return QString::fromStdString(kind_ == Kind::done ? "done" : k);
}

QString TrayVM::symbol() const {
    switch (kind_) {
    case Kind::failed: return "exclamationmark.triangle.fill";
    case Kind::held: return "pause.circle";
    case Kind::relaunch: return "arrow.clockwise";
    case Kind::done: return "checkmark.circle.fill";
    case Kind::missing: return "questionmark.folder";
    case Kind::rebuild: return "hammer";
    case Kind::none: break;
    }
    return {};
}

QString TrayVM::headline() const {
    const auto& in = inputs_;
    std::string s;
    switch (kind_) {
    case Kind::failed: s = TrayWords::failedHeadline(in.reloadFailure->issue); break;
    case Kind::held: s = TrayWords::heldHeadline(busy_); break;
    case Kind::relaunch: s = TrayWords::relaunchHeadline(in.relaunchApplies->size()); break;
    case Kind::done: s = *trayDone_; break;
    case Kind::missing: s = TrayWords::missingHeadline(*in.missingProject); break;
    case Kind::rebuild: s = TrayWords::rebuildHeadline(busy_); break;
    case Kind::none: break;
    }
    return QString::fromStdString(s);
}

QString TrayVM::detail() const {
    const auto& in = inputs_;
    std::string s;
    switch (kind_) {
    case Kind::failed: s = in.reloadFailure->issue.message; break;
    case Kind::held: s = TrayWords::heldDetail(in.held->files.size()); break;
    case Kind::relaunch: s = TrayWords::relaunchDetail(*in.relaunchApplies); break;
    case Kind::missing: s = TrayWords::missingDetail; break;
    case Kind::rebuild: s = in.pendingRebuild ? RebuildWords::headline(*in.pendingRebuild) : ""; break;
    default: break;
    }
    return QString::fromStdString(s);
}

// "Open" for a failure that names a file, "Show log" for one with a log only, else no button.
QString TrayVM::openLabel() const {
    if (kind_ != Kind::failed) return {};
    const auto& f = *inputs_.reloadFailure;
    if (f.issue.file) return "Open";
    if (f.logPath) return "Show log";
    return {};
}

QString TrayVM::openHelp() const {
    if (kind_ != Kind::failed || !inputs_.reloadFailure->issue.file) return {};
    return QString::fromStdString("Open " + inputs_.reloadFailure->issue.location().value_or(""));
}

QString TrayVM::relaunchHelp() const { return QString::fromStdString(TrayWords::relaunchHelp(inputs_.returnToScreen)); }

QString TrayVM::filesLabel() const {
    if (kind_ != Kind::rebuild || !inputs_.pendingRebuild || inputs_.pendingRebuild->files().empty()) return {};
    return showRebuildFiles_ ? "Hide files" : "Files";
}

QString TrayVM::about() const {
    if (kind_ != Kind::rebuild || !inputs_.lastRebuildMs) return {};
    return QString::fromStdString(TrayWords::aboutSeconds(*inputs_.lastRebuildMs));
}

QVariantList TrayVM::rebuildFiles() const {
    QVariantList out;
    if (!showRebuildFiles_ || !inputs_.pendingRebuild) return out;
    for (auto& f : inputs_.pendingRebuild->files()) {
        auto it = inputs_.pendingRebuild->byFile.find(f);
        QVariantMap row;
        // Keeps what follows the last slash: in "src/ui/Row.qml" rfind gives 6, so the name starts
        // at 7, "Row.qml". Without a slash the whole string stays.
        row["name"] = QString::fromStdString(f.substr(f.rfind('/') == std::string::npos ? 0 : f.rfind('/') + 1));
        row["reasons"] = QString::fromStdString(it == inputs_.pendingRebuild->byFile.end() ? "" : Text::joined(it->second, "; "));
        out.push_back(row);
    }
    return out;
}

void TrayVM::flashDone(const QString& text) {
    const auto words = text.toStdString();
    trayDone_ = words;
    choose();
    QPointer<TrayVM> self(this);
    flashes_.push_back(AppTimer::after(1.8, this, [self, words] {
        // Only the words this timer was started for are cleared. With "Saved" at 0 s and "Applied"
        // at 1 s, the first timer finds other words at 1.8 s and leaves them; the second clears
        // them at 2.8 s.
        if (!self || self->trayDone_ != words) return;
        self->trayDone_.reset();
        self->choose();
    }));
    // Timers that have fired stay in the list, so it is capped: the ninth flash drops the oldest
    // handle.
    if (flashes_.size() > 8) flashes_.erase(flashes_.begin());
}

void TrayVM::setDoneWords(const QString& words) {
    std::optional<std::string> w;
    if (!words.isEmpty()) w = words.toStdString();
    if (w == trayDone_) return;
    trayDone_ = std::move(w);
    choose();
}

void TrayVM::fix() {
    if (kind_ != Kind::failed || !actions_.send) return;
    const auto& f = *inputs_.reloadFailure;
    actions_.send(TrayWords::fixRequest(f.issue, f.diagnostics), TrayWords::fixShown(f.issue));
}

void TrayVM::dismiss() {
    // Calling an empty std::function throws, so each action is tested before its call.
    if (actions_.dismissFailure) actions_.dismissFailure();
}

void TrayVM::applyNow() {
    if (actions_.applyNow) actions_.applyNow();
}

void TrayVM::relaunch() {
    if (actions_.relaunch) actions_.relaunch();
}

void TrayVM::open() {
    if (kind_ != Kind::failed) return;
    const auto& f = *inputs_.reloadFailure;
    // The same order as in openLabel(), file before log, so the button does what its label says.
    if (f.issue.file) {
        if (actions_.openFile) actions_.openFile(*f.issue.file, f.issue.line);
    } else if (f.logPath && actions_.showLog) {
        actions_.showLog(*f.logPath);
    }
}

void TrayVM::toggleFiles() {
    // Nothing else sets this flag, so a list left open is open again for the next rebuild.
    showRebuildFiles_ = !showRebuildFiles_;
    emit changed();
}

void TrayVM::closeProject() {
    if (actions_.closeProject) actions_.closeProject();
}

void TrayVM::locate() {
    if (actions_.locate) actions_.locate();
}

void TrayVM::bind(ProjectVM* runner) {
    // The null signal and slot are wildcards: every connection from these parts to this object
    // goes. Without it a former runner would still trigger readRunner(). This must come before
    // runner_ is replaced.
    if (runner_)
        for (QObject* part : std::initializer_list<QObject*>{runner_->activity(), runner_->setup(), runner_->status()})
            disconnect(part, nullptr, this, nullptr);
    runner_ = runner;
    if (!runner) return;
    for (auto sig : {&RunActivity::missingProjectChanged, &RunActivity::heldChanged, &RunActivity::pendingRebuildChanged,
                     &RunActivity::reloadFailureChanged, &RunActivity::relaunchAppliesChanged})
        connect(runner->activity(), sig, this, &TrayVM::readRunner);
    connect(runner->setup(), &ProjectSetup::returnToScreenChanged, this, &TrayVM::readRunner);
    connect(runner->status(), &RunStatus::stateChanged, this, &TrayVM::readRunner);
    // The actions look up runner_ when they are called, so a destroyed runner makes them do
    // nothing.
    actions_.dismissFailure = [this] {
        if (runner_) runner_->activity()->dismissReloadFailure();
    };
    actions_.applyNow = [this] {
        if (runner_) runner_->activity()->settle(false);
    };
    // A relaunch waits for the app: on a worker, never on the GUI thread.
    actions_.relaunch = [this] {
        if (!runner_ || !runner_->session()) return;
        auto engine = runner_->session()->engine();
        if (!engine) return;
        // The job captures the engine alone, so the worker touches neither this object nor
        // runner_.
        GuiPost::of(this)->run([engine] { engine->relaunchNow(std::nullopt); });
    };
    // The signals report later changes only; the state at binding has to be read once here.
    readRunner();
}

void TrayVM::readRunner() {
    if (!runner_) return;
    Inputs in;
    in.missingProject = runner_->activity()->missingProject();
    in.held = runner_->activity()->held();
    in.pendingRebuild = runner_->activity()->pendingRebuild();
    in.reloadFailure = runner_->activity()->reloadFailure();
    in.relaunchApplies = runner_->activity()->relaunchApplies();
    in.returnToScreen = runner_->setup()->returnToScreen();
    // Without a session or engine the time stays unset and about() is empty. No signal connected
    // in bind() is for this time itself, so it is refreshed along with the other fields.
    if (auto s = runner_->session())
        if (auto engine = s->engine()) in.lastRebuildMs = engine->lastRebuildMs();
    setInputs(std::move(in));
}

}  // namespace pevra

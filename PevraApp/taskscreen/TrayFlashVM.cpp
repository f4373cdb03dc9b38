/*
 * Turns changes in the run's activity into short confirmations for the tray. It compares each
 * signal with the state remembered from the one before: a pending rebuild starts a wait, a
 * matching history record ends it, and held files that go away are confirmed by their number.
 * Without a run nothing is connected and no words appear.
 */
#include "taskscreen/TrayFlashVM.h"

#include "shell/AppTimer.h"
#include "shell/SetIfChanged.h"
#include "taskscreen/DoneWords.h"
#include "project/RunActivity.h"

namespace pevra {

namespace {
constexpr double flashSeconds = 2.6;
}  // namespace

TrayFlashVM::TrayFlashVM(RunActivity* run, QObject* parent) : QObject(parent), run_(run) {
    if (!run_) return;
    // What is already there counts as seen, so opening a card on a running project flashes nothing
    // old.
    hadPendingRebuild_ = run_->pendingRebuild().has_value();
    if (run_->history().size()) lastRecord_ = run_->history().rows().back().id;
    if (run_->held()) heldFiles_ = run_->held()->files.size();
    connect(run_, &RunActivity::pendingRebuildChanged, this, &TrayFlashVM::pendingRebuildChanged);
    connect(&run_->history(), &QAbstractItemModel::rowsInserted, this, &TrayFlashVM::historyChanged);
    connect(&run_->history(), &QAbstractItemModel::modelReset, this, &TrayFlashVM::historyChanged);
    connect(run_, &RunActivity::heldChanged, this, &TrayFlashVM::heldChanged);
}

TrayFlashVM::~TrayFlashVM() {
    if (flashTimer_) flashTimer_->cancel();
}

void TrayFlashVM::pendingRebuildChanged() {
    const bool pending = run_->pendingRebuild().has_value();
    // The wait outlasts the pending state; only a rebuilt or failed record ends it.
    if (pending && !hadPendingRebuild_) setRebuildWaited(true);
    hadPendingRebuild_ = pending;
}

void TrayFlashVM::historyChanged() {
    std::optional<int64_t> last;
    if (run_->history().size()) last = run_->history().rows().back().id;
    if (last == lastRecord_) return;
    // Remembered even when nobody waits, so an old record cannot end a later wait.
    lastRecord_ = last;
    if (!last || !rebuildWaited_) return;
    const auto& record = run_->history().rows().back();
    using O = Session::ReloadRecord::Outcome;
    if (record.outcome != O::rebuilt && record.outcome != O::failed) return;
    setRebuildWaited(false);
    // A failed rebuild ends the wait without a confirmation.
    if (record.outcome == O::rebuilt) flashDone(QString::fromStdString(PaneWords::rebuiltFlash(record.durationMs)));
}

void TrayFlashVM::heldChanged() {
    const auto& held = run_->held();
    const std::optional<size_t> now = held ? std::optional<size_t>(held->files.size()) : std::nullopt;
    const auto before = heldFiles_;
    heldFiles_ = now;
    // Only the step to none flashes, with the last count: 3 files to none confirms 3, while 3 to 2
    // says nothing.
    if (before && !now) flashDone(QString::fromStdString(PaneWords::heldFlash(*before)));
}

void TrayFlashVM::setRebuildWaited(bool on) {
    setIfChanged(rebuildWaited_, on, this, &TrayFlashVM::rebuildWaitedChanged);
}

void TrayFlashVM::flashDone(const QString& words) {
    // Words flashed 2 seconds after others would otherwise be cleared by the first timer after 0.6
    // seconds.
    if (flashTimer_) flashTimer_->cancel();
    setIfChanged(trayDone_, words, this, &TrayFlashVM::trayDoneChanged);
    QPointer<TrayFlashVM> self(this);
    flashTimer_ = AppTimer::after(flashSeconds, this, [self] {
        if (!self || self->trayDone_.isEmpty()) return;
        self->trayDone_.clear();
        emit self->trayDoneChanged();
    });
}

}  // namespace pevra

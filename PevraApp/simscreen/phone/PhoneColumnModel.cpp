/*
 * Derives from the run what the column draws over the phone, and times the glow after a successful
 * reload. setRunner wires the run's parts to two signals: overlayChanged for the pill, overlay and
 * texts, marksChanged for the boxes. A new success in the history lights the glow through
 * historyMoved; a timer ends it, or stateMoved does so early when the next reload begins. The
 * console's open state is kept here and in the defaults, which is how columns share it.
 */
#include "simscreen/phone/PhoneColumnModel.h"

#include "shell/AppDefaults.h"
#include "shell/SetIfChanged.h"
#include "simscreen/phone/AuditList.h"
#include "simscreen/ScreenDiagnostics.h"
#include "project/ProjectVM.h"
#include "shell/PevraCommand.h"
#include "Theme/Palette.h"
#include "Theme/Theme.h"

#include <QLocale>

#include <mutex>

namespace pevra {

namespace {
using State = Session::State;
}  // namespace

QString PhoneColumnModel::debugInfo() { return ScreenDiagnostics::phoneColumnInfo(); }

// The body asks for the orientation through this callback, so it needs a relayout when the runner
// or the orientation changes. runner_ is declared before body_ and so already exists if the
// callback runs during construction.
PhoneColumnModel::PhoneColumnModel(QObject* parent)
    : QObject(parent), body_([this] { return runner_ ? QString::fromStdString(runner_->screen()->deviceOrientation()) : "portrait"; },
                             this) {}

PhoneColumnModel::~PhoneColumnModel() {
    // The timers' callbacks hold this, so pending ones are cancelled before the members go.
    for (auto& t : glowTimers_) t->cancel();
}

QObject* PhoneColumnModel::runnerObject() const { return runner_.data(); }
void PhoneColumnModel::setRunnerObject(QObject* o) { setRunner(qobject_cast<ProjectVM*>(o)); }

void PhoneColumnModel::setDefaults(AppDefaults* defaults) {
    defaults_ = defaults;
    // Expects non-null defaults. The value is only read: going through setShowConsole would write
    // it straight back.
    const bool pref = defaults_->boolean("showConsole", false);
    setIfChanged(showConsole_, pref, this, &PhoneColumnModel::showConsoleChanged);
}

void PhoneColumnModel::setRunner(ProjectVM* runner) {
    if (!assignIfChanged(runner_, runner)) return;
    for (auto& c : wires_) disconnect(c);
    wires_.clear();
    // Defaults given earlier are kept; otherwise the shared ones are read at the first change of
    // runner.
    if (!defaults_) setDefaults(&AppDefaults::shared());
    if (runner) {
        const auto overlay = [this] { emit overlayChanged(); };
        wires_.push_back(connect(runner->screen(), &PhoneScreen::agentDrivingChanged, this, overlay));
        wires_.push_back(connect(runner->picks(), &ElementPicks::pickModeChanged, this, overlay));
        wires_.push_back(connect(runner->accessibility(), &AccessibilityAudit::auditChanged, this, overlay));
        for (auto sig : {&RunStatus::stateChanged, &RunStatus::runChanged, &RunStatus::progressChanged})
            wires_.push_back(connect(runner->status(), sig, this, overlay));
        wires_.push_back(connect(runner->status(), &RunStatus::stateChanged, this, [this] { stateMoved(); }));
        for (auto sig : {&RunActivity::xcodeBuildShownChanged, &RunActivity::xcodeBuildSourceChanged})
            wires_.push_back(connect(runner->activity(), sig, this, overlay));
        const auto marks = [this] { emit marksChanged(); };
        for (auto sig : {&ElementPicks::pickModeChanged, &ElementPicks::pickHoverChanged, &ElementPicks::pickMarkersChanged})
            wires_.push_back(connect(runner->picks(), sig, this, marks));
        wires_.push_back(connect(runner->accessibility(), &AccessibilityAudit::auditChanged, this, marks));
        wires_.push_back(connect(runner->screen(), &PhoneScreen::deviceOrientationChanged, this, [this] { body_.relayout(); }));
        // One new entry may raise both signals below; historyMoved compares counts, so the second
        // call does nothing.
        auto* history = &runner->activity()->history();
        wires_.push_back(connect(history, &HistoryList::countChanged, this, [this] { historyMoved(); }));
        wires_.push_back(connect(history, &QAbstractItemModel::rowsInserted, this, [this] { historyMoved(); }));
        // Starts from the entries already there, so switching to a run with past reloads doesn't
        // light the glow.
        historyCount_ = int(history->size());
    }
    body_.relayout();
    emit runnerChanged();
    emit overlayChanged();
    emit marksChanged();
}

void PhoneColumnModel::setLive(bool live) {
    if (!setIfChanged(live_, live, this, &PhoneColumnModel::liveChanged)) return;
    // overlay() and dimCard() depend on live_ as well, but are announced by this other signal.
    emit overlayChanged();
}

// Only one pill fits, so the order is the priority: a driving agent hides pick mode, and pick mode
// hides the audit.
QString PhoneColumnModel::pill() const {
    if (!runner_) return {};
    if (runner_->screen()->agentDriving()) return "agent";
    if (runner_->picks()->pickMode()) return "pick";
    if (runner_->accessibility()->audit()) return "audit";
    return {};
}

bool PhoneColumnModel::showsFramebuffer() const {
    if (!runner_ || !runner_->session() || !runner_->session()->device()) return false;
    const State s = runner_->status()->state();
    // Needs a device and either an app that has been launched or an Xcode build being shown;
    // during "building" or "launching" alone it is false.
    return s == State::ready || s == State::reloading || s == State::rebuilding || runner_->activity()->xcodeBuildShown();
}

QString PhoneColumnModel::udid() const {
    if (!runner_ || !runner_->session()) return {};
    auto device = runner_->session()->device();
    return device ? QString::fromStdString(device->udid) : QString();
}

// An Xcode build over a live picture comes first. After that, a live "ready" run has nothing over
// it, a live "reloading" one has the chip, and a live "building" one has the card, as does
// everything that isn't live.
QString PhoneColumnModel::overlay() const {
    if (!runner_) return "card";
    if (runner_->activity()->xcodeBuildShown() && live_) return "notice";
    const State s = runner_->status()->state();
    if (live_ && runner_->status()->isRunning() && s != State::preparing && s != State::building && s != State::launching)
        return s == State::ready ? QString() : "chip";
    return "card";
}

// Without a runner overlay() is "card", so live_ alone decides.
bool PhoneColumnModel::dimCard() const { return overlay() == "card" && live_ && !(runner_ && runner_->status()->isRunning()); }

QString PhoneColumnModel::chipLabel() const {
    if (overlay() != "chip") return {};
    // The "chip" overlay implies a runner, so it needs no check here.
    switch (runner_->status()->state()) {
        case State::reloading: return "Reloading";
        case State::rebuilding: return "Rebuilding";
        case State::appExited: return "The app quit";
        default: return {};
    }
}

QString PhoneColumnModel::noticeTitle() const {
    if (!runner_ || !runner_->activity()->xcodeBuildShown()) return {};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(runner_->activity()->xcodeBuildShown()->time_since_epoch()).count();
    // The day is taken in local time. In an English locale, a source "Xcode" and the fifth of
    // March give "Xcode from 5 Mar".
    const QDate day = QDateTime::fromMSecsSinceEpoch(ms).date();
    return QString::fromStdString(runner_->activity()->xcodeBuildSource()) + " from " + QLocale().toString(day, "d MMM");
}

QString PhoneColumnModel::noticeLine() const {
    if (!runner_) return {};
    return runner_->status()->progress().empty() ? QString::fromUtf8("Building for hot reload\u2026") : QString::fromStdString(runner_->status()->progress());
}

std::vector<PickBox> PhoneColumnModel::markers() const {
    std::vector<PickBox> out;
    if (!runner_) return out;
    // An audit's boxes replace the picked ones; the two sets are never mixed.
    if (const auto& audit = runner_->accessibility()->audit()) {
        for (const auto& issue : audit->issues) out.push_back({issue.frame, AuditList::color(issue.kind)});
        return out;
    }
    const auto palette = Palette::markers();
    const auto& picked = runner_->picks()->pickMarkers();
    // The colour follows the pick's position, not the number of boxes drawn, so a pick without a
    // frame still uses up its colour. With a palette of five, the sixth pick has index 5 and wraps
    // to colour 0.
    for (size_t i = 0; i < picked.size(); ++i)
        if (picked[i].frame) out.push_back({*picked[i].frame, palette[i % palette.size()]});
    return out;
}

std::optional<PickBox> PhoneColumnModel::highlight() const {
    if (!runner_ || !runner_->picks()->pickMode() || !runner_->picks()->pickHover() || !runner_->picks()->pickHover()->frame) return std::nullopt;
    const auto palette = Palette::markers();
    // Uses the colour the next pick would get in markers(): with two picks made, the hovered
    // element shows colour 2 and keeps it once picked.
    return PickBox{*runner_->picks()->pickHover()->frame, palette[runner_->picks()->pickMarkers().size() % palette.size()]};
}

QVariantList PhoneColumnModel::markersList() const {
    QVariantList out;
    for (const auto& m : markers()) out << QVariantMap{{"rect", m.rect}, {"color", m.color}};
    return out;
}

QVariant PhoneColumnModel::highlightValue() const {
    auto h = highlight();
    // No highlight becomes an invalid QVariant, which QML sees as undefined.
    return h ? QVariant(QVariantMap{{"rect", h->rect}, {"color", h->color}}) : QVariant();
}

void PhoneColumnModel::historyMoved() {
    if (!runner_) return;
    const int count = int(runner_->activity()->history().size());
    if (count == historyCount_) return;
    historyCount_ = count;
    // An emptied history has no last row to read, so this must come before back().
    if (count == 0) return;
    using Outcome = Session::ReloadRecord::Outcome;
    const Outcome o = runner_->activity()->history().rows().back().outcome;
    // Only a change that reached the app lights the glow; other outcomes leave it as it is.
    if (o != Outcome::hot && o != Outcome::rebuilt && o != Outcome::relaunched) return;
    setGlow(true);
    // Each success starts its own timer; an earlier one still ends the glow when it fires.
    glowTimers_.push_back(AppTimer::after(glowSeconds, this, [this] { setGlow(false); }));
    // Handles of fired timers stay in the list, so its length is capped: adding a ninth drops the
    // oldest.
    if (glowTimers_.size() > 8) glowTimers_.erase(glowTimers_.begin());
}

void PhoneColumnModel::setGlow(bool on, bool fades) {
    // When the glow is already in the wanted state, the fade setting is left alone too.
    if (reloadGlow_ == on) return;
    // Told first, so the view's fade is settled before the glow moves.
    setIfChanged(glowFades_, fades, this, &PhoneColumnModel::glowFadesChanged);
    reloadGlow_ = on;
    emit reloadGlowChanged();
}

void PhoneColumnModel::stateMoved() {
    using State = Session::State;
    const State s = runner_ ? runner_->status()->state() : State::idle;
    if (s != State::reloading && s != State::rebuilding) return;
    // The next change is under way: the last one's glow goes at once, and its timers with it.
    for (auto& timer : glowTimers_) timer->cancel();
    glowTimers_.clear();
    setGlow(false, false);
}

void PhoneColumnModel::setShowConsole(bool on) {
    if (!assignIfChanged(showConsole_, on)) return;
    // Saved before the signal, so a listener that reads the defaults finds the new value.
    if (defaults_) defaults_->set("showConsole", on);
    emit showConsoleChanged();
}

void PhoneColumnModel::popOut() {
    CommandBus::shared().post(PevraCommand::consoleWindow);
    // This also saves the closed state, so other columns close their pane at their next
    // deckReturn.
    setShowConsole(false);
}

void PhoneColumnModel::deckReturn() {
    // Only reads the preference; without defaults the current value stands and nothing is emitted.
    const bool pref = defaults_ ? defaults_->boolean("showConsole", false) : showConsole_;
    setIfChanged(showConsole_, pref, this, &PhoneColumnModel::showConsoleChanged);
}

void PhoneColumnModel::setScreenFrame(const QRectF& frame) {
    if (runner_) runner_->picks()->screenFrameInTask = frame;
}

}  // namespace pevra

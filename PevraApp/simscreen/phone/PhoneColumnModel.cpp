#include "simscreen/phone/PhoneColumnModel.h"

#include "shell/AppDefaults.h"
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

PhoneColumnModel::PhoneColumnModel(QObject* parent)
    : QObject(parent), body_([this] { return runner_ ? QString::fromStdString(runner_->deviceOrientation()) : "portrait"; },
                             this) {}

PhoneColumnModel::~PhoneColumnModel() {
    for (auto& t : glowTimers_) t->cancel();
}

QObject* PhoneColumnModel::runnerObject() const { return runner_.data(); }
void PhoneColumnModel::setRunnerObject(QObject* o) { setRunner(qobject_cast<ProjectVM*>(o)); }

void PhoneColumnModel::setDefaults(AppDefaults* defaults) {
    defaults_ = defaults;
    const bool pref = defaults_->boolean("showConsole", false);
    if (showConsole_ != pref) {
        showConsole_ = pref;
        emit showConsoleChanged();
    }
}

void PhoneColumnModel::setRunner(ProjectVM* runner) {
    if (runner_ == runner) return;
    for (auto& c : wires_) disconnect(c);
    wires_.clear();
    runner_ = runner;
    if (!defaults_) setDefaults(&AppDefaults::shared());
    if (runner) {
        const auto overlay = [this] { emit overlayChanged(); };
        for (auto sig : {&ProjectVM::agentDrivingChanged, &ProjectVM::pickModeChanged, &ProjectVM::auditChanged,
                         &ProjectVM::stateChanged, &ProjectVM::runChanged, &ProjectVM::xcodeBuildShownChanged,
                         &ProjectVM::xcodeBuildSourceChanged, &ProjectVM::progressChanged})
            wires_.push_back(connect(runner, sig, this, overlay));
        const auto marks = [this] { emit marksChanged(); };
        for (auto sig : {&ProjectVM::pickModeChanged, &ProjectVM::pickHoverChanged, &ProjectVM::pickMarkersChanged,
                         &ProjectVM::auditChanged})
            wires_.push_back(connect(runner, sig, this, marks));
        wires_.push_back(connect(runner, &ProjectVM::deviceOrientationChanged, this, [this] { body_.relayout(); }));
        auto* history = &runner->history();
        wires_.push_back(connect(history, &HistoryList::countChanged, this, [this] { historyMoved(); }));
        wires_.push_back(connect(history, &QAbstractItemModel::rowsInserted, this, [this] { historyMoved(); }));
        historyCount_ = int(history->size());
    }
    body_.relayout();
    emit runnerChanged();
    emit overlayChanged();
    emit marksChanged();
}

void PhoneColumnModel::setLive(bool live) {
    if (live_ == live) return;
    live_ = live;
    emit liveChanged();
    emit overlayChanged();
}

QString PhoneColumnModel::pill() const {
    if (!runner_) return {};
    if (runner_->agentDriving()) return "agent";
    if (runner_->pickMode()) return "pick";
    if (runner_->audit()) return "audit";
    return {};
}

bool PhoneColumnModel::showsFramebuffer() const {
    if (!runner_ || !runner_->session() || !runner_->session()->device()) return false;
    const State s = runner_->state();
    return s == State::ready || s == State::reloading || s == State::rebuilding || runner_->xcodeBuildShown();
}

QString PhoneColumnModel::udid() const {
    if (!runner_ || !runner_->session()) return {};
    auto device = runner_->session()->device();
    return device ? QString::fromStdString(device->udid) : QString();
}

QString PhoneColumnModel::overlay() const {
    if (!runner_) return "card";
    if (runner_->xcodeBuildShown() && live_) return "notice";
    const State s = runner_->state();
    if (live_ && runner_->isRunning() && s != State::preparing && s != State::building && s != State::launching)
        return s == State::ready ? QString() : "chip";
    return "card";
}

bool PhoneColumnModel::dimCard() const { return overlay() == "card" && live_ && !(runner_ && runner_->isRunning()); }

QString PhoneColumnModel::chipLabel() const {
    if (overlay() != "chip") return {};
    switch (runner_->state()) {
        case State::reloading: return "Reloading";
        case State::rebuilding: return "Rebuilding";
        case State::appExited: return "The app quit";
        default: return {};
    }
}

QString PhoneColumnModel::noticeTitle() const {
    if (!runner_ || !runner_->xcodeBuildShown()) return {};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(runner_->xcodeBuildShown()->time_since_epoch()).count();
    const QDate day = QDateTime::fromMSecsSinceEpoch(ms).date();
    return QString::fromStdString(runner_->xcodeBuildSource()) + " from " + QLocale().toString(day, "d MMM");
}

QString PhoneColumnModel::noticeLine() const {
    if (!runner_) return {};
    return runner_->progress().empty() ? QString::fromUtf8("Building for hot reload\u2026") : QString::fromStdString(runner_->progress());
}

std::vector<PickBox> PhoneColumnModel::markers() const {
    std::vector<PickBox> out;
    if (!runner_) return out;
    if (const auto& audit = runner_->audit()) {
        for (const auto& issue : audit->issues) out.push_back({issue.frame, AuditList::color(issue.kind)});
        return out;
    }
    const auto palette = Palette::markers();
    const auto& picked = runner_->pickMarkers();
    for (size_t i = 0; i < picked.size(); ++i)
        if (picked[i].frame) out.push_back({*picked[i].frame, palette[i % palette.size()]});
    return out;
}

std::optional<PickBox> PhoneColumnModel::highlight() const {
    if (!runner_ || !runner_->pickMode() || !runner_->pickHover() || !runner_->pickHover()->frame) return std::nullopt;
    const auto palette = Palette::markers();
    return PickBox{*runner_->pickHover()->frame, palette[runner_->pickMarkers().size() % palette.size()]};
}

QVariantList PhoneColumnModel::markersList() const {
    QVariantList out;
    for (const auto& m : markers()) out << QVariantMap{{"rect", m.rect}, {"color", m.color}};
    return out;
}

QVariant PhoneColumnModel::highlightValue() const {
    auto h = highlight();
    return h ? QVariant(QVariantMap{{"rect", h->rect}, {"color", h->color}}) : QVariant();
}

void PhoneColumnModel::historyMoved() {
    if (!runner_) return;
    const int count = int(runner_->history().size());
    if (count == historyCount_) return;
    historyCount_ = count;
    if (count == 0) return;
    using Outcome = Session::ReloadRecord::Outcome;
    const Outcome o = runner_->history().rows().back().outcome;
    if (o != Outcome::hot && o != Outcome::rebuilt && o != Outcome::relaunched) return;
    setGlow(true);
    // Each success starts its own timer; an earlier one still ends the glow when it fires.
    glowTimers_.push_back(AppTimer::after(glowSeconds, this, [this] { setGlow(false); }));
    if (glowTimers_.size() > 8) glowTimers_.erase(glowTimers_.begin());
}

void PhoneColumnModel::setGlow(bool on) {
    if (reloadGlow_ == on) return;
    reloadGlow_ = on;
    emit reloadGlowChanged();
}

void PhoneColumnModel::setShowConsole(bool on) {
    if (showConsole_ == on) return;
    showConsole_ = on;
    if (defaults_) defaults_->set("showConsole", on);
    emit showConsoleChanged();
}

void PhoneColumnModel::popOut() {
    CommandBus::shared().post(PevraCommand::consoleWindow);
    setShowConsole(false);
}

void PhoneColumnModel::deckReturn() {
    const bool pref = defaults_ ? defaults_->boolean("showConsole", false) : showConsole_;
    if (pref == showConsole_) return;
    showConsole_ = pref;
    emit showConsoleChanged();
}

void PhoneColumnModel::setScreenFrame(const QRectF& frame) {
    if (runner_) runner_->screenFrameInTask = frame;
}

}  // namespace pevra

/*
 * Prepares a group of tool calls for display: a header, one row per visible step, and a seconds
 * counter for the running step. Steps, the live flag and the run state arrive through separate
 * setters, and each ends in refresh(), which rebuilds the header and the rows from all three.
 * refresh() also starts or stops the ticker, whose tick() touches nothing but the seconds text.
 * Whether a group is open is remembered outside the object, under a key made from its first step's
 * id.
 */
#include "taskscreen/StepsVM.h"

#include "shell/AppTimer.h"
#include "project/ProjectVM.h"
#include "project/RowLists.h"
#include "shell/SetIfChanged.h"
#include "support/Clock.h"
#include "support/Text.h"

#include <QDateTime>

#include <set>

namespace pevra {

using namespace ToolStepWording;

namespace {
// Open groups by their key: a conversation that rebuilds its rows keeps them open.
std::set<QString>& openGroups() {
    // One set serves all StepsVM objects in the process, which is how a newly built object finds
    // its group open. A key leaves the set when its group is collapsed.
    static std::set<QString> open;
    return open;
}
}  // namespace

StepsVM::StepsVM(QObject* parent) : QObject(parent) {}

StepsVM::~StepsVM() {
    // The timer's callback captures this, so it must not fire once the object is going away.
    if (ticker_) ticker_->cancel();
}

ToolStep StepsVM::toolStep(const ChatMessage& m) {
    return {m.id, m.toolName, m.toolInput, m.toolResult, m.toolError, m.imageCount, m.started};
}

void StepsVM::setSteps(std::vector<ToolStep> steps) {
    if (!setIfChanged(steps_, std::move(steps), this, &StepsVM::stepsChanged)) return;
    // Without an id on the first step the key would be a bare "steps:", shared by unrelated
    // groups, so such a group starts closed and setExpanded() does not record it.
    const bool open = !steps_.empty() && !steps_.front().id.empty() && openGroups().count(groupKey());
    setIfChanged(expanded_, open, this, &StepsVM::expandedChanged);
    refresh();
}

// Keeps the tool messages in the order given. The first one matters most, since its id becomes the
// group's key.
void StepsVM::setMessages(const std::vector<ChatMessage>& messages) {
    std::vector<ToolStep> steps;
    for (auto& m : messages)
        if (m.kind == ChatMessage::Kind::tool) steps.push_back(toolStep(m));
    setSteps(std::move(steps));
}

void StepsVM::setLive(bool live) {
    if (!setIfChanged(live_, live, this, &StepsVM::stepsChanged)) return;
    refresh();
}

void StepsVM::setExpanded(bool on) {
    if (on == expanded_) return;
    expanded_ = on;
    // The shared set is updated before the signal, so a listener that rebuilds the group in
    // response already finds the new state.
    if (!steps_.empty() && !steps_.front().id.empty()) {
        if (on) openGroups().insert(groupKey());
        else openGroups().erase(groupKey());
    }
    emit expandedChanged();
}

void StepsVM::setRunner(ProjectVM* runner) {
    if (runner == runner_) return;
    // The connections are kept one by one because they come from the runner's inner objects,
    // status and history, not from the runner itself.
    for (auto& c : runnerLinks_) disconnect(c);
    runnerLinks_.clear();
    runner_ = runner;
    if (runner) {
        runnerLinks_.push_back(connect(runner->status(), &RunStatus::stateChanged, this, &StepsVM::readRunner));
        runnerLinks_.push_back(connect(runner->status(), &RunStatus::progressChanged, this, &StepsVM::readRunner));
        runnerLinks_.push_back(connect(&runner->activity()->history(), &HistoryList::countChanged, this, &StepsVM::readRunner));
    }
    emit runnerChanged();
    readRunner();
}

void StepsVM::readRunner() {
    // Clears the old run's session and history, which would otherwise keep colouring the header
    // and chips.
    if (!runner_) {
        setRunState(std::nullopt, std::nullopt);
        return;
    }
    const auto& rows = runner_->activity()->history().rows();
    setRunState(SessionNow{runner_->status()->state(), runner_->status()->progress()}, History(rows.begin(), rows.end()));
}

void StepsVM::setRunState(std::optional<SessionNow> session, std::optional<History> history) {
    session_ = std::move(session);
    history_ = std::move(history);
    refresh();
}

QString StepsVM::groupKey() const {
    return steps_.empty() ? QString() : "steps:" + QString::fromStdString(steps_.front().id);
}

void StepsVM::refresh() {
    const History* history = history_ ? &*history_ : nullptr;
    header_ = header(steps_, live_, history, session_);
    // The header is made from all steps, the rows from the visible ones only. The index in run
    // counts within shownSteps, so it must not be used on steps_.
    const auto shownSteps = visible(steps_);
    const auto run = running(shownSteps, live_);
    runningID_ = run ? QString::fromStdString(shownSteps[*run].id) : QString();

    rows_.clear();
    for (size_t i = 0; i < shownSteps.size(); ++i) {
        const auto& s = shownSteps[i];
        const auto text = describe(shownSteps, i, history);
        auto c = chip(shownSteps, i, live_, history);
        // The edit chip is a fallback, tried only when the step has no chip of its own.
        if (!c) c = editChip(s, live_, history);
        QVariantMap row;
        row["id"] = QString::fromStdString(s.id);
        row["glyph"] = QString::fromStdString(text.glyph);
        row["title"] = QString::fromStdString(text.title);
        row["trailing"] = QString::fromStdString(text.trailing);
        row["chipText"] = c ? QString::fromStdString(c->text) : QString();
        row["chipTint"] = c ? QString::fromStdString(c->tint) : QString();
        row["error"] = s.toolError;
        // The cut at 8192 bytes comes first, so a huge result is not scanned whole. It can split a
        // multi-byte character, hence the repair before the text is shortened to 600 characters.
        row["tooltip"] = QString::fromStdString(Text::prefixCharacters(Text::repairUTF8(s.toolResult.substr(0, 8192)), 600));
        rows_.push_back(row);
    }
    emit changed();

    // The counter runs only while a step with a start time runs.
    std::optional<std::chrono::system_clock::time_point> since;
    if (run) since = shownSteps[*run].started;
    // The timer is replaced only when the start time changes, so a refresh during the same step
    // does not restart its one-second interval.
    if (since != runningSince_) {
        runningSince_ = since;
        if (ticker_) ticker_->cancel(), ticker_.reset();
        if (since) ticker_ = AppTimer::every(1.0, this, [this] { tick(); });
    }
    // Updates the text at once instead of a second later, and empties it when no step is running.
    tick();
}

void StepsVM::tick() {
    QString s;
    if (runningSince_) s = QString::fromStdString(secondsText(*runningSince_, Clock::current().date()));
    setIfChanged(seconds_, s, this, &StepsVM::secondsChanged);
}

QVariantList StepsVM::stepsList() const {
    QVariantList out;
    for (auto& s : steps_) {
        QVariantMap m;
        m["id"] = QString::fromStdString(s.id);
        m["toolName"] = QString::fromStdString(s.toolName);
        m["toolInput"] = QString::fromStdString(s.toolInput);
        m["toolResult"] = QString::fromStdString(s.toolResult);
        m["toolError"] = s.toolError;
        m["imageCount"] = qint64(s.imageCount);
        // Start times cross to QML in whole milliseconds; a step that has not started gets no
        // "started" key at all.
        if (s.started) m["started"] = QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(s.started->time_since_epoch()).count());
        out.push_back(m);
    }
    return out;
}

void StepsVM::setStepsList(const QVariantList& list) {
    std::vector<ToolStep> steps;
    for (auto& v : list) {
        const auto m = v.toMap();
        ToolStep s;
        // The conversation model names them name, input, result and error.
        auto text = [&](const char* key, const char* other) {
            // Presence decides, not content: an empty "toolInput" still wins over a filled
            // "input".
            return (m.contains(key) ? m.value(key) : m.value(other)).toString().toStdString();
        };
        s.id = m.value("id").toString().toStdString();
        s.toolName = text("toolName", "name");
        s.toolInput = text("toolInput", "input");
        s.toolResult = text("toolResult", "result");
        s.toolError = (m.contains("toolError") ? m.value("toolError") : m.value("error")).toBool();
        s.imageCount = m.value("imageCount").toLongLong();
        const auto started = m.value("started").toDateTime();
        // A missing or unreadable date leaves started unset, so the counter stays off for that
        // step.
        if (started.isValid()) s.started = std::chrono::system_clock::time_point(std::chrono::milliseconds(started.toMSecsSinceEpoch()));
        steps.push_back(std::move(s));
    }
    setSteps(std::move(steps));
}

QObject* StepsVM::runnerObject() const { return runner_.data(); }
void StepsVM::setRunnerObject(QObject* o) { setRunner(qobject_cast<ProjectVM*>(o)); }

}  // namespace pevra

/*
 * Turns a session's events and reload records into log lines and into the optional fields behind
 * the QML banners. Events enter through take and reload records through takeReload; both compare a
 * field with its new value, emit the matching signal if it differs, and add log lines where there
 * is something to tell. The *Value getters at the end convert those fields to Qt values, with an
 * empty field giving an undefined value in QML. The session is read through a reference to the
 * owner's pointer, so a replaced session is seen here without a call.
 */
#include "project/RunActivity.h"

#include "shell/GuiPost.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "support/LocaleTime.h"
#include "support/Text.h"

#include <fmt/format.h>

namespace pevra {

namespace {

// Shortens paths to their last components for log lines: "/a/Foo.swift" and "/b/Bar.swift" give
// "Foo.swift, Bar.swift". An empty list gives an empty string, which reloadText checks for when a
// reload failed.
std::string fileList(const std::vector<std::string>& files) {
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(Files::lastComponent(f));
    return Text::joined(names, ", ");
}

// Keeps one decimal place, so 12340 ms reads "12.3" and 40 ms reads "0.0"; callers add the unit.
std::string seconds(int64_t ms) { return fmt::format("{:.1f}", double(ms) / 1000.0); }

QStringList strings(const std::vector<std::string>& v) {
    QStringList out;
    for (const auto& s : v) out << QString::fromStdString(s);
    return out;
}

QDateTime qdate(Session::Date d) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(d.time_since_epoch()).count());
}

// Reports whether the field changed, so callers emit a signal for real changes alone. Both
// arguments must have the same type, which is why callers wrap a plain value in std::optional
// before passing it to an optional field.
template <class T>
bool assign(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}

}  // namespace

// Both lists are children of this object, so Qt deletes them with it. The session reference must
// outlive this object, since it is kept and not copied.
RunActivity::RunActivity(const std::shared_ptr<SessionPort>& session, std::shared_ptr<GuiPost> gui, QObject* parent)
    : QObject(parent), session_(session), gui_(std::move(gui)), log_(new LogList(this)), history_(new HistoryList(this)) {}

void RunActivity::append(LogEntry::Kind kind, const QString& text, std::optional<QString> detail) {
    LogEntry e;
    // The entry is stamped with the current time from Clock, even when the event that caused it
    // carries its own date.
    e.date = QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                Clock::current().date().time_since_epoch())
                                                .count());
    e.kind = kind;
    e.text = text;
    e.detail = std::move(detail);
    log_->append(std::move(e));
}

// Resets the lists and the log path only; the banner fields keep their values until an event, a
// state or a dismissal changes them.
void RunActivity::restart(std::string buildLogPath) {
    buildLogPath_ = std::move(buildLogPath);
    log_->clear();
    history_->clear();
}

bool RunActivity::take(const Session::Event& event) {
    using K = Session::Event::Kind;
    const QString text = QString::fromStdString(event.text);
    switch (event.kind) {
        case K::info: append(LogEntry::Kind::info, text); return true;
        case K::warning: append(LogEntry::Kind::warning, text); return true;
        case K::error: append(LogEntry::Kind::error, text); return true;
        case K::xcodeBuildShown: {
            // The source text is stored before the date, so a handler of xcodeBuildShownChanged
            // already reads the new source.
            if (assign(xcodeBuildSource_, event.text)) emit xcodeBuildSourceChanged();
            if (assign(xcodeBuildShown_, std::optional(event.date))) emit xcodeBuildShownChanged();
            QString source = text;
            // The text lands in the middle of a sentence, so "The last build" becomes "the last
            // build". The check is needed because an empty string has no first character to
            // change.
            if (!source.isEmpty()) source[0] = source[0].toLower();
            append(LogEntry::Kind::info, "Showing " + source + " from " +
                                             QString::fromStdString(LocaleTime::mediumDateShortTime(event.date)) +
                                             " until Pevra's own build is ready");
            return true;
        }
        // This kind and the next two carry an optional value: one without a value clears the
        // banner. They add no log line.
        case K::rebuildNeeded:
            if (assign(pendingRebuild_, event.pending)) emit pendingRebuildChanged();
            return true;
        case K::relaunchApplies:
            if (assign(relaunchApplies_, event.files)) emit relaunchAppliesChanged();
            return true;
        case K::holding:
            if (assign(held_, event.held)) emit heldChanged();
            return true;
        // A path means the project has gone, no path that it has returned. The log line is added
        // even if the stored path was already the same.
        case K::projectMissing:
            if (assign(missingProject_, event.path)) emit missingProjectChanged();
            if (event.path)
                append(LogEntry::Kind::warning,
                       QString::fromStdString(Files::lastComponent(*event.path) + " is gone; nothing builds until it's back"));
            else
                append(LogEntry::Kind::info, "The project is back");
            return true;
        // Tells the caller that the event is still unhandled and has to be dealt with elsewhere.
        default: return false;
    }
}

void RunActivity::stateReached(Session::State state) {
    // Preparing and building are the two states during which Xcode's build stays on show. The
    // source text is left as it is, since the date alone says whether something is shown.
    if (xcodeBuildShown_ && state != Session::State::preparing && state != Session::State::building) {
        xcodeBuildShown_.reset();
        emit xcodeBuildShownChanged();
    }
}

// ---- Reload records ----

LogEntry::Kind RunActivity::reloadKind(Session::ReloadRecord::Outcome outcome) {
    using O = Session::ReloadRecord::Outcome;
    switch (outcome) {
        case O::hot: return LogEntry::Kind::hot;
        case O::rebuilt:
        case O::relaunched: return LogEntry::Kind::rebuilt;
        case O::failed: return LogEntry::Kind::failed;
        case O::nothing: return LogEntry::Kind::nothing;
        case O::needsRebuild: return LogEntry::Kind::warning;
    }
    // Reached only by a value outside the listed outcomes, as each case above returns.
    return LogEntry::Kind::info;
}

std::string RunActivity::reloadText(const Session::ReloadRecord& r) {
    using O = Session::ReloadRecord::Outcome;
    const std::string files = fileList(r.files);
    switch (r.outcome) {
        case O::hot: return "Hot reloaded " + files + " in " + std::to_string(r.durationMs) + " ms";
        case O::rebuilt: {
            std::string text = "Rebuilt and relaunched in " + seconds(r.durationMs) + " s";
            // The slowest step is named only when there are at least two, because a single step
            // would have nothing to be compared with. A 12340 ms rebuild whose slowest step,
            // Compile, took 8100 ms ends in "12.3 s · slowest: Compile 8.1 s".
            if (auto slowest = r.slowest(); slowest && r.steps.size() >= 2)
                text += " \u00B7 slowest: " + slowest->name + " " + seconds(slowest->ms) + " s";
            return text;
        }
        case O::relaunched: return "Relaunched the app in " + std::to_string(r.durationMs) + " ms";
        case O::failed: return (files.empty() ? std::string("Reload") : files) + " failed: " + r.detail;
        case O::nothing: return files + ": " + r.detail;
        case O::needsRebuild: return "Changes need a rebuild: " + Text::joined(r.reasons, "; ");
    }
    return r.detail;
}

// Gives the part of the record that reloadText leaves out of the headline. An outcome of nothing
// has no detail here because its headline already contains it.
std::optional<std::string> RunActivity::reloadDetail(const Session::ReloadRecord& r) {
    using O = Session::ReloadRecord::Outcome;
    switch (r.outcome) {
        case O::hot: {
            std::string detail;
            if (!r.replaced.empty()) detail += "replaced: " + Text::joined(r.replaced, ", ");
            if (!r.added.empty()) detail += "\nadded: " + Text::joined(r.added, ", ");
            return detail + "\n" + r.detail;
        }
        case O::rebuilt: {
            std::string detail = Text::joined(r.reasons, "\n");
            if (!r.steps.empty()) {
                // This newline and the one before the first step leave a blank line between the
                // reasons and the step times.
                detail += "\n";
                for (const auto& step : r.steps) detail += "\n" + step.name + " " + seconds(step.ms) + " s";
            }
            return detail;
        }
        case O::relaunched: {
            // Works on a copy, since the record is const and its detail has to follow the reasons
            // as the last line.
            std::vector<std::string> lines = r.reasons;
            lines.push_back(r.detail);
            return Text::joined(lines, "\n");
        }
        case O::failed: return r.diagnostics;
        case O::nothing: return std::nullopt;
        case O::needsRebuild: return r.detail;
    }
    return std::nullopt;
}

void RunActivity::takeReload(const Session::ReloadRecord& record) {
    using O = Session::ReloadRecord::Outcome;
    // A reload that reached the app ends the shown failure. The outcomes nothing and needsRebuild
    // match neither branch, so an earlier failure stays on show.
    if (record.outcome == O::hot || record.outcome == O::rebuilt || record.outcome == O::relaunched) {
        dismissReloadFailure();
    } else if (record.outcome == O::failed) {
        // Diagnostics come first so that the search for an issue meets them before the detail. If
        // no issue is found, the detail itself becomes the message, without file or line.
        std::string text = record.diagnostics ? *record.diagnostics + "\n" + record.detail : record.detail;
        BuildIssue issue;
        if (auto found = BuildIssue::first(text)) {
            issue = *found;
        } else {
            issue.message = record.detail;
        }
        // An identical failure compares equal and emits nothing, though its log line is still
        // added below.
        if (assign(reloadFailure_, std::optional(ReloadFailure{issue, text, record.logPath}))) emit reloadFailureChanged();
    }
    auto detail = reloadDetail(record);
    append(reloadKind(record.outcome), QString::fromStdString(reloadText(record)),
           detail ? std::optional(QString::fromStdString(*detail)) : std::nullopt);
}

// ---- Settling ----

RunActivity::SpeedUp RunActivity::speedUpFrom(const JSONValue& report) {
    // The type is checked at each level before its members are looked up, so a report of another
    // shape gives no suggestion. Both texts must be present; a module without a prompt counts as
    // none.
    if (!report.is_object()) return std::nullopt;
    auto it = report.find("speedUp");
    if (it == report.end() || !it->is_object()) return std::nullopt;
    auto module = it->find("module"), prompt = it->find("prompt");
    if (module == it->end() || !module->is_string() || prompt == it->end() || !prompt->is_string()) return std::nullopt;
    return std::pair{module->get<std::string>(), prompt->get<std::string>()};
}

void RunActivity::speedUpBrief(std::function<void(SpeedUp)> done) {
    if (!session_) {
        done(std::nullopt);
        return;
    }
    // The work captures copies of the shared pointers and not this object, so the session stays
    // alive until its report is built, even if the project moves on to another one meanwhile.
    gui_->run([gui = gui_, port = session_, done = std::move(done)] {
        SpeedUp brief = speedUpFrom(port->buildReport());
        gui->post([done, brief] { done(brief); });
    });
}

void RunActivity::settle(bool rebuild) {
    if (!session_) return;
    // Held saves are applied whether or not a rebuild is asked for. With nothing held, the session
    // is called only if a rebuild is both wanted and waiting, so settle(false) then does nothing.
    // The banner fields are not touched here; they change when the session's events arrive.
    if (held_) {
        session_->apply(rebuild, std::nullopt);
    } else if (rebuild && pendingRebuild_) {
        session_->apply(true, std::nullopt);
    }
}

void RunActivity::dismissReloadFailure() {
    // Without a shown failure there is no signal, so takeReload can call this after each
    // successful reload.
    if (!reloadFailure_) return;
    reloadFailure_.reset();
    emit reloadFailureChanged();
}

// ---- QML face ----

QVariant RunActivity::heldValue() const {
    if (!held_) return {};
    return QVariantMap{{"since", qdate(held_->since)},
                       {"files", strings({held_->files.begin(), held_->files.end()})},
                       {"lastSave", qdate(held_->lastSave)}};
}

QVariant RunActivity::pendingRebuildValue() const {
    if (!pendingRebuild_) return {};
    return QVariantMap{{"since", qdate(pendingRebuild_->since)},
                       {"files", strings(pendingRebuild_->files())},
                       {"reasons", strings(pendingRebuild_->reasons())}};
}

QVariant RunActivity::relaunchAppliesValue() const {
    // No value and an empty list stay distinct for QML: the first is undefined, the second a list
    // without entries.
    if (!relaunchApplies_) return {};
    return strings(*relaunchApplies_);
}

QDateTime RunActivity::xcodeBuildShownDate() const { return xcodeBuildShown_ ? qdate(*xcodeBuildShown_) : QDateTime(); }

QVariant RunActivity::reloadFailureValue() const {
    if (!reloadFailure_) return {};
    const auto& i = reloadFailure_->issue;
    // Unknown line and column numbers stay undefined instead of becoming 0, while missing texts
    // become empty strings.
    return QVariantMap{{"file", QString::fromStdString(i.file.value_or(""))},
                       {"line", i.line ? QVariant(qint64(*i.line)) : QVariant()},
                       {"column", i.column ? QVariant(qint64(*i.column)) : QVariant()},
                       {"message", QString::fromStdString(i.message)},
                       {"location", QString::fromStdString(i.location().value_or(""))},
                       {"diagnostics", QString::fromStdString(reloadFailure_->diagnostics)},
                       {"logPath", QString::fromStdString(reloadFailure_->logPath.value_or(""))}};
}

}  // namespace pevra

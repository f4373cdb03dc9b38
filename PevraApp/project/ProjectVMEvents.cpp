#include "ProjectVM.h"

#include "GuiPost.h"
#include "Toasts.h"
#include "platform/Shell.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "support/LocaleTime.h"
#include "support/SerialQueue.h"
#include "support/Text.h"

#include <fmt/format.h>

#include <deque>
#include <mutex>

namespace pevra {

/// Console lines of one session on their way to the window: filled on the session's threads,
/// emptied by the flush on the GUI thread. Bounded: past the console's limit only the newest lines
/// the console would keep are held, and the errors among all of them are counted here.
struct ConsoleInbox {
    std::mutex lock;
    std::deque<std::string> pending;
    bool scheduled = false;
    bool overflowed = false;  // lines were dropped: the batch alone fills the console
    int errors = 0;
};

namespace {

// A line cut to the limit at a character boundary, marked with an ellipsis.
std::string cutLine(const std::string& line) {
    if (line.size() <= ProjectVM::consoleLineLimit) return line;
    size_t end = ProjectVM::consoleLineLimit;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    return line.substr(0, end) + "\u2026";
}

std::string fileList(const std::vector<std::string>& files) {
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(Files::lastComponent(f));
    return Text::joined(names, ", ");
}

std::string seconds(int64_t ms) { return fmt::format("{:.1f}", double(ms) / 1000.0); }

}  // namespace

Session::EventHandler ProjectVM::sinkFor(const std::shared_ptr<SessionPort>& port) {
    auto inbox = std::make_shared<ConsoleInbox>();
    std::weak_ptr<SessionPort> weak = port;
    const size_t keep = console_->rule().keep, limit = console_->rule().limit;
    return [this, gui = gui_, weak, inbox, keep, limit](const Session::Event& event) {
        // `this` is touched only in work posted to the GUI thread, which runs only while it lives.
        if (!gui->alive()) return;
        if (event.kind == Session::Event::Kind::appConsole) {
            std::string line = cutLine(event.text);
            const bool error = SessionBasics::looksLikeError(line);
            bool schedule = false;
            {
                std::lock_guard g(inbox->lock);
                inbox->pending.push_back(std::move(line));
                if (inbox->pending.size() > limit) {
                    inbox->pending.erase(inbox->pending.begin(),
                                         inbox->pending.begin() + std::ptrdiff_t(inbox->pending.size() - keep));
                    inbox->overflowed = true;
                }
                if (error) ++inbox->errors;
                schedule = !std::exchange(inbox->scheduled, true);
            }
            if (!schedule) return;
            Clock::current().after(consoleFlushDelay, [this, gui, weak, inbox] {
                gui->post([this, weak, inbox] { flushConsole(weak.lock(), inbox); });
            });
            return;
        }
        gui->post([this, weak, event] {
            auto port = weak.lock();
            if (port && port == session_) handle(event);
        });
    };
}

void ProjectVM::flushConsole(const std::shared_ptr<SessionPort>& port, const std::shared_ptr<ConsoleInbox>& inbox) {
    std::deque<std::string> lines;
    bool overflowed = false;
    int errors = 0;
    {
        std::lock_guard g(inbox->lock);
        lines.swap(inbox->pending);
        overflowed = std::exchange(inbox->overflowed, false);
        errors = std::exchange(inbox->errors, 0);
        inbox->scheduled = false;
    }
    if (!port || port != session_) return;
    std::vector<std::string> batch(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    appendConsole(batch, overflowed, errors);
}

void ProjectVM::appendConsole(const std::vector<std::string>& lines, bool overflowed, int errors) {
    if (lines.empty()) return;
    console_->append(lines, overflowed);
    if (errors > 0) setUnreadConsoleErrors(unreadConsoleErrors_ + errors);
}

void ProjectVM::append(LogEntry::Kind kind, const QString& text, std::optional<QString> detail) {
    LogEntry e;
    e.date = QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                Clock::current().date().time_since_epoch())
                                                .count());
    e.kind = kind;
    e.text = text;
    e.detail = std::move(detail);
    log_->append(std::move(e));
}

std::function<void(Toast)>& ProjectVM::showToast() {
    static std::function<void(Toast)> show = [](Toast t) { Toasts::shared().show(std::move(t)); };
    return show;
}

void ProjectVM::schemeNotice(const std::string& title, const std::string& subtitle, double duration) {
    Toast t;
    t.title = QString::fromStdString(title);
    t.subtitle = QString::fromStdString(subtitle);
    t.icon = "target";
    t.tint = "ink";
    t.duration = duration;
    t.action = [] {
        if (auto& open = openProjectSettings()) open();
    };
    showToast()(std::move(t));
}

void ProjectVM::handle(const Session::Event& event) {
    using K = Session::Event::Kind;
    const QString text = QString::fromStdString(event.text);
    switch (event.kind) {
        case K::info: append(LogEntry::Kind::info, text); break;
        case K::warning: append(LogEntry::Kind::warning, text); break;
        case K::error: append(LogEntry::Kind::error, text); break;
        case K::appConsole: break;  // buffered by the sink
        case K::reload:
            if (event.record) handleReload(*event.record);
            break;
        case K::state: handleState(event.state); break;
        case K::progress:
            if (progress_ != event.text) {
                progress_ = event.text;
                emit progressChanged();
            }
            break;
        case K::agentActivity:
            noteAgentActivity(text);
            emit agentActivity(text);
            break;
        case K::schemeChanged:
            setScheme(event.text);
            schemeNotice("Building with the " + event.text + " scheme instead",
                         "The first guess didn't build an app. Change it in project settings.", 7);
            break;
        case K::xcodeBuildShown: {
            if (xcodeBuildSource_ != event.text) {
                xcodeBuildSource_ = event.text;
                emit xcodeBuildSourceChanged();
            }
            if (xcodeBuildShown_ != event.date) {
                xcodeBuildShown_ = event.date;
                emit xcodeBuildShownChanged();
            }
            QString source = text;
            if (!source.isEmpty()) source[0] = source[0].toLower();
            append(LogEntry::Kind::info, "Showing " + source + " from " +
                                             QString::fromStdString(LocaleTime::mediumDateShortTime(event.date)) +
                                             " until Pevra's own build is ready");
            break;
        }
        case K::rotated:
            if (deviceOrientation_ != event.text) {
                deviceOrientation_ = event.text;
                emit deviceOrientationChanged();
            }
            break;
        case K::rebuildNeeded:
            if (pendingRebuild_ != event.pending) {
                pendingRebuild_ = event.pending;
                emit pendingRebuildChanged();
            }
            break;
        case K::relaunchApplies:
            if (relaunchApplies_ != event.files) {
                relaunchApplies_ = event.files;
                emit relaunchAppliesChanged();
            }
            break;
        case K::holding:
            if (held_ != event.held) {
                held_ = event.held;
                emit heldChanged();
            }
            break;
        case K::projectMissing:
            if (missingProject_ != event.path) {
                missingProject_ = event.path;
                emit missingProjectChanged();
            }
            if (event.path)
                append(LogEntry::Kind::warning,
                       QString::fromStdString(Files::lastComponent(*event.path) + " is gone; nothing builds until it's back"));
            else
                append(LogEntry::Kind::info, "The project is back");
            break;
    }
}

// ---- Reload records ----

LogEntry::Kind ProjectVM::reloadKind(Session::ReloadRecord::Outcome outcome) {
    using O = Session::ReloadRecord::Outcome;
    switch (outcome) {
        case O::hot: return LogEntry::Kind::hot;
        case O::rebuilt:
        case O::relaunched: return LogEntry::Kind::rebuilt;
        case O::failed: return LogEntry::Kind::failed;
        case O::nothing: return LogEntry::Kind::nothing;
        case O::needsRebuild: return LogEntry::Kind::warning;
    }
    return LogEntry::Kind::info;
}

std::string ProjectVM::reloadText(const Session::ReloadRecord& r) {
    using O = Session::ReloadRecord::Outcome;
    const std::string files = fileList(r.files);
    switch (r.outcome) {
        case O::hot: return "Hot reloaded " + files + " in " + std::to_string(r.durationMs) + " ms";
        case O::rebuilt: {
            std::string text = "Rebuilt and relaunched in " + seconds(r.durationMs) + " s";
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

std::optional<std::string> ProjectVM::reloadDetail(const Session::ReloadRecord& r) {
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
                detail += "\n";
                for (const auto& step : r.steps) detail += "\n" + step.name + " " + seconds(step.ms) + " s";
            }
            return detail;
        }
        case O::relaunched: {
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

void ProjectVM::handleReload(const Session::ReloadRecord& record) {
    using O = Session::ReloadRecord::Outcome;
    history_->append(record);
    if (onReload) onReload(record);
    if (record.outcome == O::hot || record.outcome == O::rebuilt || record.outcome == O::relaunched) {
        // The audited screen is gone with the new code.
        clearAudit();
        if (reloadFailure_) {
            reloadFailure_.reset();
            emit reloadFailureChanged();
        }
    } else if (record.outcome == O::failed) {
        std::string text = record.diagnostics ? *record.diagnostics + "\n" + record.detail : record.detail;
        BuildIssue issue;
        if (auto found = BuildIssue::first(text)) {
            issue = *found;
        } else {
            issue.message = record.detail;
        }
        ReloadFailure failure{issue, text, record.logPath};
        if (reloadFailure_ != failure) {
            reloadFailure_ = std::move(failure);
            emit reloadFailureChanged();
        }
    }
    auto detail = reloadDetail(record);
    append(reloadKind(record.outcome), QString::fromStdString(reloadText(record)),
           detail ? std::optional(QString::fromStdString(*detail)) : std::nullopt);
    if (onScreen && !liveStreaming) takeScreenshot();
}

// ---- States ----

void ProjectVM::handleState(State state) {
    setState(state);
    if (xcodeBuildShown_ && state != State::preparing && state != State::building) {
        xcodeBuildShown_.reset();
        emit xcodeBuildShownChanged();
    }
    // A start's failure comes as the engine's failed state before its error is back from the
    // worker: the owners hear of it once the error is there to read (`startFailed`).
    if (state == State::failed && startPending_) failureHeld_ = true;
    else if (onStateChange) onStateChange(state);
    if (session_) {
        auto settings = session_->settings();
        std::string bundle = settings ? settings->bundleIdentifier : "";
        if (bundleID_ != bundle) {
            bundleID_ = std::move(bundle);
            emit bundleIDChanged();
        }
        std::vector<std::string> names;
        for (const auto& m : session_->modules()) names.push_back(m.moduleName);
        if (modules_ != names) {
            modules_ = std::move(names);
            emit modulesChanged();
        }
    }
    if (state == State::stopped || state == State::failed) {
        stopScreenshotTimer();
    } else if (state == State::ready) {
        readySteps();
    }
    switch (state) {
        case State::building:
        case State::rebuilding:
        case State::launching:
        case State::failed:
        case State::appExited:
        case State::stopped:
            append(LogEntry::Kind::state, QString::fromUtf8(SessionTypes::rawValue(state)));
            break;
        default: break;
    }
}

void ProjectVM::readySteps() {
    takeScreenshot();
    startScreenshotTimer();
    refreshScreenSize();
    if (!session_ || !languageServerHook()) return;
    // Finding the developer folder reads files and may ask xcode-select: done on a worker.
    gui_->run([gui = gui_, factory = factory_, root = folder_, modules = session_->modules()] {
        std::optional<std::string> developer = Shell::developerDir();
        if (!developer)
            if (auto xcode = factory->activeXcode()) developer = xcode->path + "/Contents/Developer";
        gui->post([root, modules, developer] {
            if (auto& hook = languageServerHook()) hook(root, modules, developer);
        });
    });
}

}  // namespace pevra

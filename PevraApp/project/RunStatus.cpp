/*
 * Holds the run's state and last errors, and derives from them whether a start is possible and
 * what the window says about a failure. Setters store a value and emit signals only if it changed;
 * the words, hints and fix prompt are worked out from the stored error texts at each read. Both
 * error setters therefore also emit failureChanged, the signal shared by those derived properties.
 */
#include "project/RunStatus.h"

#include "shell/SetIfChanged.h"
#include "support/Text.h"
#include "xcode/BuildIssue.h"

#include <regex>

namespace pevra {

RunStatus::RunStatus(const std::shared_ptr<SessionPort>& session, QObject* parent) : QObject(parent), session_(session) {}

void RunStatus::setState(State state) {
    if (!setIfChanged(state_, state, this, &RunStatus::stateChanged)) return;
    // The properties canStart and isRunning depend on the state but are notified by runChanged, so
    // it has to follow each state change.
    emit runChanged();
}

void RunStatus::setPendingStart(bool pending) {
    setIfChanged(pendingStart_, pending, this, &RunStatus::runChanged);
}

// Without a session the state is ignored and only a pending start blocks. With one, the run must
// have stopped or failed: an idle session is neither startable here nor running in isRunning.
bool RunStatus::canStart() const {
    return !pendingStart_ && (!session_ || state_ == State::stopped || state_ == State::failed);
}

bool RunStatus::isRunning() const {
    return session_ && state_ != State::idle && state_ != State::failed && state_ != State::stopped;
}

void RunStatus::setPreparing(bool on) {
    setIfChanged(preparing_, on, this, &RunStatus::preparingChanged);
}

void RunStatus::setPrepareError(std::optional<std::string> error) {
    if (!setIfChanged(prepareError_, std::move(error), this, &RunStatus::prepareErrorChanged)) return;
    emit failureChanged();
}

void RunStatus::setLastError(std::optional<std::string> error) {
    if (!setIfChanged(lastError_, std::move(error), this, &RunStatus::lastErrorChanged)) return;
    emit failureChanged();
}

void RunStatus::readSession() {
    // Without a session the last known names are kept, not cleared.
    if (!session_) return;
    auto settings = session_->settings();
    // Settings may not be there yet, in which case the bundle name becomes empty.
    std::string bundle = settings ? settings->bundleIdentifier : "";
    setIfChanged(bundleID_, std::move(bundle), this, &RunStatus::bundleIDChanged);
    std::vector<std::string> names;
    for (const auto& m : session_->modules()) names.push_back(m.moduleName);
    setIfChanged(modules_, std::move(names), this, &RunStatus::modulesChanged);
}

void RunStatus::setProgress(const std::string& text) {
    setIfChanged(progress_, text, this, &RunStatus::progressChanged);
}

std::optional<StartFailure::Words> RunStatus::failureWords() const {
    // The start error takes precedence over the preparation error when both are set.
    const auto& text = lastError_ ? lastError_ : prepareError_;
    if (!text) return std::nullopt;
    return StartFailure::words(*text);
}

std::optional<std::string> RunStatus::buildHint() const {
    if (!lastError_) return std::nullopt;
    // A compile error with a source position, such as "App.swift:12:5: error:", rules out the
    // scheme hint, even if one of the phrases below also occurs. The column is optional, so
    // "App.swift:12: error:" matches too.
    static const std::regex compileError(R"(\.(swift|m|mm|c|cc|cpp|h|metal):\d+:(\d+:)? error:)");
    if (std::regex_search(*lastError_, compileError)) return std::nullopt;
    const std::string lower = Text::lowercased(*lastError_);
    for (const char* phrase : {"supported platforms for the buildables", "does not contain a scheme",
                               "is not currently configured for the run action"})
        if (Text::contains(lower, phrase)) return "This scheme doesn't build an app. Pick the app's scheme.";
    return std::nullopt;
}

std::optional<std::string> RunStatus::prepareHint() const {
    if (!prepareError_) return std::nullopt;
    struct Row {
        std::vector<const char*> phrases;
        const char* hint;
    };
    // Rows are tried in order and the first match wins, so a text with both "license" and
    // "xcode-select" gets the licence hint. Phrases must be lower case, as they are compared with
    // the lowercased error.
    static const std::vector<Row> rows = {
        {{"license"}, "Open Xcode once and accept its licence, then try again."},
        {{"requires xcode", "xcode-select", "commandlinetools"},
         "Xcode's command line tools point at the wrong place. Choose an Xcode in Settings, or run xcode-select in Terminal."},
        {{"no .xcodeproj"}, "Open the folder that holds the .xcodeproj or .xcworkspace."},
        {{"timed out", "resolving"}, "Xcode is still resolving packages. Try again in a moment."},
    };
    const std::string lower = Text::lowercased(*prepareError_);
    for (const auto& row : rows)
        for (const char* phrase : row.phrases)
            if (Text::contains(lower, phrase)) return row.hint;
    return std::nullopt;
}

std::optional<std::string> RunStatus::fixPrompt() const {
    if (!lastError_) return std::nullopt;
    const std::string& e = *lastError_;
    std::vector<std::string> errors;
    for (const auto& line : Text::split(e, '\n')) {
        if (line.empty() || !Text::contains(line, "error:")) continue;
        errors.push_back(line);
        // Caps the prompt at 30 error lines, the first ones in the text.
        if (errors.size() == 30) break;
    }
    // Stays as the headline if no issue can be read from the text. Otherwise the file and line are
    // put in front as far as they are known, as in "App.swift:12: message".
    std::string headline = "The build failed.";
    if (auto issue = BuildIssue::first(e)) {
        if (issue->file && issue->line)
            headline = *issue->file + ":" + std::to_string(*issue->line) + ": " + issue->message;
        else if (issue->file)
            headline = *issue->file + ": " + issue->message;
        else
            headline = issue->message;
    }
    // With no "error:" line to quote, the first 3000 characters of the text stand in.
    std::string body = errors.empty() ? Text::prefixCharacters(e, 3000) : Text::joined(errors, "\n");
    return "The build failed: " + headline + "\n\n```\n" + body + "\n```\nFix it so the app builds.";
}

QStringList RunStatus::modulesList() const {
    QStringList out;
    for (const auto& m : modules_) out << QString::fromStdString(m);
    return out;
}

QVariant RunStatus::failureWordsValue() const {
    auto words = failureWords();
    if (!words) return {};
    return QVariantMap{{"title", QString::fromStdString(words->title)}, {"detail", QString::fromStdString(words->detail)}};
}

}  // namespace pevra

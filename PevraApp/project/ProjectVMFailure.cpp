/*
 * Turns the stored error texts into what the user or an assistant can act on: plain words, a short
 * hint, or a prompt asking for a fix. A build error is held in lastError_ and a preparation error
 * in prepareError_, and the hints match phrases in them. The rest fetches a speed-up brief from
 * the build report, applies held or pending changes, and dismisses a reload failure.
 */
#include "project/ProjectVM.h"

#include "shell/GuiPost.h"
#include "support/SerialQueue.h"
#include "support/Text.h"

#include <regex>

namespace pevra {

std::optional<StartFailure::Words> ProjectVM::failureWords() const {
    // The build error wins when both are set.
    const auto& text = lastError_ ? lastError_ : prepareError_;
    if (!text) return std::nullopt;
    return StartFailure::words(*text);
}

std::optional<std::string> ProjectVM::buildHint() const {
    if (!lastError_) return std::nullopt;
    // Matches a source position before "error:", with or without a column, as in "App.swift:12:5:
    // error:" or "main.c:12: error:". Such an error is about the code, so a hint about the scheme
    // would mislead.
    static const std::regex compileError(R"(\.(swift|m|mm|c|cc|cpp|h|metal):\d+:(\d+:)? error:)");
    if (std::regex_search(*lastError_, compileError)) return std::nullopt;
    // The text is lowercased, so the phrases below must be written in lower case to match.
    const std::string lower = Text::lowercased(*lastError_);
    for (const char* phrase : {"supported platforms for the buildables", "does not contain a scheme",
                               "is not currently configured for the run action"})
        if (Text::contains(lower, phrase)) return "This scheme doesn't build an app. Pick the app's scheme.";
    return std::nullopt;
}

std::optional<std::string> ProjectVM::prepareHint() const {
    if (!prepareError_) return std::nullopt;
    struct Row {
        std::vector<const char*> phrases;
        const char* hint;
    };
    // Order decides: the first row with a matching phrase wins, so a text with both "license" and
    // "xcode-select" gets the licence hint.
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

std::optional<std::string> ProjectVM::fixPrompt() const {
    if (!lastError_) return std::nullopt;
    const std::string& e = *lastError_;
    std::vector<std::string> errors;
    for (const auto& line : Text::split(e, '\n')) {
        if (line.empty() || !Text::contains(line, "error:")) continue;
        errors.push_back(line);
        // Stops at 30 error lines to keep the prompt short.
        if (errors.size() == 30) break;
    }
    std::string headline = "The build failed.";
    if (auto issue = BuildIssue::first(e)) {
        if (issue->file && issue->line)
            headline = *issue->file + ":" + std::to_string(*issue->line) + ": " + issue->message;
        else if (issue->file)
            headline = *issue->file + ": " + issue->message;
        else
            headline = issue->message;
    }
    // With no "error:" line to quote, the start of the raw text stands in, up to 3000 characters.
    std::string body = errors.empty() ? Text::prefixCharacters(e, 3000) : Text::joined(errors, "\n");
    return "The build failed: " + headline + "\n\n```\n" + body + "\n```\nFix it so the app builds.";
}

// Gives a pair only when module and prompt are both strings; a partial brief counts as none.
ProjectVM::SpeedUp ProjectVM::speedUpFrom(const JSONValue& report) {
    if (!report.is_object()) return std::nullopt;
    auto it = report.find("speedUp");
    if (it == report.end() || !it->is_object()) return std::nullopt;
    auto module = it->find("module"), prompt = it->find("prompt");
    if (module == it->end() || !module->is_string() || prompt == it->end() || !prompt->is_string()) return std::nullopt;
    return std::pair{module->get<std::string>(), prompt->get<std::string>()};
}

// `done` must be callable. Without a session it runs before this returns; otherwise the report is
// read on a worker and `done` runs later on the GUI thread.
void ProjectVM::speedUpBrief(std::function<void(SpeedUp)> done) {
    if (!session_) {
        done(std::nullopt);
        return;
    }
    gui_->run([gui = gui_, port = session_, done = std::move(done)] {
        SpeedUp brief = speedUpFrom(port->buildReport());
        gui->post([done, brief] { done(brief); });
    });
}

// Held changes are applied either way, with `rebuild` passed on. When nothing is held, a call acts
// only if it asks for a rebuild and one is pending.
void ProjectVM::settle(bool rebuild) {
    if (!session_) return;
    if (held_) {
        session_->apply(rebuild, std::nullopt);
    } else if (rebuild && pendingRebuild_) {
        session_->apply(true, std::nullopt);
    }
}

void ProjectVM::dismissReloadFailure() {
    if (!reloadFailure_) return;
    reloadFailure_.reset();
    emit reloadFailureChanged();
}

}  // namespace pevra

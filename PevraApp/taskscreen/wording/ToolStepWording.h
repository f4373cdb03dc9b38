#pragma once
#include "session/Session.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

/// One tool call of the agent as the steps of a turn show it.
struct ToolStep {
    std::string id;
    std::string toolName;   // without the MCP server's prefix
    std::string toolInput;  // the arguments as JSON text
    std::string toolResult; // empty until the result arrives
    bool toolError = false;
    int64_t imageCount = 0;
    std::optional<std::chrono::system_clock::time_point> started;
    bool operator==(const ToolStep&) const = default;
};

/// A short result text drawn in a colour; `tint` is a Theme role name ("working", "text2"...).
struct Chip {
    std::string text;
    std::string tint;
    bool operator==(const Chip&) const = default;
};

/// A step's row: its status glyph, its sentence and the text at its end.
struct StepText {
    std::string glyph;
    std::string title;
    std::string trailing;
    bool operator==(const StepText&) const = default;
};

/// What the running session is doing, for the live line of a reload step.
struct SessionNow {
    Session::State state = Session::State::idle;
    std::string progress;
};

namespace ToolStepWording {

using History = std::vector<Session::ReloadRecord>;

/// Tools the steps never show, count or sum up.
bool isHidden(const std::string& toolName);
std::vector<ToolStep> visible(const std::vector<ToolStep>& steps);
/// A live step with no result, image or error yet.
bool inProgress(const ToolStep& step, bool live);
/// The index into `shown` (visible steps) of the running step: only ever the last one.
std::optional<size_t> running(const std::vector<ToolStep>& shown, bool live);
bool anyError(const std::vector<ToolStep>& shown);

std::string category(const std::string& toolName);

/// The step's glyph, title and trailing text. `group` (visible steps, `step` among them) and
/// `history` let a reload wait without its own duration borrow it from the edit before it.
StepText describe(const ToolStep& step);
StepText describe(const std::vector<ToolStep>& group, size_t index, const History* history);

/// "412 ms" or "1.4 s" from a "durationMs" pair in the text; empty without one.
std::string timing(const std::string& result);
/// The result chip of a reload step; nothing for other steps or one still running.
std::optional<Chip> chip(const ToolStep& step, bool live);
std::optional<Chip> chip(const std::vector<ToolStep>& group, size_t index, bool live, const History* history);
/// The reload that an edit caused, from the task's reload history (none without a history).
std::optional<Session::ReloadRecord> editRecord(const ToolStep& step, bool live, const History* history);
std::optional<Chip> editChip(const ToolStep& step, bool live, const History* history);
/// The header chip of a finished group: the last reload step's chip, else the last edit's.
std::optional<Chip> outcome(const std::vector<ToolStep>& shown, bool live, const History* history);

/// One sentence for a finished group of visible steps.
std::string summary(const std::vector<ToolStep>& shown);
/// What the running step is doing now; `session` is absent when the task has no run state.
std::string liveText(const ToolStep& step, const std::optional<SessionNow>& session);
/// "Edited Foo.swift" -> "Editing Foo.swift…".
std::string activeText(const std::string& title);
/// The header's seconds counter: empty below 3 s, else "N s".
std::string secondsText(std::chrono::system_clock::time_point started, std::chrono::system_clock::time_point now);

/// The header line: the running step's live text, else the summary; the mark and chip beside it.
struct Header {
    bool shown = false;          // false when no step is visible
    bool runningStep = false;
    bool failed = false;         // any visible step failed
    std::string line;
    std::optional<Chip> chip;    // only when nothing runs
};
Header header(const std::vector<ToolStep>& steps, bool live, const History* history,
              const std::optional<SessionNow>& session);

}  // namespace ToolStepWording
}  // namespace pevra

/*
 * Turns the coding agent's hook events into control requests to the running Pevra and prints at
 * most one line of JSON for the agent to read. Both commands take the event from standard input,
 * send the request with the event's folder, and shape the reply into text: hookContext for a
 * finished edit, stopReason for a turn about to end. Both return status 0 on every path, so the
 * agent learns of a failed change from the printed JSON and not from the exit status. An
 * unreachable Pevra gives no output, which leaves the agent's work undisturbed.
 */
#include "Hooks.h"

#include "ControlClient.h"
#include "control/ControlWire.h"
#include "platform/FileWatcher.h"
#include "support/Text.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace pevra::cli {

namespace {

/// Standard input as one JSON object; nothing when it is not one or is too long.
std::optional<JSONValue> readEvent() {
    // Input is gathered to its end before parsing, since one read may return only part of a pipe's
    // data. A read error other than EINTR counts as the end, and what has arrived is then parsed.
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > hookInputLimit) return std::nullopt;
    }
    auto value = Json::parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

// Falls back to the process's own folder when the event names none. The error_code overload gives
// an empty path on failure instead of throwing.
std::string eventCwd(const JSONValue& event) {
    auto it = event.find("cwd");
    if (it != event.end() && it->is_string()) return it->get<std::string>();
    std::error_code ec;
    return std::filesystem::current_path(ec).string();
}

/// Writes the compact line, keys in the order set; a value that cannot be written as UTF-8 JSON gives no output.
void answer(const nlohmann::ordered_json& value) {
    try {
        std::string line = value.dump(-1, ' ', false, JSONValue::error_handler_t::strict) + "\n";
        std::fputs(line.c_str(), stdout);
    } catch (const std::exception&) {
        // Not UTF-8: no output, as promised above.
    }
}

}  // namespace

bool hasPreview(const std::string& path) {
    // Opened without blocking and checked before reading: a FIFO named x.swift must not hang the hook.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool found = false;
    // The check is made on the open descriptor, so it concerns the very file that is read, even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= previewScanLimit) {
        std::string text(static_cast<size_t>(st.st_size), '\0');
        size_t got = 0;
        while (got < text.size()) {
            ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // The file may have shrunk since fstat; without the cut, the unread tail would stay as
        // zero bytes.
        text.resize(got);
        found = Text::isValidUTF8(text) && text.find("#Preview") != std::string::npos;
    }
    ::close(fd);
    return found;
}

// The first source that applies wins: the note of a held save, then the summary of a finished
// reload, then the bare state. The summary's second value, its error flag, is not used here, as
// the text alone goes to the agent.
std::string hookContext(const JSONValue& json, const std::string& path) {
    const auto reply = ControlWire::ReloadReply::fromJSON(json);
    std::string text;
    if (reply.held && reply.note) {
        text = *reply.note;
    } else if (auto summary = ControlClient::reloadSummary(json)) {
        text = summary->first;
    } else {
        const std::string state = ControlWire::string(json, "state").value_or("unknown");
        if (state == "building" || state == "rebuilding" || state == "launching" || state == "preparing")
            text = "Pevra is still rebuilding the app for this change (state: " + state +
                   "); it applies when the build finishes. Call pevra_wait_for_reload to wait for the result before "
                   "you answer.";
        else
            text = "no reload record yet (state: " + state + "). Call pevra_wait_for_reload to get the result.";
    }
    const std::string outcome = reply.reload ? reply.reload->outcome : "";
    const std::string detail = reply.reload ? reply.reload->detail : "";
    // hasPreview stands last because it reads the file; the cheaper tests spare that for failed
    // reloads, other file types and previews already re-made.
    if ((outcome == "hot" || outcome == "rebuilt") && !Text::contains(detail, "preview re-made") &&
        Text::endsWith(path, ".swift") && hasPreview(path)) {
        text += " (When this view isn't on the current screen and it needs to be seen: pevra_preview file=" +
                std::filesystem::path(path).filename().string() +
                " shows its #Preview over the app, no navigating, and later edits reload into it.)";
    }
    return text;
}

// Only the outcome "failed" blocks the stop; a reply without a reload record lets it go ahead.
// With detail "D" and no diagnostics the text reads "D", an empty line, then "Fix it".
std::optional<std::string> stopReason(const JSONValue& json) {
    const auto reload = ControlWire::ReloadReply::fromJSON(json).reload;
    if (!reload || reload->outcome != "failed") return std::nullopt;
    return "Pevra applied your change when you finished, and it failed:\n" + reload->detail + "\n" +
           reload->diagnostics.value_or("") + "\nFix it; Pevra applies it again when you finish.";
}

int hookCommand(const std::vector<std::string>&) {
    auto event = readEvent();
    if (!event) return 0;
    static const std::vector<std::string> editTools = {"Edit", "Write", "MultiEdit", "NotebookEdit"};
    std::string tool = event->contains("tool_name") && (*event)["tool_name"].is_string()
                           ? (*event)["tool_name"].get<std::string>()
                           : "";
    if (std::find(editTools.begin(), editTools.end(), tool) == editTools.end()) return 0;
    auto input = event->find("tool_input");
    if (input == event->end() || !input->is_object()) return 0;
    auto file = input->find("file_path");
    if (file == input->end() || !file->is_string()) return 0;
    std::string path = file->get<std::string>();
    if (!FileWatcher::isInteresting(path)) return 0;

    ControlWire::WaitRequest wait;
    wait.files = JSONValue::array({path});
    wait.timeout = 8;
    wait.cwd = eventCwd(*event);
    wait.agent = true;
    JSONValue reply;
    try {
        // The limit of 14 outlasts the 8 asked of the server, so a wait that runs out there still
        // comes back as a reply with a state.
        reply = ControlClient::request(wait.toJSON(), 14);
    } catch (const std::exception&) {
        return 0;
    }
    // A refused wait (a file that is not the project's, no project open) says nothing of the edit.
    if (reply.is_object() && reply.value("ok", JSONValue()) == false && !reply.contains("state")) return 0;
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["hookSpecificOutput"]["hookEventName"] = "PostToolUse";
    out["hookSpecificOutput"]["additionalContext"] = "Pevra reload: " + hookContext(reply, path);
    answer(out);
    return 0;
}

int hookStopCommand(const std::vector<std::string>&) {
    // Unlike hookCommand, an unreadable event does not end the hook: held saves are still applied,
    // for the process's own folder.
    JSONValue event = readEvent().value_or(JSONValue::object());
    // The agent sets this flag when a stop hook has already kept it going. Letting that stop
    // through keeps a failing change from blocking stop after stop.
    if (auto active = event.find("stop_hook_active"); active != event.end() && *active == true) return 0;
    ControlWire::ApplyRequest apply;
    apply.timeout = 580;
    apply.cwd = eventCwd(event);
    apply.agent = true;
    JSONValue reply;
    try {
        reply = ControlClient::request(apply.toJSON(), 590);
    } catch (const std::exception&) {
        return 0;
    }
    auto reason = stopReason(reply);
    if (!reason) return 0;
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["decision"] = "block";
    out["reason"] = *reason;
    answer(out);
    return 0;
}

}  // namespace pevra::cli

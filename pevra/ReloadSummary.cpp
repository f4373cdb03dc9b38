// The agent's text for the outcome of a reload or rebuild: what happened, what to do next, and
// what the app crashed with or logged since.
#include "ControlClient.h"
#include "control/ControlWire.h"

#include "support/Text.h"

namespace pevra::ControlClient {

// A reply without a reload gives nothing. Otherwise the text is built in a fixed order: the
// outcome with its next step, then a crash, then the console errors.
std::optional<std::pair<std::string, bool>> reloadSummary(const JSONValue& json) {
    const auto reply = ControlWire::ReloadReply::fromJSON(json);
    if (!reply.reload) return std::nullopt;
    const std::string& outcome = reply.reload->outcome;
    const std::string& detail = reply.reload->detail;

    std::string text;
    if (outcome == "hot") {
        text = "hot: the change is on screen with state kept (" + detail +
               "). You're done: reply with one short line and end the turn. Don't screenshot, inspect or check "
               "status unless the person asked you to verify.";
    } else if (outcome == "rebuilt") {
        text = "rebuilt: Pevra rebuilt and relaunched the app (" + detail +
               "). You're done: reply with one short line and end the turn.";
    } else if (outcome == "relaunched") {
        text = "relaunched: the app had quit (crashed or was closed), so Pevra launched it again and reloaded your "
               "change into the fresh process (" + detail +
               "); app state started over. You're done: reply with one short line and end the turn.";
    } else if (outcome == "failed") {
        // Missing diagnostics leave an empty line between the detail and the advice.
        text = "failed: " + detail + "\n" + reply.reload->diagnostics.value_or("") +
               "\nIf these come from the part of the change you haven't saved yet (a declaration still to add in "
               "another file), carry on: every save retries the files still waiting. Otherwise fix them and save "
               "again.";
    } else if (outcome == "needsRebuild") {
        // The engine's detail is a sentence of its own; its full stop is not doubled.
        std::string_view said = detail;
        // "A type was added." loses its full stop here because the sentence after it begins with
        // one. The view points into `reply`, which outlives it.
        if (Text::endsWith(said, ".")) said.remove_suffix(1);
        text = "needsRebuild: " + std::string(said) +
               ". Do not rebuild after every file: finish every edit this change needs (later edits still hot "
               "reload where they can), then call pevra_rebuild once, and reply after it.";
    } else {
        // Every outcome name not matched above lands here, so a new one needs its own branch to be
        // told apart from "nothing".
        text = "nothing: no executable code changed (" + detail + ").";
    }

    // The crash is added after any outcome, so even a "hot" text can be followed by one.
    if (reply.crash) text += "\ncrash:\n" + *reply.crash;

    std::string lines;
    for (const auto& e : reply.consoleErrors) {
        if (!lines.empty()) lines += "\n";
        // The cut at 300 characters applies to each entry; the number of entries is not limited
        // here.
        lines += "  " + Text::prefixCharacters(e, 300);
    }
    if (!lines.empty())
        text += "\nThe app logged these since the reload (fix them if they come from your change):\n" + lines;
    // The flag is true for "failed" alone: a needed rebuild, a crash or logged errors show in the
    // text but leave it false.
    return std::make_pair(text, outcome == "failed");
}

}  // namespace pevra::ControlClient

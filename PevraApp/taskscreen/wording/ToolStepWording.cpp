/*
 * Words the tool steps of a session: a glyph, title and timing for each step, chips that tell how
 * a reload ended, and one header line for a group. `header` first filters out hidden tools; it
 * then words the running last step, or else sums up the group and picks its outcome chip.
 * `category` decides how steps are grouped, and the start of each `describe` title is reused by
 * `summary` and `activeText`, so the three must agree. Timings come from a step's own result or,
 * through `editRecord`, from the reload history the caller passes in. Nothing is kept between
 * calls except constant tables and patterns.
 */
#include "taskscreen/wording/ToolStepWording.h"

#include "support/Files.h"
#include "support/Json.h"
#include "support/Regex.h"
#include "support/Text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

namespace pevra::ToolStepWording {

namespace {

using Outcome = Session::ReloadRecord::Outcome;

// Results can be megabytes of logs: every match looks at their head only.
constexpr size_t resultHead = 64 * 1024;

std::string head(const std::string& result) {
    if (result.size() <= resultHead) return Text::repairUTF8(result);
    // The cut may fall inside a character of several bytes, so the repair comes after it.
    return Text::repairUTF8(std::string_view(result).substr(0, resultHead));
}

// Input that does not parse, or is not an object, reads as an empty object, so callers can look up
// keys without a check of their own.
JSONValue arguments(const ToolStep& step) {
    auto v = Json::parse(step.toolInput);
    return v && v->is_object() ? *v : JSONValue::object();
}

// A missing key and a value that is not a string look the same: {"label": 5} has no label.
std::optional<std::string> argument(const JSONValue& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}


std::string file(const JSONValue& args, const char* key) {
    auto v = argument(args, key);
    return v ? Files::lastComponent(*v) : std::string();
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Every word's first letter upper case, the rest lower case.
std::string capitalised(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (isSpace(text[i])) {
            out += text[i++];
            continue;
        }
        size_t end = i;
        while (end < text.size() && !isSpace(text[end])) ++end;
        const auto word = std::string_view(text).substr(i, end - i);
        // The first character may take several bytes, so the rest of the word starts at
        // `first.size()` and not at 1.
        const auto first = Text::prefixCharacters(word, 1);
        out += Text::uppercased(first) + Text::lowercased(word.substr(first.size()));
        i = end;
    }
    return out;
}

// The fallback title for a tool `describe` has no words for: "pevra_swipe_left" gives "Swipe
// Left".
std::string readableName(const std::string& tool) {
    return capitalised(Text::replacingAll(Text::replacingAll(tool, "pevra_", ""), "_", " "));
}

// An error is tested first, since a failed step may carry result text too. The middle dot means
// that nothing has come back.
std::string statusGlyph(const ToolStep& step) {
    if (step.toolError) return "\u2715";
    if (!step.toolResult.empty() || step.imageCount >= 1) return "\u2713";
    return "\u00B7";
}

// Gives the first match with its unit: "done in 120 ms" yields "120 ms", and a result without one
// yields an empty timing.
std::string millisecondsMatch(const std::string& result) {
    static const Regex::Pattern ms(R"((\d+) ms)");
    auto m = ms.first(head(result));
    return m ? m->group(0) : std::string();
}

// Prefers what the tool says it hit over what it was asked to hit. For `tapped #3 button "Save"`
// the match splits at the quotes into `tapped #3 button ` and `Save`, and the second piece is the
// label. Without such a match the arguments "label" and then "text" are tried.
std::string tappedLabel(const ToolStep& step, const JSONValue& args) {
    static const Regex::Pattern tapped(R"re((?:tapped|focused|activated) (#\d+ )?(\w+ )?"([^"]+)")re");
    if (auto m = tapped.first(head(step.toolResult))) {
        std::vector<std::string> pieces;
        for (auto& p : Text::split(m->group(0), '"'))
            if (!p.empty()) pieces.push_back(p);
        if (pieces.size() >= 2 && !pieces[1].empty()) return pieces[1];
    }
    if (auto v = argument(args, "label")) return *v;
    if (auto v = argument(args, "text")) return *v;
    return "the screen";
}

// How a reload wait ended, from the tool's text: the engine's plain summary begins with the
// outcome word; a JSON reply carries an "outcome" pair in any spacing.
enum class Wait { hot, rebuilt, relaunched, failed, needsRebuild, queued, other };

Wait waitOutcome(const std::string& result) {
    const auto text = head(result);
    // A known prefix settles the outcome before the search for pairs. "nothing: " is listed,
    // though it gives the same value as the final fallback, so that later words in such a text
    // cannot change it.
    static const std::array<std::pair<const char*, Wait>, 6> prefixes = {{{"hot: ", Wait::hot},
                                                                          {"rebuilt: ", Wait::rebuilt},
                                                                          {"relaunched: ", Wait::relaunched},
                                                                          {"failed: ", Wait::failed},
                                                                          {"needsRebuild", Wait::needsRebuild},
                                                                          {"nothing: ", Wait::other}}};
    for (auto& [prefix, w] : prefixes)
        if (Text::startsWith(text, prefix)) return w;
    static const Regex::Pattern pair(R"re("outcome"\s*:\s*"(\w+)")re");
    // All outcomes in the text are gathered first and then tried in the order of the table below,
    // not of the text: a reply with both "failed" and "hot" counts as hot.
    std::set<std::string> found;
    for (auto& m : pair.all(text)) found.insert(m.group(1));
    for (auto [name, w] : std::array<std::pair<const char*, Wait>, 5>{{{"hot", Wait::hot},
                                                                      {"rebuilt", Wait::rebuilt},
                                                                      {"relaunched", Wait::relaunched},
                                                                      {"failed", Wait::failed},
                                                                      {"needsRebuild", Wait::needsRebuild}}})
        if (found.count(name)) return w;
    if (Text::contains(text, "is queued and reloads")) return Wait::queued;
    return Wait::other;
}

// The text inside the parentheses after "rebuilt and relaunched (", up to its first ";".
std::string rebuildReason(const std::string& result) {
    static const Regex::Pattern opening(R"(rebuilt (?:directly )?and relaunched \()");
    const auto text = head(result);
    auto m = opening.first(text);
    if (!m) return {};
    std::string inside;
    int depth = 1;
    for (size_t i = m->end(); i < text.size(); ++i) {
        const char c = text[i];
        // A quote or line break ends the reason even while a parenthesis is open, so it does not
        // run on into the rest of a JSON reply or log.
        if (c == '"' || c == '\n') break;
        if (c == '(') ++depth;
        if (c == ')' && --depth == 0) break;
        inside += c;
    }
    inside = Text::prefixCharacters(inside, 140);
    if (auto semi = inside.find(';'); semi != std::string::npos) inside.resize(semi);
    return std::string(Text::trim(inside, " \t"));
}

// 999 gives "999 ms", 1000 gives "1.0 s" and 1340 gives "1.3 s".
std::string formatTiming(int64_t n) {
    if (n <= 999) return std::to_string(n) + " ms";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", double(n) / 1000.0);
    return buf;
}

// Only the three successful endings can match, so a failed or queued wait never borrows a duration
// from an edit.
bool matchesOutcome(Wait w, Outcome o) {
    return (w == Wait::hot && o == Outcome::hot) || (w == Wait::rebuilt && o == Outcome::rebuilt) ||
           (w == Wait::relaunched && o == Outcome::relaunched);
}

// A wait's duration: its own "durationMs", else that of the reload the nearest earlier edit of
// the group caused when it ended the same way.
std::string waitTiming(const std::vector<ToolStep>& group, size_t index, const History* history) {
    const auto& step = group[index];
    auto own = timing(step.toolResult);
    if (!own.empty() || !history) return own;
    const auto w = waitOutcome(step.toolResult);
    // Counts down from `index - 1` to 0; the decrement inside the test keeps the unsigned index
    // from wrapping within the body. An edit whose record ended differently is passed over and the
    // search goes on to earlier ones.
    for (size_t i = index; i-- > 0;) {
        if (category(group[i].toolName) != "edit") continue;
        // Passing false for `live` lets an edit be looked up even if it has no result yet.
        auto record = editRecord(group[i], false, history);
        if (record && matchesOutcome(w, record->outcome)) return formatTiming(record->durationMs);
    }
    return {};
}

// `t` is shown only for the three successful endings; the other titles come without a timing, even
// if the result held one.
StepText describeWait(const ToolStep& step, const std::string& t) {
    switch (waitOutcome(step.toolResult)) {
    case Wait::hot: return {"\u26A1", "Hot reloaded, state kept", t};
    case Wait::rebuilt: {
        auto reason = rebuildReason(step.toolResult);
        return {"\u21BB", reason.empty() ? "Rebuilt and relaunched" : "Rebuilt: " + reason, t};
    }
    case Wait::relaunched: return {"\u21BB", "The app had quit: relaunched it and reloaded", t};
    case Wait::failed: return {"\u2715", "Build failed, fixing", ""};
    case Wait::needsRebuild: return {"\u23F8", "Needs a rebuild: finishing the edits first", ""};
    case Wait::queued: return {statusGlyph(step), "Waiting for the build to finish", ""};
    case Wait::other: break;
    }
    return {statusGlyph(step), "Waited for reload", ""};
}

std::string withTiming(const char* word, const std::string& t) { return t.empty() ? word : std::string(word) + " \u00B7 " + t; }

// Compares the last path component only, so the name passed in must be without its folders.
bool recordNames(const Session::ReloadRecord& r, const std::string& name) {
    return std::any_of(r.files.begin(), r.files.end(), [&](const std::string& f) { return Files::lastComponent(f) == name; });
}

std::string firstWord(const std::string& title) {
    auto it = std::find_if(title.begin(), title.end(), isSpace);
    return std::string(title.begin(), it);
}

// Leaves out the verb and the one blank after it: "Read Row.swift" gives "Row.swift", and a title
// of one word gives an empty string.
std::string afterFirstWord(const std::string& title) {
    auto it = std::find_if(title.begin(), title.end(), isSpace);
    return it == title.end() ? std::string() : std::string(it + 1, title.end());
}

// Changes the first character only, so file names and commands further on keep their case.
std::string lowerFirst(const std::string& s) {
    auto first = Text::prefixCharacters(s, 1);
    return Text::lowercased(first) + s.substr(first.size());
}

std::string upperFirst(const std::string& s) {
    auto first = Text::prefixCharacters(s, 1);
    return Text::uppercased(first) + s.substr(first.size());
}

}  // namespace

bool isHidden(const std::string& toolName) {
    static const std::set<std::string> hidden = {"ToolSearch", "TodoWrite", "TodoRead", "Task", "ListMcpResourcesTool"};
    return hidden.count(toolName) > 0;
}

// Keeps the order but closes the gaps, so an index into the result is not an index into `steps`.
// `running`, `outcome` and `chip` must all be given the same filtered list, as `header` does.
std::vector<ToolStep> visible(const std::vector<ToolStep>& steps) {
    std::vector<ToolStep> out;
    for (auto& s : steps)
        if (!isHidden(s.toolName)) out.push_back(s);
    return out;
}

// A result text, an image or an error each ends a step. When `live` is false nothing is in
// progress, even a step that never got a result.
bool inProgress(const ToolStep& step, bool live) {
    return live && step.toolResult.empty() && step.imageCount == 0 && !step.toolError;
}

// Only the last step can be the running one. The test for an empty list must come first, since
// `back()` needs an element.
std::optional<size_t> running(const std::vector<ToolStep>& shown, bool live) {
    if (shown.empty() || !inProgress(shown.back(), live)) return std::nullopt;
    return shown.size() - 1;
}

bool anyError(const std::vector<ToolStep>& shown) {
    return std::any_of(shown.begin(), shown.end(), [](const ToolStep& s) { return s.toolError; });
}

std::string category(const std::string& n) {
    if (n == "Glob" || n == "Grep" || n == "LS") return "search";
    if (n == "Read") return "read";
    if (n == "Edit" || n == "MultiEdit" || n == "Write") return "edit";
    if (n == "pevra_screenshot" || n == "pevra_ui") return "shot";
    if (n == "pevra_wait_for_reload" || n == "pevra_rebuild" || n == "pevra_relaunch") return "reload";
    // Any other tool is a category of its own, so `summary` puts two neighbouring Bash steps in
    // one run but keeps different tools apart.
    return n;
}

// With no group and no history, a wait described this way shows only the duration in its own
// result.
StepText describe(const ToolStep& step) { return describe({step}, 0, nullptr); }

StepText describe(const std::vector<ToolStep>& group, size_t index, const History* history) {
    // `at` throws for an index outside the group, so callers must pass a valid one.
    const ToolStep& step = group.at(index);
    const auto& n = step.toolName;
    const auto args = arguments(step);
    const auto status = statusGlyph(step);
    // The fallback stands in for a missing argument or one that is not a string; an empty string
    // is used as it is.
    auto arg = [&](const char* key, const char* fallback) { return argument(args, key).value_or(fallback); };

    // `activeText` looks up a title's first word and `summary` cuts it off for file names. A new
    // title should therefore begin with a verb from the table there; otherwise the running line
    // shows the title unchanged but for the ellipsis.
    if (n == "Edit" || n == "MultiEdit" || n == "Write") return {status, "Edited " + file(args, "file_path"), millisecondsMatch(step.toolResult)};
    if (n == "Read") return {status, "Read " + file(args, "file_path"), ""};
    if (n == "Glob" || n == "Grep" || n == "LS") return {status, "Searched the project", ""};
    if (n == "Bash") return {status, "Ran " + Text::prefixCharacters(arg("command", ""), 60), millisecondsMatch(step.toolResult)};
    if (n == "pevra_wait_for_reload") return describeWait(step, waitTiming(group, index, history));
    if (n == "pevra_tap") return {status, "Tapped " + tappedLabel(step, args), ""};
    // A kind of "long_press" gives "Long Press on the screen".
    if (n == "pevra_touch") return {status, capitalised(Text::replacingAll(arg("kind", "gesture"), "_", " ")) + " on the screen", ""};
    if (n == "pevra_type") return {status, "Typed \u201C" + Text::prefixCharacters(arg("text", ""), 30) + "\u201D", ""};
    if (n == "pevra_key") return {status, "Pressed " + arg("key", "key"), ""};
    if (n == "pevra_sequence") {
        auto it = args.find("steps");
        // Anything but an array counts as 0 steps.
        const size_t count = it != args.end() && it->is_array() ? it->size() : 0;
        return {status, "Ran " + std::to_string(count) + " steps", ""};
    }
    if (n == "pevra_await" || n == "pevra_await_idle") {
        auto what = argument(args, "label");
        if (!what) what = argument(args, "text");
        return {status, "Waited for " + what.value_or("the screen to settle"), ""};
    }
    if (n == "pevra_ui") return {status, "Read the screen", ""};
    if (n == "pevra_screenshot") return {status, "Checked the simulator", ""};
    if (n == "pevra_baseline") return {status, "Compared with baseline " + arg("name", ""), ""};
    if (n == "pevra_status") return {status, "Checked the session", ""};
    if (n == "pevra_logs" || n == "pevra_os_log") return {status, "Read the logs", ""};
    if (n == "pevra_appearance") return {status, "Switched to " + arg("mode", "dark") + " mode", ""};
    // The two restarts show a fixed arrow, whatever the result, where most tools show the status
    // glyph.
    if (n == "pevra_rebuild") return {"\u21BB", "Rebuilt and relaunched", ""};
    if (n == "pevra_relaunch") return {"\u21BB", "Relaunched the app", ""};
    if (n == "pevra_open_url") return {status, "Opened " + arg("url", "a link"), ""};
    return {status, readableName(n), ""};
}

std::string timing(const std::string& result) {
    static const Regex::Pattern duration(R"re("durationMs"\s*:\s*(\d+))re");
    auto m = duration.first(head(result));
    if (!m) return {};
    int64_t n = 0;
    const auto& digits = m->group(1);
    // A number of up to 18 digits fits in 64 bits, whose maximum has 19, so `std::stoll` cannot
    // throw here. A longer one shows as "0 ms".
    if (digits.size() > 18) n = 0;  // overflow reads as 0
    else n = std::stoll(digits);
    return formatTiming(n);
}

std::optional<Chip> chip(const ToolStep& step, bool live) { return chip({step}, 0, live, nullptr); }

// Gives the chip of a finished reload step; an edit or a step still in progress has none. The
// second part of a chip is its colour role.
std::optional<Chip> chip(const std::vector<ToolStep>& group, size_t index, bool live, const History* history) {
    const ToolStep& step = group.at(index);
    if (category(step.toolName) != "reload" || inProgress(step, live)) return std::nullopt;
    const auto& n = step.toolName;
    if (n == "pevra_wait_for_reload") {
        const auto t = waitTiming(group, index, history);
        // The outcome read from the text is tried first and the error flag only after it, so an
        // unrecognised text with an error still ends as "build failed" and not as "no change".
        switch (waitOutcome(step.toolResult)) {
        case Wait::hot: return Chip{withTiming("hot", t), "working"};
        case Wait::rebuilt: return Chip{withTiming("rebuilt", t), "text2"};
        case Wait::relaunched: return Chip{withTiming("relaunched", t), "text2"};
        case Wait::failed: return Chip{"build failed", "review"};
        default: break;
        }
        if (step.toolError) return Chip{"build failed", "review"};
        if (waitOutcome(step.toolResult) == Wait::queued) return Chip{"waiting for the build", "text3"};
        return Chip{"no change", "text3"};
    }
    if (n == "pevra_rebuild") {
        if (step.toolError) return Chip{"build failed", "review"};
        return Chip{withTiming("rebuilt", timing(step.toolResult)), "text2"};
    }
    return Chip{"relaunched", "text2"};
}

std::optional<Session::ReloadRecord> editRecord(const ToolStep& step, bool live, const History* history) {
    // The history is searched from the step's start time, so a step without one can have no
    // record.
    if (category(step.toolName) != "edit" || inProgress(step, live) || !history || !step.started) return std::nullopt;
    auto path = argument(arguments(step), "file_path");
    if (!path) return std::nullopt;
    const auto name = Files::lastComponent(*path);
    // Allows a record dated up to half a second before the step: for a start at 10.0 s, one at 9.6
    // s counts and one at 9.4 s does not.
    const auto earliest = *step.started - std::chrono::milliseconds(500);
    // Takes the first match in the order of the history, so the result depends on how the caller
    // has sorted it.
    auto it = std::find_if(history->begin(), history->end(),
                           [&](const Session::ReloadRecord& r) { return r.date >= earliest && recordNames(r, name); });
    if (it == history->end()) return std::nullopt;
    // Such a record is only a promise, so the rebuild that settled it is looked for by a higher id
    // and the same file name. If record 4 needs a rebuild for Row.swift and record 6 rebuilt it,
    // record 6 is returned; while there is none, record 4 stands.
    if (it->outcome == Outcome::needsRebuild) {
        const auto id = it->id;
        auto later = std::find_if(history->begin(), history->end(), [&](const Session::ReloadRecord& r) {
            return r.id > id &&
                   (r.outcome == Outcome::rebuilt || r.outcome == Outcome::relaunched || r.outcome == Outcome::failed) &&
                   recordNames(r, name);
        });
        if (later != history->end()) return *later;
    }
    return *it;
}

std::optional<Chip> editChip(const ToolStep& step, bool live, const History* history) {
    auto r = editRecord(step, live, history);
    if (!r) return std::nullopt;
    char buf[32];
    switch (r->outcome) {
    // Hot reloads stay in milliseconds and rebuilds in seconds whatever their length, unlike
    // `formatTiming`: 1200 gives "hot · 1200 ms", and 800 gives "rebuilt · 0.8 s".
    case Outcome::hot: return Chip{"hot \u00B7 " + std::to_string(r->durationMs) + " ms", "working"};
    case Outcome::rebuilt:
        std::snprintf(buf, sizeof buf, "%.1f", double(r->durationMs) / 1000.0);
        return Chip{std::string("rebuilt \u00B7 ") + buf + " s", "text2"};
    case Outcome::relaunched: return Chip{"relaunched", "text2"};
    case Outcome::failed: return Chip{"didn't reload", "review"};
    // No chip at all, which lets `outcome` go on to an earlier edit.
    case Outcome::nothing: return std::nullopt;
    case Outcome::needsRebuild: return Chip{"waits for a rebuild", "text3"};
    }
    return std::nullopt;
}

namespace {

// A finished wait that found no reload of its own: the edits before it had reloaded already.
bool foundNothing(const ToolStep& step, bool live) {
    // `Wait::other` leaves out queued waits and those that need a rebuild: they did find something
    // and keep their own chip.
    return step.toolName == "pevra_wait_for_reload" && !inProgress(step, live) && !step.toolError &&
           waitOutcome(step.toolResult) == Wait::other;
}

}  // namespace

// The last reload step decides, and without one the last edit does. For an edit with a hot record
// of 120 ms followed by a wait that found nothing, the chip is "hot · 120 ms". Only if no earlier
// edit has a chip does the wait show its own.
std::optional<Chip> outcome(const std::vector<ToolStep>& shown, bool live, const History* history) {
    for (size_t i = shown.size(); i-- > 0;)
        if (category(shown[i].toolName) == "reload") {
            // What the edits' own reload did is the group's outcome, not the late wait's "no change".
            if (foundNothing(shown[i], live))
                for (size_t j = i; j-- > 0;)
                    if (category(shown[j].toolName) == "edit")
                        if (auto c = editChip(shown[j], live, history)) return c;
            return chip(shown, i, live, history);
        }
    for (size_t i = shown.size(); i-- > 0;)
        if (category(shown[i].toolName) == "edit") return editChip(shown[i], live, history);
    return std::nullopt;
}

// Joins runs of neighbouring steps of one category: reading A and B, editing A and running ls
// gives "Read 2 files, edited A, ran ls". The same category met again after another one starts a
// new part.
std::string summary(const std::vector<ToolStep>& shown) {
    std::vector<std::string> parts;
    for (size_t i = 0; i < shown.size();) {
        const auto cat = category(shown[i].toolName);
        size_t end = i;
        std::vector<std::string> names;
        std::vector<std::string> titles;
        // The first turn always matches, as `cat` comes from this very step. So `names` has at
        // least one entry for `names[0]` below, and `end` moves past `i`, which ends the outer
        // loop.
        while (end < shown.size() && category(shown[end].toolName) == cat) {
            auto title = describe(shown[end]).title;
            auto name = afterFirstWord(title);
            // Counts distinct names, so reading one file twice still says "read Row.swift" and not
            // "read 2 files".
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
            titles.push_back(title);
            ++end;
        }
        const auto k = names.size();
        if (cat == "search") parts.push_back("searched the project");
        else if (cat == "read") parts.push_back(k == 1 ? "read " + names[0] : "read " + std::to_string(k) + " files");
        else if (cat == "edit") parts.push_back(k == 1 ? "edited " + names[0] : "edited " + std::to_string(k) + " files");
        else if (cat == "shot") parts.push_back("checked the simulator");
        else if (cat != "reload")
            for (auto& t : titles) parts.push_back(lowerFirst(t));
        i = end;
    }
    // Reload steps add no part, since the chip tells their outcome; a group made of nothing else
    // ends here.
    if (parts.empty()) return "Waited for the reload";
    return upperFirst(Text::joined(parts, ", "));
}

std::string activeText(const std::string& title) {
    static const std::map<std::string, std::string> ongoing = {
        {"Edited", "Editing"},     {"Read", "Reading"},         {"Searched", "Searching"},    {"Ran", "Running"},
        {"Tapped", "Tapping"},     {"Took", "Taking"},          {"Waited", "Waiting"},        {"Typed", "Typing"},
        {"Pressed", "Pressing"},   {"Checked", "Checking"},     {"Compared", "Comparing"},    {"Switched", "Switching"},
        {"Rebuilt", "Rebuilding"}, {"Relaunched", "Relaunching"}, {"Opened", "Opening"},      {"Hot", "Hot reloading"}};
    const auto word = firstWord(title);
    // Replaces the whole title, because what follows the first word, "reloaded, state kept", would
    // not read on from a changed verb.
    if (word == "Hot") return "Hot reloading\u2026";
    auto it = ongoing.find(word);
    if (it == ongoing.end()) return title + "\u2026";
    // Swaps only the first word: "Edited Row.swift" becomes "Editing Row.swift…".
    return it->second + title.substr(word.size()) + "\u2026";
}

std::string liveText(const ToolStep& step, const std::optional<SessionNow>& session) {
    const auto& n = step.toolName;
    // For the tools that wait on a build, the session's state says more than the step. Without a
    // session, or in a state the switch does not name, the line falls back to the step's title.
    if (session && (n == "pevra_wait_for_reload" || n == "pevra_rebuild" || n == "pevra_relaunch" || n == "pevra_reload")) {
        std::string progress = session->progress;
        // Trim "…", "." and blanks from both ends.
        for (bool changed = true; changed;) {
            changed = false;
            for (std::string_view cut : {std::string_view("\u2026"), std::string_view("."), std::string_view(" ")}) {
                if (Text::startsWith(progress, cut)) progress.erase(0, cut.size()), changed = true;
                if (Text::endsWith(progress, cut)) progress.erase(progress.size() - cut.size()), changed = true;
            }
        }
        const std::string p = session->progress.empty() ? "" : " \u00B7 " + progress;
        using S = Session::State;
        switch (session->state) {
        case S::preparing: return "Reading the project\u2026";
        case S::building:
        case S::rebuilding: return "Rebuilding" + p + "\u2026";
        case S::launching: return "Relaunching the app\u2026";
        case S::reloading: return "Hot reloading\u2026";
        case S::appExited: return "The app quit, relaunching\u2026";
        default: break;
        }
    }
    return activeText(describe(step).title);
}

std::string secondsText(std::chrono::system_clock::time_point started, std::chrono::system_clock::time_point now) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(now - started).count();
    // Whole seconds, rounded down: 2.9 s gives an empty text and 3.0 s gives "3 s". A start later
    // than `now` also gives an empty text.
    return s < 3 ? std::string() : std::to_string(s) + " s";
}

Header header(const std::vector<ToolStep>& steps, bool live, const History* history,
              const std::optional<SessionNow>& session) {
    Header h;
    const auto shown = visible(steps);
    // With no visible step the header is returned as constructed, without `shown` being set.
    if (shown.empty()) return h;
    h.shown = true;
    h.failed = anyError(shown);
    // A running step returns early, so the summary and the chip are made only once the last step
    // is done. `failed` is set before that, so an earlier error is already known while later steps
    // run.
    if (auto r = running(shown, live)) {
        h.runningStep = true;
        h.line = liveText(shown[*r], session);
        return h;
    }
    h.line = summary(shown);
    h.chip = outcome(shown, live, history);
    return h;
}

}  // namespace pevra::ToolStepWording

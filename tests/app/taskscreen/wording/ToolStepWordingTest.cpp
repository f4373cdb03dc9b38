/*
 * Pins the glyphs, sentences and chips that an agent's tool steps are turned into. The helpers
 * build steps and reload records by hand around one fixed instant, so matching an edit to its
 * reload by time gives the same answer on each run. The tests go from single steps to steps read
 * against a reload history, then to whole groups, where header() brings line, chip and running
 * state together. Reload replies pass through ControlClient's own summary, so a change to that
 * wording shows up here as well.
 */
#include "taskscreen/wording/ToolStepWording.h"

#include "ControlClient.h"
#include "support/Json.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::ToolStepWording;
using SysClock = std::chrono::system_clock;
using Outcome = Session::ReloadRecord::Outcome;

namespace pevra {
// GoogleTest looks up PrintTo through the namespace of the printed type, so these overloads cannot
// move into the anonymous namespace below.
void PrintTo(const StepText& t, std::ostream* os) { *os << t.glyph << " | " << t.title << " | " << t.trailing; }
void PrintTo(const Chip& c, std::ostream* os) { *os << c.text << " / " << c.tint; }
}  // namespace pevra

namespace {

// The defaults make a step that has finished well: a non-empty result and no error. An empty
// result stands for a step with nothing to show yet, and it changes the glyph, so rows that need
// that pass "" themselves.
ToolStep step(std::string tool, std::string input = "{}", std::string result = "done", bool error = false) {
    ToolStep s;
    // Built before the moves below empty both strings. Two steps with the same tool and input
    // share an id, as the two reads of Foo.swift in Summaries do.
    s.id = tool + input;
    s.toolName = std::move(tool);
    s.toolInput = std::move(input);
    s.toolResult = std::move(result);
    s.toolError = error;
    return s;
}

const SysClock::time_point t0 = SysClock::time_point(std::chrono::seconds(1'800'000'000));

// By default the record is dated one second after t0, when edit() starts its step, so it counts as
// that edit's reload. A negative offset puts it before the edit.
Session::ReloadRecord record(int64_t id, Outcome o, std::vector<std::string> files, int64_t ms, int secondsAfter = 1) {
    Session::ReloadRecord r;
    r.id = id;
    r.date = t0 + std::chrono::seconds(secondsAfter);
    r.files = std::move(files);
    r.outcome = o;
    r.durationMs = ms;
    return r;
}

// The result carries no outcome or time, so a chip for this step can only come from the reload
// history. The path goes into the JSON unescaped and must hold no quotes or backslashes.
ToolStep edit(const std::string& path, SysClock::time_point at = t0) {
    auto s = step("Edit", R"({"file_path":")" + path + R"("})", "The file has been updated.");
    s.started = at;
    return s;
}

// The tool's own text for a reload reply, as the agent and these steps receive it.
std::string engineText(const std::string& outcome, const std::string& detail) {
    // The answer is dereferenced unchecked, so pass only outcomes that reloadSummary has a text
    // for. With durationMs at 0 the chips expected from these texts carry no time: "hot", not "hot
    // · 0 ms".
    JSONValue reply = {{"reload", {{"outcome", outcome}, {"detail", detail}, {"durationMs", 0}}}};
    return ControlClient::reloadSummary(reply)->first;
}

}  // namespace

// The glyph follows the result: a tick when there is one, a dot when it is empty, a cross on an
// error. Rebuilds and relaunches keep their own sign, even for the rebuild that failed.
TEST(ToolStepWording, DescribesEachTool) {
    struct Row {
        ToolStep s;
        StepText want;
    };
    // Longer than the 60 characters of a command that the title keeps.
    const std::string eighty(80, 'x');
    // Several inputs are malformed on purpose ("not json", an array, a number for kind, a string
    // for steps) and must still give a plain sentence. For a tap, the element named in the result
    // wins over the input: label "Save" with a reply naming "Add item" reads "Tapped Add item".
    // With "no match" the input's text is used, and failing that "the screen".
    const std::vector<Row> rows = {
        {step("Edit", R"({"file_path":"/p/App/ContentView.swift"})", "ok in 41 ms"), {"\u2713", "Edited ContentView.swift", "41 ms"}},
        {step("Write", "not json", ""), {"\u00B7", "Edited ", ""}},
        {step("Read", R"({"file_path":"/a/Foo.swift"})"), {"\u2713", "Read Foo.swift", ""}},
        {step("Grep", "{}"), {"\u2713", "Searched the project", ""}},
        {step("Bash", R"({"command":")" + eighty + R"("})", "", true), {"\u2715", "Ran " + eighty.substr(0, 60), ""}},
        {step("pevra_tap", R"({"label":"Save"})", R"(tapped #3 button "Add item" at 10,20)"), {"\u2713", "Tapped Add item", ""}},
        {step("pevra_tap", R"({"text":"Go"})", "no match"), {"\u2713", "Tapped Go", ""}},
        {step("pevra_tap", "[1,2]", "no match"), {"\u2713", "Tapped the screen", ""}},
        {step("pevra_touch", R"({"kind":"long_PRESS"})"), {"\u2713", "Long Press on the screen", ""}},
        {step("pevra_touch", R"({"kind":5})"), {"\u2713", "Gesture on the screen", ""}},
        {step("pevra_type", R"({"text":"hello"})"), {"\u2713", "Typed \u201Chello\u201D", ""}},
        {step("pevra_key", "{}"), {"\u2713", "Pressed key", ""}},
        {step("pevra_sequence", R"({"steps":[1,2,3]})"), {"\u2713", "Ran 3 steps", ""}},
        {step("pevra_sequence", R"({"steps":"x"})"), {"\u2713", "Ran 0 steps", ""}},
        {step("pevra_await", R"({"text":"Done"})"), {"\u2713", "Waited for Done", ""}},
        {step("pevra_await_idle", "{}"), {"\u2713", "Waited for the screen to settle", ""}},
        {step("pevra_ui"), {"\u2713", "Read the screen", ""}},
        {step("pevra_screenshot", "{}", ""), {"\u00B7", "Checked the simulator", ""}},
        {step("pevra_baseline", R"({"name":"home"})"), {"\u2713", "Compared with baseline home", ""}},
        {step("pevra_status"), {"\u2713", "Checked the session", ""}},
        {step("pevra_os_log"), {"\u2713", "Read the logs", ""}},
        {step("pevra_appearance", "{}"), {"\u2713", "Switched to dark mode", ""}},
        {step("pevra_rebuild", "{}", "", true), {"\u21BB", "Rebuilt and relaunched", ""}},
        {step("pevra_relaunch"), {"\u21BB", "Relaunched the app", ""}},
        {step("pevra_open_url", "{}"), {"\u2713", "Opened a link", ""}},
        {step("pevra_view_at_point"), {"\u2713", "View At Point", ""}},
        {step("WebFetch"), {"\u2713", "Webfetch", ""}},
    };
    // The last two rows have no wording of their own and fall back on the tool's name:
    // pevra_view_at_point loses its prefix and becomes "View At Point", and WebFetch becomes
    // "Webfetch".
    for (auto& r : rows) EXPECT_EQ(describe(r.s), r.want) << r.s.toolName << " " << r.s.toolInput;
    // A screenshot may answer with an image and no text. The image counts as a result, so the dot
    // of the same step in the table turns into a tick.
    auto shot = step("pevra_screenshot", "{}", "");
    shot.imageCount = 1;
    EXPECT_EQ(describe(shot).glyph, "\u2713");
}

TEST(ToolStepWording, ReadsReloadWaitsInPlainTextAndJson) {
    struct Row {
        std::string result;
        StepText want;
        std::optional<Chip> chip;
    };
    // The reason for a rebuild is taken from the brackets in the detail and cut at the semicolon:
    // "(new stored property count in Model; 2 files)" leaves "new stored property count in Model".
    // Brackets inside the reason survive, as in "a property list (Info)". Without any, the title
    // is the general "Rebuilt and relaunched". A time appears only where the reply has durationMs,
    // so 1499 gives "1.5 s".
    const std::vector<Row> rows = {
        // The tool's own texts.
        {engineText("hot", "plan 3ms, compile 200ms, load 4ms, render 2ms"), {"\u26A1", "Hot reloaded, state kept", ""}, Chip{"hot", "working"}},
        {engineText("rebuilt", "rebuilt directly and relaunched (new stored property count in Model; 2 files)"),
         {"\u21BB", "Rebuilt: new stored property count in Model", ""}, Chip{"rebuilt", "text2"}},
        {engineText("rebuilt", "rebuilt and relaunched (a property list (Info))"), {"\u21BB", "Rebuilt: a property list (Info)", ""}, Chip{"rebuilt", "text2"}},
        {engineText("rebuilt", "no reason given"), {"\u21BB", "Rebuilt and relaunched", ""}, Chip{"rebuilt", "text2"}},
        {engineText("relaunched", "x"), {"\u21BB", "The app had quit: relaunched it and reloaded", ""}, Chip{"relaunched", "text2"}},
        {engineText("failed", "ContentView.swift:3: error"), {"\u2715", "Build failed, fixing", ""}, Chip{"build failed", "review"}},
        {engineText("needsRebuild", "new stored property"), {"\u23F8", "Needs a rebuild: finishing the edits first", ""}, Chip{"no change", "text3"}},
        {engineText("nothing", "comments only"), {"\u2713", "Waited for reload", ""}, Chip{"no change", "text3"}},
        {"saved; a save made now is queued and reloads as soon as the app is ready.", {"\u2713", "Waiting for the build to finish", ""},
         Chip{"waiting for the build", "text3"}},
        // Pretty-printed JSON and compact JSON alike.
        {"{\n  \"durationMs\" : 412,\n  \"outcome\" : \"hot\"\n}", {"\u26A1", "Hot reloaded, state kept", "412 ms"}, Chip{"hot \u00B7 412 ms", "working"}},
        {R"x({"detail":"rebuilt and relaunched (raw value)","durationMs":1499,"outcome":"rebuilt"})x",
         {"\u21BB", "Rebuilt: raw value", "1.5 s"}, Chip{"rebuilt \u00B7 1.5 s", "text2"}},
        {R"({"outcome" :"needsRebuild"})", {"\u23F8", "Needs a rebuild: finishing the edits first", ""}, Chip{"no change", "text3"}},
        {"", {"\u00B7", "Waited for reload", ""}, Chip{"no change", "text3"}},
    };
    for (auto& r : rows) {
        auto s = step("pevra_wait_for_reload", "{}", r.result);
        EXPECT_EQ(describe(s), r.want) << r.result;
        EXPECT_EQ(chip(s, false), r.chip) << r.result;
    }
    // A multi-megabyte log: only its head is read, and a wait still running has no chip.
    auto big = step("pevra_wait_for_reload", "{}", engineText("hot", "x") + std::string(5 << 20, 'y'));
    EXPECT_EQ(describe(big).title, "Hot reloaded, state kept");
    // The result is as empty as in the table's last row, which does get a "no change" chip. Only
    // the running flag tells a wait in progress from one that ended with nothing.
    EXPECT_FALSE(chip(step("pevra_wait_for_reload", "{}", ""), true));
    // The duration is found in loose text too, not just in valid JSON: 2500 reads "2.5 s".
    EXPECT_EQ(chip(step("pevra_rebuild", "{}", "took \"durationMs\": 2500"), false), (Chip{"rebuilt \u00B7 2.5 s", "text2"}));
    EXPECT_EQ(chip(step("pevra_rebuild", "{}", "x", true), false), (Chip{"build failed", "review"}));
    // An edit's chip needs the reload history, which this overload is not given.
    EXPECT_FALSE(chip(step("Edit"), false));
}

// Below 1000 the time stays in milliseconds, and from 1000 on it is in seconds with one decimal.
TEST(ToolStepWording, Timing) {
    EXPECT_EQ(timing("\"durationMs\" : 999"), "999 ms");
    EXPECT_EQ(timing("\"durationMs\" : 1000"), "1.0 s");
    EXPECT_EQ(timing("\"durationMs\":0"), "0 ms");
    // Too large for a 64-bit integer: it must come out as zero, not throw or wrap. A missing
    // duration is a different case and gives an empty text.
    EXPECT_EQ(timing("\"durationMs\" : 99999999999999999999999"), "0 ms");
    EXPECT_EQ(timing("no duration"), "");
}

// An edit finds its reload by file name, not by full path: the edits are under /x and the records
// under /p. That is why the record from before the edit has to be ruled out by its date.
TEST(ToolStepWording, EditChipsFollowTheReloadHistory) {
    const History history = {
        record(1, Outcome::hot, {"/old/ContentView.swift"}, 99, -10),  // before the edit: not it
        record(2, Outcome::hot, {"/p/ContentView.swift"}, 412),
        record(3, Outcome::needsRebuild, {"/p/Model.swift"}, 0),
        record(4, Outcome::rebuilt, {"/p/Model.swift", "/p/Other.swift"}, 2345),
        record(5, Outcome::failed, {"/p/Broken.swift"}, 0),
        record(6, Outcome::nothing, {"/p/Notes.swift"}, 0),
        record(7, Outcome::needsRebuild, {"/p/Waiting.swift"}, 0),
        record(8, Outcome::relaunched, {"/p/Quit.swift"}, 0),
    };
    EXPECT_EQ(editChip(edit("/x/ContentView.swift"), false, &history), (Chip{"hot \u00B7 412 ms", "working"}));
    // Model.swift has two records, needsRebuild and then rebuilt, and the chip tells how it ended.
    // 2345 ms reads "2.3 s".
    EXPECT_EQ(editChip(edit("/x/Model.swift"), false, &history), (Chip{"rebuilt \u00B7 2.3 s", "text2"}));
    EXPECT_EQ(editChip(edit("/x/Broken.swift"), false, &history), (Chip{"didn't reload", "review"}));
    // Here needsRebuild is the only record of the file, so the edit is still waiting.
    EXPECT_EQ(editChip(edit("/x/Waiting.swift"), false, &history), (Chip{"waits for a rebuild", "text3"}));
    EXPECT_EQ(editChip(edit("/x/Quit.swift"), false, &history), (Chip{"relaunched", "text2"}));
    // A reload that found nothing to do gives no chip, the same as a file with no record at all.
    EXPECT_FALSE(editChip(edit("/x/Notes.swift"), false, &history));
    EXPECT_FALSE(editChip(edit("/x/Unknown.swift"), false, &history));
    EXPECT_FALSE(editChip(edit("/x/ContentView.swift"), false, nullptr));  // no run state
    auto noStart = edit("/x/ContentView.swift");
    // Without a start there is nothing to compare the records' dates with, so no reload can be
    // claimed for the edit.
    noStart.started.reset();
    EXPECT_FALSE(editChip(noStart, false, &history));
    auto badInput = edit("/x/ContentView.swift");
    // Valid JSON but not an object, so there is no file to look up.
    badInput.toolInput = "[]";
    EXPECT_FALSE(editChip(badInput, false, &history));
    // Half a second of slack before the edit's start.
    EXPECT_TRUE(editChip(edit("/x/ContentView.swift", t0 + std::chrono::milliseconds(1400)), false, &history));
}

TEST(ToolStepWording, WaitWithoutDurationBorrowsTheEditsReload) {
    const History history = {record(2, Outcome::hot, {"/p/ContentView.swift"}, 412)};
    // The wait's text says hot but gives no time. The edit before it in the group has a hot record
    // of 412 ms, and since the outcomes agree the wait shows that time.
    std::vector<ToolStep> group = {edit("/p/ContentView.swift"), step("pevra_wait_for_reload", "{}", engineText("hot", "plan 3ms"))};
    EXPECT_EQ(describe(group, 1, &history).trailing, "412 ms");
    EXPECT_EQ(chip(group, 1, false, &history), (Chip{"hot \u00B7 412 ms", "working"}));
    // A wait that ended differently from the edit's reload borrows nothing.
    group[1] = step("pevra_wait_for_reload", "{}", engineText("relaunched", "x"));
    EXPECT_EQ(chip(group, 1, false, &history), (Chip{"relaunched", "text2"}));
}

// The agent's wait came after its edit had reloaded: the wait finds nothing of its own, and the
// group's chip tells the edit's reload rather than "no change".
TEST(ToolStepWording, AWaitAfterTheEditsReloadLeavesTheirChip) {
    const History history = {record(2, Outcome::hot, {"/p/ContentView.swift"}, 412)};
    const std::string late = R"x({"note":"no reload was triggered by recent saves; last reload was #2 (hot)","state":"ready"})x";
    std::vector<ToolStep> group = {edit("/p/ContentView.swift"), step("pevra_wait_for_reload", "{}", late)};
    EXPECT_EQ(chip(group, 1, false, &history), (Chip{"no change", "text3"}));  // the wait's own row
    // chip() speaks for one row, outcome() for the whole group, so the same steps give two
    // different chips here.
    EXPECT_EQ(outcome(group, false, &history), (Chip{"hot \u00B7 412 ms", "working"}));
    // An edit with no reload of its own, or a wait that failed, keeps the wait's chip.
    EXPECT_EQ(outcome({edit("/p/Other.swift"), group[1]}, false, &history), (Chip{"no change", "text3"}));
    group[1].toolError = true;
    // The error decides before the text does: the wait's reply still says that no reload was
    // triggered.
    EXPECT_EQ(outcome(group, false, &history), (Chip{"build failed", "review"}));
}

TEST(ToolStepWording, Summaries) {
    auto read = [](const char* f) { return step("Read", std::string(R"({"file_path":"/a/)") + f + "\"}"); };
    auto write = [](const char* f) { return step("Write", std::string(R"({"file_path":"/a/)") + f + "\"}"); };
    // Neighbouring steps of one kind are merged and repeats of a file count once: Foo.swift read
    // twice keeps its name, three different files become "Read 3 files". Steps of one kind with
    // another between them stay apart, hence the two searches. After the first part only the
    // opening letter is lowered, so "OK" keeps its capitals.
    const std::vector<std::pair<std::vector<ToolStep>, std::string>> rows = {
        {{read("Foo.swift"), read("Foo.swift"), write("Bar.swift")}, "Read Foo.swift, edited Bar.swift"},
        {{read("A.swift"), read("B.swift"), read("C.swift")}, "Read 3 files"},
        {{step("Grep"), read("Foo.swift"), step("Glob")}, "Searched the project, read Foo.swift, searched the project"},
        {{step("pevra_wait_for_reload"), step("pevra_rebuild")}, "Waited for the reload"},
        {{step("WebSearch")}, "Websearch"},
        {{step("pevra_ui"), step("WebSearch"), step("pevra_tap", R"({"label":"OK"})", "x")},
         "Checked the simulator, websearch, tapped OK"},
        {{write("A.swift"), write("B.swift"), step("pevra_screenshot")}, "Edited 2 files, checked the simulator"},
    };
    for (auto& [steps, want] : rows) EXPECT_EQ(summary(steps), want);
}

TEST(ToolStepWording, HeaderFromAFixtureTurn) {
    // A turn as the conversation holds it: a hidden todo, a read, an edit and its wait, with the
    // reload history the run recorded.
    const History history = {record(1, Outcome::hot, {"/p/App/ContentView.swift"}, 87)};
    std::vector<ToolStep> turn = {step("TodoWrite"), step("Read", R"({"file_path":"/p/App/ContentView.swift"})"),
                                  edit("/p/App/ContentView.swift")};
    auto h = header(turn, false, &history, std::nullopt);
    EXPECT_EQ(h.line, "Read ContentView.swift, edited ContentView.swift");
    EXPECT_EQ(h.chip, (Chip{"hot \u00B7 87 ms", "working"}));
    EXPECT_FALSE(h.failed);

    // An empty result on the last step, with the turn still running, makes this wait the running
    // step. The line then tells what the session is doing, and the edit's chip is held back until
    // the wait has ended.
    turn.push_back(step("pevra_wait_for_reload", "{}", ""));
    h = header(turn, true, &history, SessionNow{Session::State::reloading, ""});
    EXPECT_TRUE(h.runningStep);
    EXPECT_EQ(h.line, "Hot reloading\u2026");
    EXPECT_FALSE(h.chip);

    // The turn goes on but no step is left running, so the summary and the chip return. The wait's
    // text has no time; the 87 ms are those of the edit's reload.
    turn.back().toolResult = engineText("hot", "plan 3ms");
    h = header(turn, true, &history, std::nullopt);
    EXPECT_EQ(h.line, "Read ContentView.swift, edited ContentView.swift");
    EXPECT_EQ(h.chip, (Chip{"hot \u00B7 87 ms", "working"}));

    // A later failure marks the whole group; hidden steps alone show nothing.
    turn.insert(turn.begin() + 1, step("Bash", R"({"command":"ls"})", "no", true));
    // The failed step is second and those after it went well, so the flag cannot be read off the
    // last step alone.
    EXPECT_TRUE(header(turn, false, &history, std::nullopt).failed);
    EXPECT_FALSE(header({step("TodoWrite"), step("Task")}, true, &history, std::nullopt).shown);
    // A newer hidden step does not stop the last visible one from running.
    auto runningRead = step("Read", R"({"file_path":"/a/X.swift"})", "");
    EXPECT_TRUE(header({runningRead, step("TodoWrite")}, true, nullptr, std::nullopt).runningStep);
    // Grep is visible and newer, so the read no longer counts as running although its result is
    // still empty.
    EXPECT_FALSE(header({runningRead, step("Grep")}, true, nullptr, std::nullopt).runningStep);
}

// activeText() puts the opening verb into its running form and adds an ellipsis. The hot reload
// loses its "state kept", which is not yet known, and a title that doesn't open with a past tense
// keeps its words.
TEST(ToolStepWording, LiveAndActiveTexts) {
    EXPECT_EQ(activeText("Edited Foo.swift"), "Editing Foo.swift\u2026");
    EXPECT_EQ(activeText("Waited for reload"), "Waiting for reload\u2026");
    EXPECT_EQ(activeText("Hot reloaded, state kept"), "Hot reloading\u2026");
    EXPECT_EQ(activeText("Swipe on the screen"), "Swipe on the screen\u2026");
    auto rebuild = step("pevra_rebuild", "{}", "");
    // For a rebuild the session's state picks the words, and while building its message follows
    // after a dot.
    EXPECT_EQ(liveText(rebuild, SessionNow{Session::State::building, "Compiling 4 files\u2026"}), "Rebuilding \u00B7 Compiling 4 files\u2026");
    EXPECT_EQ(liveText(rebuild, SessionNow{Session::State::rebuilding, ""}), "Rebuilding\u2026");
    // A ready session says nothing about the rebuild, so its message "x" is ignored and the step's
    // own words are used, just as with no session below.
    EXPECT_EQ(liveText(rebuild, SessionNow{Session::State::ready, "x"}), "Rebuilding and relaunched\u2026");
    EXPECT_EQ(liveText(rebuild, SessionNow{Session::State::preparing, ""}), "Reading the project\u2026");
    EXPECT_EQ(liveText(rebuild, SessionNow{Session::State::launching, ""}), "Relaunching the app\u2026");
    EXPECT_EQ(liveText(rebuild, SessionNow{Session::State::appExited, ""}), "The app quit, relaunching\u2026");
    EXPECT_EQ(liveText(rebuild, std::nullopt), "Rebuilding and relaunched\u2026");
    // A read has nothing to do with the build, so the session's state leaves its text alone.
    EXPECT_EQ(liveText(step("Read", R"({"file_path":"/a/F.swift"})", ""), SessionNow{Session::State::building, ""}), "Reading F.swift\u2026");
}

// Nothing shows before three full seconds, so quick steps don't flash a counter. Fractions are
// dropped, not rounded: 4900 ms is "4 s".
TEST(ToolStepWording, SecondsCounter) {
    EXPECT_EQ(secondsText(t0, t0 + std::chrono::milliseconds(2999)), "");
    EXPECT_EQ(secondsText(t0, t0 + std::chrono::seconds(3)), "3 s");
    EXPECT_EQ(secondsText(t0, t0 + std::chrono::milliseconds(4900)), "4 s");
}

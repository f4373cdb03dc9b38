// The agent's hooks: which events ask Pevra at all, the texts chosen from a reply, and the runs
// against the scripted control server.
#include "CliTestKit.h"
#include "ControlClient.h"
#include "Hooks.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pevra;
using namespace pevra::testkit;

namespace {

// The leading space is part of the text: the hint is joined straight onto whatever text was
// chosen, with no separator of its own. The tests compare whole strings, so a change of wording in
// the hook has to be made here as well.
const std::string kHint =
    " (When this view isn't on the current screen and it needs to be seen: pevra_preview file=V.swift shows its "
    "#Preview over the app, no navigating, and later edits reload into it.)";

JSONValue edit(const std::string& tool, const std::string& path, const std::string& cwd = "/proj") {
    return {{"tool_name", tool}, {"tool_input", {{"file_path", path}}}, {"cwd", cwd}};
}

JSONValue hotReply(const std::string& detail) {
    return {{"ok", true}, {"reload", {{"outcome", "hot"}, {"detail", detail}}}};
}

}  // namespace

// Each row pairs a reply and an edited file with the exact text hookContext returns. The file is
// really read from disk, which is why one file with a #Preview and one without are written first.
TEST(Hook, ContextFromTheReply) {
    TempDir dir;
    std::string preview = dir.write("V.swift", "struct V {}\n#Preview { V() }\n");
    std::string plain = dir.write("P.swift", "struct P {}\n");
    // The expected summary is taken from reloadSummary itself, so these rows check which text is
    // chosen and what is appended, not how a reload is worded.
    std::string hot = ControlClient::reloadSummary(hotReply("1 body"))->first;
    struct Case {
        JSONValue reply;
        std::string path;
        std::string expected;
    };
    // A note wins over the reload's own summary, and a reply without a reload falls back to its
    // state, with "unknown" when that is missing too. The hint needs both a reload in the reply
    // and a #Preview in the file, and it is left out when the detail already says the preview was
    // re-made.
    std::vector<Case> cases = {
        {{{"held", 2}, {"note", "held until you finish"}, {"reload", {{"outcome", "hot"}}}}, plain, "held until you finish"},
        {hotReply("1 body"), preview, hot + kHint},
        {hotReply("1 body, preview re-made"), preview, ControlClient::reloadSummary(hotReply("1 body, preview re-made"))->first},
        {hotReply("1 body"), plain, hot},
        {{{"state", "launching"}},
         preview,
         "Pevra is still rebuilding the app for this change (state: launching); it applies when the build finishes. "
         "Call pevra_wait_for_reload to wait for the result before you answer."},
        {{{"state", "ready"}}, plain, "no reload record yet (state: ready). Call pevra_wait_for_reload to get the result."},
        {{{"ok", true}}, plain, "no reload record yet (state: unknown). Call pevra_wait_for_reload to get the result."},
        // The hint follows the reload whichever text was chosen.
        {{{"held", true}, {"note", "n"}, {"reload", {{"outcome", "rebuilt"}}}}, preview, "n" + kHint},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::hookContext(c.reply, c.path), c.expected) << c.reply.dump();
}

TEST(Hook, PreviewScanReadsRegularFilesOnly) {
    TempDir dir;
    std::string fifo = dir / "x.swift";
    // Opening a FIFO for reading blocks until a writer appears. A scan that opened the path before
    // checking its kind would hang here instead of returning false.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(cli::hasPreview(fifo));
    EXPECT_FALSE(cli::hasPreview(dir / "missing.swift"));
    EXPECT_FALSE(cli::hasPreview(dir.path()));
    EXPECT_TRUE(cli::hasPreview(dir.write("a.swift", "#Preview {}")));
    // The spaces fill the scan limit exactly, so the marker starts at the first byte past it and
    // must go unseen.
    EXPECT_FALSE(cli::hasPreview(dir.write("big.swift", std::string(cli::previewScanLimit, ' ') + "#Preview")));
}

TEST(Hook, AsksOnlyForWatchedEdits) {
    StandinHome home;
    TempDir dir;
    std::string swift = dir.write("V.swift", "#Preview {}\n");
    FakeControl server(JSONValue{{"replies", {{"wait", {{"reply", hotReply("1 body")}}}}}});
    // The rows fail at different stages: the tool's name, the file's extension, a value of the
    // wrong type, input that is no object or no JSON, and input too long. In the last row the x
    // characters alone reach hookInputLimit, so the text around them pushes it over.
    std::vector<std::string> silent = {
        edit("Read", swift).dump(),
        edit("Bash", swift).dump(),
        edit("Edit", dir / "notes.txt").dump(),
        JSONValue{{"tool_name", "Edit"}, {"tool_input", {{"file_path", 3}}}}.dump(),
        JSONValue{{"tool_name", "Edit"}, {"tool_input", "V.swift"}}.dump(),
        JSONValue{{"tool_name", 1}}.dump(),
        "[1]",
        "not json",
        "",
        "{\"tool_name\":\"Edit\",\"x\":\"" + std::string(cli::hookInputLimit, 'x') + "\"}",
    };
    for (const auto& input : silent) {
        auto run = runPevra({"hook"}, input);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "") << input.substr(0, 80);
    }
    // Empty output alone could also follow from a failed request. No recorded line shows that the
    // decision was made before the server was contacted.
    EXPECT_TRUE(server.lines().empty());

    auto run = runPevra({"hook"}, edit("MultiEdit", swift, "/proj/a").dump());
    EXPECT_EQ(run.status, 0);
    // The output is compared as text because hookEventName must come before additionalContext.
    // Only the inner message goes through dump, which adds the quotes and escapes.
    EXPECT_EQ(run.out, R"({"hookSpecificOutput":{"hookEventName":"PostToolUse","additionalContext":)" +
                           JSONValue("Pevra reload: " + ControlClient::reloadSummary(hotReply("1 body"))->first + kHint).dump() +
                           "}}\n");
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["op"], "wait");
    EXPECT_EQ(sent[0]["files"], JSONValue::array({swift}));
    EXPECT_EQ(sent[0]["timeout"], 8);
    EXPECT_EQ(sent[0]["cwd"], "/proj/a");
    EXPECT_EQ(sent[0]["agent"], true);

    // Pevra closed: silent, and nothing is opened.
    server.stop();
    auto closed = runPevra({"hook"}, edit("Write", swift).dump());
    EXPECT_EQ(closed.status, 0);
    EXPECT_EQ(closed.out, "");

    // A wait Pevra refuses (the file is not the project's): silent too, not "no reload record yet".
    FakeControl refusing(JSONValue{{"replies", {{"wait", {{"reply", {{"ok", false}, {"error", "not a file of this project"}}}}}}}});
    auto refused = runPevra({"hook"}, edit("Edit", swift).dump());
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.out, "");
    // One request did arrive, so the silence comes from the refusal and not from skipping the
    // edit.
    EXPECT_EQ(refusing.requests().size(), 1u);
}

TEST(HookStop, BlocksOnlyAFailedApply) {
    JSONValue failed = {{"reload", {{"outcome", "failed"}, {"detail", "V.swift: 1 error"}, {"diagnostics", "V.swift:3: error: x"}}}};
    EXPECT_EQ(cli::stopReason(failed),
              "Pevra applied your change when you finished, and it failed:\nV.swift: 1 error\nV.swift:3: error: x\n"
              "Fix it; Pevra applies it again when you finish.");
    // Without detail and diagnostics their lines stay empty, which gives three line breaks in a
    // row before "Fix it".
    EXPECT_EQ(cli::stopReason({{"reload", {{"outcome", "failed"}}}}),
              "Pevra applied your change when you finished, and it failed:\n\n\nFix it; Pevra applies it again when you finish.");
    for (JSONValue quiet : {JSONValue{{"reload", {{"outcome", "hot"}}}}, JSONValue{{"reload", {{"outcome", "nothing"}}}},
                            JSONValue{{"ok", true}}, JSONValue{{"reload", "failed"}}})
        EXPECT_EQ(cli::stopReason(quiet), std::nullopt) << quiet.dump();

    StandinHome home;
    FakeControl server(JSONValue{{"replies", {{"apply", {{"reply", failed}}}}}});
    // stop_hook_active means the agent is already going on because of a stop hook. Blocking again
    // could keep it from ever finishing, so nothing is applied and nothing is printed.
    auto active = runPevra({"hook-stop"}, R"({"stop_hook_active":true,"cwd":"/p"})");
    EXPECT_EQ(active.out, "");
    EXPECT_TRUE(server.lines().empty());

    // Unreadable input does not cancel the apply. With no cwd to take from it, the request carries
    // the directory of the process, which the child shares with this test, as the comparison of
    // the sent request shows.
    auto run = runPevra({"hook-stop"}, "garbage");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, JSONValue({{"decision", "block"}, {"reason", *cli::stopReason(failed)}}).dump() + "\n");
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (JSONValue{{"op", "apply"}, {"timeout", 580}, {"cwd", std::filesystem::current_path().string()}, {"agent", true}}));
}

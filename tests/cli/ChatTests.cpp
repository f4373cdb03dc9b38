// `pevra chat` with the stand-in agent: the agent reaches Pevra through this very tool (its MCP
// server and both hooks), and every event becomes one printed line.
#include "../agents/AgentTestKit.h"
#include "CliTestKit.h"
#include "support/Text.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;

TEST(Chat, OneTurnThroughTheToolsHooksAndServer) {
    AgentHome home;
    home.install("claude");
    TempDir project;
    std::string file = project.write("V.swift", "struct V {}\n");
    // The raw string is broken once to splice in the file's path. Inside it `\n` is still two
    // characters, which the JSON parser turns into a real line break, so the tool's result has two
    // lines.
    home.scenario(*Json::parse(R"({"turns": [{"steps": [
        {"text": "Editing."},
        {"tool": {"name": "Edit", "input": {"file_path": ")" + file + R"(", "old_string": "V", "new_string": "W"},
                  "result": "The file was edited.\nline two"}},
        {"mcp": {"server": "pevra", "tool": "pevra_status", "arguments": {}}},
        {"text": "Done."}]}]})"));
    // Made after `home`, because FakeControl hands its process the environment as it stands at
    // that moment. Only the reply to `wait` says "hot", which ties that outcome in the output to
    // this op.
    FakeControl server(*Json::parse(R"({"replies": {
        "wait": {"reply": {"ok": true, "reload": {"outcome": "hot", "detail": "1 body"}}},
        "apply": {"reply": {"ok": true, "reload": {"outcome": "nothing"}}},
        "*": {"reply": {"ok": true, "state": "ready"}}}})"));

    auto run = runPevra({"chat", project.path(), "rename V", "--model"}, {}, 120);
    EXPECT_EQ(run.status, 0);
    auto lines = Text::split(run.out, '\n');
    // Compares only the start of a line, since the session, cost and tool details after it are not
    // fixed by the test.
    auto has = [&](const std::string& start) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
    };
    EXPECT_TRUE(has("ready session=")) << run.out;
    EXPECT_TRUE(has("assistant: Editing.")) << run.out;
    EXPECT_TRUE(has("tool: Edit [")) << run.out;
    EXPECT_TRUE(has("tool: mcp__pevra__pevra_status")) << run.out;
    EXPECT_TRUE(has("done cost=")) << run.out;
    // The two-line result from the scenario must come out with a space for its line break, keeping
    // one event on one line.
    EXPECT_TRUE(Text::contains(run.out, "  result: The file was edited. line two")) << run.out;
    // The hook's account reaches the agent with the edit's result.
    EXPECT_TRUE(Text::contains(run.out, "Pevra reload: hot: the change is on screen with state kept (")) << run.out;

    std::vector<std::string> ops;
    for (const auto& r : server.requests()) ops.push_back(Json::string(r, "op"));
    EXPECT_NE(std::find(ops.begin(), ops.end(), "wait"), ops.end()) << Text::joined(ops, ",");
    EXPECT_NE(std::find(ops.begin(), ops.end(), "apply"), ops.end()) << Text::joined(ops, ",");
    // `wait` and `apply` account for two requests, so three asks for at least one more, whatever
    // its op.
    EXPECT_GE(ops.size(), 3u) << Text::joined(ops, ",");
}

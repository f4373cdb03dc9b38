// The agents' side of a live `pevra run` on the sample app: the hook an agent's edit runs, a whole
// `pevra chat` turn through the stand-in agent, and the Python MCP SDK on `pevra mcp`. One run serves
// them all, since each start builds the app with the real compiler. Waits are bounded; nothing is timed.
#include "LiveRun.h"
#include "TestKit.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace pevra;
using namespace pevra::testkit;

namespace {

const std::string readyLine = "  ready. edit Swift files to hot reload; ctrl-c to stop.";
const std::string hotLine = "\u26A1\uFE0E hot reloaded ContentView.swift in ";
const std::string hotReply = "Pevra reload: hot: the change is on screen with state kept (";

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

/// `pevra <command>` in `folder` with `event` on its standard input, as an agent runs its hooks.
std::unique_ptr<LiveRun> hook(const LiveProject& p, const std::string& command, const JSONValue& event) {
    std::string input = p.home.home() + "/" + command + ".json";
    Files::writeAtomically(input, Json::dump(event));
    return std::make_unique<LiveRun>("/bin/sh", std::vector<std::string>{"-c", "exec \"$0\" \"$1\" < \"$2\"", p.pevra, command, input},
                                     p.folder);
}

/// Replaces `from` by `to` in the file in place, as an agent's edit tool writes it.
void edit(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = Files::read(path).value_or("");
    ASSERT_TRUE(Text::contains(text, from)) << path;
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::string changed = Text::replacingAll(text, from, to);
    std::fwrite(changed.data(), 1, changed.size(), f);
    std::fclose(f);
}

}  // namespace

TEST(AgentsOnALiveRun, HookChatAndMCPClientReachTheRunningApp) {
    LiveProject p("Developer/SampleTodos");
    ScopedEnv env;
    env.set("CLAUDECODE", std::nullopt);
    {
        LiveRun install(binaryDir() + "/pevra-install-sample", {});
        ASSERT_EQ(install.finish(120), 0) << install.output();
    }
    const std::string view = p.folder + "/SampleTodos/ContentView.swift";
    auto run = p.run();
    ASSERT_TRUE(run->waitFor(readyLine, 600)) << run->output();

    // An agent's edit announced through the hook: the hook waits for the reload and says it is on
    // screen, with the hint for a file that has a preview; the Stop hook then has nothing to say.
    {
        SCOPED_TRACE("hook");
        edit(view, "\"To-dos\"", "\"Hooked list\"");
        auto post = hook(p, "hook",
                         {{"hook_event_name", "PostToolUse"}, {"session_id", "s1"}, {"cwd", p.folder}, {"tool_name", "Edit"},
                          {"tool_input", {{"file_path", view}, {"old_string", "\"To-dos\""}, {"new_string", "\"Hooked list\""}}}});
        ASSERT_EQ(post->finish(60), 0) << post->output();
        auto reply = Json::parse(post->output()).value_or(JSONValue());
        ASSERT_TRUE(reply.is_object()) << post->output();
        JSONValue specific = reply.value("hookSpecificOutput", JSONValue::object());
        std::string context = Json::string(specific, "additionalContext");
        EXPECT_EQ(Json::string(specific, "hookEventName"), "PostToolUse") << post->output();
        EXPECT_TRUE(Text::startsWith(context, hotReply)) << context << "\n" << run->output();
        EXPECT_TRUE(Text::contains(context, "pevra_preview file=ContentView.swift")) << context;
        EXPECT_TRUE(run->waitFor(hotLine, 60)) << run->output();
        EXPECT_TRUE(Text::contains(p.ctl({"ui"}).dump(), "Hooked list"));

        auto stop = hook(p, "hook-stop", {{"hook_event_name", "Stop"}, {"session_id", "s1"}, {"cwd", p.folder}, {"stop_hook_active", false}});
        EXPECT_EQ(stop->finish(120), 0);
        EXPECT_EQ(stop->output(), "");
    }

    // A whole turn of the stand-in agent through `pevra chat`: its Edit runs `pevra hook`, whose
    // account reaches the agent with the edit's result, and its status call goes through `pevra mcp`.
    {
        SCOPED_TRACE("chat");
        std::string claude = p.home.home() + "/.local/bin/claude";
        Files::createDirectories(p.home.home() + "/.local/bin");
        ASSERT_EQ(::symlink((binaryDir() + "/standin/agents/claude").c_str(), claude.c_str()), 0);
        JSONValue editInput = {{"file_path", view}, {"old_string", "\"Hooked list\""}, {"new_string", "\"Agent list\""}};
        JSONValue scenario = {{"turns", JSONValue::array({{{"steps", JSONValue::array({
                                  {{"text", "Renaming the list."}},
                                  {{"tool", {{"name", "Edit"}, {"input", editInput}, {"result", "The file was edited."}}}},
                                  {{"mcp", {{"server", "pevra"}, {"tool", "pevra_status"}, {"arguments", JSONValue::object()}}}},
                                  {{"text", "Done."}},
                              })}}})}};
        env.set("PEVRA_STANDIN_SCENARIO", p.home.home() + "/scenario.json");
        Files::writeAtomically(p.home.home() + "/scenario.json", Json::dump(scenario));
        LiveRun chat(p.pevra, {"chat", p.folder, "rename the list"}, p.folder);
        EXPECT_EQ(chat.finish(300), 0) << chat.output();
        const std::string& out = chat.output();
        EXPECT_TRUE(Text::contains(out, "tool: Edit ")) << out;
        EXPECT_TRUE(Text::contains(out, "  result: The file was edited. " + hotReply)) << out;
        EXPECT_TRUE(Text::contains(out, "tool: mcp__pevra__pevra_status")) << out;
        EXPECT_TRUE(Text::contains(out, "\"bundle\": \"dev.pevra.examples.SampleTodos\"")) << out;
        EXPECT_FALSE(Text::contains(out, "not reachable")) << out;
        EXPECT_TRUE(Text::contains(out, "\ndone cost=")) << out;
        EXPECT_TRUE(run->waitUntil([](const std::string& o) { return count(o, hotLine) >= 2; }, 60)) << run->output();
        EXPECT_TRUE(Text::contains(p.ctl({"ui"}).dump(), "Agent list"));
    }

    // The Python MCP SDK as the agent's client: it lists the tools, reads and acts on the app, and
    // after Ctrl-C on the run its next call gets the not-reachable text.
    {
        SCOPED_TRACE("mcp client");
        const std::string python = sourceDir() + "/.cache/deps/mcp-venv/bin/python";
        ASSERT_TRUE(Files::exists(python)) << "the MCP SDK's venv is missing: make deps";
        const std::string stopped = p.home.home() + "/stopped";
        env.set("PEVRA_TEST_STOPPED", stopped);
        LiveRun client(python, {sourceDir() + "/tests/e2e/live_mcp_client.py", p.pevra}, p.folder);
        ASSERT_TRUE(client.waitFor("stop the run\n", 300)) << client.output();
        p.stop(*run);
        EXPECT_FALSE(Text::contains(run->output(), "\u2716")) << run->output();
        Files::writeAtomically(stopped, "");
        EXPECT_EQ(client.finish(120), 0) << client.output();
        EXPECT_TRUE(Text::endsWith(client.output(), "ok\n")) << client.output();
    }
}

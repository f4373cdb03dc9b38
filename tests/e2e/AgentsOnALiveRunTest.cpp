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

    // An agent's edits announced through the hook. While the agent holds, a broken edit is only
    // collected; its turn's end applies it, and the Stop hook hands the compiler's error back. The
    // fix reloads, and the hook waits for that and says it is on screen, with the hint for a file
    // that has a preview; the Stop hook then has nothing to say.
    {
        SCOPED_TRACE("hooks");
        auto posted = [&](const std::string& from, const std::string& to) {
            edit(view, from, to);
            auto post = hook(p, "hook",
                             {{"hook_event_name", "PostToolUse"}, {"session_id", "s1"}, {"cwd", p.folder}, {"tool_name", "Edit"},
                              {"tool_input", {{"file_path", view}, {"old_string", from}, {"new_string", to}}}});
            EXPECT_EQ(post->finish(60), 0) << post->output();
            auto reply = Json::parse(post->output()).value_or(JSONValue());
            JSONValue specific = reply.is_object() ? reply.value("hookSpecificOutput", JSONValue::object()) : JSONValue::object();
            EXPECT_EQ(Json::string(specific, "hookEventName"), "PostToolUse") << post->output();
            return Json::string(specific, "additionalContext");
        };
        auto stopped = [&] {
            auto stop = hook(p, "hook-stop", {{"hook_event_name", "Stop"}, {"session_id", "s1"}, {"cwd", p.folder}, {"stop_hook_active", false}});
            EXPECT_EQ(stop->finish(120), 0);
            return stop->output();
        };

        EXPECT_EQ(p.ctl({"hold"})["ok"], true);
        for (auto [from, to] : {std::pair<std::string, std::string>{"\"To-dos\"", "\"Hooked list\""}, {"Text(summary)", "Text(summary + 1)"}}) {
            std::string held = posted(from, to);
            EXPECT_TRUE(Text::startsWith(held, "Pevra reload: held: 1 saved file waiting.")) << held;
        }
        EXPECT_FALSE(run->waitFor(hotLine, 0)) << run->output();
        auto blocked = Json::parse(stopped()).value_or(JSONValue());
        ASSERT_TRUE(blocked.is_object());
        EXPECT_EQ(blocked["decision"], "block");
        std::string reason = Json::string(blocked, "reason");
        EXPECT_TRUE(Text::startsWith(reason, "Pevra applied your change when you finished, and it failed:\n")) << reason;
        EXPECT_TRUE(Text::contains(reason, "ContentView.swift:")) << reason;
        EXPECT_TRUE(run->waitFor("\u2716 ContentView.swift: ", 60)) << run->output();

        std::string context = posted("Text(summary + 1)", "Text(summary)");
        EXPECT_TRUE(Text::startsWith(context, hotReply)) << context << "\n" << run->output();
        EXPECT_TRUE(Text::contains(context, "pevra_preview file=ContentView.swift")) << context;
        EXPECT_TRUE(run->waitFor(hotLine, 60)) << run->output();
        EXPECT_TRUE(Text::contains(p.ctl({"ui"}).dump(), "Hooked list"));
        EXPECT_EQ(stopped(), "");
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

    // The sample's scenario, as `make app` gives it to the stand-in agent: each request it
    // understands is read, edited, reloaded (the hook), checked on the phone and answered in one
    // line; one it does not, it says so and changes nothing.
    {
        SCOPED_TRACE("sample scenario");
        env.set("PEVRA_STANDIN_SCENARIO", binaryDir() + "/standin/agents/sample.json");
        struct Case {
            const char* message;
            const char* file;
            std::vector<const char*> steps;
            const char* answer;
            const char* shown;  // on the phone after it, when it shows text
        };
        const std::vector<Case> cases = {
            {"Change the title to \"Sample list\"", "ContentView.swift",
             {"tool: Read ", "tool: Edit ", "Pevra reload: hot", "tool: mcp__pevra__pevra_await", "tool: mcp__pevra__pevra_screenshot"},
             "Done: the title now reads \u201cSample list\u201d (SampleTodos/ContentView.swift), and the phone shows it.", "Sample list"},
            // The rows are read once at launch: the injected file reaches nothing that reads them,
            // so the reload rebuilds, and the new row shows.
            {"Add a row \"Buy eggs\"", "TodoItem.swift", {"tool: Edit ", "tool: mcp__pevra__pevra_await"},
             "Done: a row \u201cBuy eggs\u201d is in the list (SampleTodos/TodoItem.swift), and the phone shows it.",
             "Buy eggs"},
            {"Make the list blue", "ContentView.swift", {"tool: Edit ", "tool: mcp__pevra__pevra_screenshot"},
             "Done: the list is blue now (SampleTodos/ContentView.swift), and the phone shows it.", nullptr},
            {"Refactor the whole app", nullptr, {}, "I couldn't tell which of those you meant. I changed nothing.", nullptr},
        };
        const std::string items = p.folder + "/SampleTodos/TodoItem.swift";
        const std::string itemsBefore = Files::read(items).value_or("");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.message);
            const std::string before = Files::read(p.folder + "/SampleTodos/ContentView.swift").value_or("");
            LiveRun chat(p.pevra, {"chat", p.folder, c.message}, p.folder);
            EXPECT_EQ(chat.finish(600), 0) << chat.output();
            const std::string& out = chat.output();
            for (const char* step : c.steps) EXPECT_TRUE(Text::contains(out, step)) << step << " in:\n" << out;
            EXPECT_TRUE(Text::contains(out, c.answer)) << out << "\n--- the run:\n" << run->output();
            if (c.shown) {
                EXPECT_TRUE(Text::contains(p.ctl({"ui"}).dump(), c.shown));
            }
            if (!c.file) {
                EXPECT_EQ(Files::read(p.folder + "/SampleTodos/ContentView.swift").value_or(""), before);
            }
        }
        EXPECT_TRUE(Text::contains(Files::read(p.folder + "/SampleTodos/ContentView.swift").value_or(""),
                                   ".foregroundStyle(Color.blue)"));
        env.set("PEVRA_STANDIN_SCENARIO", std::nullopt);
        // The sample's rows as they were, for the client below: a rebuild, since the rows are built in.
        Files::writeAtomically(items, itemsBefore);
        p.ctl({"wait", "files=" + items});
        p.ctl({"rebuild"});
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
        EXPECT_EQ(count(run->output(), "\u2716"), 1u) << run->output();  // the broken edit's alone
        Files::writeAtomically(stopped, "");
        EXPECT_EQ(client.finish(120), 0) << client.output();
        EXPECT_TRUE(Text::endsWith(client.output(), "ok\n")) << client.output();

        // With nobody serving, an agent's edit goes on without a word from the hook.
        auto post = hook(p, "hook",
                         {{"hook_event_name", "PostToolUse"}, {"session_id", "s1"}, {"cwd", p.folder}, {"tool_name", "Write"},
                          {"tool_input", {{"file_path", view}, {"content", ""}}}});
        EXPECT_EQ(post->finish(60), 0);
        EXPECT_EQ(post->output(), "");
    }
}

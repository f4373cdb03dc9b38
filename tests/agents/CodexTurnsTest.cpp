#include "AgentTestKit.h"
#include "agents/AgentChat.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;
using Chat = AgentChat;
using Events = std::vector<Chat::Event>;

namespace {

struct CodexChat {
    AgentHome home;
    Collector<Chat::Event> events;
    std::shared_ptr<AgentChat> chat;
    std::string folder;

    CodexChat(const JSONValue& scenario, Chat::Permission permission, std::optional<std::string> resume = std::nullopt) {
        home.install("codex");
        home.scenario(scenario);
        folder = home.home() + "/App";
        Files::createDirectories(folder);
        chat = AgentChat::make(Chat::Backend::codex, "gpt-5", permission, folder, "Work carefully.", resume);
        chat->setOnEvent(events.sink());
    }
    // Stops the chat while the Collector and the home still exist.
    ~CodexChat() { chat->stop(); }
    // Counts the turns since the chat was made, not since the last send: after a second message,
    // wait for 2.
    bool waitTurns(size_t n) {
        return events.waitFor([n](const Events& e) { return eventsOf<Chat::TurnDone>(e).size() >= n; });
    }
};

}  // namespace

TEST(CodexTurns, FirstTurnThenResumedTurnWithItems) {
    CodexChat c(JSONValue::parse(R"({"turns":[
        {"items":[{"type":"agent_message","text":"Looking."},
                  {"type":"command_execution","command":"echo made > note.txt; cat note.txt; exit 3"}]},
        {"items":[{"type":"mcp_tool_call","server":"pevra","tool":"status","arguments":{"deep":true},"result":{"ok":true},"status":"failed"},
                  {"type":"file_change","changes":[{"path":"A.swift","content":"let a = 1\n"},{"path":"B.swift","content":"let b = 2\n"}]},
                  {"type":"agent_message","text":"Edited."}]}]})"),
                Chat::Permission::edits);
    c.chat->start();
    // The chat counts as running from start on, before a message is sent, and stays so between
    // turns; busy covers the turn alone.
    EXPECT_TRUE(c.chat->isRunning());
    c.chat->send("first");
    ASSERT_TRUE(c.waitTurns(1));
    Events e = c.events.items();
    auto ready = eventsOf<Chat::Ready>(e);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].model, "gpt-5");
    EXPECT_EQ(c.chat->sessionID(), ready[0].sessionID);
    auto uses = eventsOf<Chat::ToolUse>(e);
    ASSERT_EQ(uses.size(), 1u);
    EXPECT_EQ(uses[0].name, "shell");
    EXPECT_EQ(uses[0].input, JSONValue({{"command", "echo made > note.txt; cat note.txt; exit 3"}}));
    auto results = eventsOf<Chat::ToolResult>(e);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].text, "made\n");  // the command really ran, in the checkout
    // The command ends with exit 3, which marks the result as an error but keeps its output.
    EXPECT_TRUE(results[0].isError);
    EXPECT_EQ(results[0].id, uses[0].id);
    EXPECT_EQ(eventsOf<Chat::AssistantText>(e), (std::vector<Chat::AssistantText>{{"Looking."}}));
    EXPECT_TRUE(std::holds_alternative<Chat::TurnDone>(e.back())) << "the answer comes before the end of the turn";
    EXPECT_FALSE(std::get<Chat::TurnDone>(e.back()).isError);
    EXPECT_FALSE(c.chat->busy());
    EXPECT_TRUE(c.chat->isRunning());

    // The second turn resumes the thread: the stand-in finds it and plays the thread's second turn.
    c.chat->send("second");
    ASSERT_TRUE(c.waitTurns(2));
    e = c.events.items();
    uses = eventsOf<Chat::ToolUse>(e);
    ASSERT_EQ(uses.size(), 2u);
    // A tool of an MCP server is named server/tool.
    EXPECT_EQ(uses[1].name, "pevra/status");
    EXPECT_EQ(uses[1].input, JSONValue({{"deep", true}}));
    results = eventsOf<Chat::ToolResult>(e);
    // The result object is passed on as JSON text. It says ok, yet the item's status "failed"
    // makes it an error.
    EXPECT_EQ(results[1].text, R"({"ok":true})");
    EXPECT_TRUE(results[1].isError);
    // Two changed files in one item give a single Info that names both.
    EXPECT_EQ(eventsOf<Chat::Info>(e), (std::vector<Chat::Info>{{"edited: A.swift, B.swift"}}));
    EXPECT_EQ(Files::read(c.folder + "/B.swift").value_or(""), "let b = 2\n");
    // Each turn announces itself with a Ready, and the equal session ids show that the second
    // continued the same thread.
    EXPECT_EQ(eventsOf<Chat::Ready>(e).size(), 2u);
    EXPECT_EQ(eventsOf<Chat::Ready>(e)[1].sessionID, eventsOf<Chat::Ready>(e)[0].sessionID);
}

TEST(CodexTurns, PlanOnlyCannotChangeFiles) {
    CodexChat c(JSONValue::parse(R"({"turns":[{"items":[{"type":"file_change","changes":[{"path":"A.swift","content":"x"}]}]}]})"),
                Chat::Permission::plan);
    c.chat->start();
    c.chat->send("change it");
    ASSERT_TRUE(c.waitTurns(1));
    // The plan permission becomes a read-only sandbox, so the refusal arrives as an Error event
    // and the file is never written.
    EXPECT_EQ(eventsOf<Chat::Error>(c.events.items()),
              (std::vector<Chat::Error>{{"file changes are not allowed in the read-only sandbox"}}));
    EXPECT_FALSE(Files::exists(c.folder + "/A.swift"));
}

TEST(CodexTurns, FailuresAndMalformedLines) {
    CodexChat c(JSONValue::parse(R"({"turns":[{"items":[{"raw":""},{"raw":"not json"},{"raw":"[1]"},
        {"raw":"{\"type\":\"error\"}"},{"raw":"{\"type\":\"item.completed\",\"item\":{\"type\":\"command_execution\"}}"},
        {"raw":"{\"type\":\"thread.started\"}"}],"exit":1,"stderr":"warning: slow\nlast"}]})"),
                Chat::Permission::everything, "unknown-thread");
    c.chat->start();
    c.chat->send("go");
    ASSERT_TRUE(c.waitTurns(1));
    Events e = c.events.items();
    // A resumed thread the program does not know: its error line, then a failed turn.
    auto errors = eventsOf<Chat::Error>(e);
    ASSERT_GE(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "no rollout found for thread id unknown-thread");
    EXPECT_TRUE(eventsOf<Chat::TurnDone>(e)[0].isError);
    // The failed resume does not clear or replace the session id.
    EXPECT_EQ(c.chat->sessionID(), "unknown-thread");

    // A fresh chat with the same scenario: the program runs the scripted lines.
    auto fresh = AgentChat::make(Chat::Backend::codex, std::nullopt, Chat::Permission::everything, c.folder, "");
    Collector<Chat::Event> events;
    fresh->setOnEvent(events.sink());
    fresh->start();
    fresh->send("go");
    ASSERT_TRUE(events.waitFor([](const Events& e) { return hasEvent<Chat::TurnDone>(e); }));
    e = events.items();
    // The scripted error has no message and gets the default text. It is the only Error: the empty
    // line, the text that is no JSON and the array are dropped silently.
    EXPECT_EQ(eventsOf<Chat::Error>(e), (std::vector<Chat::Error>{{"codex error"}}));
    // A command item without any fields still gives a use and a result, with empty texts and no
    // error mark.
    EXPECT_EQ(eventsOf<Chat::ToolUse>(e), (std::vector<Chat::ToolUse>{{"", "shell", {{"command", ""}}}}));
    EXPECT_EQ(eventsOf<Chat::ToolResult>(e), (std::vector<Chat::ToolResult>{{"", "", {}, false}}));
    EXPECT_EQ(eventsOf<Chat::Ready>(e).size(), 1u) << "a thread.started without an id says nothing";
    // The stderr text is split into lines, and "last", which has no newline after it, does not
    // appear as an event.
    EXPECT_EQ(eventsOf<Chat::Stderr>(e), (std::vector<Chat::Stderr>{{"warning: slow"}}));
    // The scenario's exit status 1 is what marks the end of the turn as an error.
    EXPECT_TRUE(eventsOf<Chat::TurnDone>(e)[0].isError);
}

TEST(CodexTurns, MissingProgram) {
    AgentHome home;
    auto chat = AgentChat::make(Chat::Backend::codex, std::nullopt, Chat::Permission::edits, home.home(), "");
    Collector<Chat::Event> events;
    chat->setOnEvent(events.sink());
    chat->start();
    chat->send("hi");
    // There is no wait here: the failure is reported by the time send returns, once for start and
    // send together, and the chat is not left busy.
    EXPECT_FALSE(chat->busy());
    EXPECT_EQ(eventsOf<Chat::Error>(events.items()), (std::vector<Chat::Error>{{"Codex CLI not found"}}));
}

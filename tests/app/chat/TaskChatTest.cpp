/*
 * Drives a TaskChat through the TaskConversation interface that a task's store holds, and checks
 * both sides of it. Calls go in as title, session and message; the test engine records the launch
 * they lead to, and played events come back as messages and callbacks. A second test builds the
 * chat through the factory from a runner with no project behind it.
 */
#include "ChatTestKit.h"
#include "chat/TaskChat.h"

using namespace pevra;
using namespace pevra::chattest;

namespace {
using TaskSide = ChatFixture;

/// A run that is not a project view model.
struct NoRun : TaskRunner {
    Session::State state() const override { return Session::State::idle; }
    bool canStart() const override { return false; }
    bool isRunning() const override { return false; }
    std::optional<std::string> lastError() const override { return std::nullopt; }
    void startWhenPrepared() override {}
    void stop(bool) override {}
    void setDeviceName(const std::string&) override {}
    void setDisplayName(const std::string&) override {}
    void setScheme(const std::string&) override {}
    void setAutoRebuild(bool) override {}
    void settle(bool) override {}
};
}  // namespace

TEST_F(TaskSide, TheTaskStoreDrivesTheChatThroughItsConversation) {
    TaskChat task(project, engine, defaults.get(), onTestPool());
    std::vector<double> costs;
    std::vector<std::string> sessions;
    task.onTurnDone = [&](double cost, bool, bool) { costs.push_back(cost); };
    task.onSessionID = [&](const std::string& id) { sessions.push_back(id); };
    TaskConversation& conversation = task;
    conversation.setTitle("Blue button");
    // Set before the send, because the launch made for that message takes this id as its resume
    // value.
    conversation.setSessionID(std::string("s-1"));
    conversation.send("make it blue\n\nAttached files (read them first):\n- /d/brief.pdf", true,
                      std::string("make it blue"), {{"file", "brief.pdf", "", 0, "/d/brief.pdf"}});
    drain();
    EXPECT_TRUE(conversation.busy());
    ASSERT_EQ(conversation.messages().size(), 1u);
    EXPECT_EQ(conversation.messages()[0].kind, TaskConversation::Message::Kind::user);
    // The chips reach the chat's message as they were handed over.
    ASSERT_EQ(task.chat().conversation().messages()[0].attachments.size(), 1u);
    EXPECT_EQ(task.chat().conversation().messages()[0].attachments[0], (ChatAttached{"file", "brief.pdf", "", 0, "/d/brief.pdf"}));
    EXPECT_EQ(task.chat().title(), "Blue button");
    EXPECT_EQ(engine->last()->launch.resume, "s-1");
    // "Done." comes twice, as assistant text and in the turn's end, yet adds one message: two in
    // all with the user's. Only "s-2" is reported through onSessionID; the "s-1" set by hand is
    // not echoed back.
    play(task.chat(), {AgentChat::Ready{"s-2", "m", 1, {"pevra: connected"}}, AgentChat::AssistantText{"Done."},
                       AgentChat::TurnDone{"Done.", 1.5, std::nullopt, false}});
    EXPECT_EQ(costs, std::vector<double>{1.5});
    EXPECT_EQ(sessions, std::vector<std::string>{"s-2"});
    ASSERT_EQ(conversation.messages().size(), 2u);
    EXPECT_EQ(conversation.messages()[1].text, "Done.");
    EXPECT_FALSE(conversation.busy());
}

TEST_F(TaskSide, ARunThatIsNoProjectViewModelGivesAChatOnNoProject) {
    NoRun runner;
    // The runner is declared first, so it outlives the conversation made from it.
    auto conversation = TaskChat::factory(engine, onTestPool())(runner);
    ASSERT_TRUE(conversation);
    conversation->send("hello", true, std::nullopt, {});
    drain();
    ASSERT_TRUE(engine->last());
    // With no project to name a folder, the launch still happens and its folder is empty.
    EXPECT_EQ(engine->last()->launch.folder, "");
}

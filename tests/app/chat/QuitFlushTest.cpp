// Quitting the app with a conversation's save still waiting on its timer: the app's own tasks
// carry the real chat, and the quit hands the pending save over so the transcript is complete.
#include "AppModelKit.h"
#include "ChatTestKit.h"
#include "chat/TaskChat.h"
#include "support/Files.h"

using namespace pevra;
using namespace pevra::modeltest;

TEST(ChatQuit, APendingTranscriptSaveIsWrittenWhole) {
    ModelHarness h;
    auto engine = std::make_shared<chattest::FakeEngine>();
    SignIn::shared().cancel();
    SignIn::shared().setEngine(engine);
    auto o = h.options();
    o.services.makeConversation = TaskChat::factory(engine);
    auto& m = h.make(std::move(o));
    std::string a = h.project("a", {record("Blue button")});
    m.projects().open(a);
    ASSERT_TRUE(h.loaded());
    ASSERT_EQ(m.projects().stores().size(), 1u);
    ASSERT_EQ(m.projects().stores()[0]->tasks().size(), 1u);
    auto* talk = dynamic_cast<TaskChat*>(&m.projects().stores()[0]->tasks()[0]->chat());
    ASSERT_TRUE(talk) << "the app's tasks talk through the real chat";
    ChatVM& chat = talk->chat();
    const std::string path = chat.transcript().path().value_or("");
    ASSERT_FALSE(path.empty());

    chat.send("make it blue");
    ASSERT_TRUE(pump([&] { return engine->last() != nullptr; }));
    auto agent = engine->last();
    for (const AgentChat::Event& e : std::initializer_list<AgentChat::Event>{
             AgentChat::Ready{"s-1", "m", 1, {"pevra: connected"}}, AgentChat::AssistantText{"It is blue now."},
             AgentChat::TurnDone{"It is blue now.", 0.5, std::nullopt, false}})
        agent->fire(e);
    ASSERT_TRUE(pump([&] { return !chat.busy(); }));
    // The save waits on the (manual) clock: nothing of the reply is on disk yet.
    EXPECT_FALSE(Files::read(path).value_or("").find("It is blue now.") != std::string::npos);

    m.shutdown();
    auto text = Files::read(path);
    ASSERT_TRUE(text) << path;
    auto saved = JSONValue::parse(*text, nullptr, false);
    ASSERT_FALSE(saved.is_discarded()) << *text;
    EXPECT_NE(text->find("make it blue"), std::string::npos) << *text;
    EXPECT_NE(text->find("It is blue now."), std::string::npos) << *text;
    SignIn::shared().cancel();
}

#pragma once
#include "shell/AppDefaults.h"
#include "chat/ChatVM.h"
#include "chat/SignIn.h"
#include "TestKit.h"
#include "support/Clock.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>

namespace pevra::chattest {

/// An agent that records what the chat asks of it; the test plays its events.
class FakeAgentChat : public ChatAgent {
public:
    explicit FakeAgentChat(Launch s) : launch(std::move(s)) {}
    void setOnEvent(std::function<void(const AgentChat::Event&)> fn) override { onEvent = std::move(fn); }
    void start() override {
        if (failStart) throw std::runtime_error(*failStart);
        running = true;
    }
    void send(const std::string& text) override { sent.push_back(text); }
    void interrupt() override { ++interrupts; }
    void stop() override {
        running = false;
        stopped = true;
    }
    bool isRunning() const override { return running; }
    /// Hands an event to the chat as the engine does: from the agent's side, queued.
    void fire(const AgentChat::Event& e) { onEvent(e); }

    Launch launch;
    std::function<void(const AgentChat::Event&)> onEvent;
    std::optional<std::string> failStart;
    std::vector<std::string> sent;
    int interrupts = 0;
    bool running = false;
    bool stopped = false;
};

/// The engine seams with answers the test sets.
class FakeEngine : public ChatEngine {
public:
    std::shared_ptr<ChatAgent> makeAgent(const ChatAgent::Launch& launch) override {
        auto a = std::make_shared<FakeAgentChat>(launch);
        if (failStart) a->failStart = failStart;
        agents.push_back(a);
        return a;
    }
    std::optional<bool> loggedIn() override { return signedIn; }
    std::optional<AgentAuth::VersionNeed> cliTooOld(const std::string& model) override {
        if (tooOldFor == model) return AgentAuth::VersionNeed{"2.1.100", "2.1.280"};
        return std::nullopt;
    }
    bool claudeInstalled() override { return installed; }

    std::shared_ptr<FakeAgentChat> last() const { return agents.empty() ? nullptr : agents.back(); }

    std::vector<std::shared_ptr<FakeAgentChat>> agents;
    std::atomic<bool> installed{true};
    std::optional<bool> signedIn = true;
    std::string tooOldFor;
    std::optional<std::string> failStart;
};

/// Records what a chat asks of the task's run.
class FakeProject : public ChatProject {
public:
    std::string folder() const override { return "/work/Demo"; }
    std::string displayName() const override { return name; }
    bool onScreen() const override { return screen; }
    bool liveStreaming() const override { return live; }
    void appendInfo(const std::string& text) override { log.push_back(text); }
    void takeScreenshot() override { ++screenshots; }
    void sessionInfo(const std::string& text) override { sessionLog.push_back(text); }

    std::string name = "Demo";
    bool screen = false, live = false;
    std::vector<std::string> log, sessionLog;
    int screenshots = 0;
};

/// The chat's steps off the GUI thread on Qt's pool, so `drain` can wait for them.
inline OffGui onTestPool() {
    return [](std::function<void()> step) { QThreadPool::globalInstance()->start(std::move(step)); };
}

/// A temporary home, a manual clock, the app's defaults in it and fakes for the engine.
struct ChatFixture : ::testing::Test {
    testkit::TempDir home;
    testkit::ScopedEnv env;
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<AppDefaults> defaults;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::shared_ptr<FakeProject> project = std::make_shared<FakeProject>();

    void SetUp() override {
        env.set("HOME", home.path());
        env.set("PATH", "/usr/bin:/bin");  // no agent program: a real sign-in fails at once
        clock = std::make_shared<ManualClock>();
        Clock::setCurrent(clock);
        defaults = std::make_unique<AppDefaults>("dev.pevra.ChatTest");
        SignIn::shared().cancel();
        SignIn::shared().setEngine(engine);
    }
    void TearDown() override {
        SignIn::shared().cancel();
        drain();
        ChatTranscript::drainWrites(testkit::waitSeconds(10));
        Clock::setCurrent(nullptr);
    }
    std::unique_ptr<ChatVM> makeChat() {
        auto chat = std::make_unique<ChatVM>(project, engine, defaults.get(), onTestPool());
        drain();
        return chat;
    }
    /// Lets queued work reach the GUI thread until `condition`, for a bounded time.
    template <class F>
    bool settle(F condition) {
        return testkit::eventually([&] {
            QCoreApplication::processEvents();
            return condition();
        }, testkit::waitSeconds(10));
    }
    /// Lets the thread pool and the queued deliveries finish.
    void drain() {
        for (int i = 0; i < 3; ++i) {
            QThreadPool::globalInstance()->waitForDone(int(testkit::waitSeconds(10) * 1000));
            QCoreApplication::processEvents();
        }
    }
    /// Plays events from the chat's current agent and lets them land.
    void play(ChatVM&, std::initializer_list<AgentChat::Event> events) {
        auto agent = engine->last();
        ASSERT_TRUE(agent);
        for (const auto& e : events) agent->fire(e);
        drain();
    }
    /// Sends a prompt and lets the sign-in check and the start happen.
    void sendAndStart(ChatVM& chat, const std::string& text) {
        chat.send(text);
        drain();
    }
    void advance(double seconds) {
        clock->advance(seconds);
        drain();
    }
};

}  // namespace pevra::chattest

#pragma once
#include "agents/AgentAuth.h"
// The engine names a member `emit`, which Qt defines as a keyword macro.
#ifdef emit
#pragma push_macro("emit")
#undef emit
#include "agents/AgentChat.h"
#pragma pop_macro("emit")
#else
#include "agents/AgentChat.h"
#endif

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pevra {

/// One running coding agent as a conversation sees it: the engine's `AgentChat` in the app, a fake
/// in tests. `onEvent` may be called from any thread.
class ChatAgent {
public:
    /// What an agent is started with.
    struct Launch {
        AgentChat::Backend backend = AgentChat::Backend::claude;
        std::optional<std::string> model;
        AgentChat::Permission permission = AgentChat::Permission::edits;
        std::string folder;
        std::string systemPrompt;
        std::optional<std::string> resume;
        std::optional<std::string> effort;
        bool fast = false;
    };
    virtual ~ChatAgent() = default;
    virtual void setOnEvent(std::function<void(const AgentChat::Event&)> fn) = 0;
    /// Throws PevraError when the program cannot start.
    virtual void start() = 0;
    virtual void send(const std::string& text) = 0;
    virtual void interrupt() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

/// What a conversation asks of the engine. The blocking calls run on worker threads only.
class ChatEngine {
public:
    virtual ~ChatEngine() = default;
    virtual std::shared_ptr<ChatAgent> makeAgent(const ChatAgent::Launch& launch) = 0;
    /// `claude auth status`: signed in or not; nothing when no status can be read. Blocks.
    virtual std::optional<bool> loggedIn() = 0;
    /// The installed version and the one `model` needs, when the installed one is older. Blocks.
    virtual std::optional<AgentAuth::VersionNeed> cliTooOld(const std::string& model) = 0;
    /// Whether the Claude Code program is installed. Blocks.
    virtual bool claudeInstalled() = 0;
    /// Sign-in and update processes (pty).
    virtual std::shared_ptr<AgentAuth::Login> makeLogin() { return AgentAuth::Login::create(); }
    virtual std::shared_ptr<AgentAuth::Update> makeUpdate() { return AgentAuth::Update::create(); }

    /// The engine's own agents, `claude auth status` and the installed program.
    static std::shared_ptr<ChatEngine> real();
};

/// The task's run as the conversation sees it (the task's project view model). GUI thread.
class ChatProject {
public:
    virtual ~ChatProject() = default;
    virtual std::string folder() const = 0;
    virtual std::string displayName() const = 0;
    virtual bool onScreen() const = 0;
    virtual bool liveStreaming() const = 0;
    /// One info line in the task's activity log.
    virtual void appendInfo(const std::string& text) = 0;
    virtual void takeScreenshot() = 0;
    /// Posts an info event on the task's live session, when there is one.
    virtual void sessionInfo(const std::string& text) = 0;
};

/// A project with no run: for a chat without a task, and tests that look at no run.
class NoProject : public ChatProject {
public:
    explicit NoProject(std::string folder = {}) : folder_(std::move(folder)) {}
    std::string folder() const override { return folder_; }
    std::string displayName() const override { return {}; }
    bool onScreen() const override { return false; }
    bool liveStreaming() const override { return false; }
    void appendInfo(const std::string&) override {}
    void takeScreenshot() override {}
    void sessionInfo(const std::string&) override {}

private:
    std::string folder_;
};

}  // namespace pevra

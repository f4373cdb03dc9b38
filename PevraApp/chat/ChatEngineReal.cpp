// The conversation's engine seams on the real engine: `AgentChat`, `claude auth status`, the
// installed program and its version.
#include "chat/ChatPorts.h"

#include "agents/DevEnvironment.h"
#include "support/Text.h"

namespace pevra {

namespace {

// Adapts an AgentChat to the ChatAgent interface by forwarding each call. The constructor makes
// the chat from the launch settings and leaves start() to the caller.
class EngineAgent : public ChatAgent {
public:
    explicit EngineAgent(const Launch& s)
        : chat_(AgentChat::make(s.backend, s.model,
                                s.permission, s.folder, s.systemPrompt, s.resume, s.effort, s.fast)) {}
    void setOnEvent(std::function<void(const AgentChat::Event&)> fn) override { chat_->setOnEvent(std::move(fn)); }
    void start() override { chat_->start(); }
    void send(const std::string& text) override { chat_->send(text); }
    void interrupt() override { chat_->interrupt(); }
    void stop() override { chat_->stop(); }
    bool isRunning() const override { return chat_->isRunning(); }

private:
    std::shared_ptr<AgentChat> chat_;
};

class EngineSeams : public ChatEngine {
public:
    std::shared_ptr<ChatAgent> makeAgent(const ChatAgent::Launch& launch) override { return std::make_shared<EngineAgent>(launch); }
    // Nothing means the status could not be had, which callers must keep apart from false, a
    // status that says logged out.
    std::optional<bool> loggedIn() override {
        auto status = AgentAuth::status();
        if (!status) return std::nullopt;
        return status->loggedIn;
    }
    // Returns a value only when both versions are known and the installed one is lower. A model
    // without a minimum ends the check before the installed version is looked up, and an unknown
    // installed version is not reported as too old.
    std::optional<AgentAuth::VersionNeed> cliTooOld(const std::string& model) override {
        auto need = AgentChat::minimumVersion(model);
        if (!need) return std::nullopt;
        auto have = DevEnvironment::claudeVersion();
        if (!have) return std::nullopt;
        if (Text::compareNumeric(*have, *need) < 0) return AgentAuth::VersionNeed{*have, *need};
        return std::nullopt;
    }
    bool claudeInstalled() override { return DevEnvironment::claudeInstall().has_value(); }
};

}  // namespace

std::shared_ptr<ChatEngine> ChatEngine::real() {
    // Made on the first call and shared by all later callers; C++ makes this initialisation
    // thread-safe.
    static auto engine = std::make_shared<EngineSeams>();
    return engine;
}

}  // namespace pevra

#pragma once
#include "chat/ChatVM.h"
#include "tasks/TaskParts.h"

#include <functional>
#include <memory>

namespace pevra {

class ProjectVM;

/// The chat's view of a task's project view model: its folder and name, whether its screen shows,
/// its activity log and screenshots.
class ProjectChatPort : public ChatProject {
public:
    explicit ProjectChatPort(ProjectVM& vm) : vm_(vm) {}
    std::string folder() const override;
    std::string displayName() const override;
    bool onScreen() const override;
    bool liveStreaming() const override;
    void appendInfo(const std::string& text) override;
    void takeScreenshot() override;
    void sessionInfo(const std::string& text) override;

private:
    ProjectVM& vm_;
};

/// A task's conversation: the `ChatVM` as the task store sees it.
class TaskChat : public TaskConversation {
public:
    TaskChat(std::shared_ptr<ChatProject> project, std::shared_ptr<ChatEngine> engine = ChatEngine::real(),
             AppDefaults* defaults = nullptr, OffGui offGui = {});
    ~TaskChat() override;

    ChatVM& chat() const { return *chat_; }

    const std::vector<Message>& messages() const override { return mirror_; }
    bool busy() const override { return chat_->busy(); }
    void setTitle(const std::string& title) override { chat_->setTitle(title); }
    void setSessionID(const std::optional<std::string>& id) override { chat_->setSessionID(id); }
    void setTranscriptPath(const std::string& path) override { chat_->transcript().setPath(path); }
    void send(const std::string& text, bool echo, const std::optional<std::string>& shown,
              const std::vector<Attached>& attachments) override;
    void interrupt() override { chat_->interrupt(); }
    void stop() override { chat_->stop(); }
    bool agentRunning() const override { return chat_->agentRunning(); }
    bool hasQueued() const override { return chat_->queued().has_value(); }
    std::optional<std::chrono::steady_clock::time_point> lastTurn() const override { return chat_->lastTurn(); }
    void warm() override { chat_->warm(); }
    void freeze() override { chat_->transcript().freeze(); }

    /// The task store's `makeConversation`: a chat on the task's project view model when the run
    /// is one, else on no project.
    static std::function<std::unique_ptr<TaskConversation>(TaskRunner&)> factory(
        std::shared_ptr<ChatEngine> engine = ChatEngine::real(), OffGui offGui = {});

private:
    void mirror();

    std::unique_ptr<ChatVM> chat_;
    std::vector<Message> mirror_;
};

}  // namespace pevra

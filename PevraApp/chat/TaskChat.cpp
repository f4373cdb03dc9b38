/*
 * Adapts a ChatVM and a ProjectVM to the interfaces that tasks and chats use. Calls from the task
 * side go down to chat_, and its turn and session callbacks come back up through this object's
 * own. Messages are copied into mirror_ on each change, so messages() can return a reference in
 * the task side's own type.
 */
#include "chat/TaskChat.h"

#include "project/ProjectVM.h"
#include "tasks/ProjectVMRunner.h"
#include "support/Files.h"

namespace pevra {

std::string ProjectChatPort::folder() const { return vm_.folder(); }
std::string ProjectChatPort::displayName() const { return vm_.displayName().value_or(""); }
bool ProjectChatPort::onScreen() const { return vm_.screen()->onScreen; }
bool ProjectChatPort::liveStreaming() const { return vm_.screen()->liveStreaming; }
void ProjectChatPort::appendInfo(const std::string& text) { vm_.activity()->append(LogEntry::Kind::info, QString::fromStdString(text)); }
void ProjectChatPort::takeScreenshot() { vm_.screen()->takeScreenshot(); }
// Without a session the text is dropped, whereas appendInfo() logs in either case.
void ProjectChatPort::sessionInfo(const std::string& text) {
    // The session's info events end in the activity log; a turn is noted there while a run is live.
    if (vm_.session()) vm_.activity()->append(LogEntry::Kind::info, QString::fromStdString(text));
}

TaskChat::TaskChat(std::shared_ptr<ChatProject> project, std::shared_ptr<ChatEngine> engine, AppDefaults* defaults,
                   OffGui offGui)
    : chat_(std::make_unique<ChatVM>(std::move(project), std::move(engine), defaults, std::move(offGui))) {
    // The outer callback is looked up when the turn ends, so it may be set or replaced after
    // construction.
    chat_->onTurnDone = [this](double cost, bool interrupted, bool queued) {
        if (onTurnDone) onTurnDone(cost, interrupted, queued);
    };
    chat_->onSessionID = [this](const std::string& id) {
        if (onSessionID) onSessionID(id);
    };
    // With the chat as context object, the connection ends together with the chat.
    QObject::connect(&chat_->conversation(), &ChatConversation::messagesChanged, chat_.get(), [this] { mirror(); });
}

TaskChat::~TaskChat() = default;

void TaskChat::send(const std::string& text, bool echo, const std::optional<std::string>& shown,
                    const std::vector<Attached>& attachments) {
    std::vector<ChatAttached> attached;
    attached.reserve(attachments.size());
    // The fields are filled by position, so this order must match the member order of
    // ChatAttached.
    for (const auto& a : attachments) attached.push_back({a.kind, a.title, a.subtitle, a.number, a.path});
    chat_->send(text, echo, shown, attached);
}

void TaskChat::mirror() {
    // The copy is rebuilt whole, so references into messages() don't outlast the next change.
    // Kinds are converted by number, which means both Kind enums must keep the same values in
    // step.
    mirror_.clear();
    const auto& messages = chat_->conversation().messages();
    mirror_.reserve(messages.size());
    for (const auto& m : messages)
        mirror_.push_back({static_cast<Message::Kind>(static_cast<int>(m.kind)), m.text});
}

std::function<std::unique_ptr<TaskConversation>(TaskRunner&)> TaskChat::factory(std::shared_ptr<ChatEngine> engine,
                                                                               OffGui offGui) {
    return [engine, offGui](TaskRunner& runner) -> std::unique_ptr<TaskConversation> {
        std::shared_ptr<ChatProject> project;
        // The port keeps a plain reference to the run's view model, so that model must outlive the
        // chat. Any other runner gets NoProject.
        if (auto* run = dynamic_cast<ProjectVMRunner*>(&runner)) project = std::make_shared<ProjectChatPort>(run->vm());
        else project = std::make_shared<NoProject>();
        return std::make_unique<TaskChat>(std::move(project), engine, nullptr, offGui);
    };
}

}  // namespace pevra

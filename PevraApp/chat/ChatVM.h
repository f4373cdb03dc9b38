#pragma once
#include "chat/ChatConversation.h"
#include "chat/ChatMessage.h"
#include "chat/ChatPorts.h"
#include "chat/ChatRecovery.h"
#include "chat/ChatSettings.h"
#include "chat/ChatTranscript.h"
#include "shell/GuiPost.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

class AppDefaults;

/// One task's conversation with a coding agent: the running agent, its turns and its events, and
/// the parts the views show: the conversation's messages and composer, the agent's settings, the
/// recovery from sign-in, update and network failures, and the transcript file. GUI thread only;
/// blocking checks run off it and come back here. Every observed field is a property whose signal
/// fires only when the value changes.
class ChatVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* conversation MEMBER conversation_ CONSTANT)
    Q_PROPERTY(QObject* settings MEMBER settings_ CONSTANT)
    Q_PROPERTY(QObject* recovery MEMBER recovery_ CONSTANT)
    Q_PROPERTY(QObject* transcript MEMBER transcript_ CONSTANT)
    Q_PROPERTY(QString status READ statusQ NOTIFY statusChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(double costUSD READ costUSD NOTIFY costUSDChanged)
    Q_PROPERTY(QString title READ titleQ NOTIFY titleChanged)
    Q_PROPERTY(QString sessionID READ sessionIDQ NOTIFY sessionIDChanged)

public:
    using Message = ChatMessage;
    using Attached = ChatAttached;
    using Backend = AgentChat::Backend;
    using Permission = AgentChat::Permission;

    static inline const std::string turnNote =
        "(Pevra: once the reload result is hot or rebuilt, reply with one short line and stop.)";

    /// `defaults` nullptr: the app's shared defaults. `offGui` runs the blocking checks (the pool's
    /// by default).
    explicit ChatVM(std::shared_ptr<ChatProject> project, std::shared_ptr<ChatEngine> engine = ChatEngine::real(),
                    AppDefaults* defaults = nullptr, OffGui offGui = {}, QObject* parent = nullptr);
    ~ChatVM() override;

    ChatConversation& conversation() const { return *conversation_; }
    ChatSettings& settings() const { return *settings_; }
    ChatRecovery& recovery() const { return *recovery_; }
    ChatTranscript& transcript() const { return *transcript_; }

    const std::string& status() const { return status_; }
    bool busy() const { return busy_; }
    double costUSD() const { return costUSD_; }
    const std::string& title() const { return title_; }
    void setTitle(std::string v);
    const std::optional<std::string>& sessionID() const { return sessionID_; }
    void setSessionID(std::optional<std::string> v);
    std::chrono::steady_clock::time_point lastTurn() const { return lastTurn_; }
    bool agentRunning() const;
    bool hasAgent() const { return chat_ != nullptr; }
    const std::optional<std::string>& queued() const { return queued_; }

    std::function<void(double cost, bool interrupted, bool moreQueued)> onTurnDone;
    std::function<void(const std::string& sessionID)> onSessionID;

    // The agent's turns.
    Q_INVOKABLE void start();
    /// Starts the agent early, unless it waits for a sign-in or an update or failed to start.
    Q_INVOKABLE void warm();
    /// Sends `text` (else the composer's text); while a turn runs it waits for that turn to stop.
    void send(std::optional<std::string> text, bool echo = true, std::optional<std::string> shown = std::nullopt,
              std::vector<Attached> attachments = {});
    void retry(const Message& message);
    Q_INVOKABLE void retryAt(int row);
    Q_INVOKABLE void interrupt();
    Q_INVOKABLE void stop();
    /// Handles one agent event as if the current agent had sent it (tests, and the queued path).
    void handle(const AgentChat::Event& event);

    QString statusQ() const { return QString::fromStdString(status_); }
    QString titleQ() const { return QString::fromStdString(title_); }
    QString sessionIDQ() const { return QString::fromStdString(sessionID_.value_or("")); }

signals:
    void statusChanged();
    void busyChanged();
    void costUSDChanged();
    void titleChanged();
    void sessionIDChanged();

private:
    template <class T>
    void assign(T& field, T value, void (ChatVM::*signal)());
    void setStatus(std::string v) { assign(status_, std::move(v), &ChatVM::statusChanged); }
    void setBusy(bool v) { assign(busy_, v, &ChatVM::busyChanged); }

    void deliver(const std::string& text);
    void endOfTurn();
    bool noteVersionError(const std::string& text);
    void turnDone(const AgentChat::TurnDone& e);
    void exited(int code);
    /// A permission change restarts a running agent: an idle one once this turn of the event loop
    /// is over, a busy one before its next turn.
    void permissionChanged();
    void restartIdleAgent();

    std::shared_ptr<ChatProject> project_;
    std::shared_ptr<ChatEngine> engine_;
    std::shared_ptr<GuiPost> post_;
    ChatConversation* conversation_;
    ChatSettings* settings_;
    ChatTranscript* transcript_;
    ChatRecovery* recovery_;

    std::string status_ = "Not started";
    bool busy_ = false;
    double costUSD_ = 0;
    std::string title_;
    std::optional<std::string> sessionID_;
    std::shared_ptr<ChatAgent> chat_;
    Permission agentPermission_ = Permission::edits;  // what the running agent was started with
    uint64_t generation_ = 0;  // events of an earlier agent carry an older number and are dropped
    bool stopRequested_ = false;
    std::optional<std::string> queued_;
    std::chrono::steady_clock::time_point lastTurn_;
    std::optional<std::string> lastPrompt_;
    bool resumeFailed_ = false;
    bool warmFailed_ = false;
    bool warming_ = false;           // an early start's check is under way
    bool restartQueued_ = false;     // a settings restart waits for this turn of the event loop
    bool restartBeforeTurn_ = false; // a permission change waits for the running turn to end
};

template <class T>
void ChatVM::assign(T& field, T value, void (ChatVM::*signal)()) {
    const bool same = field == value;
    field = std::move(value);
    if (!same) Q_EMIT(this->*signal)();
}

}  // namespace pevra

#pragma once
#include "chat/ChatMessage.h"
#include "chat/ChatPorts.h"
#include "shell/GuiPost.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pevra {

class ChatConversation;
class ChatSettings;
class ChatTranscript;

/// What a conversation shows while its agent cannot go on: the shared sign-in it waits on, the
/// update of the agent program a model needs, and turns that failed (offline ones sent again when
/// the network returns). The message that could not go is held and sent once it can, or taken
/// back out of the conversation when the person gives up. GUI thread only.
class ChatRecovery : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool needsSignIn READ needsSignIn NOTIFY needsSignInChanged)
    Q_PROPERTY(QVariant needsUpdate READ needsUpdateQ NOTIFY needsUpdateChanged)
    Q_PROPERTY(bool updating READ updating NOTIFY updatingChanged)
    Q_PROPERTY(QString updateLine READ updateLineQ NOTIFY updateLineChanged)
    Q_PROPERTY(QString updateError READ updateErrorQ NOTIFY updateErrorChanged)
    Q_PROPERTY(QString pendingPrompt READ pendingPromptQ NOTIFY pendingPromptChanged)

public:
    using UpdateNeed = AgentAuth::VersionNeed;

    /// What recovering asks of the conversation's agent.
    struct Hooks {
        /// Sends a held message again, not shown a second time.
        std::function<void(const std::string& text)> resend;
        std::function<void()> stopAgent;
        /// Tries a failed turn again (the online watch's pass).
        std::function<void(const ChatMessage& failed)> retry;
    };

    ChatRecovery(std::shared_ptr<ChatEngine> engine, ChatConversation& conversation, ChatSettings& settings,
                 ChatTranscript& transcript, OffGui offGui = {}, QObject* parent = nullptr);
    ~ChatRecovery() override;
    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    bool needsSignIn() const { return needsSignIn_; }
    const std::optional<UpdateNeed>& needsUpdate() const { return needsUpdate_; }
    bool updating() const { return updating_; }
    const std::string& updateLine() const { return updateLine_; }
    const std::optional<std::string>& updateError() const { return updateError_; }
    const std::optional<std::string>& pendingPrompt() const { return pendingPrompt_; }
    /// Whether either recovery holds the conversation's turns back.
    bool blocked() const { return needsSignIn_ || needsUpdate_.has_value(); }

    Q_INVOKABLE void signIn();
    Q_INVOKABLE void cancelSignIn();
    Q_INVOKABLE void updateClaude();
    Q_INVOKABLE void cancelUpdate();
    Q_INVOKABLE void useModel(const QString& model);

    /// Holds `prompt` (the last message asked, when none is given) and waits for the shared sign-in.
    void waitForSignIn(std::optional<std::string> prompt = std::nullopt);
    /// Holds `prompt` until the program is updated or another model is picked.
    void waitForUpdate(UpdateNeed need, std::string prompt);
    /// Whether `text` says the program is too old for the model; then the update is asked for.
    bool noteVersionError(const std::string& text);
    void signedIn();

    /// Shows a failed turn in the person's words, with `retry` to try it again; an offline one is
    /// tried again once the machine is back online.
    void failed(const std::string& text, std::optional<std::string> retry);
    bool retryWhenOnline() const { return retryWhenOnline_; }
    void setRetryWhenOnline(bool v) { retryWhenOnline_ = v; }
    /// The online watch's pass: every conversation whose last failure was offline sends it again.
    static void retryWaitingForNetwork();

    QVariant needsUpdateQ() const;
    QString updateLineQ() const { return QString::fromStdString(updateLine_); }
    QString updateErrorQ() const { return QString::fromStdString(updateError_.value_or("")); }
    QString pendingPromptQ() const { return QString::fromStdString(pendingPrompt_.value_or("")); }

signals:
    void needsSignInChanged();
    void needsUpdateChanged();
    void updatingChanged();
    void updateLineChanged();
    void updateErrorChanged();
    void pendingPromptChanged();

private:
    template <class T>
    void assign(T& field, T value, void (ChatRecovery::*signal)());
    void setNeedsSignIn(bool v) { assign(needsSignIn_, v, &ChatRecovery::needsSignInChanged); }
    void setNeedsUpdate(std::optional<UpdateNeed> v) { assign(needsUpdate_, std::move(v), &ChatRecovery::needsUpdateChanged); }
    void setUpdateError(std::optional<std::string> v) { assign(updateError_, std::move(v), &ChatRecovery::updateErrorChanged); }
    void setPendingPrompt(std::optional<std::string> v) { assign(pendingPrompt_, std::move(v), &ChatRecovery::pendingPromptChanged); }
    void updateState(const AgentAuth::UpdateState& s);
    void resendPendingPrompt();
    void dropPendingPrompt();
    /// Stops a running update and forgets that one was needed.
    void endUpdate();

    std::shared_ptr<ChatEngine> engine_;
    ChatConversation& conversation_;
    ChatSettings& settings_;
    ChatTranscript& transcript_;
    std::shared_ptr<GuiPost> post_;
    Hooks hooks_;
    bool needsSignIn_ = false;
    std::optional<UpdateNeed> needsUpdate_;
    bool updating_ = false;
    std::string updateLine_;
    std::optional<std::string> updateError_;
    std::shared_ptr<AgentAuth::Update> updater_;
    std::optional<std::string> pendingPrompt_;
    bool retryWhenOnline_ = false;
};

template <class T>
void ChatRecovery::assign(T& field, T value, void (ChatRecovery::*signal)()) {
    const bool same = field == value;
    field = std::move(value);
    if (!same) Q_EMIT(this->*signal)();
}

}  // namespace pevra

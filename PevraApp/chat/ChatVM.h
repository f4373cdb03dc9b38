#pragma once
#include "ChatMessage.h"
#include "ChatPorts.h"
#include "GuiPost.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

class AppDefaults;
class AppTimer;
class ChatMessagesModel;
class GuiPost;

/// One task's conversation with a coding agent: its messages and transcript file, its agent
/// settings, the running agent and its events, and the recovery from sign-in, update and network
/// failures. GUI thread only; blocking checks run on the thread pool and come back here. Every
/// observed field is a property whose signal fires only when the value changes.
class ChatVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* messageList READ messageList CONSTANT)
    Q_PROPERTY(int messageCount READ messageCount NOTIFY messagesChanged)
    Q_PROPERTY(QString input READ inputQ WRITE setInputQ NOTIFY inputChanged)
    Q_PROPERTY(QString backend READ backendQ WRITE setBackendQ NOTIFY backendChanged)
    Q_PROPERTY(QString model READ modelQ WRITE setModelQ NOTIFY modelChanged)
    Q_PROPERTY(bool fast READ fast WRITE setFast NOTIFY fastChanged)
    Q_PROPERTY(QString fastState READ fastStateQ NOTIFY fastStateChanged)
    Q_PROPERTY(QString effort READ effortQ WRITE setEffortQ NOTIFY effortChanged)
    Q_PROPERTY(QStringList efforts READ effortsQ CONSTANT)
    Q_PROPERTY(QString permission READ permissionQ WRITE setPermissionQ NOTIFY permissionChanged)
    Q_PROPERTY(QString status READ statusQ NOTIFY statusChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool needsSignIn READ needsSignIn NOTIFY needsSignInChanged)
    Q_PROPERTY(QVariant needsUpdate READ needsUpdateQ NOTIFY needsUpdateChanged)
    Q_PROPERTY(bool updating READ updating NOTIFY updatingChanged)
    Q_PROPERTY(QString updateLine READ updateLineQ NOTIFY updateLineChanged)
    Q_PROPERTY(QString updateError READ updateErrorQ NOTIFY updateErrorChanged)
    Q_PROPERTY(QString thought READ thoughtQ NOTIFY thoughtChanged)
    Q_PROPERTY(QString pendingPrompt READ pendingPromptQ NOTIFY pendingPromptChanged)
    Q_PROPERTY(double costUSD READ costUSD NOTIFY costUSDChanged)
    Q_PROPERTY(QString title READ titleQ NOTIFY titleChanged)
    Q_PROPERTY(QString sessionID READ sessionIDQ NOTIFY sessionIDChanged)
    Q_PROPERTY(QString transcriptPath READ transcriptPathQ NOTIFY transcriptPathChanged)
    Q_PROPERTY(bool frozen READ frozen NOTIFY frozenChanged)
    Q_PROPERTY(QStringList available READ availableQ NOTIFY availableChanged)
    Q_PROPERTY(QStringList claudeModels READ claudeModelsQ CONSTANT)
    Q_PROPERTY(QStringList codexModels READ codexModelsQ CONSTANT)

public:
    using Message = ChatMessage;
    using Attached = ChatAttached;
    using Backend = AgentChat::Backend;
    using Permission = AgentChat::Permission;
    using UpdateNeed = AgentAuth::VersionNeed;

    static constexpr double saveDelay = 0.8;
    static constexpr double flushDelay = 0.1;
    static inline const std::string turnNote =
        "(Pevra: once the reload result is hot or rebuilt, reply with one short line and stop.)";

    /// `defaults` nullptr: the app's shared defaults.
    explicit ChatVM(std::shared_ptr<ChatProject> project, std::shared_ptr<ChatEngine> engine = ChatEngine::real(),
                    AppDefaults* defaults = nullptr, QObject* parent = nullptr);
    ~ChatVM() override;

    // Messages and transcript.
    const std::vector<Message>& messages() const { return messages_; }
    void setMessages(std::vector<Message> messages);
    QObject* messageList() const;
    int messageCount() const { return int(messages_.size()); }
    const std::optional<std::string>& transcriptPath() const { return transcriptPath_; }
    /// Stores the path and loads the file in the background (also for an equal path).
    void setTranscriptPath(std::optional<std::string> path);
    void loadTranscript();
    void scheduleSave();
    /// Hands a pending save to the writer at once (quit).
    Q_INVOKABLE void flush();
    /// Never writes again; waits for a write in flight, so none lands after this returns.
    Q_INVOKABLE void freeze();
    bool frozen() const { return frozen_; }
    bool transcriptLoaded() const { return transcriptLoaded_; }
    bool savePending() const;
    /// Decodes and re-encodes a transcript three times, printing timings; the app's
    /// "--bench-transcript" mode.
    static void benchmark(const std::string& path);
    /// The online watch's pass: every chat whose last failure was offline sends it again.
    static void retryWaitingForNetwork();
    /// Waits up to `limit` seconds for every transcript write handed over so far.
    static bool drainWrites(double limit);

    // Settings.
    const std::string& input() const { return input_; }
    void setInput(std::string v);
    Backend backend() const { return backend_; }
    void setBackend(Backend v);
    const std::string& model() const { return model_; }
    void setModel(std::string v);
    bool fast() const { return fast_; }
    void setFast(bool v);
    const std::optional<std::string>& fastState() const { return fastState_; }
    bool fastNoticeShown() const { return fastNoticeShown_; }
    const std::string& effort() const { return effort_; }
    void setEffort(std::string v);
    Permission permission() const { return permission_; }
    void setPermission(Permission v);
    static const std::vector<std::string>& efforts();
    static const std::vector<std::string>& claudeModels();
    static const std::vector<std::string>& codexModels();
    const std::vector<Backend>& available() const { return available_; }

    // State.
    const std::string& status() const { return status_; }
    bool busy() const { return busy_; }
    bool needsSignIn() const { return needsSignIn_; }
    const std::optional<UpdateNeed>& needsUpdate() const { return needsUpdate_; }
    bool updating() const { return updating_; }
    const std::string& updateLine() const { return updateLine_; }
    const std::optional<std::string>& updateError() const { return updateError_; }
    const std::string& thought() const { return thought_; }
    const std::optional<std::string>& pendingPrompt() const { return pendingPrompt_; }
    double costUSD() const { return costUSD_; }
    const std::string& title() const { return title_; }
    void setTitle(std::string v);
    const std::optional<std::string>& sessionID() const { return sessionID_; }
    void setSessionID(std::optional<std::string> v);
    std::chrono::steady_clock::time_point lastTurn() const { return lastTurn_; }
    bool agentRunning() const;
    bool hasAgent() const { return chat_ != nullptr; }
    const std::optional<std::string>& queued() const { return queued_; }
    bool retryWhenOnline() const { return retryWhenOnline_; }
    /// The sign-in code, shared by every chat.
    std::string code() const;
    void setCode(const std::string& code);

    std::function<void(double cost, bool interrupted, bool moreQueued)> onTurnDone;
    std::function<void(const std::string& sessionID)> onSessionID;

    // The conversation.
    Q_INVOKABLE void start();
    void send(std::optional<std::string> text, bool echo = true, std::optional<std::string> shown = std::nullopt,
              std::vector<Attached> attachments = {});
    Q_INVOKABLE void sendInput() { send(std::nullopt); }
    void retry(const Message& message);
    Q_INVOKABLE void retryAt(int row);
    Q_INVOKABLE void interrupt();
    Q_INVOKABLE void stop();
    static std::string fastOffWords(const std::string& state, const std::optional<std::string>& reason);
    static std::string retryLine(const AgentChat::Retrying& r);

    // Recovery.
    Q_INVOKABLE void warm();
    Q_INVOKABLE void signIn();
    Q_INVOKABLE void cancelSignIn();
    Q_INVOKABLE void updateClaude();
    Q_INVOKABLE void cancelUpdate();
    Q_INVOKABLE void useModel(const QString& model);
    void signedIn();
    bool noteVersionError(const std::string& text);
    void failed(const std::string& text);

    /// Handles one agent event as if the current agent had sent it (tests, and the queued path).
    void handle(const AgentChat::Event& event);

    // QML forms.
    QString inputQ() const { return QString::fromStdString(input_); }
    void setInputQ(const QString& v) { setInput(v.toStdString()); }
    QString backendQ() const { return QString::fromStdString(AgentChat::rawValue(backend_)); }
    void setBackendQ(const QString& v);
    QString modelQ() const { return QString::fromStdString(model_); }
    void setModelQ(const QString& v) { setModel(v.toStdString()); }
    QString fastStateQ() const { return QString::fromStdString(fastState_.value_or("")); }
    QString effortQ() const { return QString::fromStdString(effort_); }
    void setEffortQ(const QString& v) { setEffort(v.toStdString()); }
    static QStringList effortsQ();
    QString permissionQ() const { return QString::fromStdString(AgentChat::rawValue(permission_)); }
    void setPermissionQ(const QString& v);
    QString statusQ() const { return QString::fromStdString(status_); }
    QVariant needsUpdateQ() const;
    QString updateLineQ() const { return QString::fromStdString(updateLine_); }
    QString updateErrorQ() const { return QString::fromStdString(updateError_.value_or("")); }
    QString thoughtQ() const { return QString::fromStdString(thought_); }
    QString pendingPromptQ() const { return QString::fromStdString(pendingPrompt_.value_or("")); }
    QString titleQ() const { return QString::fromStdString(title_); }
    QString sessionIDQ() const { return QString::fromStdString(sessionID_.value_or("")); }
    QString transcriptPathQ() const { return QString::fromStdString(transcriptPath_.value_or("")); }
    QStringList availableQ() const;
    static QStringList claudeModelsQ();
    static QStringList codexModelsQ();

signals:
    void messagesChanged();
    void inputChanged();
    void backendChanged();
    void modelChanged();
    void fastChanged();
    void fastStateChanged();
    void effortChanged();
    void permissionChanged();
    void statusChanged();
    void busyChanged();
    void needsSignInChanged();
    void needsUpdateChanged();
    void updatingChanged();
    void updateLineChanged();
    void updateErrorChanged();
    void thoughtChanged();
    void pendingPromptChanged();
    void costUSDChanged();
    void titleChanged();
    void sessionIDChanged();
    void transcriptPathChanged();
    void frozenChanged();
    void availableChanged();

private:
    template <class T>
    void assign(T& field, T value, void (ChatVM::*signal)());
    void append(Message m);
    void editMessage(size_t row, const std::function<void(Message&)>& edit);
    void removeMessage(size_t row);
    void setStatus(std::string v) { assign(status_, std::move(v), &ChatVM::statusChanged); }
    void setBusy(bool v) { assign(busy_, v, &ChatVM::busyChanged); }
    void setNeedsSignIn(bool v) { assign(needsSignIn_, v, &ChatVM::needsSignInChanged); }
    void setNeedsUpdate(std::optional<UpdateNeed> v) { assign(needsUpdate_, std::move(v), &ChatVM::needsUpdateChanged); }
    void setUpdating(bool v) { assign(updating_, v, &ChatVM::updatingChanged); }
    void setUpdateLine(std::string v) { assign(updateLine_, std::move(v), &ChatVM::updateLineChanged); }
    void setUpdateError(std::optional<std::string> v) { assign(updateError_, std::move(v), &ChatVM::updateErrorChanged); }
    void setThought(std::string v) { assign(thought_, std::move(v), &ChatVM::thoughtChanged); }
    void setPendingPrompt(std::optional<std::string> v) { assign(pendingPrompt_, std::move(v), &ChatVM::pendingPromptChanged); }
    void setCost(double v) { assign(costUSD_, v, &ChatVM::costUSDChanged); }

    /// Runs `work` on the thread pool and `done` with its result here, unless this chat is gone.
    template <class T>
    void offThread(std::function<T()> work, std::function<void(T)> done);

    void deliver(const std::string& text);
    void endOfTurn();
    void signInRecovery();
    void turnDone(const AgentChat::TurnDone& e);
    void exited(int code);
    void thinking(const std::string& text);
    void scheduleFlush();
    void flushPendingText();
    void restartIdleAgent();
    std::optional<std::string> lastUserText() const;
    /// The message held back while the agent waited for a sign-in or an update: sent again once
    /// it can go, or taken back out of the conversation when the person gives up.
    void resendPendingPrompt();
    void dropPendingPrompt();
    /// Stops a running update and forgets that one was needed.
    void endUpdate();
    void applyLoaded(const std::string& path, std::vector<Message> loaded, std::optional<std::string> keptAside);
    void writeSave(std::vector<Message> copy, std::string path);

    std::shared_ptr<ChatProject> project_;
    std::shared_ptr<ChatEngine> engine_;
    AppDefaults* defaults_;
    std::shared_ptr<GuiPost> post_;
    ChatMessagesModel* model_list_;

    std::vector<Message> messages_;
    std::string input_;
    Backend backend_ = Backend::claude;
    std::string model_;
    bool fast_ = false;
    std::optional<std::string> fastState_;
    bool fastNoticeShown_ = false;
    std::string effort_;
    Permission permission_ = Permission::edits;
    std::string status_ = "Not started";
    bool busy_ = false;
    bool needsSignIn_ = false;
    std::optional<UpdateNeed> needsUpdate_;
    bool updating_ = false;
    std::string updateLine_;
    std::optional<std::string> updateError_;
    std::shared_ptr<AgentAuth::Update> updater_;
    std::string thought_;
    std::string thoughtBuffer_;
    std::optional<std::string> pendingPrompt_;
    double costUSD_ = 0;
    std::string title_;
    std::optional<std::string> sessionID_;
    std::optional<std::string> transcriptPath_;
    std::shared_ptr<AppTimer> saveWork_;
    std::function<void()> saveJob_;  // the pending write, for flush()
    bool transcriptLoaded_ = true;
    bool saveAfterLoad_ = false;
    bool frozen_ = false;
    /// Keeps writes off the file after `freeze()`: a write holds the lock from its check to its
    /// rename, and freeze takes it, so freeze waits for a write in flight.
    struct SaveGate {
        std::mutex lock;
        bool frozen = false;
    };
    std::shared_ptr<SaveGate> gate_;
    std::vector<Backend> available_;
    std::shared_ptr<ChatAgent> chat_;
    Permission agentPermission_ = Permission::edits;  // what the running agent was started with
    uint64_t generation_ = 0;  // events of an earlier agent carry an older number and are dropped
    bool stopRequested_ = false;
    std::optional<std::string> queued_;
    std::chrono::steady_clock::time_point lastTurn_;
    std::optional<std::string> lastPrompt_;
    bool resumeFailed_ = false;
    bool warmFailed_ = false;
    bool retryWhenOnline_ = false;
    std::string pendingText_;
    std::string pendingThought_;
    bool flushScheduled_ = false;
    std::shared_ptr<AppTimer> flushTimer_;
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

template <class T>
void ChatVM::offThread(std::function<T()> work, std::function<void(T)> done) {
    auto post = post_;
    QThreadPool::globalInstance()->start([post, work = std::move(work), done = std::move(done)] {
        T result = work();
        post->post([done, result = std::move(result)] { done(result); });
    });
}

}  // namespace pevra

#pragma once
#include "chat/ChatPorts.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

class AppTimer;
class GuiPost;

/// The one browser sign-in of the Claude Code program that every chat waits on: `claude auth
/// login` under a pseudo-terminal, a status poll every 3 s, and the chats' waiters run in order
/// once it succeeds. GUI thread only.
class SignIn : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(QString url READ urlQ NOTIFY urlChanged)
    Q_PROPERTY(bool needsCode READ needsCode NOTIFY needsCodeChanged)
    Q_PROPERTY(QString error READ errorQ NOTIFY errorChanged)
    Q_PROPERTY(QString code READ codeQ WRITE setCodeQ NOTIFY codeChanged)

public:
    static constexpr double pollInterval = 3.0;
    static constexpr int pollTicks = 100;

    static SignIn& shared();
    explicit SignIn(std::shared_ptr<ChatEngine> engine, QObject* parent = nullptr);
    ~SignIn() override;
    /// Tests: the engine the shared sign-in uses from now on.
    void setEngine(std::shared_ptr<ChatEngine> engine) { engine_ = std::move(engine); }

    bool running() const { return running_; }
    const std::optional<std::string>& url() const { return url_; }
    bool needsCode() const { return needsCode_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::string& code() const { return code_; }
    void setCode(std::string code);
    size_t waiterCount() const { return waiters_.size(); }

    /// Adds `waiter` (owned by `owner`, dropped with it) and starts the login unless one runs.
    void start(QObject* owner, std::function<void()> waiter);
    Q_INVOKABLE void start() { start(nullptr, nullptr); }
    Q_INVOKABLE void submitCode();
    Q_INVOKABLE void check();
    /// Gives the whole sign-in up (settings, onboarding).
    Q_INVOKABLE void cancel();
    /// Drops the waiters of `owner` only; the login ends when no waiter is left.
    void cancelFor(QObject* owner);

    QString urlQ() const { return QString::fromStdString(url_.value_or("")); }
    QString errorQ() const { return QString::fromStdString(error_.value_or("")); }
    QString codeQ() const { return QString::fromStdString(code_); }
    void setCodeQ(const QString& c) { setCode(c.toStdString()); }

signals:
    void runningChanged();
    void urlChanged();
    void needsCodeChanged();
    void errorChanged();
    void codeChanged();

private:
    struct Waiter {
        QPointer<QObject> owner;
        bool owned = false;
        std::function<void()> fn;
    };
    void onState(const std::shared_ptr<AgentAuth::Login>& from, const AgentAuth::LoginState& state);
    void tick();
    void succeeded();
    void endLogin();
    void setRunning(bool v);
    void setUrl(std::optional<std::string> v);
    void setNeedsCode(bool v);
    void setError(std::optional<std::string> v);

    std::shared_ptr<ChatEngine> engine_;
    std::shared_ptr<GuiPost> post_;
    bool running_ = false;
    std::optional<std::string> url_;
    bool needsCode_ = false;
    std::optional<std::string> error_;
    std::string code_;
    std::shared_ptr<AgentAuth::Login> login_;
    std::shared_ptr<AppTimer> poll_;
    int ticks_ = 0;
    std::vector<Waiter> waiters_;
};

}  // namespace pevra

#pragma once
#include "onboarding/OnboardingEngine.h"
#include "onboarding/OnboardingHost.h"
#include "shell/SetIfChanged.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pevra {

class GuiPost;

/// The setup step's agent part: whether Claude Code is installed, connected to Pevra's tools and
/// signed in, its version, the browser sign-in, and the install help. Engine work runs off the
/// GUI thread. GUI thread.
class AgentSetupVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool claudeInstalled READ claudeInstalled NOTIFY changed)
    Q_PROPERTY(bool claudeConnected READ claudeConnected NOTIFY changed)
    Q_PROPERTY(bool authKnown READ authKnown NOTIFY changed)
    Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY changed)
    Q_PROPERTY(QString authText READ authText NOTIFY changed)
    Q_PROPERTY(QString cliTooOld READ cliTooOld NOTIFY changed)
    Q_PROPERTY(QString agentMessage READ agentMessage NOTIFY changed)
    Q_PROPERTY(bool connecting READ connecting NOTIFY changed)
    Q_PROPERTY(bool looking READ looking NOTIFY changed)
    Q_PROPERTY(bool signInRunning READ signInRunning NOTIFY changed)
    /// The agent's sign-in waits for the code its browser page shows.
    Q_PROPERTY(bool signInNeedsCode READ signInNeedsCode NOTIFY changed)
    /// "Install" found no browser to open the page in: the row says where to get the program.
    Q_PROPERTY(bool installHelp READ installHelp NOTIFY changed)
    Q_PROPERTY(QString installCommand READ installCommand CONSTANT)
    Q_PROPERTY(QString installLink READ installLinkText CONSTANT)
    Q_PROPERTY(QString signInError READ signInError NOTIFY changed)
    /// The sign-in page's address while the sign-in waits: the agent opens it itself, and where no
    /// browser is, the page says where it is ("" until the agent names it).
    Q_PROPERTY(QString signInPage READ signInPage NOTIFY changed)

public:
    static constexpr const char* installLink = "https://claude.com/product/claude-code";
    static constexpr const char* installCommandText = "npm install -g @anthropic-ai/claude-code";

    AgentSetupVM(const OnboardingHost& host, OnboardingEngine engine, QObject* parent = nullptr);

    bool claudeInstalled() const { return claudePath_.has_value(); }
    bool claudeConnected() const { return claudeConnected_; }
    bool authKnown() const { return auth_.has_value(); }
    bool loggedIn() const { return auth_ && auth_->loggedIn; }
    QString authText() const;
    QString cliTooOld() const { return QString::fromStdString(cliTooOld_.value_or("")); }
    QString agentMessage() const { return agentMessage_; }
    bool connecting() const { return connecting_; }
    /// "Look again" is searching: finding the program may take a moment on a busy machine.
    bool looking() const { return looking_; }
    bool signInRunning() const;
    bool signInNeedsCode() const;
    bool installHelp() const { return installHelp_; }
    QString installCommand() const { return installCommandText; }
    QString installLinkText() const { return installLink; }
    /// Why the last browser sign-in failed; empty while none failed.
    QString signInError() const;
    QString signInPage() const;

    /// The work each showing of the setup step starts: whether Pevra is connected, the sign-in.
    void appear();
    Q_INVOKABLE void connectClaude();
    Q_INVOKABLE void refreshAuth();
    Q_INVOKABLE void signIn();
    /// The code the sign-in's browser page showed, typed into the setup page.
    Q_INVOKABLE void submitCode(const QString& code);
    /// The agent's own sign-in in a terminal, for when the browser's way does not work.
    Q_INVOKABLE void signInInTerminal();
    Q_INVOKABLE void openInstallPage();
    Q_INVOKABLE void copyInstallCommand();
    Q_INVOKABLE void copySignInPage();
    /// Looks for the agent's program again (after the person installed it).
    Q_INVOKABLE void lookForAgents() { lookForAgents(nullptr); }
    /// "Look again" in the install help: as `lookForAgents`, and a toast says so when the program
    /// is still not there (the page would otherwise show no answer).
    Q_INVOKABLE void lookAgain();
    /// `then` learns whether the agent's program was found.
    void lookForAgents(std::function<void(bool found)> then);

signals:
    void changed();

private:
    void copy(const QString& text);
    template <class T>
    void assign(T& field, T value) {
        setIfChanged(field, std::move(value), this, &AgentSetupVM::changed);
    }

    OnboardingHost host_;
    OnboardingEngine engine_;
    std::shared_ptr<GuiPost> post_;
    std::optional<std::string> claudePath_;
    DevEnvironment::Agent codex_{"Codex", std::nullopt};
    bool claudeConnected_ = false;
    std::optional<AgentAuth::Status> auth_;
    std::optional<std::string> cliTooOld_;
    QString agentMessage_;
    bool connecting_ = false;
    bool looking_ = false;
    bool installHelp_ = false;
};

/// The messages of a registration: `error` from registerWithClaude, else by what `claude mcp
/// list` says of the server.
QString registrationMessage(const std::optional<std::string>& error,
                            const std::optional<DevEnvironment::Health>& health);

}  // namespace pevra

#pragma once
#include "OnboardingEngine.h"
#include "Toast.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pevra {

class AppDefaults;
class AppModel;
class SerialQueue;
class SignIn;

/// The first-run flow: welcome, the choice of Xcode with the environment checks and the agent
/// section, then the first project. Engine work runs off the GUI thread and its results come back
/// queued (dropped once the flow is gone). A check run, the developer-folder change before it
/// included, goes through one serial queue, and only the newest run sets the checks. GUI thread.
class OnboardingVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(int step READ step NOTIFY stateChanged)
    Q_PROPERTY(int direction READ direction NOTIFY stateChanged)
    Q_PROPERTY(QStringList steps READ steps CONSTANT)
    Q_PROPERTY(QVariantList xcodes READ xcodes NOTIFY stateChanged)
    Q_PROPERTY(QString selectedXcode READ selectedXcode WRITE pickXcode NOTIFY stateChanged)
    /// The picker's row of the selection, -1 when the list does not hold it: worked out here, as
    /// the list and the selection change together.
    Q_PROPERTY(int selectedXcodeIndex READ selectedXcodeIndex NOTIFY stateChanged)
    Q_PROPERTY(QVariantList checks READ checks NOTIFY stateChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY stateChanged)
    Q_PROPERTY(bool required READ required NOTIFY stateChanged)
    Q_PROPERTY(bool claudeInstalled READ claudeInstalled NOTIFY stateChanged)
    Q_PROPERTY(bool claudeConnected READ claudeConnected NOTIFY stateChanged)
    Q_PROPERTY(bool authKnown READ authKnown NOTIFY stateChanged)
    Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY stateChanged)
    Q_PROPERTY(QString authText READ authText NOTIFY stateChanged)
    Q_PROPERTY(QString cliTooOld READ cliTooOld NOTIFY stateChanged)
    Q_PROPERTY(QString agentMessage READ agentMessage NOTIFY stateChanged)
    Q_PROPERTY(bool connecting READ connecting NOTIFY stateChanged)
    Q_PROPERTY(bool signInRunning READ signInRunning NOTIFY stateChanged)
    /// The agent's sign-in waits for the code its browser page shows.
    Q_PROPERTY(bool signInNeedsCode READ signInNeedsCode NOTIFY stateChanged)
    /// "Install" found no browser to open the page in: the row says where to get the program.
    Q_PROPERTY(bool installHelp READ installHelp NOTIFY stateChanged)
    Q_PROPERTY(QString installCommand READ installCommand CONSTANT)
    Q_PROPERTY(QString installLink READ installLinkText CONSTANT)
    Q_PROPERTY(QString signInError READ signInError NOTIFY stateChanged)
    Q_PROPERTY(QString chosenFolder READ chosenFolder NOTIFY stateChanged)
    Q_PROPERTY(bool sampleAvailable READ sampleAvailable NOTIFY stateChanged)
    Q_PROPERTY(bool installingSample READ installingSample NOTIFY stateChanged)
    Q_PROPERTY(bool showBack READ showBack NOTIFY stateChanged)
    Q_PROPERTY(bool showContinue READ showContinue NOTIFY stateChanged)
    Q_PROPERTY(bool continueEnabled READ continueEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY stateChanged)
    Q_PROPERTY(QString lastButtonTitle READ lastButtonTitle NOTIFY stateChanged)

public:
    /// Where the flow meets the app.
    struct Host {
        AppDefaults* defaults = nullptr;            // "onboardingDone", "onboardingStartStep"
        std::function<void()> dismiss;              // the sheet goes away
        std::function<void(const std::string&)> open;  // a folder opened with its checkout task selected
        std::function<void(Toast)> toast;
        std::string cliPath;                        // the command-line tool Claude Code runs
        std::optional<std::string> runtimeDylib;
        SignIn* signIn = nullptr;                   // the shared browser sign-in; none: no sign-in
        std::function<void(const QString&)> copy;   // none: the clipboard
    };
    /// The app's host: the shared model, defaults, toasts and sign-in.
    static Host appHost(AppModel& model);

    static inline const QStringList stepNames{"Welcome", "Setup", "Your app"};
    static constexpr const char* installLink = "https://claude.com/product/claude-code";
    static constexpr const char* installCommandText = "npm install -g @anthropic-ai/claude-code";

    OnboardingVM(Host host, OnboardingEngine engine, QObject* parent = nullptr);
    /// The app's flow, on the real engine.
    explicit OnboardingVM(QObject* parent = nullptr);
    ~OnboardingVM() override;

    int step() const { return step_; }
    int direction() const { return direction_; }
    QStringList steps() const { return stepNames; }
    QVariantList xcodes() const;
    QString selectedXcode() const { return selectedXcode_; }
    int selectedXcodeIndex() const;
    QVariantList checks() const;
    bool checking() const { return checking_; }
    bool required() const;
    bool claudeInstalled() const { return claudePath_.has_value(); }
    bool claudeConnected() const { return claudeConnected_; }
    bool authKnown() const { return auth_.has_value(); }
    bool loggedIn() const { return auth_ && auth_->loggedIn; }
    QString authText() const;
    QString cliTooOld() const { return QString::fromStdString(cliTooOld_.value_or("")); }
    QString agentMessage() const { return agentMessage_; }
    bool connecting() const { return connecting_; }
    bool signInRunning() const;
    bool signInNeedsCode() const;
    bool installHelp() const { return installHelp_; }
    QString installCommand() const { return installCommandText; }
    QString installLinkText() const { return installLink; }
    /// Why the last browser sign-in failed; empty while none failed.
    QString signInError() const;
    QString chosenFolder() const { return QString::fromStdString(chosenFolder_.value_or("")); }
    bool sampleAvailable() const { return sampleAvailable_; }
    bool installingSample() const { return installingSample_; }
    bool showBack() const { return step_ >= 1; }
    bool showContinue() const { return step_ < int(stepNames.size()) - 1; }
    bool continueEnabled() const;
    QString hint() const;
    QString lastButtonTitle() const;
    const std::vector<DevEnvironment::Check>& checkRows() const { return checks_; }

    /// The work each showing starts: the Xcodes (then a check run), the start step, the agents.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void back();
    /// Continue.
    Q_INVOKABLE void forward();
    /// The last step's button: the chosen folder, else the sample app, else nothing.
    Q_INVOKABLE void lastButton();
    /// "Skip setup" and Escape: ends the flow without a folder.
    Q_INVOKABLE void skip() { finish(std::nullopt); }
    Q_INVOKABLE void loadXcodes();
    Q_INVOKABLE void runChecks() { runChecks(std::nullopt); }
    /// The picker: the developer folder follows the pick, then the checks run again.
    void pickXcode(const QString& path);
    Q_INVOKABLE void connectClaude();
    Q_INVOKABLE void refreshAuth();
    Q_INVOKABLE void signIn();
    /// The code the sign-in's browser page showed, typed into the setup page.
    Q_INVOKABLE void submitCode(const QString& code);
    /// The agent's own sign-in in a terminal, for when the browser's way does not work.
    Q_INVOKABLE void signInInTerminal();
    /// "Try the sample app": installs it off the GUI thread and chooses its folder.
    Q_INVOKABLE void useSample() { useSample(nullptr); }
    /// The folder panel's pick: a project or workspace stands for the folder holding it.
    Q_INVOKABLE void choose(const QUrl& url);
    Q_INVOKABLE void openInstallPage();
    Q_INVOKABLE void copyInstallCommand();
    /// Looks for the agent's program again (after the person installed it).
    Q_INVOKABLE void lookForAgents() { lookForAgents(nullptr); }
    /// "Look again" in the install help: as `lookForAgents`, and a toast says so when the program
    /// is still not there (the page would otherwise show no answer).
    Q_INVOKABLE void lookAgain();
    void finish(const std::optional<std::string>& folder);

signals:
    void stateChanged();

private:
    struct DeveloperDirChange {
        std::optional<std::string> folder;
    };
    void runChecks(std::optional<DeveloperDirChange> change);
    void xcodesLoaded(std::vector<DevEnvironment::Xcode> list, std::optional<DevEnvironment::Xcode> active);
    void setStep(int step);
    void agentAppear();
    /// `then` learns whether the agent's program was found.
    void lookForAgents(std::function<void(bool found)> then);
    void useSample(std::function<void()> then);
    template <class T>
    void assign(T& field, T value) {
        if (field == value) return;
        field = std::move(value);
        emit stateChanged();
    }
    /// Runs `work` on the pool and `done` with its result on the GUI thread while the flow lives.
    template <class R>
    void background(std::function<R()> work, std::function<void(R)> done);

    Host host_;
    OnboardingEngine engine_;
    std::shared_ptr<SerialQueue> checkQueue_;
    int step_ = 0;
    int direction_ = 1;
    std::vector<DevEnvironment::Xcode> xcodes_;
    QString selectedXcode_;
    std::vector<DevEnvironment::Check> checks_;
    bool checking_ = false;
    unsigned checkGeneration_ = 0;
    std::optional<std::string> claudePath_;
    DevEnvironment::Agent codex_{"Codex", std::nullopt};
    bool claudeConnected_ = false;
    std::optional<AgentAuth::Status> auth_;
    std::optional<std::string> cliTooOld_;
    QString agentMessage_;
    bool connecting_ = false;
    bool installHelp_ = false;
    std::optional<std::string> chosenFolder_;
    bool sampleAvailable_ = false;
    bool installingSample_ = false;
};

/// The messages of a registration: `error` from registerWithClaude, else by what `claude mcp
/// list` says of the server.
QString registrationMessage(const std::optional<std::string>& error,
                            const std::optional<DevEnvironment::Health>& health);

}  // namespace pevra

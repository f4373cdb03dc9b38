#pragma once
#include "onboarding/AgentSetupVM.h"
#include "onboarding/FirstProjectVM.h"
#include "onboarding/OnboardingEngine.h"
#include "onboarding/OnboardingHost.h"
#include "onboarding/XcodeSetupVM.h"

#include <QObject>
#include <QStringList>

#include <optional>
#include <string>

namespace pevra {

class AppModel;

/// The first-run flow: welcome, the choice of Xcode with the environment checks and the agent
/// section, then the first project. The flow keeps the steps and the footer; each section is a
/// part of its own the views reach directly. Their engine work runs off the GUI thread and its
/// results come back on it (dropped once the flow is gone). GUI thread.
class OnboardingVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(int step READ step NOTIFY stateChanged)
    Q_PROPERTY(int direction READ direction NOTIFY stateChanged)
    Q_PROPERTY(QStringList steps READ steps CONSTANT)
    Q_PROPERTY(QObject* xcode READ xcodeObject CONSTANT)
    Q_PROPERTY(QObject* agent READ agentObject CONSTANT)
    Q_PROPERTY(QObject* project READ projectObject CONSTANT)
    Q_PROPERTY(bool showBack READ showBack NOTIFY stateChanged)
    Q_PROPERTY(bool showContinue READ showContinue NOTIFY stateChanged)
    Q_PROPERTY(bool continueEnabled READ continueEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY stateChanged)
    Q_PROPERTY(QString lastButtonTitle READ lastButtonTitle NOTIFY stateChanged)

public:
    using Host = OnboardingHost;
    /// The app's host: the shared model, defaults, toasts and sign-in.
    static Host appHost(AppModel& model);

    static inline const QStringList stepNames{"Welcome", "Setup", "Your app"};

    OnboardingVM(Host host, OnboardingEngine engine, QObject* parent = nullptr);
    /// The app's flow, on the real engine.
    explicit OnboardingVM(QObject* parent = nullptr);

    int step() const { return step_; }
    int direction() const { return direction_; }
    QStringList steps() const { return stepNames; }
    XcodeSetupVM& xcode() { return xcode_; }
    AgentSetupVM& agent() { return agent_; }
    FirstProjectVM& project() { return project_; }
    bool showBack() const { return step_ >= 1; }
    bool showContinue() const { return step_ < int(stepNames.size()) - 1; }
    bool continueEnabled() const;
    QString hint() const;
    QString lastButtonTitle() const;

    /// The work each showing starts: the Xcodes (then a check run), the start step, the agents.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void back();
    /// Continue.
    Q_INVOKABLE void forward();
    /// The last step's button: the chosen folder, else the sample app, else nothing.
    Q_INVOKABLE void lastButton();
    /// "Skip setup" and Escape: ends the flow without a folder.
    Q_INVOKABLE void skip() { finish(std::nullopt); }
    void finish(const std::optional<std::string>& folder);

signals:
    /// The flow's state or any section's changed.
    void stateChanged();

private:
    void setStep(int step);
    QObject* xcodeObject() { return &xcode_; }
    QObject* agentObject() { return &agent_; }
    QObject* projectObject() { return &project_; }

    Host host_;
    int step_ = 0;
    int direction_ = 1;
    XcodeSetupVM xcode_;
    AgentSetupVM agent_;
    FirstProjectVM project_;
};

}  // namespace pevra

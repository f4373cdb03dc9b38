#pragma once
#include "project/AccessibilityAudit.h"
#include "project/AppPreviews.h"
#include "shell/AppTimer.h"
#include "project/DeviceCommands.h"
#include "project/ElementPicks.h"
#include "project/LogEntry.h"
#include "project/PhoneScreen.h"
#include "project/PickedElement.h"
#include "project/ProjectSetup.h"
#include "project/RowLists.h"
#include "project/RunActivity.h"
#include "project/RunConsole.h"
#include "project/RunStatus.h"
#include "project/SessionFactory.h"
#include "project/SessionPort.h"
#include "Theme/Toast.h"
#include "control/SessionRegistry.h"

#include <QObject>
#include <QUuid>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

class AppDefaults;
class GuiPost;

/// One checkout's run of the person's app: it prepares the checkout, starts and stops the
/// engine's session for it, keeps at most one session and registers it with the app's registry
/// while it exists, and hands the session's events to the parts of the window that show them.
/// Each part is a model of its own, reached as a property (`project.console`, `project.picks`…).
///
/// GUI thread only. Blocking work (the preparation, the session's start and stop, screenshots)
/// runs on the global pool; the event sink runs on the session's threads and touches only the
/// console inbox before it hops here. Properties notify only when their value changes.
class ProjectVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString folder READ folderText CONSTANT)
    Q_PROPERTY(QString displayName READ displayNameText WRITE setDisplayNameText NOTIFY displayNameChanged)
    Q_PROPERTY(pevra::ProjectSetup* setup READ setup CONSTANT)
    Q_PROPERTY(pevra::RunStatus* status READ status CONSTANT)
    Q_PROPERTY(pevra::RunActivity* activity READ activity CONSTANT)
    Q_PROPERTY(pevra::RunConsole* console READ console CONSTANT)
    Q_PROPERTY(pevra::PhoneScreen* screen READ screen CONSTANT)
    Q_PROPERTY(pevra::ElementPicks* picks READ picks CONSTANT)
    Q_PROPERTY(pevra::AccessibilityAudit* accessibility READ accessibility CONSTANT)
    Q_PROPERTY(pevra::AppPreviews* previews READ previews CONSTANT)
    Q_PROPERTY(pevra::DeviceCommands* commands READ commands CONSTANT)

public:
    using State = Session::State;

    /// Called on ready with the checkout, its compile records and the developer folder, so the
    /// language server can be set up for it. Does nothing until the editor installs its hub.
    using LanguageServerHook = std::function<void(const std::string& root, const std::vector<ModuleCompileInfo>& modules,
                                                  const std::optional<std::string>& developerDir)>;
    static LanguageServerHook& languageServerHook();
    /// Opens the project settings on their general page (the notices' action); nothing until the
    /// app model installs it.
    static std::function<void()>& openProjectSettings();
    /// Where the model's notices go: the app's toast queue unless a test listens instead.
    static std::function<void(Toast)>& showToast();

    /// Creates the model and begins preparing the checkout at once. The choices live in
    /// `defaults` (the app's own when none is given).
    ProjectVM(std::string folder, SessionRegistry& registry, std::shared_ptr<SessionFactory> factory = SessionFactory::engine(),
              AppDefaults* defaults = nullptr, QObject* parent = nullptr);
    ~ProjectVM() override;

    // ---- Identity ----
    const QUuid& id() const { return id_; }
    const std::string& folder() const { return folder_; }
    SessionRegistry& registry() const { return registry_; }
    const std::optional<std::string>& displayName() const { return displayName_; }
    void setDisplayName(std::optional<std::string> name);

    // ---- Parts ----
    ProjectSetup* setup() const { return setup_; }
    RunStatus* status() const { return status_; }
    RunActivity* activity() const { return activity_; }
    RunConsole* console() const { return console_; }
    PhoneScreen* screen() const { return screen_; }
    ElementPicks* picks() const { return picks_; }
    AccessibilityAudit* accessibility() const { return audit_; }
    AppPreviews* previews() const { return previews_; }
    DeviceCommands* commands() const { return commands_; }

    // ---- Lifecycle ----
    /// Starts now when prepared, else as soon as a preparation gives schemes and a device.
    Q_INVOKABLE void startWhenPrepared();
    /// A new session with the current choices.
    Q_INVOKABLE void start();
    /// Drops the session; its own stop runs on a worker (`stopping()` waits for it).
    Q_INVOKABLE void stop(bool quitting = false);
    /// Stops the run and cleans the build folder; a start asked for meanwhile waits for its end.
    Q_INVOKABLE void cleanBuildFolder();
    /// Ready once the engine's stop of every session stopped or replaced so far is over, and the
    /// start it interrupted has returned (the app's quit waits for it: a start left running
    /// would still be at work while the process ends); ready at once when there was none.
    std::shared_future<void> stopping() const { return stopping_; }
    const std::shared_ptr<SessionPort>& session() const { return session_; }
    /// A build-folder cleaning runs; a start asked for meanwhile waits for its end.
    bool cleaning = false;
    bool startAfterClean = false;

    /// Set by the owner; told of every state event and every reload record.
    std::function<void(State)> onStateChange;
    std::function<void(const Session::ReloadRecord&)> onReload;

    static constexpr double pollInterval = 0.5;
    /// The address that ends the missing runtime library's message.
    static constexpr const char* productAddress = "https://pevra.dev";

signals:
    void displayNameChanged();

private:
    // Starting and stopping (ProjectVM.cpp).
    void poll();
    void retire(std::shared_ptr<SessionPort> old, bool waitForApp);
    void startFailed(const std::shared_ptr<SessionPort>& port, const std::string& error);

    // Events (ProjectVMEvents.cpp).
    Session::EventHandler sinkFor(const std::shared_ptr<SessionPort>& port);
    void handle(const Session::Event& event);
    void handleReload(const Session::ReloadRecord& record);
    void handleState(State state);
    void readySteps();
    void schemeNotice(const std::string& title, const std::string& subtitle, double duration);

    QString folderText() const { return QString::fromStdString(folder_); }
    QString displayNameText() const { return QString::fromStdString(displayName_.value_or("")); }
    void setDisplayNameText(const QString& s) { setDisplayName(s.toStdString()); }

    const QUuid id_ = QUuid::createUuid();
    const std::string folder_;
    SessionRegistry& registry_;
    const std::shared_ptr<SessionFactory> factory_;
    /// The way back to the GUI thread for workers and the session's threads; dead with the model.
    const std::shared_ptr<GuiPost> gui_;
    /// The current session; the parts hold a reference to it.
    std::shared_ptr<SessionPort> session_;
    std::optional<std::string> displayName_;

    RunStatus* status_;
    RunActivity* activity_;
    RunConsole* console_;
    ProjectSetup* setup_;
    PhoneScreen* screen_;
    DeviceCommands* commands_;
    ElementPicks* picks_;
    AccessibilityAudit* audit_;
    AppPreviews* previews_;

    AppTimer::Handle pollTimer_;
    // A start on its worker, and a failed state heard meanwhile but not yet told (its error is
    // still on the way).
    bool startPending_ = false;
    bool failureHeld_ = false;
    std::shared_future<void> stopping_;
    std::shared_future<void> starting_;  // the current session's start, ready once it returned
};

}  // namespace pevra

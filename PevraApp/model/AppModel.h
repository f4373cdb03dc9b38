#pragma once
#include "shell/CommandTable.h"
#include "model/ControlHandlers.h"
#include "model/Housekeeping.h"
#include "model/ProjectList.h"
#include "shell/SettingsPage.h"
#include "tasks/TaskParts.h"
#include "model/ViewedFile.h"
#include "control/SessionRegistry.h"
#include "support/Json.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pevra {

class AppDefaults;
class ControlServer;
class TaskVM;

/// The desktop app's hub, one per process: the app-wide sheets and settings page, the menu's
/// commands and the app's facts for the stores, and the parts the views reach: the open projects
/// and the selection, the file viewer's file and line, the answers to control requests with the
/// control server, and the housekeeping. GUI thread only; an equal assignment notifies nobody.
class AppModel : public QObject, public MenuModel, public AppContext {
    Q_OBJECT
    Q_PROPERTY(QObject* projects MEMBER projects_ CONSTANT)
    Q_PROPERTY(QObject* viewer MEMBER viewer_ CONSTANT)
    Q_PROPERTY(QObject* control MEMBER control_ CONSTANT)
    Q_PROPERTY(QObject* housekeeping MEMBER housekeeping_ CONSTANT)
    Q_PROPERTY(bool showOnboarding READ onboardingShown WRITE setShowOnboarding NOTIFY showOnboardingChanged)
    Q_PROPERTY(bool showChanges READ changesShown WRITE setShowChanges NOTIFY showChangesChanged)
    Q_PROPERTY(bool showNewProject READ newProjectShown WRITE setShowNewProject NOTIFY showNewProjectChanged)
    Q_PROPERTY(QString settingsPage READ settingsPageText WRITE setSettingsPageText NOTIFY settingsPageChanged)
    Q_PROPERTY(QString projectSettingsTab READ projectSettingsTabText WRITE setProjectSettingsTabText NOTIFY projectSettingsTabChanged)

public:
    using TaskMaker = ControlHandlers::TaskMaker;
    using TaskActionExtra = ControlHandlers::TaskActionExtra;

    struct Options {
        AppDefaults* defaults = nullptr;  // none: the app's shared defaults
        TaskStoreServices services;       // for every store the model opens
        SessionRegistry::Options registry{};
        /// Starts the control server (on a worker); throws when it cannot. Empty: `start()`.
        std::function<void(ControlServer&)> startControl;
        bool controlServer = true;         // tests without a server leave it off
        bool lookUpEnvironment = true;     // the agent program and the active Xcode, once
        double taskActionWait = 120;       // a task action's answer
        double newTaskWait = 600;          // a new task's creation
        double sessionsStopWait = 10;      // at quit, all sessions together
        double persistDrainWait = 5;       // at quit, the queued file writes
        Housekeeping::Schedule housekeeping;
        Housekeeping::Services chores;
        TaskMaker makeTask;
        TaskActionExtra taskAction;
        /// Brings the app to the front (a control request that is not quiet). Empty: the shell's.
        std::function<void()> bringToFront;
        /// Asks the open viewer whether it must stay (unsaved edits); empty: the viewers' shared guard.
        std::function<bool()> viewerHoldsOpen;
    };

    explicit AppModel(Options options, QObject* parent = nullptr);
    ~AppModel() override;
    /// The model while it lives (main thread); none before creation and after it is gone.
    static AppModel* shared();
    /// Makes the app's model and hands it to the shell (main of `Pevra`).
    static AppModel& install();

    ProjectList& projects() const { return *projects_; }
    ViewedFile& viewer() const { return *viewer_; }
    ControlHandlers& control() const { return *control_; }
    Housekeeping& housekeeping() const { return *housekeeping_; }
    SessionRegistry& registry() const { return *registry_; }

    // ---- Sheets and settings ----
    bool onboardingShown() const { return showOnboarding_; }
    void setShowOnboarding(bool on);
    bool changesShown() const { return showChanges_; }
    void setShowChanges(bool on);
    bool newProjectShown() const { return showNewProject_; }
    void setShowNewProject(bool on);
    const std::optional<SettingsPage>& page() const { return settingsPage_; }
    void setPage(const std::optional<SettingsPage>& page);
    const std::optional<std::string>& projectSettingsTab() const { return projectSettingsTab_; }
    void setProjectSettingsTab(const std::optional<std::string>& tab);
    /// A sheet or page by its text: "onboarding", "none" (no sheet), "changes", "newproject", or a
    /// settings page; false when there is no such page.
    bool showPage(const std::string& page);

    // ---- Lifecycle ----
    /// Windows hidden, agents and sessions stopped, queued writes drained, control server last.
    void shutdown();

    // ---- AppContext ----
    std::optional<std::string> selectedProjectID() const override { return projects_->selectedProjectID(); }
    bool appActive() const override;
    bool anyWindowVisible() const override;
    void setDefault(const std::string& key, const std::optional<JSONValue>& value) override;
    std::optional<std::string> settingsPage() const override;
    void setSettingsPage(const std::optional<std::string>& page) override;

    // ---- MenuModel ----
    MenuState menuState() const override;
    void showSettingsPage(const SettingsPage& page) override { setPage(page); }
    void newBlankTask() override;
    void showNewProject() override { setShowNewProject(true); }
    void openProjectPanel() override { projects_->askForFolder(); }
    void interruptAgent() override;
    void selectTask(int offset) override { projects_->selectTask(offset); }
    void showChanges() override { setShowChanges(true); }
    void merge() override;
    void openPullRequest(bool draft) override;
    void rebuild(std::optional<bool> returnToScreen) override;
    void relaunch() override;
    void reloadNow() override;
    void stopSession() override;
    void cleanBuildFolder() override;
    void showOnboarding() override { setShowOnboarding(true); }

signals:
    void showOnboardingChanged();
    void showChangesChanged();
    void showNewProjectChanged();
    void settingsPageChanged();
    void projectSettingsTabChanged();

private:
    void createSteps();
    void bringToFront();
    void stopSessionsForQuit();

    QString settingsPageText() const { return QString::fromStdString(settingsPage().value_or("")); }
    void setSettingsPageText(const QString& page);
    QString projectSettingsTabText() const { return QString::fromStdString(projectSettingsTab_.value_or("")); }
    void setProjectSettingsTabText(const QString& tab);

    Options options_;
    AppDefaults& defaults_;
    std::shared_ptr<SessionRegistry> registry_;
    ProjectList* projects_ = nullptr;
    ViewedFile* viewer_ = nullptr;
    ControlHandlers* control_ = nullptr;
    Housekeeping* housekeeping_ = nullptr;
    bool showOnboarding_ = false;
    bool showChanges_ = false;
    bool showNewProject_ = false;
    std::optional<SettingsPage> settingsPage_;
    std::optional<std::string> projectSettingsTab_;
    bool shutDown_ = false;
};

}  // namespace pevra

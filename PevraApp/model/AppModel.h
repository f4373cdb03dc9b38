#pragma once
#include "CommandTable.h"
#include "SettingsPage.h"
#include "TaskParts.h"
#include "control/SessionRegistry.h"
#include "support/Json.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QQmlEngine;
class QJSEngine;

namespace pevra {

class ProjectVM;

class AppDefaults;
class AppTimer;
class ControlServer;
class ProjectStore;
class SessionRegistry;
class TaskVM;

/// The desktop app's hub, one per process: the open projects and the selection, the app-wide
/// sheets and settings page, the file viewer's file and line, the session registry with the app's
/// answers to control requests, the control server, and the housekeeping timers. GUI thread only;
/// an equal assignment notifies nobody. Control requests reach it through the registry's handlers,
/// which run their bodies here and hold the model weakly.
class AppModel : public QObject, public MenuModel, public AppContext {
    Q_OBJECT
    Q_PROPERTY(QVariantList projects READ projectList NOTIFY projectsChanged)
    Q_PROPERTY(QString selectedProjectID READ selectedProjectText WRITE setSelectedProjectText NOTIFY selectedProjectIDChanged)
    Q_PROPERTY(QObject* project READ selectedProjectObject NOTIFY selectionChanged)
    Q_PROPERTY(QObject* task READ taskObject NOTIFY selectionChanged)
    Q_PROPERTY(int controlPort READ controlPort NOTIFY controlChanged)
    Q_PROPERTY(QString controlError READ controlErrorText NOTIFY controlChanged)
    Q_PROPERTY(bool showOnboarding READ onboardingShown WRITE setShowOnboarding NOTIFY showOnboardingChanged)
    Q_PROPERTY(bool showChanges READ changesShown WRITE setShowChanges NOTIFY showChangesChanged)
    Q_PROPERTY(bool showNewProject READ newProjectShown WRITE setShowNewProject NOTIFY showNewProjectChanged)
    Q_PROPERTY(QString settingsPage READ settingsPageText WRITE setSettingsPageText NOTIFY settingsPageChanged)
    Q_PROPERTY(QString projectSettingsTab READ projectSettingsTabText WRITE setProjectSettingsTabText NOTIFY projectSettingsTabChanged)
    Q_PROPERTY(QStringList xcodes READ xcodes NOTIFY environmentChanged)
    Q_PROPERTY(QString activeXcode READ activeXcode NOTIFY environmentChanged)
    Q_PROPERTY(QVariant claudeConnected READ claudeConnectedValue NOTIFY environmentChanged)
    Q_PROPERTY(QVariant auth READ authValue NOTIFY environmentChanged)
    Q_PROPERTY(QUrl viewingFile READ viewingFileUrl WRITE setViewingFileUrl NOTIFY viewingFileChanged)
    Q_PROPERTY(QVariant viewingLine READ viewingLineValue NOTIFY viewingLineChanged)

public:
    /// What the app's housekeeping does when its timers fire; each may be empty.
    struct Housekeeping {
        std::function<void()> refreshEnvironment;
        std::function<void()> sweepSimulators;
        std::function<void()> restIdleAgents;
        std::function<void()> pruneStorage;
        std::function<void()> visibilityChanged;
    };
    /// Makes a task for `newtask`: calls `done` once, with the task or an error text.
    using TaskMaker = std::function<void(ProjectStore& store, const std::string& prompt,
                                         const std::optional<std::string>& device, bool onCheckout, bool blank,
                                         std::function<void(TaskVM*, std::optional<std::string>)> done)>;
    /// What a task action needs beyond the store's own members (merge, pull requests, audits...):
    /// answers with a reply now, or calls `answer` later and gives nothing. Empty: not supported.
    using TaskActionExtra = std::function<std::optional<JSONValue>(TaskVM& task, const std::string& action,
                                                                   std::function<void(JSONValue)> answer)>;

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
        Housekeeping housekeeping;
        TaskMaker makeTask;
        TaskActionExtra taskAction;
        /// Brings the app to the front (a control request that is not quiet). Empty: the shell's.
        std::function<void()> bringToFront;
        /// Asks the open viewer whether it must stay (unsaved edits); empty: the viewers' shared guard.
        std::function<bool()> viewerHoldsOpen;
    };

    /// The defaults of the two hooks: the store's own task creation and shipping members.
    static TaskMaker storeTaskMaker();
    static TaskActionExtra storeTaskAction();
    /// The task actions its run answers (audits, previews, accessibility settings, picking):
    /// the reply now, or none when `answer` is called later.
    static std::optional<JSONValue> runnerAction(ProjectVM& vm, const std::string& action,
                                                 std::function<void(JSONValue)> answer);
    /// How long a "pick:" waits in pick mode before it picks.
    static inline double pickDelaySeconds = 1.0;

    explicit AppModel(Options options, QObject* parent = nullptr);
    ~AppModel() override;
    /// The model while it lives (main thread); none before creation and after it is gone.
    static AppModel* shared();
    /// The QML singleton's factory: the shared model, owned by C++.
    static AppModel* create(QQmlEngine*, QJSEngine*);
    /// Makes the app's model, registers it with QML and the shell (main of `Pevra`).
    static AppModel& install();

    // ---- State ----
    const std::vector<ProjectStore*>& projects() const { return projectList_; }
    std::optional<std::string> selectedProjectID() const override { return selectedProjectID_; }
    ProjectStore* selectedProject() const;
    void setSelectedProjectID(const std::optional<std::string>& id);
    int controlPort() const { return controlPort_; }
    const std::optional<std::string>& controlError() const { return controlError_; }
    bool controlStarted() const { return controlSettled_; }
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
    QStringList xcodes() const { return xcodes_; }
    QString activeXcode() const { return activeXcode_; }
    void setEnvironment(QStringList xcodes, QString activeXcode, std::optional<bool> claudeConnected,
                        QVariant auth);
    /// Reads the Xcodes, Claude Code's registration and sign-in again, in the background.
    void refreshEnvironment();
    std::optional<bool> claudeConnected() const { return claudeConnected_; }
    const QVariant& auth() const { return auth_; }
    const std::optional<std::string>& viewingFile() const { return viewingFile_; }
    /// Every assignment runs the hook, an equal one too: a line survives only its own file.
    void setViewingFile(const std::optional<std::string>& path);
    const std::optional<long long>& viewingLine() const { return viewingLine_; }
    SessionRegistry& registry() const { return *registry_; }
    std::shared_ptr<SessionRegistry> registryPointer() const { return registry_; }

    // ---- Selection and viewer ----
    TaskVM* task() const;
    void selectTask(int offset) override;
    void open(const std::string& file, std::optional<long long> line);
    bool mayReplaceViewer(const std::string& file) const;

    // ---- Projects ----
    Q_INVOKABLE void openFolder(const QString& folder) { open(folder.toStdString()); }
    void open(const std::string& folder);
    void remove(ProjectStore& project);
    /// Closes the project and deletes what the app keeps for it, the person's files left alone.
    void deleteAllData(ProjectStore& project);
    Q_INVOKABLE void deleteAllData(QObject* project);
    /// The sidebar's command: every idle simulator clone shut down now, with a report.
    Q_INVOKABLE void shutDownIdleSimulators();
    void save();
    /// Asks for a folder (or an Xcode project or workspace, whose folder opens); cancel does nothing.
    void openProjectPanel() override;
    /// The panel's answer (the QML dialog calls it); empty: cancelled.
    Q_INVOKABLE void projectPanelChose(const QUrl& url);
    /// The standard absolute form of a folder path: dots and a trailing slash gone, links kept.
    static std::string standardPath(const std::string& path);

    // ---- Lifecycle ----
    /// Windows hidden, agents and sessions stopped, queued writes drained, control server last.
    void shutdown();
    bool closing() const;
    /// Runs `fn` on the GUI thread and waits for it: inline there; else queued, the calling thread
    /// waiting until it ran, or answering false at once when the app is closing.
    bool runOnMain(const std::function<void()>& fn) const;

    // ---- AppContext ----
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
    void interruptAgent() override;
    void showChanges() override { setShowChanges(true); }
    void merge() override;
    void openPullRequest(bool draft) override;
    void rebuild(std::optional<bool> returnToScreen) override;
    void relaunch() override;
    void reloadNow() override;
    void stopSession() override;
    void cleanBuildFolder() override;
    void showOnboarding() override { setShowOnboarding(true); }

    /// Text forms of settings pages: "general", "agents", "connectors", "advanced", "project:signing".
    static std::string pageText(const SettingsPage& page);
    static std::optional<SettingsPage> parsePage(const std::string& text);

    /// The task whose run holds this very session, over all projects in order.
    TaskVM* taskOf(const std::shared_ptr<Session>& session) const;

    // The app-side control answers (request threads; public for tests).
    std::optional<std::string> chatRequest(const std::shared_ptr<Session>& session, const std::string& text);
    std::optional<std::string> taskRequest(const std::string& folder, const std::string& prompt,
                                           const std::optional<std::string>& device, bool onCheckout);
    std::optional<std::string> openRequest(const std::string& folder, const std::optional<std::string>& scheme,
                                           const std::optional<std::string>& device);
    JSONValue appAction(const std::string& op, const JSONValue& request);
    JSONValue taskAction(const std::shared_ptr<Session>& session, const std::string& action);

signals:
    void projectsChanged();
    void selectedProjectIDChanged();
    void selectionChanged();
    void controlChanged();
    void showOnboardingChanged();
    void showChangesChanged();
    void showNewProjectChanged();
    void settingsPageChanged();
    void projectSettingsTabChanged();
    void environmentChanged();
    void viewingFileChanged();
    void viewingLineChanged();
    /// The transcript asked to scroll ("up").
    void transcriptScroll(const QString& direction);
    /// The QML side shows its folder dialog and answers through `projectPanelChose`.
    void projectPanelRequested();

public:
    struct Gate;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createSteps();
    void startTimers();
    void installHandlers();
    void startControl();
    void controlSettled(uint16_t port, std::optional<std::string> error);
    void restoreProjects();
    void restoreSelectedTask(ProjectStore& store);
    ProjectStore& addStore(const std::string& folder);
    void watchStore(ProjectStore& store);
    void bringToFront();
    void stopSessionsForQuit();
    void appActionOnMain(const std::string& op, const JSONValue& request, JSONValue& reply);
    void selectPage(const std::string& page, JSONValue& reply);
    void selectTaskOf(ProjectStore& project, const ControlWire::SelectRequest& request);
    void taskActionOnMain(TaskVM& task, const std::string& action, std::function<void(JSONValue)> answer);
    ProjectStore* projectOfRequest(const std::optional<std::string>& folder) const;

    QVariantList projectList() const;
    QString selectedProjectText() const { return QString::fromStdString(selectedProjectID_.value_or("")); }
    void setSelectedProjectText(const QString& id);
    QObject* selectedProjectObject() const;
    QObject* taskObject() const;
    QString controlErrorText() const { return QString::fromStdString(controlError_.value_or("")); }
    QString settingsPageText() const { return QString::fromStdString(settingsPage().value_or("")); }
    void setSettingsPageText(const QString& page);
    QString projectSettingsTabText() const { return QString::fromStdString(projectSettingsTab_.value_or("")); }
    void setProjectSettingsTabText(const QString& tab);
    QVariant claudeConnectedValue() const { return claudeConnected_ ? QVariant(*claudeConnected_) : QVariant(); }
    QVariant authValue() const { return auth_; }
    QUrl viewingFileUrl() const;
    void setViewingFileUrl(const QUrl& url);
    QVariant viewingLineValue() const { return viewingLine_ ? QVariant(qlonglong(*viewingLine_)) : QVariant(); }

    Options options_;
    AppDefaults& defaults_;
    std::shared_ptr<Gate> gate_;

    std::vector<std::unique_ptr<ProjectStore>> owned_;
    std::vector<ProjectStore*> projectList_;
    std::optional<std::string> selectedProjectID_;
    uint16_t controlPort_ = 0;
    std::optional<std::string> controlError_;
    bool controlSettled_ = false;
    bool showOnboarding_ = false;
    bool showChanges_ = false;
    std::optional<SettingsPage> settingsPage_;
    std::optional<std::string> projectSettingsTab_;
    QStringList xcodes_;
    QString activeXcode_;
    std::optional<bool> claudeConnected_;
    QVariant auth_;
    bool showNewProject_ = false;
    std::optional<std::string> viewingFile_;
    std::optional<long long> viewingLine_;
    std::optional<std::string> pendingLineFile_;
    std::shared_ptr<SessionRegistry> registry_;
    std::shared_ptr<ControlServer> control_;
    std::vector<std::shared_ptr<AppTimer>> timers_;
    bool shutDown_ = false;
};

}  // namespace pevra

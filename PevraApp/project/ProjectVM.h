#pragma once
#include "AppTimer.h"
#include "LogEntry.h"
#include "PickedElement.h"
#include "RowLists.h"
#include "SessionFactory.h"
#include "SessionPort.h"
#include "Toast.h"
#include "control/SessionRegistry.h"
#include "support/Clock.h"
#include "xcode/BuildIssue.h"
#include "xcode/StartFailure.h"

#include <QColor>
#include <QDateTime>
#include <QRectF>
#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

struct ConsoleInbox;
class AppDefaults;
class GuiPost;

/// One checkout's run of the person's app, as state the window observes: it prepares the checkout
/// (Xcode, schemes, simulators), starts and stops the engine's session for it, keeps at most one
/// session and registers it with the app's registry while it exists, and turns the session's
/// events into fields, the activity log, the console and the reload history.
///
/// GUI thread only. Blocking work (the preparation, the session's start and stop, screenshots)
/// runs on the global pool; the event sink runs on the session's threads and touches only the
/// console inbox before it hops here. Properties notify only when their value changes.
class ProjectVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString folder READ folderText CONSTANT)
    Q_PROPERTY(QStringList schemes READ schemesList NOTIFY schemesChanged)
    Q_PROPERTY(QVariantList devices READ devicesList NOTIFY devicesChanged)
    Q_PROPERTY(QString scheme READ schemeText WRITE setSchemeText NOTIFY schemeChanged)
    Q_PROPERTY(QString deviceName READ deviceNameText WRITE setDeviceNameText NOTIFY deviceNameChanged)
    Q_PROPERTY(bool autoReload READ autoReload WRITE setAutoReload NOTIFY autoReloadChanged)
    Q_PROPERTY(bool autoRebuild READ autoRebuild WRITE setAutoRebuild NOTIFY autoRebuildChanged)
    Q_PROPERTY(bool returnToScreen READ returnToScreen WRITE setReturnToScreen NOTIFY returnToScreenChanged)
    Q_PROPERTY(QString state READ stateText NOTIFY stateChanged)
    Q_PROPERTY(bool canStart READ canStart NOTIFY runChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY runChanged)
    Q_PROPERTY(bool preparing READ preparing NOTIFY preparingChanged)
    Q_PROPERTY(QString prepareError READ prepareErrorText NOTIFY prepareErrorChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(QString bundleID READ bundleIDText NOTIFY bundleIDChanged)
    Q_PROPERTY(QStringList modules READ modulesList NOTIFY modulesChanged)
    Q_PROPERTY(QString progress READ progressText NOTIFY progressChanged)
    Q_PROPERTY(QString displayName READ displayNameText WRITE setDisplayNameText NOTIFY displayNameChanged)
    Q_PROPERTY(int unreadConsoleErrors READ unreadConsoleErrors WRITE setUnreadConsoleErrors NOTIFY unreadConsoleErrorsChanged)
    Q_PROPERTY(QObject* log READ logModel CONSTANT)
    Q_PROPERTY(QObject* console READ consoleModel CONSTANT)
    Q_PROPERTY(QObject* history READ historyModel CONSTANT)
    Q_PROPERTY(QVariant held READ heldValue NOTIFY heldChanged)
    Q_PROPERTY(QVariant pendingRebuild READ pendingRebuildValue NOTIFY pendingRebuildChanged)
    Q_PROPERTY(QVariant relaunchApplies READ relaunchAppliesValue NOTIFY relaunchAppliesChanged)
    Q_PROPERTY(QString missingProject READ missingProjectText NOTIFY missingProjectChanged)
    Q_PROPERTY(QDateTime xcodeBuildShown READ xcodeBuildShownDate NOTIFY xcodeBuildShownChanged)
    Q_PROPERTY(QString xcodeBuildSource READ xcodeBuildSourceText NOTIFY xcodeBuildSourceChanged)
    Q_PROPERTY(QString deviceOrientation READ deviceOrientationText NOTIFY deviceOrientationChanged)
    Q_PROPERTY(QVariant reloadFailure READ reloadFailureValue NOTIFY reloadFailureChanged)
    Q_PROPERTY(QSizeF screenSize READ screenSize NOTIFY screenSizeChanged)
    Q_PROPERTY(QImage screenshot READ screenshot NOTIFY screenshotChanged)
    Q_PROPERTY(QVariant failureWords READ failureWordsValue NOTIFY failureChanged)
    Q_PROPERTY(QString buildHint READ buildHintText NOTIFY failureChanged)
    Q_PROPERTY(QString prepareHint READ prepareHintText NOTIFY failureChanged)
    Q_PROPERTY(QString fixPrompt READ fixPromptText NOTIFY failureChanged)
    Q_PROPERTY(QDateTime screenshotDate READ screenshotDateValue NOTIFY screenshotChanged)
    Q_PROPERTY(QString screenshotSource READ screenshotSource NOTIFY screenshotChanged)
    Q_PROPERTY(bool darkMode READ darkMode NOTIFY darkModeChanged)
    Q_PROPERTY(bool agentDriving READ agentDriving NOTIFY agentDrivingChanged)
    Q_PROPERTY(QString agentAction READ agentActionText NOTIFY agentActionChanged)
    Q_PROPERTY(bool pickMode READ pickMode WRITE setPickMode NOTIFY pickModeChanged)
    Q_PROPERTY(QVariant pickHover READ pickHoverValue NOTIFY pickHoverChanged)
    Q_PROPERTY(QVariant picked READ pickedValue WRITE setPickedValue NOTIFY pickedChanged)
    Q_PROPERTY(QVariant pickUpdate READ pickUpdateValue NOTIFY pickUpdateChanged)
    Q_PROPERTY(QVariantList pickMarkers READ pickMarkersList WRITE setPickMarkersList NOTIFY pickMarkersChanged)
    Q_PROPERTY(QRectF screenFrameInTask MEMBER screenFrameInTask)
    Q_PROPERTY(QVariant audit READ auditValue NOTIFY auditChanged)
    Q_PROPERTY(bool auditRunning READ auditRunning NOTIFY auditRunningChanged)
    Q_PROPERTY(QString auditPrompt READ auditPromptText NOTIFY auditChanged)
    Q_PROPERTY(QVariantMap accessibility READ accessibilityMap NOTIFY accessibilityChanged)
    Q_PROPERTY(QVariantList previews READ previewsList NOTIFY previewsChanged)
    Q_PROPERTY(bool previewsPickerShown READ previewsPickerShown WRITE setPreviewsPickerShown NOTIFY previewsPickerShownChanged)
    Q_PROPERTY(bool previewsLoading READ previewsLoading NOTIFY previewsLoadingChanged)
    Q_PROPERTY(QString previewMode READ previewModeText WRITE setPreviewModeText NOTIFY previewModeChanged)

public:
    using State = Session::State;

    /// The last failed reload as the task pane shows it.
    struct ReloadFailure {
        BuildIssue issue;
        std::string diagnostics;
        std::optional<std::string> logPath;
        bool operator==(const ReloadFailure&) const = default;
    };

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

    // ---- Lifecycle ----
    /// (Re)reads the checkout's Xcode, schemes and simulators in the background.
    Q_INVOKABLE void prepare();
    /// Starts now when prepared, else as soon as a preparation gives schemes and a device.
    Q_INVOKABLE void startWhenPrepared();
    /// A new session with the current choices.
    Q_INVOKABLE void start();
    /// Drops the session; its own stop runs on a worker (`stopping()` waits for it).
    Q_INVOKABLE void stop(bool quitting = false);
    /// Ready once the engine's stop of every session stopped or replaced so far is over, and the
    /// start it interrupted has returned (the app's quit waits for it: a start left running
    /// would still be at work while the process ends); ready at once when there was none.
    std::shared_future<void> stopping() const { return stopping_; }
    bool canStart() const;
    bool isRunning() const;

    // ---- Log ----
    void append(LogEntry::Kind kind, const QString& text, std::optional<QString> detail = std::nullopt);
    LogList& log() { return *log_; }
    ConsoleList& console() { return *console_; }
    HistoryList& history() { return *history_; }

    // ---- Choices ----
    const std::string& scheme() const { return scheme_; }
    void setScheme(const std::string& scheme);
    const std::string& deviceName() const { return deviceName_; }
    void setDeviceName(const std::string& name);
    bool autoReload() const { return autoReload_; }
    void setAutoReload(bool on);
    bool autoRebuild() const { return autoRebuild_; }
    void setAutoRebuild(bool on);
    bool returnToScreen() const { return returnToScreen_; }
    void setReturnToScreen(bool on);

    // ---- Failure words ----
    std::optional<StartFailure::Words> failureWords() const;
    std::optional<std::string> buildHint() const;
    std::optional<std::string> prepareHint() const;
    std::optional<std::string> fixPrompt() const;
    /// The build report's suggestion: the module to look at and the prompt for the agent.
    using SpeedUp = std::optional<std::pair<std::string, std::string>>;
    /// The report reads the slowest module's sources, so it is built on a worker; `done` gets the
    /// suggestion on the GUI thread (at once, with none, when there is no session).
    void speedUpBrief(std::function<void(SpeedUp)> done);
    /// The suggestion of a build report: its "speedUp" object's "module" and "prompt" texts.
    static SpeedUp speedUpFrom(const JSONValue& report);
    /// Has the session apply what it holds back (and rebuild what waits, with `rebuild`).
    Q_INVOKABLE void settle(bool rebuild);
    /// Clears the shown reload failure; the next failed reload sets a new one.
    Q_INVOKABLE void dismissReloadFailure();

    // ---- Mirrors ----
    const std::vector<std::string>& schemes() const { return schemes_; }
    const std::vector<SimDevice>& devices() const { return devices_; }
    State state() const { return state_; }
    bool preparing() const { return preparing_; }
    const std::optional<std::string>& prepareError() const { return prepareError_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    const std::string& bundleID() const { return bundleID_; }
    const std::vector<std::string>& modules() const { return modules_; }
    const std::string& progress() const { return progress_; }
    const std::optional<std::string>& displayName() const { return displayName_; }
    void setDisplayName(std::optional<std::string> name);
    int unreadConsoleErrors() const { return unreadConsoleErrors_; }
    void setUnreadConsoleErrors(int count);
    const std::optional<Session::Held>& held() const { return held_; }
    const std::optional<Session::PendingRebuild>& pendingRebuild() const { return pendingRebuild_; }
    const std::optional<std::vector<std::string>>& relaunchApplies() const { return relaunchApplies_; }
    const std::optional<std::string>& missingProject() const { return missingProject_; }
    const std::optional<Session::Date>& xcodeBuildShown() const { return xcodeBuildShown_; }
    const std::string& xcodeBuildSource() const { return xcodeBuildSource_; }
    const std::string& deviceOrientation() const { return deviceOrientation_; }
    const std::optional<ReloadFailure>& reloadFailure() const { return reloadFailure_; }
    const std::optional<std::string>& buildLogPath() const { return buildLogPath_; }
    QSizeF screenSize() const { return screenSize_; }
    const QImage& screenshot() const { return screenshot_; }
    bool screenshotTimerRunning() const { return screenshotTimer_ && screenshotTimer_->isActive(); }
    const std::shared_ptr<SessionPort>& session() const { return session_; }

    /// Set by the owner; told of every state event and every reload record.
    std::function<void(State)> onStateChange;
    std::function<void(const Session::ReloadRecord&)> onReload;
    /// The task's screen is the one shown; the window draws live frames.
    bool onScreen = false;
    bool liveStreaming = false;
    bool autoScreenshot = true;
    /// A build-folder cleaning runs; a start asked for meanwhile waits for its end.
    bool cleaning = false;
    bool startAfterClean = false;

    // ---- Commands to the running app (ProjectVMActions.cpp) ----
    /// The reply of a control request, or what the registry answers; tests replace it.
    using Dispatch = std::function<JSONValue(SessionRegistry&, const JSONValue&)>;
    static Dispatch& dispatch();
    /// Fire and forget: a failure is logged unless `quiet`; the picture follows 0.25 s later.
    /// `answered` is told on the GUI thread once the app has answered (at once when it is not live).
    void forward(JSONValue request, bool quiet = false, std::function<void()> answered = {});
    /// With a reply, handed to `done` on the GUI thread (at once when the app is not live).
    void request(JSONValue request, std::function<void(JSONValue)> done);
    /// The request as `forward` (or `request`) sends it to the registry.
    JSONValue addressed(JSONValue request, bool forwarding) const;
    /// Ready or reloading.
    bool appLive() const;
    Q_INVOKABLE void forwardMap(const QVariantMap& request, bool quiet = false);
    Q_INVOKABLE void takeScreenshot();
    Q_INVOKABLE void refreshScreenSize();
    Q_INVOKABLE void toggleAppearance();
    /// The same, `done` told on the GUI thread once the simulator has answered (or at once when
    /// there is no device to ask).
    void toggleAppearanceThen(std::function<void()> done);
    Q_INVOKABLE void cleanBuildFolder();
    bool darkMode() const { return darkMode_; }
    bool agentDriving() const { return agentDriving_; }
    const QString& agentAction() const { return agentAction_; }
    const std::optional<QDateTime>& screenshotDate() const { return screenshotDate_; }
    /// The image provider's address of the current picture ("<model id>/<date ms>").
    QString screenshotSource() const;
    bool screenshotInFlight() const { return screenshotInFlight_; }
    /// The picture of the model a `screenshotSource` names (the image provider's lookup); null
    /// when that model is gone.
    static QImage screenshotFor(const QString& source);

    // ---- Element picking (ProjectVMPick.cpp) ----
    bool pickMode() const { return pickMode_; }
    void setPickMode(bool on);
    const std::optional<PickedElement>& pickHover() const { return pickHover_; }
    const std::optional<PickedElement>& picked() const { return picked_; }
    void setPicked(std::optional<PickedElement> e);
    /// The composer sets a refined pick back to none once it has been applied.
    void setPickUpdate(std::optional<PickedElement> e);
    const std::optional<PickedElement>& pickUpdate() const { return pickUpdate_; }
    const std::vector<PickedElement>& pickMarkers() const { return pickMarkers_; }
    void setPickMarkers(std::vector<PickedElement> markers);
    const std::vector<PickedElement>& pickElements() const { return pickElements_; }
    std::optional<PickedElement> pickElement(QPointF p) const;
    Q_INVOKABLE void hover(QPointF p);
    /// The pointer left the screen: nothing is under it any more.
    Q_INVOKABLE void clearHover();
    Q_INVOKABLE bool pick(QPointF p);
    Q_INVOKABLE void refreshPickElements();
    /// The palette index of pick number n (from 1); the hover and pill take the next pick's.
    Q_INVOKABLE static int markerIndex(int number) { return ((number - 1) % 8 + 8) % 8; }
    Q_INVOKABLE int nextMarkerIndex() const { return int(pickMarkers_.size() % 8); }
    Q_INVOKABLE QColor markerColor(int number) const;
    QRectF screenFrameInTask;
    /// The element list is asked for again once it is older than this.
    static constexpr double pickListAge = 1.2;

    // ---- Accessibility (ProjectVMAudit.cpp) ----
    struct AuditIssue {
        int id = 0;
        QString kind, role, label, detail;
        QRectF frame;
        bool operator==(const AuditIssue&) const = default;
    };
    struct Audit {
        QString summary;
        std::vector<AuditIssue> issues;
        bool largeText = false;
        bool operator==(const Audit&) const = default;
    };
    /// The settings of the device menu, in its order, with their titles.
    static const std::vector<std::pair<QString, QString>>& accessibilitySettings();
    void runAudit(bool largeText, std::function<void()> done);
    Q_INVOKABLE void runAudit(bool largeText) { runAudit(largeText, nullptr); }
    const std::optional<Audit>& audit() const { return audit_; }
    Q_INVOKABLE void clearAudit();
    bool auditRunning() const { return auditRunning_; }
    std::string auditPrompt() const;
    static Audit auditFrom(const JSONValue& reply, bool largeText);
    Q_INVOKABLE void setAccessibility(const QString& name, bool on);
    Q_INVOKABLE void refreshAccessibility();
    const std::map<QString, bool>& accessibility() const { return accessibility_; }

    // ---- Previews (ProjectVMAudit.cpp) ----
    struct PreviewItem {
        QString fileID, file, module, name, kind;
        int line = 0;
        int index = 0;
        QString id() const { return fileID + '#' + QString::number(index); }
        bool operator==(const PreviewItem&) const = default;
    };
    static PreviewItem previewFrom(const JSONValue& entry);
    Q_INVOKABLE void loadPreviews();
    Q_INVOKABLE void showPreview(const QString& file, int index);
    const std::vector<PreviewItem>& previews() const { return previews_; }
    bool previewsPickerShown() const { return previewsPickerShown_; }
    void setPreviewsPickerShown(bool shown);
    bool previewsLoading() const { return previewsLoading_; }
    const QString& previewMode() const { return previewMode_; }
    void setPreviewMode(const QString& mode);

    static constexpr double agentIdleDelay = 2.5;
    static constexpr double forwardShotDelay = 0.25;
    static constexpr double previewShotDelay = 0.3;

    /// Console lines longer than this many bytes are shown cut, ending in "…".
    static constexpr size_t consoleLineLimit = 16 * 1024;
    /// Console lines wait this long so they reach the window in batches.
    static constexpr double consoleFlushDelay = 0.08;
    static constexpr double pollInterval = 0.5;
    static constexpr double screenshotInterval = 2;
    /// The address that ends the missing runtime library's message.
    static constexpr const char* productAddress = "https://pevra.dev";

    /// Texts of the log lines a reload record gives (kind, text, detail).
    static LogEntry::Kind reloadKind(Session::ReloadRecord::Outcome outcome);
    static std::string reloadText(const Session::ReloadRecord& record);
    static std::optional<std::string> reloadDetail(const Session::ReloadRecord& record);

signals:
    void schemesChanged();
    void devicesChanged();
    void schemeChanged();
    void deviceNameChanged();
    void autoReloadChanged();
    void autoRebuildChanged();
    void returnToScreenChanged();
    void stateChanged();
    void runChanged();
    void preparingChanged();
    void prepareErrorChanged();
    void lastErrorChanged();
    void bundleIDChanged();
    void modulesChanged();
    void progressChanged();
    void displayNameChanged();
    void unreadConsoleErrorsChanged();
    void heldChanged();
    void pendingRebuildChanged();
    void relaunchAppliesChanged();
    void missingProjectChanged();
    void xcodeBuildShownChanged();
    void xcodeBuildSourceChanged();
    void deviceOrientationChanged();
    void reloadFailureChanged();
    void screenSizeChanged();
    void screenshotChanged();
    void failureChanged();
    /// An agent acted on the app (the text of its action).
    void agentActivity(const QString& action);
    void darkModeChanged();
    void agentDrivingChanged();
    void agentActionChanged();
    void pickModeChanged();
    void pickHoverChanged();
    void pickedChanged();
    void pickUpdateChanged();
    void pickMarkersChanged();
    void pickElementsChanged();
    void auditChanged();
    void auditRunningChanged();
    void accessibilityChanged();
    void previewsChanged();
    void previewsPickerShownChanged();
    void previewsLoadingChanged();
    void previewModeChanged();

private:
    friend struct ProjectVMAccess;
    struct Prepared {
        std::vector<std::string> schemes;
        std::vector<SimDevice> devices;
    };

    /// Sets one switch of the running session's settings; nothing without a session.
    void configure(bool Session::Config::*field, bool on);

    // Preparation and start (ProjectVM.cpp).
    static Prepared prepareSteps(SessionFactory& factory, const std::string& folder);
    void prepared(uint64_t generation, Prepared result);
    void prepareFailed(uint64_t generation, const std::string& error);
    void chooseScheme();
    void chooseDevice(const std::vector<SimDevice>& all);
    void poll();
    Session::Config startConfig(const std::string& runtimeDylib) const;
    void retire(std::shared_ptr<SessionPort> old, bool waitForApp);
    void startFailed(const std::shared_ptr<SessionPort>& port, const std::string& error);
    void setPendingStart(bool pending);

    // Events (ProjectVMEvents.cpp).
    Session::EventHandler sinkFor(const std::shared_ptr<SessionPort>& port);
    void handle(const Session::Event& event);
    void flushConsole(const std::shared_ptr<SessionPort>& port, const std::shared_ptr<ConsoleInbox>& inbox);
    void appendConsole(const std::vector<std::string>& lines, bool overflowed, int errors);
    void handleReload(const Session::ReloadRecord& record);
    void handleState(State state);
    void readySteps();
    void schemeNotice(const std::string& title, const std::string& subtitle, double duration);

    // Screen (ProjectVMScreen.cpp).
    void startScreenshotTimer();
    void stopScreenshotTimer();
    void noteAgentActivity(const QString& action);
    /// Makes the model's pictures reachable by `screenshotFor`.
    void listForImages();
    void unlistForImages();
    void setAgentDriving(bool on);
    void shotLater(double seconds);
    void setAccessibilityMap(std::map<QString, bool> settings);
    bool takeSettings(const JSONValue& reply);

    // Small helpers.
    /// The stored text or Bool of a key; a value of another type reads as unset.
    std::optional<std::string> storedString(const std::string& key) const;
    std::optional<bool> storedBool(const std::string& key) const;
    void setState(State state);

    // QML face.
    QString folderText() const { return QString::fromStdString(folder_); }
    QStringList schemesList() const;
    QVariantList devicesList() const;
    QString schemeText() const { return QString::fromStdString(scheme_); }
    void setSchemeText(const QString& s) { setScheme(s.toStdString()); }
    QString deviceNameText() const { return QString::fromStdString(deviceName_); }
    void setDeviceNameText(const QString& s) { setDeviceName(s.toStdString()); }
    QString stateText() const { return QString::fromUtf8(SessionTypes::rawValue(state_)); }
    QString prepareErrorText() const { return QString::fromStdString(prepareError_.value_or("")); }
    QString lastErrorText() const { return QString::fromStdString(lastError_.value_or("")); }
    QString bundleIDText() const { return QString::fromStdString(bundleID_); }
    QStringList modulesList() const;
    QString progressText() const { return QString::fromStdString(progress_); }
    QString displayNameText() const { return QString::fromStdString(displayName_.value_or("")); }
    void setDisplayNameText(const QString& s) { setDisplayName(s.toStdString()); }
    QObject* logModel() const { return log_; }
    QObject* consoleModel() const { return console_; }
    QObject* historyModel() const { return history_; }
    QVariant heldValue() const;
    QVariant pendingRebuildValue() const;
    QVariant relaunchAppliesValue() const;
    QString missingProjectText() const { return QString::fromStdString(missingProject_.value_or("")); }
    QDateTime xcodeBuildShownDate() const;
    QString xcodeBuildSourceText() const { return QString::fromStdString(xcodeBuildSource_); }
    QString deviceOrientationText() const { return QString::fromStdString(deviceOrientation_); }
    QVariant reloadFailureValue() const;
    QVariant failureWordsValue() const;
    QString buildHintText() const { return QString::fromStdString(buildHint().value_or("")); }
    QString prepareHintText() const { return QString::fromStdString(prepareHint().value_or("")); }
    QString fixPromptText() const { return QString::fromStdString(fixPrompt().value_or("")); }
    QDateTime screenshotDateValue() const { return screenshotDate_.value_or(QDateTime()); }
    QString agentActionText() const { return agentAction_; }
    QVariant pickHoverValue() const { return pickHover_ ? QVariant::fromValue(*pickHover_) : QVariant(); }
    QVariant pickedValue() const { return picked_ ? QVariant::fromValue(*picked_) : QVariant(); }
    void setPickedValue(const QVariant& v);
    QVariant pickUpdateValue() const { return pickUpdate_ ? QVariant::fromValue(*pickUpdate_) : QVariant(); }
    QVariantList pickMarkersList() const;
    void setPickMarkersList(const QVariantList& list);
    QVariant auditValue() const;
    QString auditPromptText() const { return QString::fromStdString(auditPrompt()); }
    QVariantMap accessibilityMap() const;
    QVariantList previewsList() const;
    QString previewModeText() const { return previewMode_; }
    void setPreviewModeText(const QString& m) { setPreviewMode(m); }

    const QUuid id_ = QUuid::createUuid();
    const std::string folder_;
    SessionRegistry& registry_;
    const std::shared_ptr<SessionFactory> factory_;
    AppDefaults& defaults_;
    /// The way back to the GUI thread for workers and the session's threads; dead with the model.
    const std::shared_ptr<GuiPost> gui_;

    std::vector<std::string> schemes_;
    std::vector<SimDevice> devices_;
    std::string scheme_;
    std::string deviceName_;
    bool autoReload_ = true;
    bool autoRebuild_ = false;
    bool returnToScreen_ = false;

    std::optional<Session::PendingRebuild> pendingRebuild_;
    std::optional<std::vector<std::string>> relaunchApplies_;
    std::optional<Session::Held> held_;
    std::optional<std::string> missingProject_;
    State state_ = State::idle;
    LogList* log_;
    ConsoleList* console_;
    HistoryList* history_;
    int unreadConsoleErrors_ = 0;

    QImage screenshot_;
    QSizeF screenSize_{402, 874};

    std::optional<std::string> prepareError_;
    bool preparing_ = false;
    std::string bundleID_;
    std::vector<std::string> modules_;
    std::optional<std::string> lastError_;
    // A start on its worker, and a failed state heard meanwhile but not yet told (its error is
    // still on the way).
    bool startPending_ = false;
    bool failureHeld_ = false;
    std::optional<std::string> displayName_;
    std::string progress_;
    std::optional<Session::Date> xcodeBuildShown_;
    std::string xcodeBuildSource_ = "Xcode's build";
    std::string deviceOrientation_ = "portrait";

    std::shared_ptr<SessionPort> session_;
    AppTimer::Handle screenshotTimer_;
    AppTimer::Handle pollTimer_;
    bool screenshotInFlight_ = false;
    bool pendingStart_ = false;
    std::optional<ReloadFailure> reloadFailure_;
    std::optional<std::string> buildLogPath_;

    std::optional<QDateTime> screenshotDate_;
    bool screenshotAgain_ = false;
    bool darkMode_ = false;
    bool agentDriving_ = false;
    QString agentAction_;
    AppTimer::Handle agentIdleTimer_;
    bool pickMode_ = false;
    std::optional<PickedElement> pickHover_;
    std::optional<PickedElement> picked_;
    std::optional<PickedElement> pickUpdate_;
    std::vector<PickedElement> pickMarkers_;
    std::vector<PickedElement> pickElements_;
    std::optional<Clock::TimePoint> pickElementsAt_;
    bool pickRefreshing_ = false;
    std::optional<Audit> audit_;
    bool auditRunning_ = false;
    std::map<QString, bool> accessibility_;
    std::vector<PreviewItem> previews_;
    bool previewsPickerShown_ = false;
    bool previewsLoading_ = false;
    QString previewMode_ = QStringLiteral("screenshots");

    uint64_t prepareGeneration_ = 0;
    std::shared_future<void> stopping_;
    std::shared_future<void> starting_;  // the current session's start, ready once it returned
};

}  // namespace pevra

// The app model's creation, sheets and settings page, menu commands and shutdown; its parts are
#include "shell/GuiPost.h"
// ProjectList, ViewedFile, ControlHandlers and Housekeeping.
#include "model/AppModel.h"

#include "model/AgentStatics.h"
#include "shell/AppDefaults.h"
#include "shell/AppPaths.h"
#include "shell/AppShell.h"
#include "chat/ChatVM.h"
#include "EngineWiring.h"
#include "shell/MainWatchdog.h"
#include "shell/Persist.h"
#include "tasks/ProjectStore.h"
#include "tasks/ProjectVMRunner.h"
#include "project/SessionPort.h"
#include "chat/TaskChat.h"
#include "tasks/TaskVM.h"
#include "Theme/Toasts.h"
#include "files/ViewerGuard.h"
#include "shell/Visibility.h"
#include "agents/DevEnvironment.h"
#include "control/ControlServer.h"
#include "control/SessionOperations.h"
#include "platform/ProcessLedger.h"
#include "support/SerialQueue.h"
#include "shell/SetIfChanged.h"

#include <QGuiApplication>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <csignal>

namespace pevra {

namespace {
// Does not own the model. QPointer turns null by itself when the model is destroyed, so shared()
// gives no dangling pointer.
QPointer<AppModel> sharedModel;

// False also while no application object exists, so code run that early counts as off the GUI
// thread.
bool onGuiThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Text forms of settings pages: "general", "agents", "connectors", "advanced", "project:signing".
std::string pageText(const SettingsPage& page) {
    using K = SettingsPage::Kind;
    using T = SettingsPage::Tab;
    switch (page.kind) {
    case K::general: return "general";
    case K::agents: return "agents";
    case K::connectors: return "connectors";
    case K::advanced: return "advanced";
    case K::project: break;
    }
    // Only the project kind gets here; its tab picks the suffix, and the general tab falls through
    // to the last return.
    switch (page.tab) {
    case T::signing: return "project:signing";
    case T::shipping: return "project:shipping";
    case T::github: return "project:github";
    case T::general: break;
    }
    return "project:general";
}

std::optional<SettingsPage> parsePage(const std::string& text) {
    using K = SettingsPage::Kind;
    using T = SettingsPage::Tab;
    if (text == "general") return SettingsPage::of(K::general);
    if (text == "agents") return SettingsPage::of(K::agents);
    if (text == "connectors") return SettingsPage::of(K::connectors);
    if (text == "advanced") return SettingsPage::of(K::advanced);
    // A prefix match: "project", "project:general" and "project:other" all open the general tab,
    // while a word such as "foo" gives nullopt.
    if (text.rfind("project", 0) != 0) return std::nullopt;
    const auto pieces = QString::fromStdString(text).split(':', Qt::SkipEmptyParts);
    const QString tab = pieces.size() > 1 ? pieces[1] : QString();
    if (tab == "signing") return SettingsPage::project(T::signing);
    if (tab == "shipping") return SettingsPage::project(T::shipping);
    if (tab == "github") return SettingsPage::project(T::github);
    return SettingsPage::project(T::general);
}
}  // namespace

AppModel* AppModel::shared() { return sharedModel.data(); }

// Fills the empty hooks before createSteps() runs, because createSteps() hands them on to the
// parts; a default set afterwards would not reach the parts already built.
AppModel::AppModel(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      defaults_(options_.defaults ? *options_.defaults : AppDefaults::shared()) {
    if (!options_.services.app) options_.services.app = this;
    if (!options_.makeTask) options_.makeTask = ControlHandlers::storeTaskMaker();
    if (!options_.taskAction) options_.taskAction = ControlHandlers::storeTaskAction();
    // A viewer with unsaved edits keeps its file on screen: it asks the person instead.
    if (!options_.viewerHoldsOpen) options_.viewerHoldsOpen = [] { return ViewerGuard::shared().holdsOpen(); };
    createSteps();
}

AppModel::~AppModel() {
    // Releases the request threads still waiting for the GUI thread, which is busy here and would
    // not get to their work.
    control_->close();
    // The stores first, while the registry and the state they ask about still exist.
    projects_->closeAll();
    // Another model may have taken the slot since, so only the one still registered clears it.
    if (sharedModel == this) sharedModel = nullptr;
}

// ---- Creation ----

void AppModel::createSteps() {
    showOnboarding_ = !defaults_.boolean("onboardingDone");
    registry_ = std::make_shared<SessionRegistry>(options_.registry);
    SessionOperations::install(*registry_);
    // Access supplied through the options is kept; a set attach hook is what marks it as supplied.
    if (!registry_->gitHub.attach) registry_->gitHub = controlGitHubAccess();
    // Writing to a pipe or socket whose reader has gone would otherwise end the whole process;
    // with the signal ignored the write fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // Published before the parts exist: until each is assigned below, shared() returns a model
    // whose projects_, viewer_, housekeeping_ and control_ are still null.
    sharedModel = this;
    AgentStatics::setMCPCommand(AppPaths::cliPath());
    MainWatchdog::setSwitchedOnByDefaults(defaults_.boolean("debug.watchdog"));
    if (MainWatchdog::switchedOn() && onGuiThread()) MainWatchdog::shared().start();
    if (options_.lookUpEnvironment) {
        // A login shell and the Xcode lookup: off the first frame's way, which shows neither.
        auto lookUp = [] {
            GuiPost::detach([] {
                try {
                    (void)DevEnvironment::claudeInstall();
                    (void)DevEnvironment::activeXcode();
                } catch (const std::exception&) {
                    // Only a warm-up: the callers look again.
                }
            });
        };
        // With a shell as parent the lookup waits for its first frame; a model without one starts
        // it at once.
        if (auto* shell = qobject_cast<AppShell*>(parent())) shell->afterFirstFrame(lookUp);
        else lookUp();
    }
    // The order counts: housekeeping and the control handlers take a reference to the project
    // list, and the handlers one to the viewer as well, so those two must be built first.
    projects_ = new ProjectList(defaults_, *registry_, options_.services, this);
    viewer_ = new ViewedFile(options_.viewerHoldsOpen, this);
    auto chores = options_.chores;
    // A service given in the options wins; the model's own answer is only the fallback.
    if (!chores.anyWindowVisible) chores.anyWindowVisible = [this] { return anyWindowVisible(); };
    housekeeping_ = new Housekeeping(*projects_, defaults_, std::move(chores), this);
    housekeeping_->startTimers(options_.housekeeping);
    ControlHandlers::Options control;
    control.startControl = options_.startControl;
    control.controlServer = options_.controlServer;
    control.taskActionWait = options_.taskActionWait;
    control.newTaskWait = options_.newTaskWait;
    control.makeTask = options_.makeTask;
    control.taskAction = options_.taskAction;
    // Control requests reach the sheets, the settings and the window through these hooks, so the
    // handlers need no access to the model's private setters.
    control.showPage = [this](const std::string& page) { return showPage(page); };
    control.closeSettings = [this] { setPage(std::nullopt); };
    control.bringToFront = [this] { bringToFront(); };
    control_ = new ControlHandlers(registry_, *projects_, *viewer_, std::move(control), this);
    // Projects are restored only once the server has settled, because settle() hands its port to
    // the agents first. The callback can come after a quit has begun, and then nothing may be
    // opened again.
    control_->start([this] {
        if (!shutDown_) projects_->restore();
    });
}

// ---- Sheets and settings ----

void AppModel::setShowOnboarding(bool on) { setIfChanged(showOnboarding_, on, this, &AppModel::showOnboardingChanged); }
void AppModel::setShowChanges(bool on) { setIfChanged(showChanges_, on, this, &AppModel::showChangesChanged); }
void AppModel::setShowNewProject(bool on) { setIfChanged(showNewProject_, on, this, &AppModel::showNewProjectChanged); }
// nullopt means that no settings page is open; menuState() and the control requests rely on that.
void AppModel::setPage(const std::optional<SettingsPage>& page) {
    setIfChanged(settingsPage_, page, this, &AppModel::settingsPageChanged);
}
void AppModel::setProjectSettingsTab(const std::optional<std::string>& tab) {
    setIfChanged(projectSettingsTab_, tab, this, &AppModel::projectSettingsTabChanged);
}
void AppModel::setProjectSettingsTabText(const QString& tab) {
    setProjectSettingsTab(tab.isEmpty() ? std::nullopt : std::optional(tab.toStdString()));
}

// Sheets and the settings page are separate state: the four sheet words leave the settings page
// alone, and a page's text leaves the sheets alone. "changes" and "newproject" add their own sheet
// without closing another, while "onboarding" closes the other two.
bool AppModel::showPage(const std::string& page) {
    if (page == "onboarding") {
        setShowOnboarding(true);
        setShowChanges(false);
        setShowNewProject(false);
    } else if (page == "none") {
        setShowOnboarding(false);
        setShowChanges(false);
        setShowNewProject(false);
    } else if (page == "changes") {
        setShowChanges(true);
    } else if (page == "newproject") {
        setShowNewProject(true);
    } else {
        // Text that names no page parses to nullopt, which clears the current page and makes the
        // result false.
        auto parsed = parsePage(page);
        setPage(parsed);
        return parsed.has_value();
    }
    return true;
}


std::optional<std::string> AppModel::settingsPage() const {
    if (!settingsPage_) return std::nullopt;
    return pageText(*settingsPage_);
}

// No text and text that parsePage() cannot read both end with no page open.
void AppModel::setSettingsPage(const std::optional<std::string>& page) {
    setPage(page ? parsePage(*page) : std::nullopt);
}

// The QML property is a plain string, so the empty string stands for no page, here as in
// settingsPageText().
void AppModel::setSettingsPageText(const QString& page) {
    setSettingsPage(page.isEmpty() ? std::nullopt : std::optional(page.toStdString()));
}

// ---- AppContext ----

bool AppModel::appActive() const {
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without a QGuiApplication there is no application state to ask, and the app counts as
    // active.
    return !gui || gui->applicationState() == Qt::ApplicationActive;
}

bool AppModel::anyWindowVisible() const {
    // With no GUI application there are no windows to ask about, and the answer is yes.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return true;
    // The shell's answer: a recording of the app counts as seen, a locked or sleeping screen does not.
    return pevra::anyWindowVisible();
}

void AppModel::setDefault(const std::string& key, const std::optional<JSONValue>& value) {
    if (value) defaults_.set(key, *value);
    else defaults_.remove(key);
}

// ---- MenuModel ----

MenuState AppModel::menuState() const {
    // Starts from MenuState's defaults. What depends on a task or a project is filled in only when
    // one is selected, so the rest keeps those defaults.
    MenuState s;
    auto* t = projects_->task();
    s.hasProject = projects_->selectedProject() != nullptr;
    s.hasTask = t != nullptr;
    s.settingsShown = settingsPage_.has_value();
    if (t) {
        s.agentBusy = t->chat().busy();
        s.shippable = t->shippable();
        s.merging = t->merging();
        s.pushing = t->pushing();
        s.hasPullRequest = t->record().pr.has_value();
        // Another kind of runner has no project view model to ask; the field then keeps its
        // default.
        if (auto* run = dynamic_cast<ProjectVMRunner*>(&t->runner())) s.returnToScreen = run->vm().setup()->returnToScreen();
    }
    if (auto* p = projects_->selectedProject()) {
        s.draftPRs = p->settings().draftPRs;
        s.baseBranch = QString::fromStdString(p->baseBranch());
        s.hasRemote = p->remote().has_value();
    }
    return s;
}

void AppModel::newBlankTask() {
    auto* project = projects_->selectedProject();
    if (!project || !options_.makeTask) return;
    // The creation may finish after the model is gone, so the callback holds its own copy of the
    // hook and not the model.
    auto show = options_.services.toast;
    // Empty prompt, no device, not on the checkout, blank: storeTaskMaker() turns this into
    // newBlankTask(). Success says nothing; only an error makes a toast.
    options_.makeTask(*project, "", std::nullopt, false, true, [show](TaskVM*, std::optional<std::string> error) {
        if (!error) return;
        Toast toast;
        toast.title = "Couldn't start a task";
        toast.subtitle = QString::fromStdString(*error);
        toast.icon = "exclamationmark.triangle";
        toast.tint = "review";
        toast.duration = 5;
        Toasts::showThrough(show, std::move(toast));
    });
}

void AppModel::merge() {
    // The base task is the project's own checkout, so merging leaves it alone, as
    // openPullRequest() does.
    if (auto* t = projects_->task(); t && !t->record().isBase) t->mergeAndSay();
}

void AppModel::openPullRequest(bool draft) {
    if (auto* t = projects_->task(); t && !t->record().isBase) t->openPR(draft);
}

namespace {
// The current task's run, where it is the project view model's (always, outside tests).
ProjectVM* runOf(TaskVM* task) {
    // A missing task and a runner of another kind both give null, so the commands below need one
    // check for both.
    auto* run = task ? dynamic_cast<ProjectVMRunner*>(&task->runner()) : nullptr;
    return run ? &run->vm() : nullptr;
}
}  // namespace

// The session commands do nothing while the task's app has no session.
void AppModel::rebuild(std::optional<bool> returnToScreen) {
    if (auto* vm = runOf(projects_->task()); vm && vm->session()) vm->session()->rebuildAndRelaunch(returnToScreen);
}

void AppModel::relaunch() {
    auto* vm = runOf(projects_->task());
    // The engine is looked up here on the GUI thread, and the worker gets nothing else: it touches
    // neither the view model nor the session.
    auto engine = vm && vm->session() ? vm->session()->engine() : nullptr;
    if (!engine) return;
    // The relaunch waits for the app; the GUI thread does not.
    GuiPost::detach([engine] { engine->relaunchNow(std::nullopt); });
}

void AppModel::reloadNow() {
    if (auto* vm = runOf(projects_->task()); vm && vm->session()) vm->session()->reloadNow(std::nullopt);
}

void AppModel::cleanBuildFolder() {
    if (auto* vm = runOf(projects_->task())) vm->cleanBuildFolder();
}

void AppModel::interruptAgent() {
    if (auto* t = projects_->task()) t->chat().interrupt();
}

void AppModel::stopSession() {
    // An ordinary stop passes false; stopSessionsForQuit() passes true.
    if (auto* t = projects_->task()) t->runner().stop(false);
}

// ---- Lifecycle ----

void AppModel::shutdown() {
    // A second call returns at once. The flag also keeps a control server that settles late from
    // restoring projects during the quit.
    if (shutDown_) return;
    shutDown_ = true;
    control_->close();  // waiting requests answer "app is closing" now
    // The windows go before the waits below, which with the default limits can take about 15 s: 10
    // for the sessions and 5 for the writes.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        for (auto* w : QGuiApplication::topLevelWindows()) w->hide();
    const auto& stores = projects_->stores();
    for (auto* p : stores)
        for (auto* t : p->tasks()) t->chat().stop();
    stopSessionsForQuit();
    // The conversations' pending saves first, then every queued write, all within one budget.
    for (auto* p : stores)
        for (auto* t : p->tasks())
            if (auto* chat = dynamic_cast<TaskChat*>(&t->chat())) chat->chat().transcript().flush();
    const auto drainStart = std::chrono::steady_clock::now();
    ChatTranscript::drainWrites(options_.persistDrainWait);
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - drainStart).count();
    // Gets what the transcripts left of the budget: of 5 s with 2 s spent, 3 s. An overrun gives 0
    // and not a negative wait.
    Persist::drain(std::max(0.0, options_.persistDrainWait - spent));
    // The server outlives the closing of the gate, so that requests released by close() can still
    // send their answer.
    control_->stopServer();
}

void AppModel::stopSessionsForQuit() {
    // Each stop runs on a worker of its own; the quit waits for them together, bounded.
    std::vector<std::shared_future<void>> stops;
    for (auto* p : projects_->stores())
        for (auto* t : p->tasks()) {
            // All stops are begun before the first wait, so they overlap. An invalid future means
            // that there is nothing to wait for.
            t->runner().stop(true);
            if (auto f = t->runner().stopping(); f.valid()) stops.push_back(f);
        }
    // One deadline for all: with 10 s allowed, stops needing 4 s and 6 s take 6 s together. The
    // first timeout ends the loop, because the deadline has then passed for the others too.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(options_.sessionsStopWait));
    for (auto& f : stops)
        if (f.wait_until(deadline) != std::future_status::ready) break;
}

void AppModel::bringToFront() {
    if (options_.bringToFront) return options_.bringToFront();
    auto* shell = AppShell::current();
    if (!shell) return;
    shell->ensureWindow();
    // Raises the first visible window wider than 300 and stops, so smaller top-level windows are
    // passed over. ensureWindow() comes first, to give the search something to find.
    for (auto* w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w->width() > 300) {
            w->raise();
            w->requestActivate();
            return;
        }
}

// With a shell, the shell becomes the model's QObject parent and receives the hook that runs
// shutdown(). Without one the model has no parent, and the caller has to see to its end.
AppModel& AppModel::install() {
    auto* shell = AppShell::current();
    Options options;
    options.services.makeConversation = TaskChat::factory();
    // The timers run the model's own chores; they start with the model, so the hooks look it up.
    auto with = [](std::function<void(Housekeeping&)> fn) {
        return [fn] {
            if (auto* model = AppModel::shared()) fn(model->housekeeping());
        };
    };
    options.housekeeping.refreshEnvironment = with([](Housekeeping& h) { h.refreshEnvironment(); });
    options.housekeeping.sweepSimulators = with([](Housekeeping& h) { h.sweepSimulators(Housekeeping::sweepGrace, false); });
    options.housekeeping.restIdleAgents = with([](Housekeeping& h) { h.restIdleAgents(); });
    options.housekeeping.pruneStorage = with([](Housekeeping& h) { h.pruneStorage(); });
    options.housekeeping.visibilityChanged = with([](Housekeeping& h) { h.visibilityChanged(); });
    // What a killed Pevra left running ends before any session starts: its app, still on the
    // simulator, would answer the restored task's session and then be ended under it.
    if (const size_t n = ProcessLedger::endLeftovers().size())
        std::fprintf(stderr, "Pevra: ended %zu processes that a Pevra killed earlier left running\n", n);
    // The constructor starts the control handlers, whose settling restores the projects, so the
    // hooks and the ending of leftovers above must come before it.
    auto* model = new AppModel(std::move(options), shell);
    if (shell) shell->setModel(model, [model] { model->shutdown(); });
    return *model;
}

}  // namespace pevra

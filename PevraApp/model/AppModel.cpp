// The app model's state, creation, projects, selection and shutdown. The control answers are in
// AppModelHandlers.cpp.
#include "AppModel.h"
#include "EngineWiring.h"

#include "AgentStatics.h"
#include "AppDefaults.h"
#include "AppModelGate.h"
#include "AppPaths.h"
#include "AppShell.h"
#include "AppTimer.h"
#include "ChatVM.h"
#include "DataDeletion.h"
#include "GuiPost.h"
#include "Housekeeping.h"
#include "SelfView.h"
#include "MainWatchdog.h"
#include "Persist.h"
#include "ProjectStore.h"
#include "ProjectVMRunner.h"
#include "SessionPort.h"
#include "ScreenState.h"
#include "TaskChat.h"
#include "TaskVM.h"
#include "Toasts.h"
#include "ViewerGuard.h"
#include "Visibility.h"
#include "EngineWiring.h"
#include "agents/DevEnvironment.h"
#include "control/ControlServer.h"
#include "control/SessionOperations.h"
#include "platform/ProcessLedger.h"
#include "support/PevraError.h"
#include "support/SerialQueue.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>

namespace pevra {

namespace {
QPointer<AppModel> sharedModel;

template <class T, class Signal>
void assign(AppModel* model, T& field, const T& value, Signal signal) {
    if (field == value) return;
    field = value;
    emit(model->*signal)();
}

bool onGuiThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
}  // namespace

AppModel* AppModel::shared() { return sharedModel.data(); }

AppModel* AppModel::create(QQmlEngine*, QJSEngine*) {
    QQmlEngine::setObjectOwnership(sharedModel.data(), QQmlEngine::CppOwnership);
    return sharedModel.data();
}

AppModel::AppModel(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      defaults_(options_.defaults ? *options_.defaults : AppDefaults::shared()),
      gate_(std::make_shared<Gate>()) {
    if (!options_.services.app) options_.services.app = this;
    if (!options_.makeTask) options_.makeTask = storeTaskMaker();
    if (!options_.taskAction) options_.taskAction = storeTaskAction();
    // A viewer with unsaved edits keeps its file on screen: it asks the person instead.
    if (!options_.viewerHoldsOpen) options_.viewerHoldsOpen = [] { return ViewerGuard::shared().holdsOpen(); };
    createSteps();
}

AppModel::~AppModel() {
    for (auto& t : timers_) t->cancel();
    {
        std::lock_guard<std::mutex> hold(gate_->m);
        gate_->closing = true;
    }
    gate_->cv.notify_all();
    // The stores first, while the registry and the state they ask about still exist.
    projectList_.clear();
    owned_.clear();
    if (sharedModel == this) sharedModel = nullptr;
}

// ---- Creation ----

void AppModel::createSteps() {
    showOnboarding_ = !defaults_.boolean("onboardingDone");
    registry_ = std::make_shared<SessionRegistry>(options_.registry);
    SessionOperations::install(*registry_);
    if (!registry_->gitHub.attach) registry_->gitHub = controlGitHubAccess();
    std::signal(SIGPIPE, SIG_IGN);
    sharedModel = this;
    AgentStatics::setMCPCommand(AppPaths::cliPath());
    MainWatchdog::setSwitchedOnByDefaults(defaults_.boolean("debug.watchdog"));
    if (MainWatchdog::switchedOn() && onGuiThread()) MainWatchdog::shared().start();
    if (options_.lookUpEnvironment) {
        // A login shell and the Xcode lookup: off the first frame's way, which shows neither.
        auto lookUp = [] {
            GlobalPool::async([] {
                try {
                    (void)DevEnvironment::claudeInstall();
                    (void)DevEnvironment::activeXcode();
                } catch (const std::exception&) {
                    // Only a warm-up: the callers look again.
                }
            });
        };
        if (auto* shell = qobject_cast<AppShell*>(parent())) shell->afterFirstFrame(lookUp);
        else lookUp();
    }
    startTimers();
    installHandlers();
    startControl();
}

void AppModel::startTimers() {
    auto run = [](const std::function<void()>& fn) {
        if (fn) fn();
    };
    timers_.push_back(AppTimer::after(2, this, [this, run] { run(options_.housekeeping.refreshEnvironment); }));
    timers_.push_back(AppTimer::every(90, this, [this, run] {
        run(options_.housekeeping.sweepSimulators);
        run(options_.housekeeping.restIdleAgents);
    }));
    timers_.push_back(AppTimer::after(20, this, [this, run] { run(options_.housekeeping.sweepSimulators); }));
    timers_.push_back(AppTimer::after(120, this, [this, run] { run(options_.housekeeping.pruneStorage); }));
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive) return;
            if (auto* project = selectedProject()) project->refreshState();
        });
    timers_.push_back(AppTimer::after(3, this, [this, run] { run(options_.housekeeping.visibilityChanged); }));
    connect(&ScreenState::shared(), &ScreenState::screenChanged, this,
            [this, run] { run(options_.housekeeping.visibilityChanged); });
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

bool AppModel::eventFilter(QObject* watched, QEvent* event) {
    // A window shown, hidden or covered: whether the app is still seen may have changed.
    const auto type = event->type();
    if ((type == QEvent::Expose || type == QEvent::Show || type == QEvent::Hide) && watched->isWindowType())
        if (options_.housekeeping.visibilityChanged) options_.housekeeping.visibilityChanged();
    return false;
}

void AppModel::startControl() {
    if (!options_.controlServer) {
        controlSettled(0, std::nullopt);
        return;
    }
    // Starting waits for the listener (up to 5 s): on a worker, never on the GUI thread.
    auto server = ControlServer::create(registry_);
    auto start = options_.startControl;
    QPointer<AppModel> self(this);
    GlobalPool::async([server, start, self] {
        uint16_t port = 0;
        std::optional<std::string> error;
        try {
            if (start) start(*server);
            else server->start();
            port = server->port();
        } catch (const std::exception& e) {
            error = e.what();
        }
        GuiPost::queue(QCoreApplication::instance(),
            [self, server, port, error] {
                if (!self) return server->stop();
                self->control_ = server;
                self->controlSettled(port, error);
            });
    });
}

void AppModel::controlSettled(uint16_t port, std::optional<std::string> error) {
    controlPort_ = error ? 0 : port;
    controlError_ = std::move(error);
    controlSettled_ = true;
    if (!controlError_ && controlPort_) AgentStatics::setControlPort(controlPort_);
    emit controlChanged();
    if (!shutDown_) restoreProjects();
}

void AppModel::restoreProjects() {
    auto recent = defaults_.value("recentProjects");
    if (recent && recent->is_array())
        for (const auto& item : *recent) {
            if (!item.is_string()) continue;
            const auto folder = item.get<std::string>();
            std::error_code ec;
            if (!std::filesystem::exists(folder, ec)) continue;
            if (std::any_of(projectList_.begin(), projectList_.end(),
                            [&](ProjectStore* p) { return p->folder() == folder; }))
                continue;
            addStore(folder);
        }
    const auto stored = defaults_.string("selectedProject");
    std::optional<std::string> selected;
    for (auto* p : projectList_)
        if (p->folder() == stored) selected = stored;
    if (!selected && !projectList_.empty()) selected = projectList_.front()->folder();
    setSelectedProjectID(selected);
    if (auto* project = selectedProject()) restoreSelectedTask(*project);
    emit projectsChanged();
}

void AppModel::restoreSelectedTask(ProjectStore& store) {
    QPointer<ProjectStore> guard(&store);
    // A choice the person made while the tasks were read (New Task's home, a row) stands.
    const int asked = store.selections();
    store.whenLoaded([this, guard, asked] {
        if (!guard || guard->selections() != asked) return;
        const QUuid saved(QString::fromStdString(defaults_.string("selectedTask:" + guard->folder())));
        TaskVM* choice = nullptr;
        if (!saved.isNull())
            if (auto* t = guard->task(saved); t && t->record().status != TaskRecord::Status::done) choice = t;
        if (!choice)
            for (auto* t : guard->tasks())
                if (t->record().status != TaskRecord::Status::done) {
                    choice = t;
                    break;
                }
        guard->select(choice ? std::optional<QUuid>(choice->id()) : std::nullopt);
    });
}

ProjectStore& AppModel::addStore(const std::string& folder) {
    owned_.push_back(std::make_unique<ProjectStore>(folder, *registry_, options_.services));
    auto& store = *owned_.back();
    projectList_.push_back(&store);
    watchStore(store);
    return store;
}

void AppModel::watchStore(ProjectStore& store) {
    connect(&store, &ProjectStore::selectedTaskChanged, this, [this] { emit selectionChanged(); });
    connect(&store, &ProjectStore::tasksChanged, this, [this] { emit selectionChanged(); });
}

// ---- State ----

ProjectStore* AppModel::selectedProject() const {
    if (!selectedProjectID_) return nullptr;
    for (auto* p : projectList_)
        if (p->folder() == *selectedProjectID_) return p;
    return nullptr;
}

void AppModel::setSelectedProjectID(const std::optional<std::string>& id) {
    if (selectedProjectID_ == id) return;
    selectedProjectID_ = id;
    // Stored as it changes (a control request selects without saving the list): a launch after a
    // crash comes back on this project.
    if (id) defaults_.set("selectedProject", *id);
    else defaults_.remove("selectedProject");
    emit selectedProjectIDChanged();
    emit selectionChanged();
}

void AppModel::setSelectedProjectText(const QString& id) {
    setSelectedProjectID(id.isEmpty() ? std::nullopt : std::optional(id.toStdString()));
}

void AppModel::setShowOnboarding(bool on) { assign(this, showOnboarding_, on, &AppModel::showOnboardingChanged); }
void AppModel::setShowChanges(bool on) { assign(this, showChanges_, on, &AppModel::showChangesChanged); }
void AppModel::setShowNewProject(bool on) { assign(this, showNewProject_, on, &AppModel::showNewProjectChanged); }
void AppModel::setPage(const std::optional<SettingsPage>& page) {
    assign(this, settingsPage_, page, &AppModel::settingsPageChanged);
}
void AppModel::setProjectSettingsTab(const std::optional<std::string>& tab) {
    assign(this, projectSettingsTab_, tab, &AppModel::projectSettingsTabChanged);
}
void AppModel::setProjectSettingsTabText(const QString& tab) {
    setProjectSettingsTab(tab.isEmpty() ? std::nullopt : std::optional(tab.toStdString()));
}

void AppModel::setEnvironment(QStringList xcodes, QString activeXcode, std::optional<bool> claudeConnected,
                              QVariant auth) {
    if (xcodes_ == xcodes && activeXcode_ == activeXcode && claudeConnected_ == claudeConnected && auth_ == auth)
        return;
    xcodes_ = std::move(xcodes);
    activeXcode_ = std::move(activeXcode);
    claudeConnected_ = claudeConnected;
    auth_ = std::move(auth);
    emit environmentChanged();
}

void AppModel::refreshEnvironment() {
    if (options_.housekeeping.refreshEnvironment) options_.housekeeping.refreshEnvironment();
}

std::string AppModel::pageText(const SettingsPage& page) {
    using K = SettingsPage::Kind;
    using T = SettingsPage::Tab;
    switch (page.kind) {
    case K::general: return "general";
    case K::agents: return "agents";
    case K::connectors: return "connectors";
    case K::advanced: return "advanced";
    case K::project: break;
    }
    switch (page.tab) {
    case T::signing: return "project:signing";
    case T::shipping: return "project:shipping";
    case T::github: return "project:github";
    case T::general: break;
    }
    return "project:general";
}

std::optional<SettingsPage> AppModel::parsePage(const std::string& text) {
    using K = SettingsPage::Kind;
    using T = SettingsPage::Tab;
    if (text == "general") return SettingsPage::of(K::general);
    if (text == "agents") return SettingsPage::of(K::agents);
    if (text == "connectors") return SettingsPage::of(K::connectors);
    if (text == "advanced") return SettingsPage::of(K::advanced);
    if (text.rfind("project", 0) != 0) return std::nullopt;
    const auto pieces = QString::fromStdString(text).split(':', Qt::SkipEmptyParts);
    const QString tab = pieces.size() > 1 ? pieces[1] : QString();
    if (tab == "signing") return SettingsPage::project(T::signing);
    if (tab == "shipping") return SettingsPage::project(T::shipping);
    if (tab == "github") return SettingsPage::project(T::github);
    return SettingsPage::project(T::general);
}

std::optional<std::string> AppModel::settingsPage() const {
    if (!settingsPage_) return std::nullopt;
    return pageText(*settingsPage_);
}

void AppModel::setSettingsPage(const std::optional<std::string>& page) {
    setPage(page ? parsePage(*page) : std::nullopt);
}

void AppModel::setSettingsPageText(const QString& page) {
    setSettingsPage(page.isEmpty() ? std::nullopt : std::optional(page.toStdString()));
}

QVariantList AppModel::projectList() const {
    QVariantList out;
    for (auto* p : projectList_) out.push_back(QVariant::fromValue<QObject*>(p));
    return out;
}

QObject* AppModel::selectedProjectObject() const { return selectedProject(); }
QObject* AppModel::taskObject() const { return task(); }

// ---- Selection and viewer ----

TaskVM* AppModel::task() const {
    auto* project = selectedProject();
    if (!project || !project->selectedTaskID()) return nullptr;
    return project->task(*project->selectedTaskID());
}

void AppModel::selectTask(int offset) {
    auto* project = selectedProject();
    if (!project) return;
    std::vector<TaskVM*> open;
    for (auto* t : project->tasks())
        if (t->record().status != TaskRecord::Status::done) open.push_back(t);
    if (open.empty()) return;
    const int count = int(open.size());
    int current = 0;
    for (int i = 0; i < count; ++i)
        if (project->selectedTaskID() == open[i]->id()) current = i;
    const int next = ((current + offset) % count + count) % count;
    project->select(open[size_t(next)]->id());
}

void AppModel::open(const std::string& file, std::optional<long long> line) {
    const std::string path = standardPath(file);
    if (!mayReplaceViewer(path)) return;
    pendingLineFile_ = path;
    // The same line asked for again still tells the viewer: the person may have scrolled away.
    if (line && viewingLine_ == line) emit viewingLineChanged();
    else assign(this, viewingLine_, line, &AppModel::viewingLineChanged);
    setViewingFile(path);
}

bool AppModel::mayReplaceViewer(const std::string& file) const {
    if (!viewingFile_ || *viewingFile_ == file) return true;
    return !(options_.viewerHoldsOpen && options_.viewerHoldsOpen());
}

void AppModel::setViewingFile(const std::optional<std::string>& path) {
    const bool changed = viewingFile_ != path;
    viewingFile_ = path;
    if (!(viewingFile_ && viewingFile_ == pendingLineFile_)) {
        pendingLineFile_.reset();
        assign(this, viewingLine_, std::optional<long long>(), &AppModel::viewingLineChanged);
    }
    if (changed) emit viewingFileChanged();
}

QUrl AppModel::viewingFileUrl() const {
    return viewingFile_ ? QUrl::fromLocalFile(QString::fromStdString(*viewingFile_)) : QUrl();
}

void AppModel::setViewingFileUrl(const QUrl& url) {
    setViewingFile(url.isEmpty() ? std::nullopt : std::optional(url.toLocalFile().toStdString()));
}

// ---- Projects ----

std::string AppModel::standardPath(const std::string& path) {
    // Lexical only: a link in the path stays the person's spelling.
    QString p = QString::fromStdString(path);
    if (QDir::isRelativePath(p)) p = QDir::currentPath() + "/" + p;
    return QDir::cleanPath(p).toStdString();
}

void AppModel::open(const std::string& folder) {
    const std::string path = standardPath(folder);
    for (auto* p : projectList_)
        if (p->folder() == path) {
            setSelectedProjectID(path);
            save();
            return;
        }
    addStore(path);
    emit projectsChanged();
    setSelectedProjectID(path);
    save();
}

void AppModel::remove(ProjectStore& project) {
    const std::string folder = project.folder();
    project.close();
    std::vector<std::unique_ptr<ProjectStore>> dropped;
    for (auto it = owned_.begin(); it != owned_.end();) {
        if ((*it)->folder() == folder) {
            dropped.push_back(std::move(*it));
            it = owned_.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(projectList_, [&](ProjectStore* p) { return p->folder() == folder; });
    if (selectedProjectID_ == folder)
        setSelectedProjectID(projectList_.empty() ? std::nullopt : std::optional(projectList_.front()->folder()));
    emit projectsChanged();
    save();
    // Late callbacks of the closed stores may still be queued: delete after them.
    for (auto& store : dropped) store.release()->deleteLater();
}

void AppModel::save() {
    JSONValue folders = JSONValue::array();
    for (auto* p : projectList_) folders.push_back(p->folder());
    defaults_.set("recentProjects", folders);
    if (selectedProjectID_) defaults_.set("selectedProject", *selectedProjectID_);
    else defaults_.remove("selectedProject");
}

void AppModel::openProjectPanel() { emit projectPanelRequested(); }

void AppModel::projectPanelChose(const QUrl& url) {
    if (url.isEmpty()) return;
    std::string path = url.isLocalFile() ? url.toLocalFile().toStdString() : url.toString().toStdString();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto ext = std::filesystem::path(path).extension().string();
    if (ext == ".xcodeproj" || ext == ".xcworkspace") path = std::filesystem::path(path).parent_path().string();
    open(path);
}

// ---- AppContext ----

bool AppModel::appActive() const {
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return !gui || gui->applicationState() == Qt::ApplicationActive;
}

bool AppModel::anyWindowVisible() const {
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
    MenuState s;
    s.hasProject = selectedProject() != nullptr;
    s.hasTask = task() != nullptr;
    s.settingsShown = settingsPage_.has_value();
    if (auto* t = task()) {
        s.agentBusy = t->chat().busy();
        s.shippable = t->shippable();
        s.merging = t->merging();
        s.pushing = t->pushing();
        s.hasPullRequest = t->record().pr.has_value();
        if (auto* run = dynamic_cast<ProjectVMRunner*>(&t->runner())) s.returnToScreen = run->vm().setup()->returnToScreen();
    }
    if (auto* p = selectedProject()) {
        s.draftPRs = p->settings().draftPRs;
        s.baseBranch = QString::fromStdString(p->baseBranch());
        s.hasRemote = p->remote().has_value();
    }
    return s;
}

void AppModel::newBlankTask() {
    auto* project = selectedProject();
    if (!project || !options_.makeTask) return;
    options_.makeTask(*project, "", std::nullopt, false, true, [](TaskVM*, std::optional<std::string> error) {
        if (!error) return;
        Toast toast;
        toast.title = "Couldn't start a task";
        toast.subtitle = QString::fromStdString(*error);
        toast.icon = "exclamationmark.triangle";
        toast.tint = "review";
        toast.duration = 5;
        Toasts::shared().show(std::move(toast));
    });
}

void AppModel::merge() {
    if (auto* t = task(); t && !t->record().isBase) t->mergeAndSay();
}

void AppModel::openPullRequest(bool draft) {
    if (auto* t = task(); t && !t->record().isBase) t->openPR(draft);
}

namespace {
// The current task's run, where it is the project view model's (always, outside tests).
ProjectVM* runOf(TaskVM* task) {
    auto* run = task ? dynamic_cast<ProjectVMRunner*>(&task->runner()) : nullptr;
    return run ? &run->vm() : nullptr;
}
}  // namespace

// The session commands do nothing while the task's app has no session.
void AppModel::rebuild(std::optional<bool> returnToScreen) {
    if (auto* vm = runOf(task()); vm && vm->session()) vm->session()->rebuildAndRelaunch(returnToScreen);
}

void AppModel::relaunch() {
    auto* vm = runOf(task());
    auto engine = vm && vm->session() ? vm->session()->engine() : nullptr;
    if (!engine) return;
    // The relaunch waits for the app; the GUI thread does not.
    GlobalPool::async([engine] { engine->relaunchNow(std::nullopt); });
}

void AppModel::reloadNow() {
    if (auto* vm = runOf(task()); vm && vm->session()) vm->session()->reloadNow(std::nullopt);
}

void AppModel::cleanBuildFolder() {
    if (auto* vm = runOf(task())) vm->cleanBuildFolder();
}

void AppModel::interruptAgent() {
    if (auto* t = task()) t->chat().interrupt();
}

void AppModel::stopSession() {
    if (auto* t = task()) t->runner().stop(false);
}

// ---- Lifecycle ----

bool AppModel::closing() const {
    std::lock_guard<std::mutex> hold(gate_->m);
    return gate_->closing;
}

void AppModel::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    {
        std::lock_guard<std::mutex> hold(gate_->m);
        gate_->closing = true;
    }
    gate_->cv.notify_all();  // waiting requests answer "app is closing" now
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        for (auto* w : QGuiApplication::topLevelWindows()) w->hide();
    for (auto* p : projectList_)
        for (auto* t : p->tasks()) t->chat().stop();
    stopSessionsForQuit();
    // The conversations' pending saves first, then every queued write, all within one budget.
    for (auto* p : projectList_)
        for (auto* t : p->tasks())
            if (auto* chat = dynamic_cast<TaskChat*>(&t->chat())) chat->chat().flush();
    const auto drainStart = std::chrono::steady_clock::now();
    ChatVM::drainWrites(options_.persistDrainWait);
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - drainStart).count();
    Persist::drain(std::max(0.0, options_.persistDrainWait - spent));
    if (control_) control_->stop();
}

void AppModel::stopSessionsForQuit() {
    // Each stop runs on a worker of its own; the quit waits for them together, bounded.
    std::vector<std::shared_future<void>> stops;
    for (auto* p : projectList_)
        for (auto* t : p->tasks()) {
            t->runner().stop(true);
            if (auto f = t->runner().stopping(); f.valid()) stops.push_back(f);
        }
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
    for (auto* w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w->width() > 300) {
            w->raise();
            w->requestActivate();
            return;
        }
}

void AppModel::deleteAllData(ProjectStore& project) {
    DataDeletion::Services services;
    services.defaults = &defaults_;
    DataDeletion::deleteAllData(*this, project, std::move(services));
}

void AppModel::deleteAllData(QObject* project) {
    if (auto* store = qobject_cast<ProjectStore*>(project)) deleteAllData(*store);
}

void AppModel::shutDownIdleSimulators() {
    if (auto* chores = findChild<pevra::Housekeeping*>(QString(), Qt::FindDirectChildrenOnly)) chores->sweepSimulators(0, true);
}

AppModel& AppModel::install() {
    auto* shell = AppShell::current();
    Options options;
    options.services.makeConversation = TaskChat::factory();
    // The chores need the model they run over; the timers start with it, so the hooks look it up.
    auto chores = std::make_shared<QPointer<pevra::Housekeeping>>();
    auto with = [chores](std::function<void(pevra::Housekeeping&)> fn) {
        return [chores, fn] {
            if (*chores) fn(**chores);
        };
    };
    options.housekeeping.refreshEnvironment = with([](pevra::Housekeeping& h) { h.refreshEnvironment(); });
    options.housekeeping.sweepSimulators = with([](pevra::Housekeeping& h) { h.sweepSimulators(pevra::Housekeeping::sweepGrace, false); });
    options.housekeeping.restIdleAgents = with([](pevra::Housekeeping& h) { h.restIdleAgents(); });
    options.housekeeping.pruneStorage = with([](pevra::Housekeeping& h) { h.pruneStorage(); });
    options.housekeeping.visibilityChanged = with([](pevra::Housekeeping& h) { h.visibilityChanged(); });
    // What a killed Pevra left running ends before any session starts: its app, still on the
    // simulator, would answer the restored task's session and then be ended under it.
    if (const size_t n = ProcessLedger::endLeftovers().size())
        std::fprintf(stderr, "Pevra: ended %zu processes that a Pevra killed earlier left running\n", n);
    auto* model = new AppModel(std::move(options), shell);
    *chores = new pevra::Housekeeping(*model, {}, model);
    qmlRegisterSingletonInstance("Pevra.Model", 1, 0, "AppModel", model);
    if (shell) shell->setModel(model, [model] { model->shutdown(); });
    return *model;
}

}  // namespace pevra

/*
 * Reduces the app model to a ContentInput, lets decideContent() choose what the window shows, and
 * serves that choice to QML. refresh() is the centre: signals from the project list, the page, the
 * viewer and each open project lead to it, and the getters read the decision it stored. Calls from
 * the view mostly just change the model, whose signals then bring the new state back here.
 * Connections to the projects are rebuilt whenever the list of projects changes, while those to
 * the model itself last until another model is set.
 */
#include "window/WindowState.h"

#include "shell/AppDefaults.h"
#include "model/AppModel.h"
#include "shell/AppPaths.h"
#include "settings/AppSettingsVM.h"
#include "onboarding/Coach.h"
#include "files/FileViewerVM.h"
#include "Theme/Modal.h"
#include "shell/AppShell.h"
#include "settings/ProjectIcons.h"
#include "shell/SetIfChanged.h"
#include "tasks/ProjectStore.h"
#include "settings/SettingsScreen.h"
#include "chat/SignIn.h"
#include "settings/StorageVM.h"
#include "tasks/TaskVM.h"
#include "settings/project/ProjectPages.h"
#include "Theme/Toasts.h"
#include "shell/Updater.h"
#include "agents/DevEnvironment.h"
#include "agents/MainQueue.h"
#include "git/Worktrees.h"
#include "platform/Paths.h"
#include "support/SerialQueue.h"

#include <QDir>
#include <QQmlEngine>

namespace pevra {

// Projects go in the order of stores(). That order matters because the decision names its project
// by position, and WindowState::project() uses the position as an index into stores().
ContentInput contentInput(const AppModel& model) {
    ContentInput in;
    for (auto* p : model.projects().stores()) {
        ContentInput::Project project;
        project.folder = p->folder();
        project.selectedTaskID = p->selectedTaskID();
        for (auto* t : p->tasks()) project.taskIDs.push_back(t->id());
        in.projects.push_back(std::move(project));
    }
    in.selectedProjectID = model.projects().selectedProjectID();
    in.settingsShown = model.page().has_value();
    in.showChanges = model.changesShown();
    in.showNewProject = model.newProjectShown();
    in.viewingFile = model.viewer().file().has_value();
    return in;
}

// The panel and the settings get functions rather than pointers, so they reach whatever model and
// project are current when they ask. The lambdas capture this, which is sound because both are
// members and end with the window state.
WindowState::WindowState(QObject* parent)
    : QObject(parent), viewerPanel_([this] { closeFileViewer(); }, this),
      settings_([this] { return model_.data(); }, [this] { return project(); }, this) {}
WindowState::~WindowState() = default;

QObject* WindowState::modelObject() const { return model_.data(); }

void WindowState::setModelObject(QObject* model) { setModel(qobject_cast<AppModel*>(model)); }

void WindowState::setModel(AppModel* model) {
    if (model == model_) return;
    // watchModel() connects these five objects to two receivers, this and settings_, so both must
    // be disconnected; otherwise the old model would go on triggering updates. The projects' own
    // connections are dropped in watchStores().
    if (model_)
        for (QObject* o : std::initializer_list<QObject*>{model_, &model_->projects(), &model_->viewer(),
                                                          &model_->control(), &model_->housekeeping()}) {
            disconnect(o, nullptr, this, nullptr);
            disconnect(o, nullptr, &settings_, nullptr);
        }
    model_ = model;
    // Ends in a refresh(), so the decision already fits the new model when modelChanged goes out.
    watchModel();
    emit modelChanged();
}

void WindowState::watchModel() {
    if (model_) {
        auto* m = model_.data();
        auto* projects = &m->projects();
        for (auto signal : {&ProjectList::projectsChanged, &ProjectList::selectedProjectIDChanged, &ProjectList::selectionChanged})
            connect(projects, signal, this, &WindowState::refresh);
        for (auto signal : {&AppModel::settingsPageChanged, &AppModel::showChangesChanged, &AppModel::showNewProjectChanged})
            connect(m, signal, this, &WindowState::refresh);
        connect(&m->viewer(), &ViewedFile::fileChanged, this, &WindowState::refresh);
        connect(projects, &ProjectList::projectsChanged, this, &WindowState::watchStores);
        // The shown file opened again at a line: the same viewer goes there.
        connect(&m->viewer(), &ViewedFile::lineChanged, this, [this] {
            const auto& line = model_->viewer().line();
            const auto& file = model_->viewer().file();
            // Both are needed: a line without a file has nothing to scroll, and a file without a
            // line is handled by refresh() when the file changes.
            if (line && file) viewerPanel_.reveal(*file, *line);
        });
        // These two go straight to the settings because contentInput() reads nothing from them, so
        // the decision cannot change.
        connect(&m->housekeeping(), &Housekeeping::environmentChanged, &settings_, &WindowSettings::sync);
        connect(&m->control(), &ControlHandlers::changed, &settings_, &WindowSettings::sync);
    }
    // Runs for a null model too: it drops the old project connections and refreshes to an empty
    // decision.
    watchStores();
}

// Titles and task lists of every open project feed the switcher and the decision.
void WindowState::watchStores() {
    // All are dropped and made again, since a project that stayed in the list would otherwise be
    // connected twice and refresh twice for each signal. A handle whose sender is already
    // destroyed does no harm here; disconnecting it just returns false.
    for (auto& c : storeConnections_) disconnect(c);
    storeConnections_.clear();
    if (model_)
        for (auto* p : model_->projects().stores()) {
            storeConnections_.push_back(connect(&p->repository(), &ProjectRepository::descriptionChanged, this, &WindowState::refresh));
            storeConnections_.push_back(connect(&p->repository(), &ProjectRepository::repositoryChanged, this, &WindowState::refresh));
            // The name the person gives the project in its settings.
            storeConnections_.push_back(connect(p, &ProjectStore::settingsChanged, this, &WindowState::refresh));
            storeConnections_.push_back(connect(p, &ProjectStore::tasksChanged, this, &WindowState::refresh));
            storeConnections_.push_back(connect(p, &ProjectStore::selectedTaskChanged, this, &WindowState::refresh));
        }
    refresh();
}

void WindowState::refresh() {
    // Set first, because the steps below depend on it: the settings ask for project(), which reads
    // the decision. No model gives a default decision.
    decision_ = model_ ? decideContent(contentInput(*model_)) : ContentDecision{};
    // The icons reach the provider before `changed`, so bindings that read switcherRows or
    // projectIcon again get the new URLs.
    feedIcons();
    settings_.sync();
    // Before `changed`: the panel opens with its viewer in place.
    if (model_ && decision_.fileViewerPanel)
        viewerPanel_.follow(model_->viewer().file(), model_->viewer().line());
    else
        viewerPanel_.follow(std::nullopt, std::nullopt);
    emit changed();
    // `changed` goes out on every refresh, while this compares with the project of the last one.
    // Views bound to the project object are thus not reset by, say, a new title.
    setIfChanged(lastProject_, project(), this, &WindowState::projectChanged);
}

QString WindowState::upper() const {
    switch (decision_.upper) {
    case ContentDecision::Upper::none: return "";
    case ContentDecision::Upper::settings: return "settings";
    case ContentDecision::Upper::home: return "home";
    case ContentDecision::Upper::welcome: return "welcome";
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    return "welcome";
}

ProjectStore* WindowState::project() const {
    // The decision dates from the last refresh and the list may have shrunk since. Position 2 with
    // only two projects left gives null instead of reading past the end.
    if (!model_ || !decision_.project || *decision_.project >= model_->projects().stores().size()) return nullptr;
    return model_->projects().stores()[*decision_.project];
}

QObject* WindowState::projectObject() const { return project(); }
QString WindowState::projectFolder() const { return project() ? QString::fromStdString(project()->folder()) : QString(); }
QString WindowState::projectTitle() const { return project() ? QString::fromStdString(project()->title()) : QString(); }
int WindowState::projectCount() const { return model_ ? int(model_->projects().stores().size()) : 0; }

TaskVM* WindowState::task() const {
    auto* p = project();
    return p && decision_.task ? p->task(*decision_.task) : nullptr;
}

QObject* WindowState::taskObject() const { return task(); }

QObject* WindowState::deckTaskObject() const {
    auto* p = project();
    return p && decision_.deckTask ? p->task(*decision_.deckTask) : nullptr;
}

QString WindowState::selectedTaskId() const {
    // Written without braces, like baseTaskId(), so QML can compare the two as plain strings. The
    // task itself is not looked up here.
    return decision_.task ? decision_.task->toString(QUuid::WithoutBraces) : QString();
}

QString WindowState::baseTaskId() const {
    if (auto* p = project())
        for (auto* t : p->tasks())
            if (t->record().isBase) return t->id().toString(QUuid::WithoutBraces);
    return {};
}

QVariantList WindowState::switcherRows() const {
    QVariantList rows;
    if (!model_) return rows;
    const auto selected = model_->projects().selectedProjectID();
    // Used to shorten the paths of projects that have no remote; those with one show its slug
    // instead.
    const QString home = QString::fromStdString(Paths::home());
    for (auto* p : model_->projects().stores()) {
        QString detail;
        if (p->remote()) {
            detail = QString::fromStdString(p->remote()->slug());
        } else {
            detail = QString::fromStdString(p->folder());
            // The slash keeps out neighbours that merely begin alike: with home /home/me,
            // /home/me/app becomes ~/app, while /home/me2/app stays whole. An empty home must be
            // skipped, as every absolute path starts with "/" and would get a tilde.
            if (!home.isEmpty() && (detail == home || detail.startsWith(home + "/"))) detail = "~" + detail.mid(home.size());
        }
        rows.append(QVariantMap{{"folder", QString::fromStdString(p->folder())},
                                {"title", QString::fromStdString(p->title())},
                                {"detail", detail},
                                {"current", selected && *selected == p->folder()},
                                {"icon", iconSource(*p)}});
    }
    return rows;
}

// The engine that made this object may carry the icon provider (the app's does; a test's may not).
ProjectIcons* WindowState::iconProvider() const {
    auto* engine = qmlEngine(this);
    return engine ? dynamic_cast<ProjectIcons*>(engine->imageProvider(QString::fromLatin1(ProjectIcons::providerName))) : nullptr;
}

// Hands each project's icon to the provider when it is new or changed; its URL then changes too.
void WindowState::feedIcons() {
    auto* provider = iconProvider();
    if (!provider || !model_) return;
    for (auto* p : model_->projects().stores()) {
        const QString folder = QString::fromStdString(p->folder());
        // Zero stands for no icon and is also what value() returns for a folder not yet fed. A
        // project that never had an icon is therefore skipped, while one that loses its icon goes
        // from its old key to 0 and has the empty icon handed over.
        const qint64 key = p->repository().icon().isNull() ? 0 : p->repository().icon().cacheKey();
        if (fedIcons_.value(folder, 0) == key) continue;
        fedIcons_.insert(folder, key);
        provider->setIcon(folder, p->repository().icon());
    }
}

QString WindowState::iconSource(const ProjectStore& project) const {
    auto* provider = iconProvider();
    return provider ? provider->source(QString::fromStdString(project.folder())) : QString();
}

QString WindowState::projectIcon() const { return project() ? iconSource(*project()) : QString(); }

bool WindowState::inRepository() const { return project() && project()->root().has_value(); }

// ---- Calls into the model ----

void WindowState::selectProject(const QString& folder) {
    if (!model_) return;
    model_->projects().setSelectedProjectID(folder.toStdString());
    model_->projects().save();
}

void WindowState::selectTask(const QString& id) {
    auto* p = project();
    const QUuid uuid(id);
    if (p && !uuid.isNull() && p->task(uuid)) p->select(uuid);
}

void WindowState::selectCheckout() {
    // The base task is selected like any other, by its id.
    if (auto* p = project()) p->select(p->base().id());
}

void WindowState::newTask() {
    if (model_) model_->newBlankTask();
}

void WindowState::shutDownIdleSimulators() {
    if (model_) model_->housekeeping().shutDownIdleSimulators();
}

void WindowState::toggleProjectSettings() {
    if (!model_) return;
    if (model_->page()) model_->setPage(std::nullopt);
    else model_->setPage(SettingsPage::project(SettingsPage::Tab::general));
}

void WindowState::showNewProject() {
    if (model_) model_->setShowNewProject(true);
}

void WindowState::openProjectPanel() {
    if (model_) model_->openProjectPanel();
}

void WindowState::closeChanges() {
    if (model_) model_->setShowChanges(false);
}

void WindowState::closeNewProject() {
    if (model_) model_->setShowNewProject(false);
}

// Called from QML and, through the function given in the constructor, by the viewer panel itself.
// Only the model's file is cleared here; the panel empties when fileChanged leads to refresh() and
// its follow() call.
void WindowState::closeFileViewer() {
    if (model_) model_->viewer().setFile(std::nullopt);
}

void WindowState::openCreated(const QString& folder, const QString& name, const QString& prompt) {
    if (!model_) return;
    model_->projects().open(folder.toStdString());
    if (auto* p = model_->projects().selectedProject()) {
        // This opening is cut off for the title only; the task still gets the full prompt. "Build
        // this app in the new SwiftUI project: A timer" is titled from "A timer". A prompt that
        // does not start with exactly this text is used whole.
        static const QString lead = "Build this app in the new SwiftUI project: ";
        const std::string description = (prompt.startsWith(lead) ? prompt.mid(lead.size()) : prompt).toStdString();
        // The project may be closed before its files are read, so the callback holds a QPointer
        // and gives up when it is null. The two strings are copied in, as the arguments may be
        // gone by then.
        QPointer<ProjectStore> store = p;
        const std::string text = prompt.toStdString();
        // The store reads its files on a worker; the task goes in once they are read.
        p->whenLoaded([store, description, text] {
            if (!store) return;
            TaskRecord record;
            record.id = QUuid::createUuid();
            record.title = deriveTitle(description);
            // Derived from the title, so the title has to be set before it.
            record.slug = Worktrees::slug(record.title);
            // Asked for inside the callback, so the store has read its files by the time it picks
            // a device.
            record.device = store->allocateDevice();
            record.created = std::chrono::system_clock::now();
            store->newTasks().add(record, text);
        });
    }
    // Shown without waiting for the callback above, so it can appear before the task is in the
    // list.
    Toast toast;
    toast.title = name + " created";
    toast.subtitle = "Building on the simulator";
    toast.icon = "sparkles";
    toast.tint = "working";
    toast.duration = 2.6;
    Toasts::shared().show(std::move(toast));
}

}  // namespace pevra

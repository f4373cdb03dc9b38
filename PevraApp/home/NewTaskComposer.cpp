/*
 * Holds a new task's choices beside the project they belong to and turns them, with the typed
 * text, into one newTask call. setProject swaps the project, resets the choices and rewires the
 * signals that keep the card current. The setters emit only on a real change, while refreshDevices
 * fills the menu from a background listing. start lets composerStart decide whether a task is
 * made, and the store's callback ends in either an error or started.
 */
#include "home/NewTaskComposer.h"

#include "home/HomeText.h"
#include "shell/GuiPost.h"
#include "shell/SetIfChanged.h"
#include "tasks/ProjectStore.h"

namespace pevra {

NewTaskComposer::NewTaskComposer(QObject* parent) : QObject(parent) {
    list = [] { return Simulator::devices(); };
}

QObject* NewTaskComposer::projectObject() const { return project_.data(); }
void NewTaskComposer::setProjectObject(QObject* o) { setProject(qobject_cast<ProjectStore*>(o)); }

void NewTaskComposer::setProject(ProjectStore* project) {
    if (!assignIfChanged(project_, project)) return;
    // The previous project may live on, and its signals would otherwise keep refreshing a card
    // that now shows another one.
    for (auto& c : wires_) disconnect(c);
    wires_.clear();
    // Another project's page starts over.
    device_.clear();
    onCheckout_ = false;
    setError({});
    if (project) {
        // The branch name appears in both places and placeLabel, which have different notify
        // signals, so a repository change emits both.
        wires_.push_back(connect(&project->repository(), &ProjectRepository::repositoryChanged, this, [this] {
            emit projectChanged();
            emit choicesChanged();
        }));
        wires_.push_back(connect(&project->newTasks(), &NewTasks::creatingTaskChanged, this, &NewTaskComposer::creatingTaskChanged));
        refreshDevices();
    }
    emit projectChanged();
    emit choicesChanged();
    emit creatingTaskChanged();
}

bool NewTaskComposer::offersPlace() const { return project_ && project_->root().has_value(); }

QString NewTaskComposer::placeLabel() const {
    if (!onCheckout_ || !project_) return QStringLiteral("New worktree");
    return QString::fromStdString("On " + project_->repository().branch());
}

// Index order matters: choosePlace reads entry 1 as the checkout.
QStringList NewTaskComposer::places() const {
    const std::string branch = project_ ? project_->repository().branch() : std::string("main");
    return {QStringLiteral("New worktree"), QString::fromStdString("On " + branch + " directly")};
}

bool NewTaskComposer::creatingTask() const { return project_ && project_->newTasks().creatingTask(); }

void NewTaskComposer::chooseDevice(const QString& name) {
    setIfChanged(device_, name, this, &NewTaskComposer::choicesChanged);
}

void NewTaskComposer::choosePlace(int index) {
    // Any index but 1, including -1 for no selection, means a new worktree.
    setIfChanged(onCheckout_, index == 1, this, &NewTaskComposer::choicesChanged);
}

void NewTaskComposer::refreshDevices() {
    // The first function works on its own copy of `list` and touches no member; the second stores
    // the result.
    GuiPost::of(this)->run(
        [lister = list] {
            QStringList names;
            try {
                // rfind at position 0 matches only a prefix, so "iPhone 15" stays while "iPad Air"
                // or "My iPhone" is dropped.
                for (const auto& d : lister())
                    if (d.name.rfind("iPhone", 0) == 0) names << QString::fromStdString(d.name);
            } catch (const std::exception&) {
                // No list: the menu stays empty and the store picks the simulator.
            }
            return names;
        },
        [this](QStringList names) { setIfChanged(devices_, names, this, &NewTaskComposer::devicesChanged); });
}

void NewTaskComposer::setError(const QString& error) { setIfChanged(error_, error, this, &NewTaskComposer::errorChanged); }

void NewTaskComposer::start(const QString& text) {
    if (!project_) return;
    const ComposerStart s =
        composerStart(text.toStdString(), creatingTask(), device_.toStdString(), onCheckout_, offersPlace());
    // Shake and wait end here without a signal, and an earlier error stays as it was.
    if (s.action != ComposerStart::Action::create) return;
    // The answer may arrive after this object is gone; the QPointer is null then and the callback
    // returns.
    QPointer<NewTaskComposer> self = this;
    project_->newTask(deriveTitle(s.prompt), s.prompt, s.device, s.onCheckout,
                      [self](TaskVM* task, std::optional<std::string> message) {
                          if (!self) return;
                          if (!task) {
                              self->setError(QString::fromStdString(composerFailure(message)));
                              return;
                          }
                          // Cleared before started is emitted, so its listeners already read an
                          // empty error.
                          self->setError({});
                          emit self->started();
                      });
}

}  // namespace pevra

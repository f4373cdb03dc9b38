/*
 * Turns the task ids and action names the sidebar sends into calls on the shown project's tasks.
 * No task pointer is kept between calls: task() looks the id up afresh, and a null result ends the
 * call quietly or gives an empty answer. Rename and discard take two steps, with choose() only
 * storing the id in renaming_ or discarding_ and the later commit or confirm acting on it.
 */
#include "window/TaskRowMenu.h"

#include "platform/PlatformWords.h"
#include "shell/Links.h"
#include "shell/SetIfChanged.h"
#include "tasks/ProjectStore.h"
#include "tasks/TaskVM.h"
#include "window/TaskList.h"

#include <QUuid>
#include <QVariantMap>

namespace pevra {

TaskRowMenu::TaskRowMenu(QObject* parent) : QObject(parent) {}

QObject* TaskRowMenu::projectObject() const { return project_.data(); }

void TaskRowMenu::setProjectObject(QObject* project) { setProject(qobject_cast<ProjectStore*>(project)); }

void TaskRowMenu::setProject(ProjectStore* project) {
    // Setting the same project again stops here, so an open field or question stays open.
    if (!assignIfChanged(project_, project)) return;
    // A field or a question left open belongs to the project the sidebar showed.
    setRenaming({});
    setDiscarding({});
    emit projectChanged();
}

TaskVM* TaskRowMenu::task(const QString& id) const {
    if (!project_ || id.isEmpty()) return nullptr;
    // Text that is no UUID parses to a null QUuid, so it ends like an empty id and never reaches
    // the store.
    const QUuid uuid(id);
    return uuid.isNull() ? nullptr : project_->task(uuid);
}

void TaskRowMenu::setRenameText(const QString& text) { setIfChanged(renameText_, text, this, &TaskRowMenu::renameTextChanged); }

void TaskRowMenu::setRenaming(const QString& id) { setIfChanged(renaming_, id, this, &TaskRowMenu::renamingChanged); }

void TaskRowMenu::setDiscarding(const QString& id) { setIfChanged(discarding_, id, this, &TaskRowMenu::discardingChanged); }

QString TaskRowMenu::discardTitle() const {
    const TaskVM* t = task(discarding_);
    return t ? QString::fromUtf8("Discard \u201c%1\u201d?").arg(QString::fromStdString(t->record().title)) : QString();
}

QString TaskRowMenu::discardMessage() const {
    const TaskVM* t = task(discarding_);
    // The pevra:: qualifier is needed: inside this method the plain name finds the member, which
    // takes no arguments, and hides the free function.
    return t ? QString::fromStdString(pevra::discardMessage(t->record().branch, t->files().size())) : QString();
}

QVariantList TaskRowMenu::entries(const QString& id) const {
    const TaskVM* t = task(id);
    if (!t) return {};
    auto entry = [](const char* action, const std::string& title, bool destructive = false) {
        return QVariantMap{{"action", action}, {"title", QString::fromStdString(title)}, {"destructive", destructive}};
    };
    // Only the last entry depends on the status. A task in any other status gets the discard
    // entry, the one marked destructive.
    const bool done = t->record().status == TaskRecord::Status::done;
    return {entry("rename", "Rename\u2026"), entry("openInXcode", "Open in Xcode"),
            entry("reveal", PlatformWords::revealFolder("Worktree")),
            done ? entry("remove", "Remove from list") : entry("discard", "Discard task\u2026", true)};
}

void TaskRowMenu::choose(const QString& id, const QString& action) {
    TaskVM* t = task(id);
    if (!t) return;
    if (action == "rename") {
        // The text goes in before the id, so a view that reacts to renamingChanged already finds
        // the current title in the field.
        setRenameText(QString::fromStdString(t->record().title));
        setRenaming(id);
    } else if (action == "openInXcode") {
        Links::openInXcode(t->folder());
    } else if (action == "reveal") {
        Links::openFile(QString::fromStdString(t->folder()));
    } else if (action == "remove") {
        t->project().remove(*t);
    } else if (action == "discard") {
        setDiscarding(id);
    }
}

void TaskRowMenu::commitRename() {
    // The id is copied because the next line empties renaming_. Clearing it before the rename also
    // means that a second commit, such as the closing field losing the keyboard, looks up an empty
    // id and does nothing.
    const QString id = renaming_;
    setRenaming({});
    if (TaskVM* t = task(id)) t->rename(renameText_.toStdString());
}

void TaskRowMenu::cancelRename() { setRenaming({}); }

void TaskRowMenu::confirmDiscard() {
    // Copied and cleared first, as in commitRename(), so a repeated confirmation finds no task to
    // discard.
    const QString id = discarding_;
    setDiscarding({});
    if (TaskVM* t = task(id)) t->discard();
}

void TaskRowMenu::cancelDiscard() { setDiscarding({}); }

}  // namespace pevra

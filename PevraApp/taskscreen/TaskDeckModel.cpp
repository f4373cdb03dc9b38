/*
 * Keeps a small set of task panes alive as list rows, so that going back to a recent task finds
 * its pane still there. Nearly everything passes through show(), which the project and selection
 * setters call, and which runs again when the project's task list changes. It drops stale cards,
 * adds or renews the selected one, marks which card is in front and finally trims the deck. Rows
 * stay in order of creation; recency is a separate number. The model creates each card and pane
 * and releases them with deleteLater.
 */
#include "taskscreen/TaskDeckModel.h"

#include "model/AppModel.h"
#include "shell/GuiPost.h"
#include "shell/SetIfChanged.h"
#include "tasks/ProjectStore.h"
#include "project/ProjectVM.h"
#include "tasks/ProjectVMRunner.h"
#include "taskscreen/TaskPaneVM.h"
#include "tasks/TaskVM.h"

#include <algorithm>

namespace pevra {

void DeckCard::set(bool front) {
    QPointer<DeckCard> self(this);
    GuiPost::queue(this,
        [self, front] {
            // The comparison is made when the posted call runs, not when set() is called, so
            // several calls in a row settle on the last value. The card may have been deleted by
            // then, hence the guarded pointer.
            if (!self || self->front_ == front) return;
            self->front_ = front;
            emit self->frontChanged();
            if (front) {
                ++self->shown_;
                emit self->shownChanged();
            }
        });
}

TaskDeckModel::TaskDeckModel(QObject* parent) : QAbstractListModel(parent) {}

TaskDeckModel::~TaskDeckModel() { clear(); }

void TaskDeckModel::setAppModel(AppModel* model) {
    setIfChanged(app_, model, this, &TaskDeckModel::appModelChanged);
}
QObject* TaskDeckModel::appModelObject() const { return app_.data(); }
void TaskDeckModel::setAppModelObject(QObject* model) { setAppModel(qobject_cast<AppModel*>(model)); }

void TaskDeckModel::setOnScreen(TaskVM* task, bool on) {
    if (!task) return;
    auto* run = dynamic_cast<ProjectVMRunner*>(&task->runner());
    // Stopping when the flag already matches makes the screenshot below happen once per arrival on
    // screen, however often show() runs.
    if (!run || run->vm().screen()->onScreen == on) return;
    ProjectVM& vm = run->vm();
    vm.screen()->onScreen = on;
    if (on && !vm.screen()->liveStreaming && vm.status()->state() == Session::State::ready) vm.screen()->takeScreenshot();
}

void TaskDeckModel::dropRow(int row) {
    // Copied, not referenced, because the erase below destroys the entry. The row leaves the model
    // before its card and pane are released, so views do not ask for a row whose objects are
    // going.
    Entry e = cards_[size_t(row)];
    beginRemoveRows({}, row, row);
    cards_.erase(cards_.begin() + row);
    endRemoveRows();
    e.card->set(false);
    setOnScreen(e.task, false);
    e.pane->deleteLater();
    e.card->deleteLater();
}

void TaskDeckModel::show(TaskVM* task, ProjectStore* project) {
    if (project != project_) {
        clear();
        QObject::disconnect(tasksWatch_);
        project_ = project;
        // A later change of the task list updates the deck again.
        if (project)
            tasksWatch_ = connect(project, &ProjectStore::tasksChanged, this, [this] { show(selected_, project_); });
        emit projectChanged();
    }
    const bool changed = selected_ != task;
    selected_ = task;

    // 1. The cards of removed tasks go.
    for (int row = int(cards_.size()) - 1; row >= 0; --row) {
        // Going backwards keeps the rows still to be checked at their old index after a removal. A
        // task that was deleted reads as null and its card goes too.
        TaskVM* t = cards_[size_t(row)].task;
        const auto& tasks = project ? project->tasks() : std::vector<TaskVM*>{};
        if (!t || std::find(tasks.begin(), tasks.end(), t) == tasks.end()) dropRow(row);
    }
    if (task && project) {
        const auto& tasks = project->tasks();
        // Only the local pointer is cleared. selected_ keeps the task, so if it joins the list
        // later, the tasksChanged connection shows it then.
        if (std::find(tasks.begin(), tasks.end(), task) == tasks.end()) task = nullptr;
    }
    // 2. The selected task's card comes first (by recency; rows do not move).
    if (task) {
        int row = rowOf(task);
        if (row < 0) {
            Entry e;
            e.task = task;
            e.card = new DeckCard(true, this);
            // The pane gets the app model as it is at this moment; setAppModel() does not go
            // through cards already made.
            e.pane = new TaskPaneVM(*task, project, e.card, app_, this);
            beginInsertRows({}, int(cards_.size()), int(cards_.size()));
            cards_.push_back(e);
            endInsertRows();
            row = int(cards_.size()) - 1;
        }
        // Showing the newest card again leaves its number alone. The test for 0 lets the very
        // first card take number 1 even if its own number equals the unused counter.
        if (cards_[size_t(row)].recency != counter_ || counter_ == 0) cards_[size_t(row)].recency = ++counter_;
    }
    // 4. Mark every card.
    for (size_t i = 0; i < cards_.size(); ++i) {
        const bool front = task && cards_[i].task == task;
        cards_[i].card->set(front);
        setOnScreen(cards_[i].task, front);
    }
    // Front and recency are reported for all rows, since the card losing the front changes as well
    // as the one gaining it.
    if (!cards_.empty()) emit dataChanged(index(0), index(int(cards_.size()) - 1), {FrontRole, RecencyRole});
    // 5. At most four cards: the least recently shown goes.
    while (int(cards_.size()) > maxCards) {
        // With recencies 4, 1, 3, 2 and a new card at 5, the row holding 1 is dropped. The
        // selected card has just received the highest number, so it is not the one chosen.
        auto oldest = std::min_element(cards_.begin(), cards_.end(),
                                       [](const Entry& a, const Entry& b) { return a.recency < b.recency; });
        dropRow(int(oldest - cards_.begin()));
    }
    if (changed) emit selectedChanged();
}

void TaskDeckModel::clear() {
    if (cards_.empty()) return;
    beginResetModel();
    // The entries are moved out and the reset is finished before the cards are told, so a slot
    // that reads the model meanwhile sees an empty deck. The clear() that follows is needed
    // because a moved-from vector has no promised content.
    auto cards = std::move(cards_);
    cards_.clear();
    endResetModel();
    for (auto& e : cards) {
        e.card->set(false);
        setOnScreen(e.task, false);
        e.pane->deleteLater();
        e.card->deleteLater();
    }
}

int TaskDeckModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(cards_.size()); }

QVariant TaskDeckModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(cards_.size())) return {};
    const Entry& e = cards_[size_t(index.row())];
    switch (role) {
    case TaskRole: return QVariant::fromValue<QObject*>(e.task.data());
    case CardRole: return QVariant::fromValue<QObject*>(e.card);
    case PaneRole: return QVariant::fromValue<QObject*>(e.pane);
    // Testing selected_ first matters: with no selection, a card whose task was deleted would
    // match, null against null.
    case FrontRole: return selected_ && e.task == selected_;
    case RecencyRole: return e.recency;
    }
    return {};
}

QHash<int, QByteArray> TaskDeckModel::roleNames() const {
    return {{TaskRole, "task"}, {CardRole, "card"}, {PaneRole, "pane"}, {FrontRole, "front"}, {RecencyRole, "recency"}};
}

TaskVM* TaskDeckModel::taskAt(int row) const { return row >= 0 && row < count() ? cards_[size_t(row)].task.data() : nullptr; }
DeckCard* TaskDeckModel::cardAt(int row) const { return row >= 0 && row < count() ? cards_[size_t(row)].card : nullptr; }
TaskPaneVM* TaskDeckModel::paneAt(int row) const { return row >= 0 && row < count() ? cards_[size_t(row)].pane : nullptr; }

// A linear search is enough for so short a deck. Returns -1 for a task without a card, which
// show() takes as the cue to create one.
int TaskDeckModel::rowOf(const TaskVM* task) const {
    for (size_t i = 0; i < cards_.size(); ++i)
        if (cards_[i].task == task) return int(i);
    return -1;
}

int TaskDeckModel::frontRow() const { return selected_ ? rowOf(selected_) : -1; }

QObject* TaskDeckModel::projectObject() const { return project_.data(); }
void TaskDeckModel::setProjectObject(QObject* project) { show(selected_, qobject_cast<ProjectStore*>(project)); }
QObject* TaskDeckModel::selectedObject() const { return selected_.data(); }
// An object that is null or not a TaskVM casts to null and so clears the selection; the cards stay
// in the deck, none in front.
void TaskDeckModel::setSelectedObject(QObject* task) { show(qobject_cast<TaskVM*>(task), project_); }

}  // namespace pevra

/*
 * Sorts a project's tasks into groups by reading each record's status afresh at every call, with
 * no cached result. The base task is left out of both lists but does count among the running ones.
 */
#include "tasks/SidebarGroups.h"

#include "tasks/TaskVM.h"

#include <algorithm>

namespace pevra {

namespace {

QVariantList objects(const std::vector<TaskVM*>& tasks) {
    QVariantList out;
    for (auto* t : tasks) out.push_back(QVariant::fromValue<QObject*>(t));
    return out;
}

}  // namespace

std::vector<TaskVM*> SidebarGroups::working() const {
    std::vector<TaskVM*> out;
    for (auto* t : tasks_) {
        auto s = t->record().status;
        if (!t->record().isBase && (s == TaskRecord::Status::idle || s == TaskRecord::Status::working)) out.push_back(t);
    }
    return out;
}

std::vector<TaskVM*> SidebarGroups::done() const {
    using Date = std::chrono::system_clock::time_point;
    std::vector<TaskVM*> out;
    for (auto* t : tasks_)
        if (!t->record().isBase && t->record().status == TaskRecord::Status::done) out.push_back(t);
    // A task without a merge date counts as the earliest possible time and lands at the end. The
    // stable sort keeps list order among equal dates.
    std::stable_sort(out.begin(), out.end(), [](TaskVM* a, TaskVM* b) {
        auto da = a->record().merged.value_or(Date::min()), db = b->record().merged.value_or(Date::min());
        return da > db;
    });
    return out;
}

int SidebarGroups::running() const {
    int n = 0;
    // The status is tested first, so a done task's runner is not asked at all.
    for (auto* t : tasks_)
        if (t->record().status != TaskRecord::Status::done && t->runner().isRunning()) ++n;
    return n;
}

QVariantList SidebarGroups::workingList() const { return objects(working()); }
QVariantList SidebarGroups::doneList() const { return objects(done()); }

}  // namespace pevra

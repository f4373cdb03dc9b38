#include "review/ReviewFactory.h"

#include "review/ChangesSheetVM.h"
#include "review/GitCardsVM.h"
#include "shell/Links.h"

#include "tasks/ProjectStore.h"
#include "tasks/TaskVM.h"

#include <QQmlEngine>

namespace pevra {

QObject* ReviewFactory::changesSheet(QObject* task) {
    auto* t = qobject_cast<TaskVM*>(task);
    if (!t) return nullptr;
    auto* vm = new ChangesSheetVM(*t);
    QQmlEngine::setObjectOwnership(vm, QQmlEngine::JavaScriptOwnership);
    return vm;
}

QObject* ReviewFactory::gitCard(QObject* project) {
    auto* p = qobject_cast<ProjectStore*>(project);
    if (!p) return nullptr;
    // The same card for every ask: a binding that asks again gets the object it already holds.
    if (auto* made = p->findChild<CheckoutCardVM*>(QString(), Qt::FindDirectChildrenOnly)) return made;
    // The card needs the base task, which a project opened without one makes now (the store tells
    // of it on the next turn: this runs inside a binding).
    p->base();
    auto* vm = new CheckoutCardVM(*p, p);
    QQmlEngine::setObjectOwnership(vm, QQmlEngine::CppOwnership);
    return vm;
}

bool ReviewFactory::openLink(const QString& address) { return Links::open(address); }

}  // namespace pevra

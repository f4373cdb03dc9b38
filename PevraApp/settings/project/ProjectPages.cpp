#include "ProjectPages.h"

#include "BranchConventionVM.h"
#include "ProjectPageVM.h"
#include "ProjectStore.h"
#include "ShippingSettingsVM.h"

#include <QQmlEngine>

namespace pevra {

QObject* ProjectPages::page(QObject* store, QObject* owner) {
    return new ProjectPageVM(qobject_cast<ProjectStore*>(store), owner);
}
QObject* ProjectPages::convention(QObject* store, QObject* owner) {
    return new BranchConventionVM(qobject_cast<ProjectStore*>(store), owner);
}
QObject* ProjectPages::shipping(QObject* store, QObject* owner) {
    return new ShippingSettingsVM(qobject_cast<ProjectStore*>(store), owner);
}

void registerProjectSettingsTypes() {
    static bool done = false;
    if (done) return;
    done = true;
    static ProjectPages pages;
    qmlRegisterSingletonInstance("Pevra.ProjectSettings", 1, 0, "ProjectPages", &pages);
}

}  // namespace pevra
